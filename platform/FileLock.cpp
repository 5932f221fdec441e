#include "platform/FileLock.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv {

namespace {

FileIdentity identityOf(const struct stat& info)
{
    return {info.st_dev,
            info.st_ino,
            qint64(info.st_size),
            qint64(info.st_mtim.tv_sec),
            qint64(info.st_mtim.tv_nsec),
            qint64(info.st_ctim.tv_sec),
            qint64(info.st_ctim.tv_nsec)};
}

} // namespace

std::optional<FileIdentity> FileIdentity::of(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return identityOf(info);
}

std::optional<FileIdentity> FileIdentity::ofDescriptor(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::nullopt;
    return identityOf(info);
}

FileLock::FileLock(const QString& path, std::chrono::milliseconds wait)
{
    const QByteArray name = QFile::encodeName(path);
    const QDeadlineTimer deadline(wait);
    for (;;) {
        // Non-blocking open: a FIFO in a photo's place must not hang the edit.
        const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            m_error = errno;
            return;
        }
        bool locked = false;
        while (!(locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0)) {
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK || deadline.hasExpired())
                break;
            QThread::msleep(5);
        }
        // Where the file system cannot lock a file opened for reading (NFS emulates flock
        // with write locks), the edit goes on unlocked: the check of the file before the
        // rename still notices another writer.
        if (!locked && errno != EWOULDBLOCK && errno != EINTR) {
            if (const auto held = FileIdentity::ofDescriptor(fd)) {
                m_fd = fd;
                m_identity = *held;
                return;
            }
        }
        if (!locked) {
            m_error = errno;
            ::close(fd);
            return;
        }
        // The holder before us may have put a new file in its place: lock that one instead.
        const auto held = FileIdentity::ofDescriptor(fd);
        const auto named = FileIdentity::of(path);
        if (held && named && held->device == named->device && held->inode == named->inode) {
            m_fd = fd;
            m_identity = *held;
            return;
        }
        ::close(fd);
        if (!named) {
            m_error = ENOENT;
            return;
        }
        if (deadline.hasExpired()) {
            m_error = EWOULDBLOCK;
            return;
        }
    }
}

FileLock::~FileLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // releases the lock
}

void FileLock::takeOver(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
    m_error = 0;
    if (const auto identity = FileIdentity::ofDescriptor(fd))
        m_identity = *identity;
}

QString FileLock::errorString() const
{
    return QString::fromLocal8Bit(std::strerror(m_error));
}

} // namespace orv
