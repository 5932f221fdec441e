#include "library/PhotoEditor.h"

#include "library/ImageTransformer.h"
#include "library/MediaTypes.h"
#include "library/PhotoWriter.h"
#include "library/ThumbnailCache.h"
#include "library/TiffPhotoEdit.h"
#include "platform/Console.h"
#include "platform/ContentSniffer.h"
#include "platform/FileLock.h"
#include "platform/HeifEncoder.h"
#include "platform/ImageIO.h"
#include "platform/JpegCoding.h"

#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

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
    // A JPEG whose coding the decoder cannot read would fail only once the edit is under way.
    if (*content == orv::ContentFormat::Jpeg && orv::JpegCoding::undecodable(path))
        return EditSupport::undecodableCoding;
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
    if (held.name == QLatin1String("JPEG"))
        if (const auto coding = orv::JpegCoding::undecodable(path))
            return *coding;
    if (!held.name.isEmpty())
        return held.name;
    if (const auto qtFormat = formatQtReads(path))
        return *qtFormat;
    return QFileInfo(path).suffix().toUpper();
}

std::optional<PhotoEditor::ContentRefusal> PhotoEditor::contentRefusal(const QString& photoPath)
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
    case PhotoEditor::EditSupport::undecodableCoding: {
        const QString coding = PhotoEditor::heldFormatName(photoPath);
        // The photo cannot be read, as the edit would find; the cause names the coding.
        return ContentRefusal{QStringLiteral("❌ 无法读取图片: "),
                              {FailureCause::Kind::undecodableCoding, coding}};
    }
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
    // A TIFF is written back with its own coding, or not at all.
    if (reader.format() == "tiff") {
        if (const auto why = TiffPhotoEdit::refusal(photoPath))
            return format(FailureCause::Kind::unwritableFormat, *why);
    }
    return std::nullopt;
}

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

// Whether this process may give a file away (CAP_CHOWN, which root has).
bool mayGiveFilesAway()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return ::geteuid() == 0;
    return (data[0].effective & (1U << CAP_CHOWN)) != 0;
}

bool isInGroup(gid_t group)
{
    if (group == ::getegid())
        return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    const int listed = ::getgroups(count, groups.data());
    return listed > 0 &&
           std::find(groups.begin(), groups.begin() + listed, group) != groups.begin() + listed;
}

// Whether a file this user writes in `folder` can take the owner and group of `photo`: only
// with CAP_CHOWN may it be given to another user, and only its owner's groups, or the one a
// set-group-ID folder hands down, may it have.
bool keepsOwnerAndGroup(const struct stat& photo, const struct stat& folder)
{
    if (mayGiveFilesAway())
        return true;
    if (photo.st_uid != ::geteuid())
        return false;
    return isInGroup(photo.st_gid) ||
           ((folder.st_mode & S_ISGID) != 0 && folder.st_gid == photo.st_gid);
}

} // namespace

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
    struct stat photo {};
    struct stat place {};
    if (::stat(QFile::encodeName(target).constData(), &photo) != 0 ||
        ::stat(QFile::encodeName(folder).constData(), &place) != 0)
        return {};
    // In a sticky folder (like /tmp) the rename over the photo is allowed only to the owner
    // of the photo or of the folder, whatever access() says; root may always.
    const uid_t user = ::geteuid();
    if (user != 0 && (place.st_mode & S_ISVTX) && photo.st_uid != user && place.st_uid != user)
        return {Kind::notOwnerInStickyFolder, QString::fromLocal8Bit(std::strerror(EPERM))};
    // The new file is the user's: given the right by its group or its ACL, someone else's
    // photo would become theirs, and its owner might no longer read it.
    if (!keepsOwnerAndGroup(photo, place))
        return {Kind::ownerNotKept, QString::fromLocal8Bit(std::strerror(EPERM))};
    return {};
}

void PhotoEditor::logAccessRefusal(const FailureCause& cause, const QString& photoPath)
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
    case FailureCause::Kind::ownerNotKept:
        orv::logLine(QStringLiteral("❌ 新文件无法保留照片的所有者和群组，未修改文件: ") +
                     photoPath);
        break;
    default:
        orv::logLine(QStringLiteral("❌ 照片所在文件夹不可写，未修改文件: ") + photoPath);
        break;
    }
}

FailureCause PhotoEditor::changedByAnotherProgram()
{
    return {FailureCause::Kind::changedByAnotherProgram,
            QStringLiteral("the photo was changed by another program while it was edited")};
}

void PhotoEditor::logLockFailure(const orv::FileLock& lock, const QString& photoPath)
{
    if (lock.error() == EWOULDBLOCK)
        orv::logLine(QStringLiteral("❌ 图片正被其他程序编辑，未修改文件: ") + photoPath);
    else
        orv::logLine(QStringLiteral("❌ 无法读取图片: ") + photoPath);
}
