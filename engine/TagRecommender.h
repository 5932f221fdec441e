#pragma once

#include "engine/TagRecommendation.h"

#include <QString>
#include <QStringList>
#include <vector>

// The pure steps of a tag recommendation: which tag names are scored, in which order, and
// which of the scored ones are proposed. No models, store or engine state.
namespace TagRecommender {

// The distinct texts of both lists (exact, case-sensitive equality), ordered by the Unicode
// code points of their canonically composed form, so "Beach" comes before "beach".
QStringList candidateTags(const QStringList& userTags, const QStringList& predefinedTags);

// The candidates, in order, without those that equal an existing tag exactly.
QStringList availableTags(const QStringList& candidates, const QStringList& existingTags);

// The scored tags, highest similarity first (equal ones keep their order), cut to `limit`.
std::vector<TagRecommendation> best(std::vector<TagRecommendation> scored, qsizetype limit);

// A list of texts as a list literal: each in double quotes with '"' and '\' escaped.
QString quotedTagList(const QStringList& tags);

} // namespace TagRecommender
