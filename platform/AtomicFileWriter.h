#pragma once

#include "platform/FileLock.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

namespace orv {

// Writes a file so that it is either left as it was or holds the complete new content: the
// bytes go to a temporary file beside the target, which is renamed over the target once it
// is complete. A synced write also puts the content and then the rename on the disk before
// it reports success, so a failing disk, a full disk noticed only at the flush, or a network
// file system that reports at close fails the write instead of passing for success.
// The new file takes the mode and owner of the file it stands in for (the owner only where
// the system allows it), and on request its extended attributes and ACL. Symbolic links are
// followed, so a linked photo stays a link.
//
// Where the file system allows it the content is written to a file without a name
// (O_TMPFILE), which a killed process leaves nothing of, and is given its name only when it is
// complete. Elsewhere, and for the instant between naming and renaming, the temporary is
// named "<target name>.orvanta-XXXXXX.tmp", locked while it is in use and marked with an
// extended attribute that only this program writes and that is bound to that file's name and
// inode. A sweep removes a temporary only on that proof: never by its name alone, so a file
// system without extended attributes keeps what a killed process left there.
//
// Blocking; a writer is used by one thread at a time.
class AtomicFileWriter {
public:
    enum class Durability {
        Synced,   // on the disk before commit() returns: for the user's own files
        CacheOnly // renamed without waiting for the disk: for files that can be made again
    };

    enum class Placement {
        ReplaceTarget, // commit() puts the content at the target, replacing what is there
        NewFile        // commitAsNew() gives it a name that nothing holds yet
    };

    explicit AtomicFileWriter(QString targetPath, Durability durability = Durability::Synced,
                              Placement placement = Placement::ReplaceTarget);
    ~AtomicFileWriter(); // an uncommitted temporary is removed, the target left as it was
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Creates the temporary. Its mode and owner are those of the target when it exists and
    // is to be replaced, otherwise those of `attributesFrom` when given, otherwise a new
    // file's usual ones.
    bool open(const QString& attributesFrom = {});
    // Call before open(): the new file then also takes the extended attributes (a desktop's
    // tags, a download's origin, ...) and the access control list of the file whose mode it
    // takes, as `cp -a` would, so that it stands in for that file with all it carries and
    // nobody gains or loses access. Those of the namespaces the user may not set are left
    // out; open() fails when a user attribute or the ACL cannot be copied.
    void takeExtendedAttributes() { m_takeExtendedAttributes = true; }
    // False once any write failed; the temporary is gone then and later writes do nothing.
    bool write(const char* data, qint64 size);
    bool write(const QByteArray& bytes) { return write(bytes.constData(), bytes.size()); }
    // True when the target holds the whole new content (on the disk, for a synced write).
    // On false the target is untouched unless targetReplaced() says otherwise.
    bool commit();
    // For a NewFile writer, whose target is nameFor(0): gives the complete content the first
    // free name among nameFor(0), nameFor(1), ... in turn, never replacing a file that
    // exists, and returns it; none on failure, when no file of this writer is left behind.
    // nameFor(n) lies in the target's folder and differs for every n. Where the file system
    // has neither unnamed files nor hard links, an empty file holds the name until the content
    // is renamed over it, and a kill in between leaves it.
    std::optional<QString> commitAsNew(const std::function<QString(qint64)>& nameFor);

    // For a target held by `lock` (which must outlive the commit): commit() refuses, just
    // before the rename, when the target is no longer the file locked (another program
    // replaced or wrote it since it was read), and targetChanged() says so then. After the
    // rename the lock holds the new file.
    void guardTarget(FileLock& lock) { m_lock = &lock; }
    bool targetChanged() const { return m_targetChanged; }

    // The system's reason for the first failure ("No space left on device").
    QString errorString() const { return m_error; }
    // Its errno (ENOSPC), 0 when the failure was no system call's.
    int systemError() const { return m_errno; }
    // True when open() failed because the file system had no room for the extended
    // attributes or the ACL the new file was to take, while the disk itself had.
    bool noRoomForAttributes() const { return m_noRoomForAttributes; }
    // True once the rename happened: also after a commit that failed because the folder
    // could not be synced, when the target already shows the new content.
    bool targetReplaced() const { return m_replaced; }

    // Whether `fileName` is exactly the name of one of our temporaries.
    static bool isTemporaryName(const QString& fileName);
    // Deletes the temporaries in `folder` that an interrupted write left behind: regular
    // files whose name matches exactly and that carry this program's mark for that name and
    // file, whose writer is gone (no process holds their lock). Where the file system has no
    // locks, only those last modified more than staleAge ago and not being written by this
    // process. Returns how many were removed.
    static int removeStaleTemporaries(const QString& folder);
    static constexpr std::chrono::seconds staleAge{600};
    // The extended attribute that marks a named temporary as this program's.
    static constexpr const char* markAttribute = "user.orvanta.temporary";

private:
    bool fail(const QString& reason, int error = 0);
    bool failWithErrno();
    bool failToCarryOver(int error);
    bool finishWriting();
    bool nameTemporary();
    void removeMark();
    bool syncFolder();
    void forgetTemporary();
    void discardTemporary();

    QString m_target;
    QString m_temporary; // empty while the content has no name
    bool m_unnamed = false;
    bool m_takeExtendedAttributes = false;
    Durability m_durability;
    Placement m_placement;
    int m_fd = -1;
    bool m_failed = false;
    bool m_replaced = false;
    FileLock* m_lock = nullptr;
    bool m_targetChanged = false;
    bool m_noRoomForAttributes = false;
    QString m_error;
    int m_errno = 0;
};

} // namespace orv
