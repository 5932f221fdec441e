// Tag and rating changes: the store first, then the tag list, the filters and the listing.

#include "library/LibraryPaths.h"
#include "library/OrvManage.h"
#include "platform/Dispatch.h"
#include "store/EmbeddingStore.h"

#include <QPointer>

namespace {

// Tags are equal when their texts are canonically equivalent: case counts, the way
// accents happen to be encoded does not.
bool sameTag(const QString& a, const QString& b)
{
    return a == b ||
           a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool isSelected(const std::optional<QString>& selected, const QString& tag)
{
    return selected && sameTag(*selected, tag);
}

} // namespace

void OrvManage::refreshAllTags()
{
    QPointer<OrvManage> self(this);
    EmbeddingStore* db = &store();
    orv::runAsync(orv::Qos::Background, [self, db] {
        if (!self)
            return;
        const QStringList tags = db->listAllTags();
        orv::postToMain([self, tags] {
            if (!self)
                return;
            self->setAllTags(tags);
            if (self->m_selectedTag) {
                const QString selected = *self->m_selectedTag;
                const bool stillThere =
                    std::any_of(tags.cbegin(), tags.cend(),
                                [&](const QString& t) { return sameTag(t, selected); });
                if (!stillThere)
                    self->setSelectedTag(std::nullopt);
            }
        });
    });
}

void OrvManage::applyTagEdit(
    const QString& tag, const QUrl& url,
    const std::function<void(const QString& path, const QString& tag)>& storeOperation)
{
    storeOperation(urlPath(url), tag);
    refreshAllTags();
    if (isSelected(m_selectedTag, tag))
        loadImages();
}

void OrvManage::addTag(const QString& tag, const QUrl& url)
{
    applyTagEdit(tag, url,
                 [this](const QString& path, const QString& t) { store().addTag(path, t); });
}

void OrvManage::removeTag(const QString& tag, const QUrl& url)
{
    applyTagEdit(tag, url,
                 [this](const QString& path, const QString& t) { store().removeTag(path, t); });
}

void OrvManage::renameTag(const QString& oldTag, const QString& newTag, const QUrl& url)
{
    store().renameTag(urlPath(url), oldTag, newTag);
    refreshAllTags();
    if (isSelected(m_selectedTag, oldTag) || isSelected(m_selectedTag, newTag))
        loadImages();
}

void OrvManage::deleteTagGlobally(const QString& tag)
{
    store().deleteTagGlobally(tag);
    refreshAllTags();
    if (isSelected(m_selectedTag, tag))
        setSelectedTag(std::nullopt);
}

void OrvManage::setRating(int rating, const QUrl& url)
{
    const int clamped = std::max(std::min(rating, 5), 1);
    store().setRating(urlPath(url), clamped);
    if (!m_selectedRating || *m_selectedRating == clamped) {
        emit changed();
        return;
    }
    if (m_imageURLs.contains(url))
        loadImages();
}

void OrvManage::clearRating(const QUrl& url)
{
    store().setRating(urlPath(url), std::nullopt);
    if (!m_selectedRating)
        emit changed();
    else
        loadImages();
}
