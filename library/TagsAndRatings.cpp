#include "library/TagsAndRatings.h"

#include "store/EmbeddingStore.h"

#include <algorithm>

bool TagsAndRatings::sameTag(const QString& a, const QString& b)
{
    return a == b ||
           a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool TagsAndRatings::isSelected(const std::optional<QString>& selected, const QString& tag)
{
    return selected && sameTag(*selected, tag);
}

bool TagsAndRatings::stillListed(const QString& selected, const QStringList& tags)
{
    return std::any_of(tags.cbegin(), tags.cend(),
                       [&](const QString& t) { return sameTag(t, selected); });
}

int TagsAndRatings::clampedRating(int rating)
{
    return std::max(std::min(rating, 5), 1);
}

void TagsAndRatings::addTag(const QString& path, const QString& tag)
{
    m_store().addTag(path, tag);
}

void TagsAndRatings::removeTag(const QString& path, const QString& tag)
{
    m_store().removeTag(path, tag);
}

void TagsAndRatings::renameTag(const QString& path, const QString& oldTag, const QString& newTag)
{
    m_store().renameTag(path, oldTag, newTag);
}

void TagsAndRatings::deleteTagGlobally(const QString& tag)
{
    m_store().deleteTagGlobally(tag);
}

void TagsAndRatings::setRating(const QString& path, std::optional<int> rating)
{
    m_store().setRating(path, rating);
}

QStringList TagsAndRatings::allTags() const
{
    return m_store().listAllTags();
}

QStringList TagsAndRatings::tagsOf(const QString& path) const
{
    return m_store().getTags(path);
}

std::optional<int> TagsAndRatings::ratingOf(const QString& path) const
{
    return m_store().getRating(path);
}

QStringList TagsAndRatings::pathsWithTag(const QString& tag) const
{
    return m_store().fetchPathsByTag(tag);
}

QHash<QString, int> TagsAndRatings::tagCounts() const
{
    return m_store().getTagCounts();
}

std::array<int, 5> TagsAndRatings::ratingCounts() const
{
    return m_store().getRatingCounts();
}

QStringList TagsAndRatings::completions(const QString& prefix, int limit) const
{
    return m_store().suggestTags(prefix, limit, PredefinedCompletions::Include);
}
