/*
 * Builds the ordered, deduplicated list of tag names to score, filters out a photo's existing
 * tags, ranks the scored tags and renders a tag list as a quoted literal. availableTags keeps its
 * input order, and best keeps the input order among equal similarities, so tied tags come out of
 * best in the order they were passed in.
 */
#include "engine/TagRecommender.h"

#include <QList>
#include <QSet>
#include <algorithm>
#include <cmath>

namespace TagRecommender {

namespace {

// Each entry carries both code-point forms, so the comparator converts nothing per comparison.
struct SortEntry {
    QList<uint> key; // code points of the composed form
    QList<uint> raw; // code points as given, to order canonically equal spellings
    QString text;
};

} // namespace

QStringList candidateTags(const QStringList& userTags, const QStringList& predefinedTags)
{
    QSet<QString> seen;
    std::vector<SortEntry> entries;
    for (const QStringList* list : {&userTags, &predefinedTags}) {
        for (const QString& tag : *list) {
            // Only exact repeats are dropped, and the first one seen is kept. "Beach" and "beach"
            // both stay, and which list a tag came from has no effect on its final place, since
            // every entry is sorted afterwards.
            if (seen.contains(tag))
                continue;
            seen.insert(tag);
            entries.push_back(
                {tag.normalized(QString::NormalizationForm_C).toUcs4(), tag.toUcs4(), tag});
        }
    }
    // Code points, not UTF-16 units: characters beyond the basic plane sort after U+FFFF.
    std::sort(entries.begin(), entries.end(), [](const SortEntry& a, const SortEntry& b) {
        if (a.key != b.key)
            return std::lexicographical_compare(a.key.begin(), a.key.end(), b.key.begin(),
                                                b.key.end());
        // Canonically equal spellings tie on the key and are ordered by their given code points.
        // Precomposed "é" (U+00E9) and "e" plus U+0301 share the key {U+00E9}, and the decomposed
        // one comes first because U+0065 < U+00E9. Distinct texts never tie completely, so the
        // unstable std::sort still gives one fixed order.
        return std::lexicographical_compare(a.raw.begin(), a.raw.end(), b.raw.begin(), b.raw.end());
    });
    QStringList candidates;
    candidates.reserve(static_cast<qsizetype>(entries.size()));
    for (const SortEntry& e : entries)
        candidates << e.text;
    return candidates;
}

QStringList availableTags(const QStringList& candidates, const QStringList& existingTags)
{
    const QSet<QString> existing(existingTags.begin(), existingTags.end());
    QStringList available;
    for (const QString& tag : candidates)
        if (!existing.contains(tag))
            available << tag;
    return available;
}

std::vector<TagRecommendation> best(std::vector<TagRecommendation> scored, qsizetype limit)
{
    // NaN sorts last so that the order stays a strict weak ordering.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const TagRecommendation& a, const TagRecommendation& b) {
                         // A NaN never precedes anything and two NaNs are equivalent, so [0.3,
                         // NaN, 0.5] becomes [0.5, 0.3, NaN].
                         if (std::isnan(b.similarity))
                             return !std::isnan(a.similarity);
                         return a.similarity > b.similarity;
                     });
    // A limit of 0 or below empties the list; a limit above its size keeps every entry.
    const auto count = static_cast<std::size_t>(std::max<qsizetype>(0, limit));
    if (scored.size() > count)
        scored.resize(count);
    return scored;
}

QString quotedTagList(const QStringList& tags)
{
    QStringList quoted;
    quoted.reserve(tags.size());
    for (QString tag : tags) {
        // Backslashes are doubled before quotes are escaped; in the other order, the backslash
        // added for each quote would be doubled too. The tags a"b and x give ["a\"b", "x"], and an
        // empty list gives [].
        tag.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        tag.replace(QLatin1Char('"'), QLatin1String("\\\""));
        quoted << QLatin1Char('"') + tag + QLatin1Char('"');
    }
    return QLatin1Char('[') + quoted.join(QLatin1String(", ")) + QLatin1Char(']');
}

} // namespace TagRecommender
