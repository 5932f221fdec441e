#pragma once

#include <QString>
#include <optional>

// Whether a sidebar selection string has the rating form "rating-...".
bool isRatingSelection(const QString& selection);

// The rating of "rating-n": the last non-empty piece between "-" signs as a decimal whole
// number from 1 to 5; none for anything else ("rating-x", "rating-", "rating-9").
std::optional<int> ratingFromSelection(const QString& selection);
