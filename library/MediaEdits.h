#pragma once

#include "library/FileEditQueue.h"
#include "library/ImageTransform.h"
#include "library/PhotoEditor.h"
#include "library/RestoreResult.h"
#include "platform/OwnedWork.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>
#include <vector>

class DisplayImageCache;
class EmbeddingRequester;
class EmbeddingStore;

// Edits photos in place (a crop first keeps a backup beside the photo), makes their
// thumbnail and vector again afterwards, and deletes media files with their thumbnails,
// memory-cache entries and store rows. PhotoEditor does the file work and this part's own
// FileEditQueue runs one edit at a time per file; export needs no state and is Exporter's
// alone.
//
// Threading: called on the GUI thread; the file work runs on the file's edit queue and the
// pools and comes back through posts guarded by this object, so nothing calls back into a
// part that is gone. Owned by the library manager; it owns none of its services.
class MediaEdits : public QObject {
    Q_OBJECT

public:
    using Vector = std::vector<float>;

    // The cache and the requester must exist whenever the part is called or called back.
    struct Services {
        std::function<EmbeddingStore&()> store;
        EmbeddingRequester* embeddings = nullptr;
        DisplayImageCache* displayCache = nullptr;
    };

    explicit MediaEdits(Services services, QObject* parent = nullptr);
    ~MediaEdits() override; // waits for the deletions and vector writes it started

    // The edit is done once the future finishes; the regeneration follows and ends with
    // imageTransformed(). Formats that cannot be written back are refused untouched. The
    // result says whether the photo was written, refused or left as it was after a failure,
    // and why.
    QFuture<PhotoEditor::EditResult> transformImage(const QUrl& url,
                                                    const ImageTransform& transform);
    // Copies the crop backup back over the photo and deletes it; true when both happened,
    // and the result says too whether the photo was put back while its backup stays, and why
    // it was not done. Refused when the backup does not belong to the photo as it is now.
    QFuture<RestoreResult> restoreFromBackup(const QUrl& url);
    // Deletes the crop backup; true when none remains. Blocking, any thread; waits while
    // another copy of the program edits the photo.
    static bool deleteBackup(const QUrl& url);
    static QUrl backupURL(const QUrl& url);
    void regenerateThumbnailAndVector(const QUrl& url);

    // Returns at once; emits imagesDeleted() with the paths actually removed. The crop backup
    // of a deleted photo goes with it. An empty list does nothing.
    void deleteImages(const QList<QUrl>& urls);

signals:
    // The photo was rewritten or restored and its thumbnail and vector made again (also when
    // no vector could be stored); views that show it load it again.
    void imageTransformed(const QUrl& url);
    // Files are gone for good with their thumbnails and rows (also an empty list when none
    // could be deleted).
    void imagesDeleted(const QStringList& paths);

private:
    // The paths removed.
    static QStringList performImageDeletion(EmbeddingStore& store, FileEditQueue& queue,
                                            const QList<QUrl>& urls);
    void storeRegeneratedVector(const QUrl& url, const std::optional<Vector>& vector);

    Services m_services;
    // Edits, restores, thumbnails made after them and deletions, in request order per file.
    // Declared before m_work, which waits for deletions that wait for this queue.
    FileEditQueue m_queue;
    // Deletions and vector writes run to their end even when this part goes first; the
    // destructor waits for them. They need nothing from the GUI thread.
    orv::OwnedWork m_work; // GUI thread
};
