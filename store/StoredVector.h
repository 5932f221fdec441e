#pragma once

#include <QString>
#include <vector>

// One row of the image vector table as the readers return it.
struct StoredVector {
    QString path;
    // Decoded from the BLOB: its byte length / 4 elements.
    std::vector<float> vector;
    // As stored; not checked against the length of `vector`.
    int dim = 0;

    friend bool operator==(const StoredVector&, const StoredVector&) = default;
};
