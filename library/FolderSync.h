#pragma once

#include "library/Folder.h"
#include "platform/OwnedWork.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <functional>

class EmbeddingStore;

// The sync check: brings the store, the thumbnail cache and the folder trees back in line
// with the disk after files and folders changed while the program was not looking. Roots
// whose folder is gone (not those that are only offline) are reported, with their rows and
// thumbnails dropped; the rows and thumbnails of files that are really gone are dropped.
//
// Threading: check() and syncFolderStructure() are called on the GUI thread; the disk and
// store work of a check runs on a pool with values only, as its own work: when it goes, a
// check stops before its next root and it waits for it. The findings come back to the GUI
// thread bound to the caller's context; the future finishes in any case. Owned by the
// library manager, which applies the findings to the folder library and the listing.
class FolderSync {
public:
    using StoreAccess = std::function<EmbeddingStore&()>;
    // Cancels the processing of a folder that is gone; called on the GUI thread.
    using TaskCanceller = std::function<void(const QString& folderPath)>;

    struct Findings {
        QList<Folder> missingRoots;
        QList<QUrl> foundFiles; // every media file of the roots that are there
    };
    using FindingsHandler = std::function<void(const Findings&)>;

    FolderSync(StoreAccess store, QSet<QString> mediaExtensions, TaskCanceller cancel);

    // Checks `roots` in the background and hands the findings to `finish` on the GUI
    // thread, unless `context` is gone by then. The future finishes after `finish`, or ends
    // cancelled when `finish` is not called.
    QFuture<void> check(const QList<Folder>& roots, QObject* context, FindingsHandler finish);

    // The folder's tree read again: subfolders that are certainly gone leave it with their
    // thumbnails and processing, new ones join it. A folder that is not there stays as it is.
    Folder syncFolderStructure(const Folder& folder) const;

private:
    StoreAccess m_store;
    const QSet<QString> m_extensions;
    TaskCanceller m_cancel;
    // Last, so that it waits for a check before anything the check uses goes.
    orv::OwnedWork m_work;
};
