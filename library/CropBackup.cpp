#include "library/CropBackup.h"

#include "platform/AtomicFileWriter.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr char kAttribute[] = "user.orvanta.crop-backup-of";
constexpr char kVersion[] = "1";
constexpr int kMaxAsideNumber = 9999;

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QByteArray recordText(const CropBackup::Fingerprint& photo)
{
    return QByteArray(kVersion) + ' ' + photo.sha256.toHex() + ' ' + QByteArray::number(photo.size);
}

std::optional<CropBackup::Fingerprint> parseRecord(const QByteArray& text)
{
    const QList<QByteArray> parts = text.trimmed().split(' ');
    if (parts.size() != 3 || parts[0] != kVersion || parts[1].size() != 64)
        return std::nullopt;
    bool ok = false;
    const qint64 size = parts[2].toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return CropBackup::Fingerprint{QByteArray::fromHex(parts[1]), size};
}

// The fallback record: <data folder>/CropBackups/<sha256 of the backup's full path>. The
// folder's canonical path stands in for the backup's, so that two spellings agree.
QString fallbackRecordPath(const QString& backupPath)
{
    const QFileInfo info(backupPath);
    QString folder = info.dir().canonicalPath();
    if (folder.isEmpty())
        folder = info.absolutePath();
    const QByteArray key = QCryptographicHash::hash(
        (folder + QLatin1Char('/') + info.fileName()).toUtf8(), QCryptographicHash::Sha256);
    return orv::appSupportDirectory() + QStringLiteral("/CropBackups/") +
           QString::fromLatin1(key.toHex());
}

QByteArray identityText(const orv::FileIdentity& identity)
{
    return QByteArray::number(quint64(identity.device)) + ' ' +
           QByteArray::number(quint64(identity.inode)) + ' ' + QByteArray::number(identity.size) +
           ' ' + QByteArray::number(identity.mtimeSeconds) + ' ' +
           QByteArray::number(identity.mtimeNanoseconds);
}

bool writeFallbackRecord(const QString& backupPath, const CropBackup::Fingerprint& photo,
                         QString* error)
{
    const auto identity = orv::FileIdentity::of(backupPath);
    if (!identity) {
        *error = systemReason(errno);
        return false;
    }
    const QString recordPath = fallbackRecordPath(backupPath);
    if (!QDir().mkpath(QFileInfo(recordPath).path())) {
        *error = QStringLiteral("Cannot create ") + QFileInfo(recordPath).path();
        return false;
    }
    orv::AtomicFileWriter file(recordPath);
    const QByteArray content = recordText(photo) + '\n' + identityText(*identity) + '\n';
    if (!file.open() || !file.write(content) || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

std::optional<QByteArray> readAttribute(const QString& path, int* error)
{
    char value[256];
    const ssize_t length = ::getxattr(encoded(path).constData(), kAttribute, value, sizeof value);
    if (length < 0) {
        *error = errno;
        return std::nullopt;
    }
    return QByteArray(value, qsizetype(length));
}

std::optional<CropBackup::Fingerprint> readRecord(const QString& backupPath)
{
    int error = 0;
    if (const auto attribute = readAttribute(backupPath, &error))
        return parseRecord(*attribute);
    // A backup on a file system without user attributes, or one carried over from one.
    QFile file(fallbackRecordPath(backupPath));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> lines = file.readAll().split('\n');
    const auto identity = orv::FileIdentity::of(backupPath);
    if (lines.size() < 2 || !identity || lines[1] != identityText(*identity))
        return std::nullopt;
    return parseRecord(lines[0]);
}

} // namespace

CropBackup::Fingerprint CropBackup::fingerprintOf(const QByteArray& bytes)
{
    return {QCryptographicHash::hash(bytes, QCryptographicHash::Sha256), bytes.size()};
}

std::optional<CropBackup::Fingerprint> CropBackup::fingerprintOfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file) || file.error() != QFileDevice::NoError)
        return std::nullopt;
    return Fingerprint{hash.result(), file.size()};
}

bool CropBackup::record(const QString& backupPath, const Fingerprint& photo, QString* error)
{
    QString reason;
    const QByteArray text = recordText(photo);
    if (::setxattr(encoded(backupPath).constData(), kAttribute, text.constData(),
                   size_t(text.size()), 0) == 0) {
        forget(backupPath);
        return true;
    }
    const int attributeError = errno;
    if (attributeError != ENOTSUP && attributeError != EOPNOTSUPP) {
        reason = systemReason(attributeError);
    } else if (writeFallbackRecord(backupPath, photo, &reason)) {
        return true;
    }
    if (error)
        *error = reason;
    return false;
}

bool CropBackup::belongsTo(const QString& backupPath, const QString& photoPath)
{
    const auto photo = fingerprintOfFile(photoPath);
    if (!photo)
        return false;
    if (const auto recorded = readRecord(backupPath); recorded && *recorded == *photo)
        return true;
    // A backup that holds the very bytes of the photo is its original whatever its record
    // says: putting it back changes nothing, and a crop would back up the same bytes.
    return fingerprintOfFile(backupPath) == photo;
}

void CropBackup::forget(const QString& backupPath)
{
    const QString recordPath = fallbackRecordPath(backupPath);
    if (QFileInfo::exists(recordPath))
        QFile::remove(recordPath);
}

std::optional<QString> CropBackup::setAside(const QString& backupPath, QString* error)
{
    const QFileInfo info(backupPath);
    QString base = info.fileName();
    if (base.endsWith(QLatin1String(".bak")))
        base.chop(4);
    for (int n = 1; n <= kMaxAsideNumber; ++n) {
        const QString candidate =
            info.path() + QLatin1Char('/') + base + QStringLiteral(" (%1).bak").arg(n);
        if (::renameat2(AT_FDCWD, encoded(backupPath).constData(), AT_FDCWD,
                        encoded(candidate).constData(), RENAME_NOREPLACE) == 0) {
            forget(backupPath);
            return candidate;
        }
        if (errno == EEXIST)
            continue;
        // File systems without the flag: a hard link never replaces an existing name.
        if (errno == EINVAL || errno == ENOSYS) {
            if (::link(encoded(backupPath).constData(), encoded(candidate).constData()) == 0) {
                ::unlink(encoded(backupPath).constData());
                forget(backupPath);
                return candidate;
            }
            if (errno == EEXIST)
                continue;
            // Nor hard links: a name seen free just now is the best left.
            if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink() &&
                ::rename(encoded(backupPath).constData(), encoded(candidate).constData()) == 0) {
                forget(backupPath);
                return candidate;
            }
        }
        break;
    }
    if (error)
        *error = systemReason(errno);
    return std::nullopt;
}
