#include "platform/AtomicFileWriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <acl/libacl.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <variant>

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

bool pathTaken(const QString& path)
{
    struct stat info {};
    return ::lstat(encoded(path).constData(), &info) == 0;
}

// The value of the mark: only this program writes it, and it holds for one name of one file,
// so neither a copy of a temporary nor another file renamed to its name carries a valid one.
QByteArray markFor(const QString& fileName, ino_t inode)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView("orvanta temporary file\n"));
    hash.addData(QFile::encodeName(fileName));
    hash.addData(QByteArrayView("\n"));
    hash.addData(QByteArray::number(quint64(inode)));
    return QByteArrayLiteral("orvanta-temporary-1:") + hash.result().toHex();
}

// Marks the file open at `fd` as our temporary named `fileName`; false where the file system
// keeps no extended attributes, and the file then never counts as ours.
bool setMark(int fd, const QString& fileName)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return false;
    const QByteArray mark = markFor(fileName, info.st_ino);
    return ::fsetxattr(fd, AtomicFileWriter::markAttribute, mark.constData(), size_t(mark.size()),
                       0) == 0;
}

bool hasMark(int fd, const QString& fileName, ino_t inode)
{
    const QByteArray expected = markFor(fileName, inode);
    QByteArray value(expected.size() + 1, Qt::Uninitialized);
    const ssize_t length =
        ::fgetxattr(fd, AtomicFileWriter::markAttribute, value.data(), size_t(value.size()));
    return length == expected.size() && value.left(length) == expected;
}

// A file opened with O_TMPFILE is given a name through its entry in /proc; without /proc it
// could be written but never named.
bool canNameUnnamedFiles()
{
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

// Gives the unnamed file open at `fd` the name `path`; 0 or the reason. Fails with EEXIST
// when the name is taken: a link never replaces a file.
int linkUnnamed(int fd, const QString& path)
{
    const QByteArray self = QByteArray("/proc/self/fd/") + QByteArray::number(fd);
    if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, encoded(path).constData(),
                 AT_SYMLINK_FOLLOW) == 0)
        return 0;
    return errno;
}

// A link() that fails for one of these reasons cannot work on this file system at all.
bool noHardLinks(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK;
}

bool noAttributesHere(int error)
{
    return error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS;
}

// The file system had no room for an attribute, or a value is too large for it.
bool noRoomForAttribute(int error)
{
    return error == ENOSPC || error == E2BIG;
}

// One attribute's value, or its errno.
std::variant<QByteArray, int> attributeValue(const QByteArray& path, const QByteArray& name)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = ::getxattr(path.constData(), name.constData(), nullptr, 0);
        if (size < 0)
            return errno;
        QByteArray value(qsizetype(size), Qt::Uninitialized);
        const ssize_t length =
            ::getxattr(path.constData(), name.constData(), value.data(), size_t(value.size()));
        if (length >= 0)
            return value.left(length);
        if (errno != ERANGE) // ERANGE: it grew meanwhile
            return errno;
    }
    return ERANGE;
}

// Gives the file open at `fd` the extended attributes of the file at `path`, but for the marks
// this program keeps for itself and the ACL (see copyAccessControlList). Only root may set
// trusted.* attributes and a security module decides on security.* ones: those the user may
// not set are left out, as `cp -a` leaves them. 0, or the errno of a user attribute that
// could not be copied, or of any attribute that found no room: that one the user may set.
int copyExtendedAttributes(const QByteArray& path, int fd)
{
    QByteArray names;
    for (int attempt = 0;; ++attempt) {
        const ssize_t size = ::listxattr(path.constData(), nullptr, 0);
        if (size < 0)
            return noAttributesHere(errno) ? 0 : errno;
        names.resize(qsizetype(size));
        const ssize_t length = ::listxattr(path.constData(), names.data(), size_t(names.size()));
        if (length >= 0) {
            names.resize(qsizetype(length));
            break;
        }
        if (errno != ERANGE || attempt == 8)
            return errno;
    }
    for (const QByteArray& name : names.split('\0')) {
        if (name.isEmpty() || name.startsWith("user.orvanta.") ||
            name.startsWith("system.posix_acl_"))
            continue;
        const bool users = name.startsWith("user.");
        const auto value = attributeValue(path, name);
        if (const int* error = std::get_if<int>(&value)) {
            if (users && *error != ENODATA) // ENODATA: removed meanwhile
                return *error;
            continue;
        }
        const QByteArray& bytes = std::get<QByteArray>(value);
        if (::fsetxattr(fd, name.constData(), bytes.constData(), size_t(bytes.size()), 0) != 0 &&
            (users || noRoomForAttribute(errno)))
            return errno;
    }
    return 0;
}

// Gives the file open at `fd` the access ACL of the file at `path`, which also sets the
// permission bits of its mode: setting the mode alone over an ACL would make its mask the
// group's bits, widening the owning group's access to the mask's. A file without extended
// entries gets its plain ACL, which drops what the new file inherited from its folder's
// default ACL. 0 or the errno.
int copyAccessControlList(const QByteArray& path, int fd)
{
    const acl_t acl = ::acl_get_file(path.constData(), ACL_TYPE_ACCESS);
    if (!acl)
        return noAttributesHere(errno) ? 0 : errno;
    int error = ::acl_set_fd(fd, acl) == 0 ? 0 : errno;
    // Where ACLs cannot be set, the mode already says all that a plain one does.
    if (noAttributesHere(error) && ::acl_equiv_mode(acl, nullptr) == 0)
        error = 0;
    ::acl_free(acl);
    return error;
}

struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

AtomicFileWriter::AtomicFileWriter(QString targetPath, Durability durability, Placement placement)
    // A new file is made beside the name given, never where a link of that name points.
    : m_target(placement == Placement::NewFile ? std::move(targetPath)
                                               : resolvedTarget(targetPath)),
      m_durability(durability), m_placement(placement)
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
    QByteArray sourcePath;
    if (m_placement == Placement::ReplaceTarget &&
        ::stat(encoded(m_target).constData(), &source) == 0)
        sourcePath = encoded(m_target);
    else if (!attributesFrom.isEmpty() && ::stat(encoded(attributesFrom).constData(), &source) == 0)
        sourcePath = encoded(attributesFrom);
    const bool haveSource = !sourcePath.isEmpty();
    // Created private and opened up afterwards, so that no other user can open it in the
    // meantime and read what a private photo holds.
    const mode_t creationMode = haveSource ? 0600 : 0666;
    if (canNameUnnamedFiles()) {
        // Any failure here (no support, no permission) is met again, and reported, by the
        // named way.
        m_fd = ::open(encoded(QFileInfo(m_target).path()).constData(),
                      O_TMPFILE | O_WRONLY | O_CLOEXEC, creationMode);
        m_unnamed = m_fd >= 0;
    }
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
        return fail(systemReason(EEXIST), EEXIST);
    // Held until the temporary is renamed or gone: a sweep leaves a locked temporary alone.
    // The lock goes with the process, so a killed writer's temporary is unlocked.
    (void)::flock(m_fd, LOCK_EX | LOCK_NB);
    if (!m_unnamed)
        (void)setMark(m_fd, QFileInfo(m_temporary).fileName());
    if (haveSource) {
        // The owner first: changing it may clear the set-id bits of the mode. Only root may
        // give a file away; anyone may keep the group of a photo whose group they are in.
        // The new file's own owner and group are compared, not the user's: in a folder with
        // the set-group-ID bit it takes the folder's group.
        struct stat made {};
        if (::fstat(m_fd, &made) == 0 &&
            (source.st_uid != made.st_uid || source.st_gid != made.st_gid) &&
            ::fchown(m_fd, source.st_uid, source.st_gid) != 0)
            (void)::fchown(m_fd, uid_t(-1), source.st_gid);
        // Before the mode: writing user attributes needs write permission, which the
        // private mode gives and the photo's may not.
        if (m_takeExtendedAttributes)
            if (const int error = copyExtendedAttributes(sourcePath, m_fd))
                return failToCarryOver(error);
        // Where the file system has no modes the file keeps the private one it was made with.
        (void)::fchmod(m_fd, source.st_mode & 07777);
        if (m_takeExtendedAttributes)
            if (const int error = copyAccessControlList(sourcePath, m_fd))
                return failToCarryOver(error);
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
                fail(systemReason(ENOSPC), ENOSPC);
            discardTemporary();
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool AtomicFileWriter::finishWriting()
{
    if (m_fd < 0 || m_failed) {
        discardTemporary();
        return m_failed ? false : fail(QStringLiteral("The file is not open"));
    }
    if (m_durability == Durability::Synced && ::fdatasync(m_fd) != 0) {
        failWithErrno();
        discardTemporary();
        return false;
    }
    // Network file systems report some write errors only when the file is closed. A second
    // descriptor of the same open file keeps its lock, and lets an unnamed file be named,
    // after that close. The descriptor is gone even when close() fails; an interrupted close
    // lost nothing that the sync had not written already.
    const int kept = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (kept < 0) {
        failWithErrno();
        discardTemporary();
        return false;
    }
    const int fd = std::exchange(m_fd, kept);
    if (::close(fd) != 0 && errno != EINTR) {
        failWithErrno();
        discardTemporary();
        return false;
    }
    return true;
}

bool AtomicFileWriter::nameTemporary()
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = temporaryPathFor(m_target);
        // Marked before it has the name, so that it never stands there unmarked.
        (void)setMark(m_fd, QFileInfo(candidate).fileName());
        const int error = linkUnnamed(m_fd, candidate);
        if (error == EEXIST)
            continue;
        if (error != 0)
            return fail(systemReason(error), error);
        m_temporary = candidate;
        m_unnamed = false;
        QMutexLocker lock(&liveMutex());
        liveTemporaries().insert(QFileInfo(candidate).fileName());
        return true;
    }
    return fail(systemReason(EEXIST), EEXIST);
}

bool AtomicFileWriter::commit()
{
    if (m_placement != Placement::ReplaceTarget) {
        fail(QStringLiteral("A new file is committed under a free name"));
        discardTemporary();
        return false;
    }
    if (!finishWriting())
        return false;
    if (m_lock && FileIdentity::of(m_target) != m_lock->identity()) {
        m_targetChanged = true;
        fail(QStringLiteral("The file was changed by another program"));
        discardTemporary();
        return false;
    }
    // A new file gets its name at once; a name that is taken (or taken meanwhile) can only be
    // replaced by a rename, which needs a named temporary.
    if (m_unnamed && (pathTaken(m_target) || linkUnnamed(m_fd, m_target) != 0) &&
        !nameTemporary()) {
        discardTemporary();
        return false;
    }
    if (!m_temporary.isEmpty() &&
        ::rename(encoded(m_temporary).constData(), encoded(m_target).constData()) != 0) {
        failWithErrno();
        discardTemporary();
        return false;
    }
    m_replaced = true;
    // Before the lock takes the new file's identity: removing the mark changes its ctime.
    removeMark();
    // The new file is locked like the temporary it was: a descriptor sharing that lock
    // passes it to the holder of the target's lock, so no other copy slips in meanwhile.
    if (m_lock)
        if (const int handOver = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0); handOver >= 0)
            m_lock->takeOver(handOver);
    forgetTemporary();
    return syncFolder();
}

std::optional<QString> AtomicFileWriter::commitAsNew(const std::function<QString(qint64)>& nameFor)
{
    if (m_placement != Placement::NewFile) {
        fail(QStringLiteral("A replacement is committed under its target's name"));
        discardTemporary();
        return std::nullopt;
    }
    if (!finishWriting())
        return std::nullopt;
    for (qint64 n = 0;; ++n) {
        const QString path = nameFor(n);
        if (path.isEmpty()) {
            fail(systemReason(EEXIST), EEXIST);
            break;
        }
        int error = 0;
        if (m_unnamed) {
            error = linkUnnamed(m_fd, path);
        } else if (::link(encoded(m_temporary).constData(), encoded(path).constData()) != 0) {
            error = errno;
            // Without hard links an empty file holds the name, exclusively, until the
            // content is renamed over it.
            if (noHardLinks(error)) {
                const int holder = ::open(encoded(path).constData(),
                                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
                error = holder < 0 ? errno : 0;
                if (holder >= 0) {
                    ::close(holder);
                    if (::rename(encoded(m_temporary).constData(), encoded(path).constData()) !=
                        0) {
                        error = errno;
                        ::unlink(encoded(path).constData());
                    }
                }
                if (error == 0)
                    forgetTemporary();
            }
        }
        if (error == EEXIST)
            continue;
        if (error != 0) {
            fail(systemReason(error), error);
            break;
        }
        m_target = path;
        m_replaced = true;
        // A named temporary linked to the new name goes; the file stays under that name.
        if (!m_temporary.isEmpty())
            ::unlink(encoded(m_temporary).constData());
        forgetTemporary();
        syncFolder();
        return path;
    }
    discardTemporary();
    return std::nullopt;
}

void AtomicFileWriter::removeMark()
{
    if (m_fd >= 0)
        (void)::fremovexattr(m_fd, markAttribute);
}

void AtomicFileWriter::forgetTemporary()
{
    // The file now stands under its real name: it is no temporary any more.
    removeMark();
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
    if (m_temporary.isEmpty())
        return;
    QMutexLocker lock(&liveMutex());
    liveTemporaries().remove(QFileInfo(m_temporary).fileName());
    m_temporary.clear();
}

bool AtomicFileWriter::syncFolder()
{
    if (m_durability != Durability::Synced)
        return true;
    // The new name reaches the disk only with the folder.
    const int folder =
        ::open(encoded(QFileInfo(m_target).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return true; // a folder that can be written but not read cannot be synced
    const int result = ::fsync(folder);
    const int error = errno;
    ::close(folder);
    // EINVAL: the file system does not sync folders.
    if (result != 0 && error != EINVAL)
        return fail(systemReason(error), error);
    return true;
}

bool AtomicFileWriter::fail(const QString& reason, int error)
{
    if (!m_failed) {
        m_error = reason;
        m_errno = error;
    }
    m_failed = true;
    return false;
}

bool AtomicFileWriter::failToCarryOver(int error)
{
    // ENOSPC from an attribute on a disk with free blocks is the file system's limit on
    // attributes (one block a file on ext4), not a full disk.
    struct statvfs disk {};
    m_noRoomForAttributes =
        error == E2BIG || (error == ENOSPC && ::fstatvfs(m_fd, &disk) == 0 && disk.f_bavail > 0);
    fail(QStringLiteral("Cannot keep the file's extended attributes or ACL: ") +
             systemReason(error),
         error);
    discardTemporary();
    return false;
}

bool AtomicFileWriter::failWithErrno()
{
    const int error = errno;
    return fail(systemReason(error), error);
}

void AtomicFileWriter::discardTemporary()
{
    // Unlinked while still locked, so that no sweep can take it for a dead writer's.
    if (!m_temporary.isEmpty())
        ::unlink(encoded(m_temporary).constData());
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
    m_unnamed = false;
    if (m_temporary.isEmpty())
        return;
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
        // Only a regular file is opened: opening a device or a FIFO may do something.
        struct stat info {};
        if (::lstat(encoded(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        const Descriptor file{::open(encoded(path).constData(),
                                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
        if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) ||
            !hasMark(file.fd, name, info.st_ino))
            continue;
        // A writer holds the lock as long as it lives. Without locks, only the age tells;
        // another running copy of the program may be writing a young one.
        if (::flock(file.fd, LOCK_EX | LOCK_NB) != 0 &&
            (errno == EWOULDBLOCK || info.st_mtime > cutoff))
            continue;
        // Still the file that was checked.
        struct stat now {};
        if (::lstat(encoded(path).constData(), &now) != 0 || now.st_dev != info.st_dev ||
            now.st_ino != info.st_ino)
            continue;
        if (::unlink(encoded(path).constData()) == 0)
            ++removed;
    }
    return removed;
}

} // namespace orv
