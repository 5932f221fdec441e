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

// An attribute holds one record a line: two while an edit is being written.
QList<CropBackup::Fingerprint> parseRecords(const QByteArray& text)
{
    QList<CropBackup::Fingerprint> records;
    for (const QByteArray& line : text.split('\n'))
        if (const auto record = parseRecord(line))
            records << *record;
    return records;
}

bool noAttributesHere(int error)
{
    return error == ENOTSUP || error == EOPNOTSUPP;
}

// The backup carries the photo's own attributes, which may leave no room for the record
// (ext4 keeps a file's attributes in one block).
bool noRoomForAttribute(int error)
{
    return error == ENOSPC || error == E2BIG;
}

QString recordFolder()
{
    const QString data = orv::appSupportDirectory();
    return data.isEmpty() ? QString() : data + QStringLiteral("/CropBackups");
}

// An older version's record: <data folder>/CropBackups/<sha256 of the backup's full path>.
// The folder's canonical path stands in for the backup's, so that two spellings agree.
QString pathRecordPath(const QString& backupPath)
{
    const QFileInfo info(backupPath);
    QString folder = info.dir().canonicalPath();
    if (folder.isEmpty())
        folder = info.absolutePath();
    const QByteArray key = QCryptographicHash::hash(
        (folder + QLatin1Char('/') + info.fileName()).toUtf8(), QCryptographicHash::Sha256);
    return recordFolder() + QLatin1Char('/') + QString::fromLatin1(key.toHex());
}

QByteArray identityText(const orv::FileIdentity& identity)
{
    return QByteArray::number(quint64(identity.device)) + ' ' +
           QByteArray::number(quint64(identity.inode)) + ' ' + QByteArray::number(identity.size) +
           ' ' + QByteArray::number(identity.mtimeSeconds) + ' ' +
           QByteArray::number(identity.mtimeNanoseconds);
}

// What a record by path says, when it was made for the file now at that path.
std::optional<CropBackup::Fingerprint> readPathRecord(const QString& backupPath)
{
    QFile file(pathRecordPath(backupPath));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> lines = file.readAll().split('\n');
    const auto identity = orv::FileIdentity::of(backupPath);
    if (lines.size() < 2 || !identity || lines[1] != identityText(*identity))
        return std::nullopt;
    return parseRecord(lines[0]);
}

void removePathRecord(const QString& backupPath)
{
    const QString recordPath = pathRecordPath(backupPath);
    if (QFileInfo::exists(recordPath))
        QFile::remove(recordPath);
}

// The record in the data folder that a backup holding `backup` is the original of a photo
// holding `photo`: <data folder>/CropBackups/<sha256 of both>.record, which holds both.
QByteArray contentRecordText(const CropBackup::Fingerprint& backup,
                             const CropBackup::Fingerprint& photo)
{
    return QByteArrayLiteral("2 ") + backup.sha256.toHex() + ' ' + QByteArray::number(backup.size) +
           ' ' + photo.sha256.toHex() + ' ' + QByteArray::number(photo.size) + '\n';
}

QString contentRecordPath(const QByteArray& text)
{
    return recordFolder() + QLatin1Char('/') +
           QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex()) +
           QStringLiteral(".record");
}

bool hasContentRecord(const CropBackup::Fingerprint& backup, const CropBackup::Fingerprint& photo)
{
    const QByteArray text = contentRecordText(backup, photo);
    QFile file(contentRecordPath(text));
    return file.open(QIODevice::ReadOnly) && file.read(text.size() + 1) == text;
}

bool writeContentRecord(const QString& backupPath, const CropBackup::Fingerprint& photo,
                        QString* error)
{
    const auto backup = CropBackup::fingerprintOfFile(backupPath);
    if (!backup) {
        *error = QStringLiteral("The backup cannot be read");
        return false;
    }
    if (recordFolder().isEmpty()) {
        *error = QStringLiteral("There is no data folder");
        return false;
    }
    const QByteArray text = contentRecordText(*backup, photo);
    const QString recordPath = contentRecordPath(text);
    if (!QDir().mkpath(recordFolder())) {
        *error = QStringLiteral("Cannot create ") + recordFolder();
        return false;
    }
    orv::AtomicFileWriter file(recordPath);
    if (!file.open() || !file.write(text) || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

std::optional<QByteArray> readAttribute(const QString& path, int* error)
{
    char value[512];
    const ssize_t length = ::getxattr(encoded(path).constData(), kAttribute, value, sizeof value);
    if (length < 0) {
        *error = errno;
        return std::nullopt;
    }
    return QByteArray(value, qsizetype(length));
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

bool CropBackup::record(const QString& backupPath, const Fingerprint& photo, QString* error,
                        const std::optional<Fingerprint>& stillAlso)
{
    QString reason;
    QByteArray text = recordText(photo);
    if (stillAlso && *stillAlso != photo)
        text += '\n' + recordText(*stillAlso);
    if (::setxattr(encoded(backupPath).constData(), kAttribute, text.constData(),
                   size_t(text.size()), 0) == 0) {
        removePathRecord(backupPath);
        return true;
    }
    const int attributeError = errno;
    if (!noAttributesHere(attributeError) && !noRoomForAttribute(attributeError)) {
        reason = systemReason(attributeError);
    } else if (writeContentRecord(backupPath, photo, &reason)) {
        // What the photo is now is recognised by its own record, or by an older one that
        // stays until the edit has landed.
        if (!stillAlso)
            removePathRecord(backupPath);
        return true;
    }
    if (error)
        *error = reason;
    return false;
}

bool CropBackup::belongsTo(const QString& backupPath, const QString& photoPath,
                           std::optional<Fingerprint>* photoOut)
{
    const auto photo = fingerprintOfFile(photoPath);
    if (photoOut)
        *photoOut = photo;
    if (!photo)
        return false;
    int error = 0;
    if (const auto attribute = readAttribute(backupPath, &error);
        attribute && parseRecords(*attribute).contains(*photo))
        return true;
    // A backup that holds the very bytes of the photo is its original whatever its record
    // says: putting it back changes nothing, and a crop would back up the same bytes.
    const auto backup = fingerprintOfFile(backupPath);
    if (!backup)
        return false;
    if (*backup == *photo)
        return true;
    // A backup on a file system without user attributes, or one carried over from one.
    return hasContentRecord(*backup, *photo) || readPathRecord(backupPath) == photo;
}

namespace {

// The record in the data folder that gives a backup without an attribute to `photo`.
void forgetContentRecord(const QString& backupPath, const CropBackup::Fingerprint& photo)
{
    if (const auto backup = CropBackup::fingerprintOfFile(backupPath)) {
        const QString recordPath = contentRecordPath(contentRecordText(*backup, photo));
        if (QFileInfo::exists(recordPath))
            QFile::remove(recordPath);
    }
}

} // namespace

void CropBackup::forget(const QString& backupPath, const std::optional<Fingerprint>& photo)
{
    removePathRecord(backupPath);
    int error = 0;
    if (!photo || readAttribute(backupPath, &error))
        return;
    forgetContentRecord(backupPath, *photo);
}

void CropBackup::forget(const QString& backupPath, const QString& photoPath)
{
    removePathRecord(backupPath);
    int error = 0;
    if (readAttribute(backupPath, &error))
        return;
    if (const auto photo = fingerprintOfFile(photoPath))
        forgetContentRecord(backupPath, *photo);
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

bool CropBackup::putBack(const QString& asidePath, const QString& backupPath, QString* error)
{
    const QByteArray from = encoded(asidePath);
    const QByteArray to = encoded(backupPath);
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // File systems without the flag: a hard link never replaces an existing name.
    if ((errno == EINVAL || errno == ENOSYS) && ::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return true;
    }
    if (error)
        *error = systemReason(errno);
    return false;
}
