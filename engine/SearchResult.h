#pragma once

#include <QUrl>
#include <optional>

// One hit of a search: the item, its cosine similarity to the query and, when the search
// ranked with a softmax, its share of it.
struct SearchResult {
    QUrl url;
    float similarity = 0.0f;
    std::optional<float> probability;
};
