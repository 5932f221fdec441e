// Tag and rating changes: the store first (TagsAndRatings), then the tag list, the filters
// and the listing.

#include "library/LibraryPaths.h"
#include "library/MediaListing.h"
#include "library/OrvManage.h"
#include "library/TagsAndRatings.h"
#include "platform/Dispatch.h"
#include "platform/FutureWatch.h"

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

void OrvManage::tagsEdited(std::initializer_list<QString> touchedTags)
{
    refreshAllTags();
    for (const QString& tag : touchedTags) {
        if (TagsAndRatings::isSelected(selectedTag(), tag)) {
            m_listing->loadImages();
            return;
        }
    }
}

void OrvManage::addTag(const QString& tag, const QUrl& url)
{
    m_tags->addTag(urlPath(url), tag);
    tagsEdited({tag});
}

void OrvManage::removeTag(const QString& tag, const QUrl& url)
{
    m_tags->removeTag(urlPath(url), tag);
    tagsEdited({tag});
}

void OrvManage::renameTag(const QString& oldTag, const QString& newTag, const QUrl& url)
{
    m_tags->renameTag(urlPath(url), oldTag, newTag);
    tagsEdited({oldTag, newTag});
}

void OrvManage::deleteTagGlobally(const QString& tag)
{
    m_tags->deleteTagGlobally(tag);
    refreshAllTags();
    if (TagsAndRatings::isSelected(selectedTag(), tag))
        m_listing->setFilter(LibraryFilter::none());
}

void OrvManage::setRating(int rating, const QUrl& url)
{
    const int clamped = TagsAndRatings::clampedRating(rating);
    m_tags->setRating(urlPath(url), clamped);
    if (!selectedRating() || *selectedRating() == clamped) {
        emit changed();
        return;
    }
    // A file outside the listing (one that left it already, or a search hit) changes no
    // listing, but what is shown of it must follow.
    if (imageURLs().contains(url))
        m_listing->loadImages();
    else
        emit changed();
}

void OrvManage::clearRating(const QUrl& url)
{
    m_tags->setRating(urlPath(url), std::nullopt);
    if (!selectedRating())
        emit changed();
    else
        m_listing->loadImages();
}
