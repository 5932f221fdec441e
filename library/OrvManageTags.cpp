// Tag and rating changes: the store first (TagsAndRatings), then the tag list, the filters
// and the listing.

#include "library/LibraryPaths.h"
#include "library/MediaListing.h"
#include "library/OrvManage.h"
#include "library/TagsAndRatings.h"
#include "platform/Console.h"
#include "platform/Dispatch.h"
#include "platform/FutureWatch.h"
#include "store/EmbeddingStore.h"

#include <utility>

void OrvManage::refreshAllTags()
{
    const QFuture<QStringList> reading =
        m_work.run(orv::Qos::Background,
                   [tags = m_tags](orv::OwnedWork::Stopping) { return tags->allTags(); });
    orv::continueOn(reading, this, [this](const QStringList& all) {
        setAllTags(all);
        if (selectedTag() && !TagsAndRatings::stillListed(*selectedTag(), all))
            m_listing->setFilter(LibraryFilter::none());
    });
}

void OrvManage::tagsEdited(const QStringList& touchedTags)
{
    refreshAllTags();
    for (const QString& tag : touchedTags) {
        if (TagsAndRatings::isSelected(selectedTag(), tag)) {
            m_listing->loadImages();
            return;
        }
    }
}

QFuture<ChangeOutcome> OrvManage::write(std::function<ChangeOutcome(TagsAndRatings&)> change,
                                        std::function<void()> followUp)
{
    // The store's queue keeps the writes in the order they were made. The store's thread
    // fills in the outcome before the write's future ends; the GUI thread reads it only after.
    auto outcome = std::make_shared<ChangeOutcome>();
    const QFuture<void> written = store().runInOrder(
        [tags = m_tags, change = std::move(change), outcome] { *outcome = change(*tags); });
    m_writes.removeIf([](const QFuture<void>& write) { return write.isFinished(); });
    m_writes.append(written);
    return orv::continueOn(written, this, [this, followUp = std::move(followUp), outcome] {
        followUp();
        // A refusal with a cause of its own says nothing of the store.
        if (!outcome->saved && !outcome->cause)
            editNotSaved();
        return *outcome;
    });
}

QFuture<ChangeOutcome> OrvManage::addTag(const QString& tag, const QUrl& url)
{
    return write(
        [path = urlPath(url), tag](TagsAndRatings& tags) { return tags.addTag(path, tag); },
        [this, tag] { tagsEdited({tag}); });
}

QFuture<ChangeOutcome> OrvManage::removeTag(const QString& tag, const QUrl& url)
{
    return write(
        [path = urlPath(url), tag](TagsAndRatings& tags) { return tags.removeTag(path, tag); },
        [this, tag] { tagsEdited({tag}); });
}

QFuture<ChangeOutcome> OrvManage::renameTag(const QString& oldTag, const QString& newTag,
                                            const QUrl& url)
{
    const auto rename = [path = urlPath(url), oldTag, newTag](TagsAndRatings& tags) {
        return tags.renameTag(path, oldTag, newTag);
    };
    return write(rename, [this, oldTag, newTag] { tagsEdited({oldTag, newTag}); });
}

QFuture<ChangeOutcome> OrvManage::deleteTagGlobally(const QString& tag)
{
    // The listing of a tag about to go is left at once, without waiting for the store.
    if (TagsAndRatings::isSelected(selectedTag(), tag))
        m_listing->setFilter(LibraryFilter::none());
    return write(
        [tag](TagsAndRatings& tags) {
            return ChangeOutcome{tags.deleteTagGlobally(tag), {}};
        },
        [this] { refreshAllTags(); });
}

QFuture<ChangeOutcome> OrvManage::setRating(int rating, const QUrl& url)
{
    const int clamped = TagsAndRatings::clampedRating(rating);
    const auto rate = [path = urlPath(url), clamped](TagsAndRatings& tags) {
        return tags.setRating(path, clamped);
    };
    const auto followUp = [this, clamped, url] {
        if (!selectedRating() || *selectedRating() == clamped) {
            emit changed();
        } else if (imageURLs().contains(url)) {
            m_listing->loadImages();
        } else {
            // A file outside the listing (one that left it already, or a search hit) changes
            // no listing, but what is shown of it must follow.
            emit changed();
        }
    };
    return write(rate, followUp);
}

QFuture<ChangeOutcome> OrvManage::clearRating(const QUrl& url)
{
    return write(
        [path = urlPath(url)](TagsAndRatings& tags) { return tags.setRating(path, std::nullopt); },
        [this] {
            if (!selectedRating())
                emit changed();
            else
                m_listing->loadImages();
        });
}

void OrvManage::editNotSaved()
{
    checkStore();
}

void OrvManage::checkStore()
{
    if (m_checkingStore || m_storeProblemAnnounced)
        return;
    m_checkingStore = true;
    // The store opens (or recovers) on first use: that is waited for off the GUI thread.
    const QFuture<std::optional<StoreProblem>> checking =
        m_work.run(orv::Qos::Utility,
                   [tags = m_tags](orv::OwnedWork::Stopping) { return tags->storeProblem(); });
    orv::continueOn(checking, this, [this](const std::optional<StoreProblem>& problem) {
        m_checkingStore = false;
        if (!problem || m_storeProblemAnnounced)
            return;
        m_storeProblemAnnounced = true;
        m_storeProblemNotice = problem;
        orv::logLine(
            QStringLiteral("⚠️ 数据库不可用，标签和评分将无法保存: ") +
            problem->databaseFile + QStringLiteral(" (") + problem->cause + QLatin1Char(')'));
        emit storeUnavailable();
    });
}

std::optional<StoreProblem> OrvManage::takeStoreProblemNotice()
{
    return std::exchange(m_storeProblemNotice, std::nullopt);
}
