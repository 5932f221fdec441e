#pragma once

#include <QString>

// One recommended tag for a photo: the tag's text and the cosine between the photo's image
// embedding and the tag's text embedding.
struct TagRecommendation {
    QString tag;
    float similarity = 0.0f;

    friend bool operator==(const TagRecommendation&, const TagRecommendation&) = default;
};
