#pragma once

#include <QString>
#include <chrono>
#include <optional>
#include <sys/types.h>

namespace orv {

// What tells one version of a file from another without reading it: the file the path
// names (device and inode), its size, modification time and change time. A writer that
// replaces the file by a rename gives it a new inode; one that writes it in place changes
// the change time, which, unlike the modification time, no ordinary program can put back.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    qint64 size = 0;
    qint64 mtimeSeconds = 0;
    qint64 mtimeNanoseconds = 0;
    qint64 ctimeSeconds = 0;
    qint64 ctimeNanoseconds = 0;

    bool operator==(const FileIdentity&) const = default;
    // Of the file the path names, symbolic links followed; none when it cannot be read.
    static std::optional<FileIdentity> of(const QString& path);
    static std::optional<FileIdentity> ofDescriptor(int fd);
};

// An exclusive lock on one file that every copy of this program honours: flock(2) on the
// file itself, so it goes with the process, even a killed one. A writer replaces a photo by
// a rename, which leaves a waiting lock on the old file; so after each wait the path is
// checked again, until the file locked is the one the path names.
//
// Where the file system refuses the lock outright (not because another process holds it),
// the file is held open unlocked, its identity still known. Blocking; waits at most `wait`
// for another holder before it gives up.
class FileLock {
public:
    static constexpr std::chrono::seconds defaultWait{60};

    explicit FileLock(const QString& path, std::chrono::milliseconds wait = defaultWait);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool isLocked() const { return m_fd >= 0; }
    // Why no lock was taken: the system's errno (ENOENT: no such file; EWOULDBLOCK: another
    // holder kept it beyond the wait).
    int error() const { return m_error; }
    QString errorString() const;
    // The locked file as it was when the lock was taken.
    const FileIdentity& identity() const { return m_identity; }

    // Holds the lock of `fd` instead, a descriptor of the file that now stands at the path
    // because this process renamed it there (locked before the rename), and lets the old
    // file go: the lock follows the photo across the program's own writes, so that another
    // copy does not slip in while an operation still has steps to take.
    void takeOver(int fd);

private:
    int m_fd = -1;
    int m_error = 0;
    FileIdentity m_identity;
};

} // namespace orv
