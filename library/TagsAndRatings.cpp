/*
 * Sits between the windows and the store for tags and ratings. Writes that create a row (adding a
 * tag, setting a rating) go through writeForFile, which hands the store a check that refuses once
 * the file's path is gone and reports that as fileGone. Other writes and all reads go straight to
 * the store reached through m_store. It also merges tag completions and words store failures for
 * the user.
 */
#include "library/TagsAndRatings.h"

#include "engine/predefined/PredefinedTags.h"
#include "library/FolderTree.h"
#include "platform/Console.h"
#include "store/EmbeddingStore.h"

#include <QCoreApplication>
#include <QSet>
#include <algorithm>
#include <cerrno>

namespace {

// Stored and predefined completions alternate, stored first; a text met before (ignoring
// case) is dropped, so each completion appears once, in the form met first.
QStringList mergeCompletions(const QStringList& stored, const QStringList& predefined, int limit)
{
    QStringList result;
    QSet<QString> taken;
    // The longer list's size sets the number of rounds, so every entry of both lists is visited.
    const qsizetype rounds = std::max(stored.size(), predefined.size());
    // With stored [Beach, sea], predefined [Sea, Sunset] and limit 3: round 0 gives Beach, Sea;
    // round 1 skips "sea" as taken and gives Sunset, and the limit returns.
    for (qsizetype i = 0; i < rounds; ++i) {
        for (const QStringList* source : {&stored, &predefined}) {
            if (i >= source->size())
                continue;
            const QString& candidate = source->at(i);
            const QString key = candidate.toLower();
            if (taken.contains(key))
                continue;
            taken.insert(key);
            result << candidate;
            if (result.size() >= limit)
                return result;
        }
    }
    return result;
}

// The cause in the user's words: a plain sentence for the usual ones, else the system's.
QString describeCause(const EmbeddingStore::Unavailable& unavailable)
{
    const auto translated = [](const char* text) {
        return QCoreApplication::translate("StoreProblem", text);
    };
    // The store's own reasons are checked before the errno, since each has its own sentence.
    if (unavailable.reason == EmbeddingStore::Unavailable::Reason::damaged)
        return translated(QT_TRANSLATE_NOOP(
            "StoreProblem",
            "The file is damaged, and it could not be replaced by a repaired copy."));
    if (unavailable.reason == EmbeddingStore::Unavailable::Reason::notRegularFile)
        return translated(QT_TRANSLATE_NOOP("StoreProblem",
                                            "%1 is not a regular file (a pipe, a device or a "
                                            "link): the database cannot be used safely with "
                                            "it."))
            .arg(unavailable.irregularFile);
    // Known errno codes get fixed sentences; EACCES with EPERM and ENOSPC with EDQUOT share one
    // each.
    switch (unavailable.systemError) {
    case EACCES:
    case EPERM:
        return translated(
            QT_TRANSLATE_NOOP("StoreProblem", "Permission denied: its folder cannot be written."));
    case EROFS:
        return translated(QT_TRANSLATE_NOOP("StoreProblem", "The disk is read-only."));
    case ENOTDIR:
        return translated(QT_TRANSLATE_NOOP("StoreProblem",
                                            "A file stands where a folder of its path should be."));
    case ENOSPC:
    case EDQUOT:
        return translated(QT_TRANSLATE_NOOP("StoreProblem", "The disk is full."));
    // Zero means no system error, so the store's own message is used.
    case 0:
        break;
    default:
        // Other codes fall back to the system's text for them.
        return qt_error_string(unavailable.systemError);
    }
    return unavailable.message;
}

} // namespace

bool TagsAndRatings::sameTag(const QString& a, const QString& b)
{
    // Equal texts return at once. Otherwise both are compared in NFC, so "é" as one code point
    // equals "e" plus a combining accent. Case is not folded.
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
    // 0 becomes 1, 7 becomes 5, and 3 stays 3.
    return std::max(std::min(rating, 5), 1);
}

ChangeOutcome
TagsAndRatings::writeForFile(const QString& path,
                             const std::function<bool(const EmbeddingStore::FileCheck&)>& write)
{
    // Asked on the store's queue: a deletion removes the file before its rows, so a write
    // either comes before the rows go (and goes with them) or finds the file gone.
    bool gone = false;
    // The store calls the check before writing; gone is set only if it did and saw the path gone.
    // A store that never calls it leaves gone false.
    const bool saved = write([&gone](const QString& file) {
        // Only a path proven empty refuses: an unreadable folder is not a deleted file.
        gone = DirectoryReader::current().pathState(file) == DirectoryReader::PathState::Gone;
        return !gone;
    });
    // A write that failed for any other reason returns saved false with an empty cause.
    if (!gone)
        return {saved, {}};
    orv::logLine(QStringLiteral("⚠️ 文件已不存在，未保存其标签或评分: ") +
                 path);
    return {false, {FailureCause::Kind::fileGone, path}};
}

ChangeOutcome TagsAndRatings::addTag(const QString& path, const QString& tag)
{
    return writeForFile(path, [&](const EmbeddingStore::FileCheck& check) {
        return m_store().addTag(path, tag, check);
    });
}

ChangeOutcome TagsAndRatings::removeTag(const QString& path, const QString& tag)
{
    // Removal does not pass through writeForFile, so it works for a file that is gone.
    return {m_store().removeTag(path, tag), {}};
}

ChangeOutcome TagsAndRatings::renameTag(const QString& path, const QString& oldTag,
                                        const QString& newTag)
{
    return {m_store().renameTag(path, oldTag, newTag), {}};
}

bool TagsAndRatings::deleteTagGlobally(const QString& tag)
{
    return m_store().deleteTagGlobally(tag);
}

ChangeOutcome TagsAndRatings::setRating(const QString& path, std::optional<int> rating)
{
    // Clearing is never checked against the file; only setting a value is.
    if (!rating)
        return {m_store().setRating(path, std::nullopt), {}};
    // The rating is passed as given; clampedRating is not applied here.
    return writeForFile(path, [&](const EmbeddingStore::FileCheck& check) {
        return m_store().setRating(path, rating, check);
    });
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

int TagsAndRatings::tagCount(const QString& tag) const
{
    return m_store().getTagCount(tag);
}

int TagsAndRatings::ratingCount(int rating) const
{
    return m_store().getRatingCount(rating);
}

QStringList TagsAndRatings::completions(const QString& prefix, int limit) const
{
    const QString trimmed = prefix.trimmed();
    // A blank prefix or a limit below 1 returns nothing before the store is touched, which also
    // keeps mergeCompletions from being called with a limit of 0.
    if (trimmed.isEmpty() || limit < 1)
        return {};
    // Stored suggestions are asked with the same limit, and the merge may cut them further.
    const QStringList stored = m_store().suggestTags(trimmed, limit);
    // The current language's table, matched ignoring case, in table order.
    const QString key = trimmed.toLower();
    QStringList predefined;
    for (const QString& tag : predefinedTags()) {
        // Both sides are lower-cased, so the prefix matches ignoring case while the table's own
        // form is kept.
        if (tag.toLower().startsWith(key))
            predefined << tag;
    }
    return mergeCompletions(stored, predefined, limit);
}

std::optional<StoreProblem> TagsAndRatings::storeProblem() const
{
    const std::optional<EmbeddingStore::Unavailable> unavailable = m_store().unavailability();
    // No problem is reported while the store is usable.
    if (!unavailable)
        return std::nullopt;
    return StoreProblem{unavailable->databaseFile, describeCause(*unavailable)};
}
