#include "platform/AtomicFileWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace orv {

namespace {

const QLatin1String kInfix(".orvanta-");
const QLatin1String kSuffix(".tmp");
constexpr int kRandomLength = 6;
// A file name longer than this cannot be created on the usual Linux file systems.
constexpr qsizetype kMaxNameBytes = 255;

// The names of the temporaries this process is writing right now; a sweep never touches
// them. The random part makes a name unique enough to stand for its path.
QMutex& liveMutex()
{
    static QMutex mutex;
    return mutex;
}

QSet<QString>& liveTemporaries()
{
    static QSet<QString> set;
    return set;
}

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Follows symbolic links as QSaveFile does, so that the link stays and its target changes.
QString resolvedTarget(const QString& path)
{
    QFileInfo info(path);
    int depth = 128;
    while (info.isSymLink() && --depth > 0)
        info.setFile(info.symLinkTarget());
    return depth > 0 ? info.filePath() : path;
}

QString randomPart()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString part;
    for (int i = 0; i < kRandomLength; ++i)
        part +=
            QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet) - 1)]);
    return part;
}

QString temporaryPathFor(const QString& target)
{
    const QFileInfo info(target);
    QString name = info.fileName();
    const qsizetype extra = kInfix.size() + kRandomLength + kSuffix.size();
    // A long name is shortened so that the temporary can still be created.
    while (!name.isEmpty() && encoded(name).size() + extra > kMaxNameBytes)
        name.chop(1);
    if (name.isEmpty())
        name = QStringLiteral("file");
    return info.path() + QLatin1Char('/') + name + kInfix + randomPart() + kSuffix;
}

} // namespace

AtomicFileWriter::AtomicFileWriter(QString targetPath, Durability durability)
    : m_target(resolvedTarget(targetPath)), m_durability(durability)
{
}

AtomicFileWriter::~AtomicFileWriter()
{
    discardTemporary();
}

bool AtomicFileWriter::open(const QString& attributesFrom)
{
    if (m_fd >= 0 || m_failed)
        return fail(QStringLiteral("The file is already open"));
    struct stat source {};
    const bool haveSource =
        ::stat(encoded(m_target).constData(), &source) == 0 ||
        (!attributesFrom.isEmpty() && ::stat(encoded(attributesFrom).constData(), &source) == 0);
    // Created private and opened up afterwards, so that no other user can open it in the
    // meantime and read what a private photo holds.
    const mode_t creationMode = haveSource ? 0600 : 0666;
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        const QString candidate = temporaryPathFor(m_target);
        const int fd = ::open(encoded(candidate).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, creationMode);
        if (fd < 0 && errno != EEXIST)
            return failWithErrno();
        if (fd >= 0) {
            m_fd = fd;
            m_temporary = candidate;
            QMutexLocker lock(&liveMutex());
            liveTemporaries().insert(QFileInfo(candidate).fileName());
        }
    }
    if (m_fd < 0)
        return fail(systemReason(EEXIST));
    if (haveSource) {
        // The owner first: changing it may clear the set-id bits of the mode. Only root may
        // give a file away; anyone may keep the group of a photo whose group they are in.
        if ((source.st_uid != ::geteuid() || source.st_gid != ::getegid()) &&
            ::fchown(m_fd, source.st_uid, source.st_gid) != 0)
            (void)::fchown(m_fd, uid_t(-1), source.st_gid);
        // Where the file system has no modes the file keeps the private one it was made with.
        (void)::fchmod(m_fd, source.st_mode & 07777);
    }
    return true;
}

bool AtomicFileWriter::write(const char* data, qint64 size)
{
    if (m_fd < 0 || m_failed)
        return false;
    while (size > 0) {
        const ssize_t written = ::write(m_fd, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        // The partial temporary goes at once: on a full disk it holds space the user needs.
        if (written <= 0) {
            if (written < 0)
                failWithErrno();
            else
                fail(systemReason(ENOSPC));
            discardTemporary();
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool AtomicFileWriter::commit()
{
    if (m_fd < 0 || m_failed) {
        discardTemporary();
        return m_failed ? false : fail(QStringLiteral("The file is not open"));
    }
    const bool synced = m_durability == Durability::Synced;
    if (synced && ::fdatasync(m_fd) != 0) {
        failWithErrno();
        discardTemporary();
        return false;
    }
    // Network file systems report some write errors only when the file is closed. The
    // descriptor is gone even when close() fails; an interrupted close lost nothing that
    // the sync had not written already.
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0 && errno != EINTR) {
        failWithErrno();
        discardTemporary();
        return false;
    }
    if (::rename(encoded(m_temporary).constData(), encoded(m_target).constData()) != 0) {
        failWithErrno();
        discardTemporary();
        return false;
    }
    m_replaced = true;
    {
        QMutexLocker lock(&liveMutex());
        liveTemporaries().remove(QFileInfo(m_temporary).fileName());
    }
    m_temporary.clear();
    if (!synced)
        return true;
    // The rename itself reaches the disk only with the folder.
    const int folder =
        ::open(encoded(QFileInfo(m_target).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return true; // a folder that can be written but not read cannot be synced
    const int result = ::fsync(folder);
    const int error = errno;
    ::close(folder);
    // EINVAL: the file system does not sync folders.
    if (result != 0 && error != EINVAL)
        return fail(systemReason(error));
    return true;
}

bool AtomicFileWriter::fail(const QString& reason)
{
    if (!m_failed)
        m_error = reason;
    m_failed = true;
    return false;
}

bool AtomicFileWriter::failWithErrno()
{
    return fail(systemReason(errno));
}

void AtomicFileWriter::discardTemporary()
{
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
    if (m_temporary.isEmpty())
        return;
    ::unlink(encoded(m_temporary).constData());
    QMutexLocker lock(&liveMutex());
    liveTemporaries().remove(QFileInfo(m_temporary).fileName());
    m_temporary.clear();
}

bool AtomicFileWriter::isTemporaryName(const QString& fileName)
{
    static const QRegularExpression pattern(
        QStringLiteral("^.+\\.orvanta-[A-Za-z0-9]{%1}\\.tmp$").arg(kRandomLength),
        QRegularExpression::DotMatchesEverythingOption);
    return pattern.match(fileName).hasMatch();
}

int AtomicFileWriter::removeStaleTemporaries(const QString& folder)
{
    const QStringList candidates =
        QDir(folder).entryList({QStringLiteral("*") + kInfix + QStringLiteral("*") + kSuffix},
                               QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    const time_t cutoff = std::time(nullptr) - time_t(staleAge.count());
    int removed = 0;
    for (const QString& name : candidates) {
        if (!isTemporaryName(name))
            continue;
        const QString path = folder + QLatin1Char('/') + name;
        {
            QMutexLocker lock(&liveMutex());
            if (liveTemporaries().contains(name))
                continue;
        }
        struct stat info {};
        if (::lstat(encoded(path).constData(), &info) != 0 || !S_ISREG(info.st_mode) ||
            info.st_mtime > cutoff)
            continue;
        if (::unlink(encoded(path).constData()) == 0)
            ++removed;
    }
    return removed;
}

} // namespace orv
