#include "library/PhotoEditor.h"

#include "library/AtomicFileCopy.h"
#include "library/CropBackup.h"
#include "library/ImageTransformer.h"
#include "library/LibraryPaths.h"
#include "library/LosslessJpegEdit.h"
#include "library/MediaTypes.h"
#include "library/PhotoWriter.h"
#include "library/ThumbnailCache.h"
#include "platform/AtomicFileWriter.h"
#include "platform/Console.h"
#include "platform/ContentSniffer.h"
#include "platform/FileLock.h"
#include "platform/HeifEncoder.h"
#include "platform/ImageIO.h"
#include "platform/PictureDamage.h"
#include "platform/PictureTrailer.h"

#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QtEndian>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The reasons of refusals no system error names.
const QString kChangedByAnotherProgram =
    QStringLiteral("the photo was changed by another program while it was edited");
const QString kBackupOfAnotherPicture =
    QStringLiteral("the backup is not the original of the photo as it is now");

bool fileExists(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// An animated PNG carries an "acTL" chunk before its first "IDAT"; the decoder shows
// only its first frame, so writing it back would drop the animation.
bool isAnimatedPng(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    if (file.read(8) != QByteArrayLiteral("\x89PNG\r\n\x1a\n"))
        return false;
    for (;;) {
        const QByteArray header = file.read(8);
        if (header.size() != 8)
            return false;
        const quint32 length = qFromBigEndian<quint32>(header.constData());
        const QByteArray type = header.mid(4, 4);
        if (type == "acTL")
            return true;
        if (type == "IDAT" || type == "IEND")
            return false;
        if (!file.seek(file.pos() + qint64(length) + 4))
            return false;
    }
}

// The edits decode a file by what it holds, not by its name, as the write-back encodes it.
bool holdsHeif(const QString& path)
{
    return orv::ContentSniffer::sniff(path) == orv::ContentFormat::Heif;
}

// Whether Qt reads a picture from the file by a format of its own that no magic number here
// tells apart (TGA, ICO...), and that format's name.
std::optional<QString> formatQtReads(const QString& path)
{
    if (!orv::ImageIO::isSafeToRead(path))
        return std::nullopt;
    QImageReader reader(path);
    if (!reader.canRead())
        return std::nullopt;
    return QString::fromLatin1(reader.format()).toUpper();
}

// The bits a sample of a HEIF picture holds when the encoder here cannot write that many.
std::optional<int> bitDepthThatCannotBeKept(const QString& path)
{
    const int bits = orv::HeifEncoder::lumaBitDepth(path).value_or(8);
    if (bits <= 8 || orv::HeifEncoder::canEncodeBitDepth(bits))
        return std::nullopt;
    return bits;
}

} // namespace

QString PhotoEditor::backupPath(const QString& photoPath)
{
    const QFileInfo info(photoPath);
    return info.path() + QStringLiteral("/__") + info.fileName() + QStringLiteral(".bak");
}

PhotoEditor::EditSupport PhotoEditor::editSupport(const QString& path)
{
    if (MediaTypes::isVideoFile(path))
        return EditSupport::video;
    // A photo is edited as what it holds, whatever its name says: a JPEG saved as .gif is
    // turned as a JPEG, and a movie saved as .jpg holds no picture to edit. A file that
    // cannot be looked into goes by its name; the edit reports what it finds.
    const std::optional<orv::ContentFormat> content = orv::ContentSniffer::sniff(path);
    if (!content)
        return PhotoWriter::writeBackFormat(path) ? EditSupport::editable
                                                  : EditSupport::unwritableFormat;
    if (orv::ContentSniffer::isMovie(*content))
        return EditSupport::notAPicture;
    if (*content == orv::ContentFormat::Unknown) {
        if (formatQtReads(path) || !PhotoWriter::writeBackFormat(path))
            return EditSupport::unwritableFormat;
        return EditSupport::notAPicture;
    }
    return PhotoWriter::heldFormat(path).encoder ? EditSupport::editable
                                                 : EditSupport::unwritableFormat;
}

QString PhotoEditor::heldFormatName(const QString& path)
{
    const PhotoWriter::HeldFormat held = PhotoWriter::heldFormat(path);
    // Camera raw files are TIFF inside.
    if (held.name == QLatin1String("TIFF") &&
        orv::ImageIO::decoderFor(path) == orv::ImageDecoderKind::CameraRaw)
        return QStringLiteral("camera raw");
    if (!held.name.isEmpty())
        return held.name;
    if (const auto qtFormat = formatQtReads(path))
        return *qtFormat;
    return QFileInfo(path).suffix().toUpper();
}

namespace {

// Why a file's content cannot be written back as it is: the console line (before the
// photo's path) and the cause.
struct ContentRefusal {
    QString line;
    FailureCause cause;
};

std::optional<ContentRefusal> contentRefusal(const QString& photoPath)
{
    const QString formatLine = QStringLiteral("❌ 此格式无法原样写回，未修改文件: ");
    const auto format = [&formatLine](FailureCause::Kind kind, const QString& detail) {
        return ContentRefusal{formatLine, {kind, detail}};
    };
    if (!orv::ContentSniffer::isRegularFile(photoPath))
        return fileExists(photoPath)
                   ? format(FailureCause::Kind::notAFile, QStringLiteral("not a regular file"))
                   : format(FailureCause::Kind::fileGone, QString::fromLocal8Bit(strerror(ENOENT)));
    switch (PhotoEditor::editSupport(photoPath)) {
    case PhotoEditor::EditSupport::editable:
        break;
    case PhotoEditor::EditSupport::video:
        return format(FailureCause::Kind::unwritableFormat, QStringLiteral("video"));
    case PhotoEditor::EditSupport::notAPicture:
        return ContentRefusal{
            QStringLiteral("❌ 无法读取图片: "),
            {FailureCause::Kind::notAPicture, QStringLiteral("the file holds no picture")}};
    case PhotoEditor::EditSupport::unwritableFormat: {
        const QString held = PhotoEditor::heldFormatName(photoPath);
        // A file whose name lies is written back as what it holds, or not at all: never as
        // what its name says.
        if (PhotoWriter::writeBackFormat(photoPath))
            return ContentRefusal{
                QStringLiteral("❌ 文件实际为 %1 格式，无法原样写回，未修改文件: ").arg(held),
                {FailureCause::Kind::unwritableContent, held}};
        return format(FailureCause::Kind::unwritableFormat, held);
    }
    }
    // Nor may a picture lose bits a sample that the encoder here cannot write; and of several
    // pictures only the primary one would be written back, the others lost.
    if (holdsHeif(photoPath)) {
        if (const auto bits = bitDepthThatCannotBeKept(photoPath))
            return ContentRefusal{
                QStringLiteral("❌ 编码器无法写出 %1 位 HEIC，未修改文件: ").arg(*bits),
                {FailureCause::Kind::unwritableFormat, QStringLiteral("%1-bit HEIC").arg(*bits)}};
        if (orv::HeifEncoder::topLevelImageCount(photoPath).value_or(1) != 1)
            return format(FailureCause::Kind::severalPictures, QStringLiteral("several pictures"));
        return std::nullopt;
    }
    // A file that cannot be read is reported by the read itself.
    if (!orv::ImageIO::isSafeToRead(photoPath))
        return std::nullopt;
    QImageReader reader(photoPath);
    if (!reader.canRead())
        return std::nullopt;
    if (reader.supportsAnimation() || reader.imageCount() > 1)
        return format(FailureCause::Kind::severalPictures, QStringLiteral("several pictures"));
    // The BMP encoder writes no alpha channel.
    if (reader.format() == "bmp" &&
        QImage::toPixelFormat(reader.imageFormat()).alphaUsage() == QPixelFormat::UsesAlpha)
        return format(FailureCause::Kind::unwritableFormat, QStringLiteral("transparent BMP"));
    if (isAnimatedPng(photoPath))
        return format(FailureCause::Kind::severalPictures, QStringLiteral("an animation"));
    return std::nullopt;
}

} // namespace

bool PhotoEditor::canEditInPlace(const QString& photoPath)
{
    return !contentRefusal(photoPath);
}

namespace {

// Qt's reader for the photo, turning nothing itself; `clip` (stored pixels) limits the decode.
std::optional<QImage> readStored(const QString& photoPath, const QRect& clip = {})
{
    QImageReader reader(photoPath);
    reader.setAutoTransform(false);
    if (!clip.isNull())
        reader.setClipRect(clip);
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;
    return image;
}

// Turned upright, keeping the colour profile: without it the colours shift when the picture
// is written back.
QImage uprightKeepingColours(const QImage& stored, quint32 orientation)
{
    QImage upright = ThumbnailCache::orientedImage(stored, orientation);
    if (upright.colorSpace() != stored.colorSpace())
        upright.setColorSpace(stored.colorSpace());
    return upright;
}

} // namespace

std::optional<QImage> PhotoEditor::readUpright(const QString& photoPath)
{
    if (!orv::ImageIO::isSafeToRead(photoPath))
        return std::nullopt;
    // libheif turns the picture itself, by the file's transform boxes. A picture of more than
    // 8 bits comes at its own depth, so that writing it back keeps its shades.
    if (holdsHeif(photoPath))
        return orv::HeifEncoder::decodeKeepingDepth(photoPath);
    const auto stored = readStored(photoPath);
    if (!stored)
        return std::nullopt;
    // Qt's readers leave the EXIF orientation to the caller, whatever the file is named.
    return uprightKeepingColours(*stored, orv::ImageIO::exifOrientation(photoPath));
}

std::optional<QImage> PhotoEditor::readUprightPart(const QString& photoPath,
                                                   const QRectF& normalisedRect, bool* unreadable)
{
    const auto failed = [unreadable](bool readable) -> std::optional<QImage> {
        if (unreadable)
            *unreadable = !readable;
        return std::nullopt;
    };
    if (!orv::ImageIO::isSafeToRead(photoPath))
        return failed(false);
    const QSize storedSize = QImageReader(photoPath).size();
    if (holdsHeif(photoPath) || !storedSize.isValid()) {
        const auto whole = readUpright(photoPath);
        if (!whole)
            return failed(false);
        auto part = ImageTransformer::applyTransform(*whole, ImageTransform::crop(normalisedRect));
        return part ? part : failed(true);
    }
    const quint32 orientation = orv::ImageIO::exifOrientation(photoPath);
    const QSize uprightSize =
        orientation >= 5 && orientation <= 8 ? storedSize.transposed() : storedSize;
    const QRect keep = ImageTransformer::cropPixelRect(normalisedRect, uprightSize);
    if (keep.isEmpty())
        return failed(true);
    const auto stored =
        readStored(photoPath, orv::ImageIO::storedRect(keep, storedSize, orientation));
    if (!stored)
        return failed(false);
    return uprightKeepingColours(*stored, orientation);
}

namespace {

// Sets aside a backup that is not the photo's original: left by a deleted photo of the same
// name, by another program or by an older version of this one, it may still be someone's,
// so it stays, under another name.
bool setAsideForeignBackup(const QString& backup, FailureCause* cause)
{
    const QString backupName = QFileInfo(backup).fileName();
    QString error;
    const auto aside = CropBackup::setAside(backup, &error);
    if (!aside) {
        orv::logLine(QStringLiteral("❌ 无法移开不属于当前照片的备份文件: ") + backupName +
                     QStringLiteral(", ") + error);
        if (cause)
            *cause = {FailureCause::Kind::other, error};
        return false;
    }
    orv::logLine(QStringLiteral("⚠️ 备份文件不属于当前照片，已移至: ") +
                 QFileInfo(*aside).fileName());
    return true;
}

void logUnrecordedBackup(const QString& backup, const QString& error)
{
    orv::logLine(QStringLiteral("❌ 无法记录备份所属的照片: ") + QFileInfo(backup).fileName() +
                 QStringLiteral(", ") + error);
}

} // namespace

bool PhotoEditor::createBackupForCrop(const QString& photoPath, FailureCause* cause,
                                      std::optional<CropBackup::Fingerprint>* photo)
{
    const QString backup = backupPath(photoPath);
    const QString backupName = QFileInfo(backup).fileName();
    if (fileExists(backup)) {
        if (CropBackup::belongsTo(backup, photoPath, photo)) {
            orv::logLine(QStringLiteral("ℹ️ 备份文件已存在，跳过创建: ") +
                         backupName);
            return true;
        }
        if (!setAsideForeignBackup(backup, cause))
            return false;
    }
    // Written atomically: a backup is never replaced later, so a partial one would stay
    // wrong for good. A complete copy whose folder could not be synced holds the photo's
    // bytes, which makes it the photo's backup all the same.
    QString error;
    if (!AtomicFileCopy::copy(photoPath, backup, &error, nullptr, cause)) {
        orv::logLine(QStringLiteral("❌ 创建备份文件失败: ") + error);
        return false;
    }
    // Recorded before the photo is touched: once the crop has changed the photo, a backup
    // without a record could never be restored, and the next crop would set it aside.
    const auto original = CropBackup::fingerprintOfFile(backup);
    error = QStringLiteral("The backup cannot be read");
    if (!original || !CropBackup::record(backup, *original, &error)) {
        logUnrecordedBackup(backup, error);
        // The copy made just now goes: the photo is as it was.
        QFile::remove(backup);
        if (cause)
            *cause = {FailureCause::Kind::backupNotRecorded, error};
        return false;
    }
    if (photo)
        *photo = original;
    orv::logLine(QStringLiteral("✅ 成功创建备份文件: ") + backupName);
    return true;
}

void PhotoEditor::recordBackupOwner(const QString& photoPath,
                                    const std::optional<CropBackup::Fingerprint>& photo)
{
    QString error = QStringLiteral("The photo cannot be read");
    if (!photo || !CropBackup::record(backupPath(photoPath), *photo, &error))
        orv::logLine(QStringLiteral("⚠️ 无法记录备份所属的照片: ") +
                     QFileInfo(backupPath(photoPath)).fileName() + QStringLiteral(", ") + error);
}

FailureCause PhotoEditor::writeAccess(const QString& photoPath)
{
    using Kind = FailureCause::Kind;
    // The file the write replaces: a link's target, whose folder gets the new file.
    const QFileInfo info(photoPath);
    const QString target = info.isSymLink() && info.exists() ? info.canonicalFilePath() : photoPath;
    const auto refused = [](const QString& path, int mode) {
        if (::faccessat(AT_FDCWD, QFile::encodeName(path).constData(), mode, AT_EACCESS) == 0)
            return 0;
        return errno == EACCES || errno == EPERM || errno == EROFS ? errno : 0;
    };
    if (const int error = refused(target, W_OK))
        return FailureCause::fromErrno(error, Kind::writeProtected);
    const QString folder = QFileInfo(target).absolutePath();
    if (const int error = refused(folder, W_OK | X_OK))
        return FailureCause::fromErrno(error, Kind::folderNotWritable);
    // In a sticky folder (like /tmp) the rename over the photo is allowed only to the owner
    // of the photo or of the folder, whatever access() says; root may always.
    struct stat photo {};
    struct stat place {};
    const uid_t user = ::geteuid();
    if (user != 0 && ::stat(QFile::encodeName(target).constData(), &photo) == 0 &&
        ::stat(QFile::encodeName(folder).constData(), &place) == 0 && (place.st_mode & S_ISVTX) &&
        photo.st_uid != user && place.st_uid != user)
        return {Kind::notOwnerInStickyFolder, QString::fromLocal8Bit(std::strerror(EPERM))};
    return {};
}

namespace {

// The console line of an edit or restore that the user's rights refuse.
void logAccessRefusal(const FailureCause& cause, const QString& photoPath)
{
    switch (cause.kind) {
    case FailureCause::Kind::writeProtected:
        orv::logLine(QStringLiteral("❌ 照片受写保护，未修改文件: ") + photoPath);
        break;
    case FailureCause::Kind::notOwnerInStickyFolder:
        orv::logLine(
            QStringLiteral("❌ 照片属于其他用户，所在文件夹只允许所有者替换，未修改文件: ") +
            photoPath);
        break;
    default:
        orv::logLine(QStringLiteral("❌ 照片所在文件夹不可写，未修改文件: ") + photoPath);
        break;
    }
}

PhotoEditor::EditResult refuseDamaged(const QString& photoPath, const QString& damage)
{
    orv::logLine(QStringLiteral("❌ 图片已损坏，未修改文件: ") + photoPath + QStringLiteral(" (") +
                 damage + QLatin1Char(')'));
    return {PhotoEditor::Outcome::refused, {FailureCause::Kind::damaged, damage}};
}

// Why a photo that was there could not be decoded: its data, or the reading itself.
FailureCause unreadableCause(const QString& photoPath)
{
    QFile file(photoPath);
    if (!file.open(QIODevice::ReadOnly))
        return {FailureCause::Kind::other, file.errorString()};
    return {FailureCause::Kind::damaged, QStringLiteral("the picture cannot be decoded")};
}

} // namespace

PhotoEditor::EditResult PhotoEditor::transformFile(const QString& photoPath,
                                                   const ImageTransform& transform)
{
    const QString name = lastPathComponent(photoPath);
    orv::AtomicFileWriter::removeStaleTemporaries(QFileInfo(photoPath).path());
    if (const auto refusal = contentRefusal(photoPath)) {
        orv::logLine(refusal->line + photoPath);
        return {Outcome::refused, refusal->cause};
    }
    // An atomic rename would replace even a file the user may not write.
    if (const FailureCause denied = writeAccess(photoPath)) {
        logAccessRefusal(denied, photoPath);
        return {Outcome::refused, denied};
    }
    // Some decoders fill what a damaged file lacks with grey; written back, that would stay.
    // A crop is checked before its backup is made; a turn of a JPEG on its compressed blocks
    // reads every block itself and says when they are damaged, so it is not read twice.
    if (transform.isCrop()) {
        if (const auto damage = orv::PictureDamage::ofFile(photoPath))
            return refuseDamaged(photoPath, *damage);
    }
    // Another copy of the program editing the same photo waits here until its edit is done,
    // and then edits what that one wrote.
    orv::FileLock lock(photoPath);
    if (!lock.isLocked()) {
        logLockFailure(lock, photoPath);
        return {Outcome::failed, {FailureCause::Kind::other, lock.errorString()}};
    }
    // What follows the picture (the video of a phone's motion photo, padding) goes back after
    // the new picture byte for byte: its readers find it from the end of the file. Pictures
    // found through a multi-picture index would neither be where the index says nor match
    // the edited picture any more, so such a file is left as it is.
    const orv::PictureTrailer::Trailer trailer = orv::PictureTrailer::ofFile(photoPath);
    if (trailer.indexedPictures > 0) {
        orv::logLine(
            QStringLiteral("❌ 照片带有多图索引中的其他图像，编辑会使其失效，未修改文件: ") +
            photoPath);
        return {Outcome::refused,
                {FailureCause::Kind::indexedPictures,
                 QStringLiteral("%1 further pictures are found through the file's multi-picture "
                                "index")
                     .arg(trailer.indexedPictures)}};
    }
    // The backup's record follows every edit of a photo whose backup it is.
    const QString backup = backupPath(photoPath);
    bool backupBelongs = false;
    std::optional<CropBackup::Fingerprint> photoBefore;
    if (transform.isCrop()) {
        backupBelongs = true;
        FailureCause cause;
        if (!createBackupForCrop(photoPath, &cause, &photoBefore)) {
            orv::logLine(QStringLiteral("❌ 创建备份失败，取消裁切操作"));
            return {Outcome::failed, cause};
        }
        orv::logLine(QStringLiteral("✅ 已创建裁切备份: ") + name);
    } else {
        backupBelongs =
            fileExists(backup) && CropBackup::belongsTo(backup, photoPath, &photoBefore);
    }
    // A JPEG is turned and mirrored on its compressed blocks where its size allows, so
    // that no turn costs picture quality; anything else is decoded and encoded again.
    std::optional<QByteArray> bytes;
    if (!transform.isCrop()) {
        QString damage;
        bytes = LosslessJpegEdit::transformedFile(photoPath, transform, &damage);
        if (!damage.isEmpty())
            return refuseDamaged(photoPath, damage);
        if (!bytes) {
            if (const auto found = orv::PictureDamage::ofFile(photoPath))
                return refuseDamaged(photoPath, *found);
        }
    }
    if (!bytes) {
        std::optional<QImage> edited;
        bool unreadable = false;
        if (transform.isCrop()) {
            edited = readUprightPart(photoPath, transform.cropRect(), &unreadable);
        } else if (const auto image = readUpright(photoPath)) {
            edited = ImageTransformer::applyTransform(*image, transform);
        } else {
            unreadable = true;
        }
        if (unreadable) {
            orv::logLine(QStringLiteral("❌ 无法读取图片: ") + photoPath);
            return {Outcome::failed, unreadableCause(photoPath)};
        }
        if (!edited) {
            orv::logLine(QStringLiteral("❌ 图片变换失败: ") + photoPath);
            return {Outcome::failed, {}};
        }
        bytes = PhotoWriter::encode(*edited, photoPath);
    }
    if (!bytes) {
        orv::logLine(QStringLiteral("❌ 图片变换保存失败: ") + photoPath);
        return {Outcome::failed, {}};
    }
    bytes->append(trailer.bytes);
    // The backup is recorded as the original of the edited photo before that is written, so
    // that it stays restorable whether or not the write lands; an edit that could not be
    // restored afterwards does not go ahead.
    const CropBackup::Fingerprint edited = CropBackup::fingerprintOf(*bytes);
    if (backupBelongs) {
        QString error;
        if (!CropBackup::record(backup, edited, &error, photoBefore)) {
            logUnrecordedBackup(backup, error);
            orv::logLine(QStringLiteral("❌ 图片变换保存失败: ") + photoPath);
            return {Outcome::failed, {FailureCause::Kind::backupNotRecorded, error}};
        }
    }
    bool replaced = false;
    bool changed = false;
    FailureCause cause;
    const bool saved =
        PhotoWriter::replaceFile(*bytes, photoPath, &replaced, &cause, &lock, &changed);
    // Once the edit stands, the photo as it was is no longer the backup's.
    if (replaced && backupBelongs) {
        recordBackupOwner(photoPath, edited);
        if (photoBefore && *photoBefore != edited)
            CropBackup::forget(backup, photoBefore);
    }
    if (changed) {
        orv::logLine(QStringLiteral("❌ 图片已被其他程序修改，未保存变换: ") + photoPath);
        return {Outcome::failed,
                {FailureCause::Kind::changedByAnotherProgram, kChangedByAnotherProgram}};
    }
    if (!saved) {
        orv::logLine(QStringLiteral("❌ 图片变换保存失败: ") + photoPath);
        return {replaced ? Outcome::replacedUnsynced : Outcome::failed, cause};
    }
    orv::logLine(QStringLiteral("✅ 图片变换保存成功: ") + name);
    return {Outcome::written, {}};
}

PhotoEditor::RestoreResult PhotoEditor::restoreFromBackup(const QString& photoPath)
{
    const QString backup = backupPath(photoPath);
    const QString backupName = QFileInfo(backup).fileName();
    orv::AtomicFileWriter::removeStaleTemporaries(QFileInfo(photoPath).path());
    if (!fileExists(backup)) {
        orv::logLine(QStringLiteral("❌ 备份文件不存在: ") + backupName);
        return {};
    }
    // The copy would be renamed over a photo the user may not write, and the backup could
    // not be removed from a folder they may not write.
    if (const FailureCause denied = writeAccess(photoPath)) {
        logAccessRefusal(denied, photoPath);
        return {.cause = denied};
    }
    orv::FileLock lock(photoPath);
    if (!lock.isLocked()) {
        orv::logLine(QStringLiteral("❌ 从备份恢复失败: ") + lock.errorString());
        return {.cause = {FailureCause::Kind::other, lock.errorString()}};
    }
    // Another copy of the program may have restored or deleted it while this one waited.
    if (!fileExists(backup)) {
        orv::logLine(QStringLiteral("❌ 备份文件不存在: ") + backupName);
        return {};
    }
    // Only the original of the photo as this program left it goes back over it: not a
    // picture of a deleted photo that had the same name, nor over what another program made.
    std::optional<CropBackup::Fingerprint> photoBefore;
    if (!CropBackup::belongsTo(backup, photoPath, &photoBefore)) {
        orv::logLine(QStringLiteral("❌ 备份文件不属于当前照片，拒绝恢复: ") + backupName);
        return {.cause = {FailureCause::Kind::backupNotOwned, kBackupOfAnotherPicture}};
    }
    // The photo is replaced only by a complete copy, so a failed copy leaves it in place. The
    // backup goes only once its copy is known to be on the disk.
    QString error;
    bool replaced = false;
    bool changed = false;
    FailureCause cause;
    if (!AtomicFileCopy::copy(backup, photoPath, &error, &replaced, &cause, &lock, &changed)) {
        if (replaced)
            recordBackupOwner(photoPath, CropBackup::fingerprintOfFile(backup));
        if (changed) {
            orv::logLine(QStringLiteral("❌ 图片已被其他程序修改，未恢复原图: ") + photoPath);
            return {
                .cause = {FailureCause::Kind::changedByAnotherProgram, kChangedByAnotherProgram}};
        }
        orv::logLine(QStringLiteral("❌ 从备份恢复失败: ") + error);
        return {.photoReplaced = replaced, .restored = false, .cause = cause};
    }
    orv::logLine(QStringLiteral("✅ 成功从备份恢复原图: ") + lastPathComponent(photoPath));
    // While the backup is there to say what it was: a backup that stays below is the
    // photo's by its very bytes.
    CropBackup::forget(backup, photoBefore);
    QFile backupFile(backup);
    if (!backupFile.remove()) {
        orv::logLine(QStringLiteral("❌ 从备份恢复失败: ") + backupFile.errorString());
        // The photo now is the backup's content, so the backup still belongs to it.
        recordBackupOwner(photoPath, CropBackup::fingerprintOfFile(backup));
        return {.photoReplaced = true,
                .restored = false,
                .cause = {FailureCause::Kind::other, backupFile.errorString()}};
    }
    orv::logLine(QStringLiteral("✅ 已删除备份文件: ") + backupName);
    return {.photoReplaced = true, .restored = true};
}

bool PhotoEditor::deleteBackup(const QString& photoPath)
{
    if (!fileExists(backupPath(photoPath)))
        return true;
    // Not while another copy of the program crops or restores the photo. A photo that is gone
    // or cannot be opened has no edit to wait for.
    const orv::FileLock lock(photoPath);
    if (!lock.isLocked() && lock.error() == EWOULDBLOCK) {
        orv::logLine(QStringLiteral("❌ 删除备份文件失败: ") + lock.errorString());
        return false;
    }
    return deleteBackupLocked(photoPath);
}

bool PhotoEditor::deleteBackupLocked(const QString& photoPath)
{
    const QString backup = backupPath(photoPath);
    if (!fileExists(backup))
        return true;
    CropBackup::forget(backup, photoPath);
    return removeBackup(backup);
}

bool PhotoEditor::removeBackup(const QString& backup)
{
    QFile backupFile(backup);
    if (!backupFile.remove()) {
        orv::logLine(QStringLiteral("❌ 删除备份文件失败: ") + backupFile.errorString());
        return false;
    }
    orv::logLine(QStringLiteral("✅ 成功删除备份文件: ") + QFileInfo(backup).fileName());
    return true;
}

PhotoEditor::BackupOwnership PhotoEditor::backupOwnership(const QString& photoPath)
{
    BackupOwnership ownership;
    const QString backup = backupPath(photoPath);
    ownership.exists = fileExists(backup);
    ownership.own = ownership.exists && CropBackup::belongsTo(backup, photoPath, &ownership.photo);
    return ownership;
}

bool PhotoEditor::removeBackupOfDeleted(const QString& photoPath, const BackupOwnership& ownership)
{
    const QString backup = backupPath(photoPath);
    if (!ownership.exists || !fileExists(backup))
        return true;
    if (ownership.own) {
        CropBackup::forget(backup, ownership.photo);
        return removeBackup(backup);
    }
    return setAsideForeignBackup(backup, nullptr);
}

void PhotoEditor::logLockFailure(const orv::FileLock& lock, const QString& photoPath)
{
    if (lock.error() == EWOULDBLOCK)
        orv::logLine(QStringLiteral("❌ 图片正被其他程序编辑，未修改文件: ") + photoPath);
    else
        orv::logLine(QStringLiteral("❌ 无法读取图片: ") + photoPath);
}
