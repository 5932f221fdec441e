#pragma once

#include <vector>

// An image embedding kept in memory, with the norm it had when it was stored.
struct ImageFeature {
    std::vector<float> features;
    float l2Norm = 0.0f;

    friend bool operator==(const ImageFeature&, const ImageFeature&) = default;
};
