#include "library/MediaEdits.h"

#include "library/DisplayImageCache.h"
#include "library/EmbeddingRequester.h"
#include "library/FileEditQueue.h"
#include "library/LibraryPaths.h"
#include "library/PhotoEditor.h"
#include "library/ThumbnailCache.h"
#include "platform/Console.h"
#include "platform/Dispatch.h"
#include "platform/FileLock.h"
#include "platform/FutureWatch.h"
#include "store/EmbeddingStore.h"

#include <QFile>
#include <QFileInfo>

namespace {

QString fullDescription(const QFile& file)
{
    return QStringLiteral("QFileDevice error %1: %2 (%3)")
        .arg(int(file.error()))
        .arg(file.errorString(), file.fileName());
}

// Removes a media file with its cached thumbnail; a crop backup beside it stays (its record
// keeps it from being restored over a new photo of that name). True when the file itself is
// gone.
bool removeMediaFile(const QString& path)
{
    const QString name = lastPathComponent(path);
    // Not in the middle of another copy's edit. A file that cannot be locked is still
    // deleted: no edit can read it either.
    const orv::FileLock lock(path);
    const QString thumbnail = ThumbnailCache::thumbnailPathFor(path, true);
    if (!thumbnail.isEmpty() && QFileInfo::exists(thumbnail)) {
        QFile file(thumbnail);
        if (!file.remove())
            orv::logLine(QStringLiteral("Error deleting cached thumbnail for ") + name +
                         QStringLiteral(": ") + fullDescription(file));
    }
    QFile file(path);
    if (!file.remove()) {
        orv::logLine(QStringLiteral("Error deleting image ") + name + QStringLiteral(": ") +
                     fullDescription(file));
        return false;
    }
    return true;
}

} // namespace

MediaEdits::MediaEdits(Services services, QObject* parent)
    : QObject(parent), m_services(std::move(services))
{
}

MediaEdits::~MediaEdits() = default;

// ---- Transforms ----------------------------------------------------------------------

QFuture<PhotoEditor::EditResult> MediaEdits::transformImage(const QUrl& url,
                                                            const ImageTransform& transform)
{
    const QString path = urlPath(url);
    orv::logLine(QStringLiteral("🔄 开始图片变换: ") + lastPathComponent(path) +
                 QStringLiteral(", 变换类型: ") + transform.description());
    using EditResult = PhotoEditor::EditResult;
    const QFuture<EditResult> editing = m_queue.run<EditResult>(
        path, [path, transform] { return PhotoEditor::transformFile(path, transform); });
    orv::continueOn(editing, this, [this, url](const EditResult& outcome) {
        // A file replaced without the disk's confirmation shows the edit all the same.
        if (outcome == PhotoEditor::Outcome::written ||
            outcome == PhotoEditor::Outcome::replacedUnsynced)
            regenerateThumbnailAndVector(url);
    });
    return editing;
}

QFuture<RestoreResult> MediaEdits::restoreFromBackup(const QUrl& url)
{
    const QString path = urlPath(url);
    const QFuture<RestoreResult> restoring =
        m_queue.run<RestoreResult>(path, [path] { return PhotoEditor::restoreFromBackup(path); });
    orv::continueOn(restoring, this, [this, url](const RestoreResult& result) {
        // The photo changed even when its backup could not be deleted afterwards, so its
        // thumbnail and vector are made again in both cases.
        if (result.photoReplaced)
            regenerateThumbnailAndVector(url);
    });
    return restoring;
}

bool MediaEdits::deleteBackup(const QUrl& url)
{
    return PhotoEditor::deleteBackup(urlPath(url));
}

QUrl MediaEdits::backupURL(const QUrl& url)
{
    return QUrl::fromLocalFile(PhotoEditor::backupPath(urlPath(url)));
}

void MediaEdits::regenerateThumbnailAndVector(const QUrl& url)
{
    const QString path = urlPath(url);
    const orv::OwnerChannel toEdits(this);
    // The thumbnail is made on the file's edit queue, so a later edit cannot slip in
    // between the removal of the old thumbnail and the writing of the new one. The viewer's
    // picture is dropped once the edits queued before have ended.
    QFuture<std::optional<QImage>> thumbnail =
        m_queue.run<std::optional<QImage>>(path, [this, toEdits, url, path] {
            const QString thumbnail = ThumbnailCache::thumbnailPathFor(path, true);
            if (!thumbnail.isEmpty())
                QFile::remove(thumbnail);
            toEdits.send([this, url] { m_services.displayCache->evict({url}); });
            return ThumbnailCache::generateThumbnail(path);
        });
    orv::continueOn(thumbnail, this, [this, url](const std::optional<QImage>& image) {
        // Without a thumbnail there is no vector to ask for; the views still hear of the edit.
        if (!image) {
            storeRegeneratedVector(url, std::nullopt);
            return;
        }
        orv::continueOn(
            m_services.embeddings->requestImageEmbedding(*image, url.fileName()).future(), this,
            [this, url](const EmbeddingRequester::Answer& answer) {
                storeRegeneratedVector(url, answer.vector);
            });
    });
}

void MediaEdits::storeRegeneratedVector(const QUrl& url, const std::optional<Vector>& vector)
{
    EmbeddingStore* store = &m_services.store();
    const QFuture<void> storing = m_work.runToEnd(orv::Qos::UserInitiated, [url, vector, store] {
        const QString path = urlPath(url);
        // A file deleted meanwhile must not get its row back.
        if (vector && !vector->empty() && QFileInfo::exists(path)) {
            const QString thumbnail = ThumbnailCache::thumbnailPathFor(path, true);
            store->upsert(path,
                          thumbnail.isEmpty() ? std::nullopt : std::optional<QString>(thumbnail),
                          *vector, int(vector->size()), fileModificationTime(path));
            orv::logLine(QStringLiteral("✅ 向量重新生成完成: ") + lastPathComponent(path));
        }
    });
    orv::continueOn(storing, this, [this, url] { emit imageTransformed(url); });
}

// ---- Deletion ------------------------------------------------------------------------

void MediaEdits::deleteImages(const QList<QUrl>& urls)
{
    if (urls.isEmpty())
        return;
    m_services.displayCache->evict(urls);
    // The queue outlives this work: the destructor waits for m_work before m_queue goes.
    const QFuture<QStringList> deleting = m_work.runToEnd(
        orv::Qos::UserInitiated, [store = &m_services.store(), queue = &m_queue, urls] {
            return performImageDeletion(*store, *queue, urls);
        });
    orv::continueOn(deleting, this,
                    [this](const QStringList& deleted) { emit imagesDeleted(deleted); });
}

QStringList MediaEdits::performImageDeletion(EmbeddingStore& store, FileEditQueue& queue,
                                             const QList<QUrl>& urls)
{
    QStringList deleted;
    for (const QUrl& url : urls) {
        const QString path = urlPath(url);
        // After any edit of the file still queued, so that no edit writes it back.
        if (queue.runToEnd<bool>(path, [path] { return removeMediaFile(path); }).result())
            deleted << path;
    }
    if (!deleted.isEmpty())
        store.deletePaths(deleted);
    return deleted;
}
