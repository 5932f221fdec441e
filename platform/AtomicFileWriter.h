#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>

namespace orv {

// Writes a file so that it is either left as it was or holds the complete new content: the
// bytes go to a temporary file beside the target, which is renamed over the target once it
// is complete. A synced write also puts the content and then the rename on the disk before
// it reports success, so a failing disk, a full disk noticed only at the flush, or a network
// file system that reports at close fails the write instead of passing for success.
// The new file takes the mode and owner of the file it stands in for (the owner only where
// the system allows it). Symbolic links are followed, so a linked photo stays a link.
//
// Temporaries are named "<target name>.orvanta-XXXXXX.tmp", so one left behind by a killed
// process can be told apart from the user's own files and swept later.
//
// Blocking; a writer is used by one thread at a time.
class AtomicFileWriter {
public:
    enum class Durability {
        Synced,   // on the disk before commit() returns: for the user's own files
        CacheOnly // renamed without waiting for the disk: for files that can be made again
    };

    explicit AtomicFileWriter(QString targetPath, Durability durability = Durability::Synced);
    ~AtomicFileWriter(); // an uncommitted temporary is removed, the target left as it was
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Creates the temporary. Its mode and owner are those of the target when it exists,
    // otherwise those of `attributesFrom` when given, otherwise a new file's usual ones.
    bool open(const QString& attributesFrom = {});
    // False once any write failed; the temporary is gone then and later writes do nothing.
    bool write(const char* data, qint64 size);
    bool write(const QByteArray& bytes) { return write(bytes.constData(), bytes.size()); }
    // True when the target holds the whole new content (on the disk, for a synced write).
    // On false the target is untouched unless targetReplaced() says otherwise.
    bool commit();

    // The system's reason for the first failure ("No space left on device").
    QString errorString() const { return m_error; }
    // True once the rename happened: also after a commit that failed because the folder
    // could not be synced, when the target already shows the new content.
    bool targetReplaced() const { return m_replaced; }

    // Whether `fileName` is exactly the name of one of our temporaries.
    static bool isTemporaryName(const QString& fileName);
    // Deletes the temporaries in `folder` that an interrupted write left behind: regular
    // files whose name matches exactly, not being written by this process, last modified
    // more than staleAge ago (another running copy of the program may be writing a young
    // one). Returns how many were removed.
    static int removeStaleTemporaries(const QString& folder);
    static constexpr std::chrono::seconds staleAge{600};

private:
    bool fail(const QString& reason);
    bool failWithErrno();
    void discardTemporary();

    QString m_target;
    QString m_temporary;
    Durability m_durability;
    int m_fd = -1;
    bool m_failed = false;
    bool m_replaced = false;
    QString m_error;
};

} // namespace orv
