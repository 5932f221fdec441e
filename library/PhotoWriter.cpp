#include "library/PhotoWriter.h"

#include "platform/AtomicFileWriter.h"
#include "platform/Console.h"
#include "platform/ContentSniffer.h"
#include "platform/ExifCopy.h"
#include "platform/HeifEncoder.h"
#include "platform/JpegSegments.h"
#include "platform/PictureTrailer.h"
#include "platform/WebpRewriter.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QtEndian>

namespace {

// JPEG and HEIC written back at quality 0.95.
constexpr int kLossyQuality = 95;

// The picture is decoded by Qt's reader and written back by our own code on libwebp.
bool canWriteWebp()
{
    static const bool available = QImageReader::supportedImageFormats().contains("webp");
    return available;
}

QByteArray fileHead(const QString& path, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(size) : QByteArray();
}

// An ISO-BMFF picture coded with HEVC, as opposed to AV1 (AVIF), by the brands of its "ftyp"
// box: the encoder here writes HEVC only.
bool isHevcCoded(const QByteArray& head)
{
    if (head.size() < 16)
        return false;
    const qsizetype boxEnd =
        qMin<qsizetype>(qFromBigEndian<quint32>(head.constData()), head.size());
    const auto brandAt = [&head](qsizetype at) { return QByteArrayView(head).sliced(at, 4); };
    const auto isAvif = [](QByteArrayView b) { return b == "avif" || b == "avis"; };
    if (isAvif(brandAt(8)))
        return false;
    for (qsizetype at = 16; at + 4 <= boxEnd; at += 4)
        if (isAvif(brandAt(at)))
            return false;
    return true;
}

std::optional<QByteArray> encodeHeic(const QImage& image, const QString& targetPath)
{
    // The EXIF block goes in through libheif, since exiv2 must not write ISO-BMFF files.
    QString error;
    const std::optional<QByteArray> exif =
        orv::ExifCopy::exifBlock(targetPath, image.size(), &error);
    if (!exif)
        orv::logLine(QStringLiteral("⚠️ 无法保留图片元数据: ") + error);
    auto bytes = orv::HeifEncoder::encode(image, kLossyQuality, targetPath,
                                          exif.value_or(QByteArray()), &error);
    if (!bytes)
        orv::logLine(QStringLiteral("❌ 保存图片失败: ") + error);
    return bytes;
}

// The file's own chunks and coding, with the new picture in place of the old one.
std::optional<QByteArray> encodeWebp(const QImage& image, const QString& targetPath)
{
    QFile file(targetPath);
    const QByteArray source = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    auto rewritten = orv::WebpRewriter::rewritten(source, image);
    if (!rewritten) {
        // Never a lossy copy in place of lossless pixels. A lossy picture the encoder gave
        // nothing for is not a failed write: the caller says that the edit was not saved.
        if (orv::WebpRewriter::isLossless(source))
            orv::logLine(QStringLiteral("❌ 无法以无损方式写回 WebP: ") + targetPath);
        return std::nullopt;
    }
    if (!rewritten->metadataLoss.isEmpty())
        orv::logLine(QStringLiteral("⚠️ 无法保留图片元数据: ") +
                     rewritten->metadataLoss);
    return std::move(rewritten->file);
}

// A new JPEG of the picture of the JPEG at `sourcePath` with the segments of that file
// carried over as they stand (JpegSegments). The pictures an XMP packet holds cannot be
// edited from the new pixels alone: a file that has any is not written (JpegPhotoEdit edits
// those with the photo).
std::optional<QByteArray> carriedJpeg(const QString& sourcePath, const QByteArray& encoded,
                                      QSize pixelSize)
{
    QFile file(sourcePath);
    const QByteArray source = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    const auto end = orv::PictureTrailer::pictureEnd(source);
    if (!source.startsWith("\xFF\xD8") || !end) {
        orv::logLine(QStringLiteral("⚠️ 无法保留图片元数据: ") + sourcePath);
        return encoded;
    }
    orv::JpegSegments::Changes changes;
    changes.size = pixelSize;
    changes.xmpPicture = [](const orv::JpegSegments::XmpPicture&) -> std::optional<QByteArray> {
        return std::nullopt;
    };
    QString refusal;
    QString warning;
    auto carried = orv::JpegSegments::carried(QByteArrayView(source).first(*end), encoded, changes,
                                              &refusal, &warning);
    if (!warning.isEmpty() || !refusal.isEmpty())
        orv::logLine(QStringLiteral("⚠️ 无法保留图片元数据: ") +
                     (refusal.isEmpty() ? warning : refusal));
    return carried;
}

} // namespace

std::optional<QByteArray> PhotoWriter::writeBackFormat(const QString& path)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))
        return QByteArrayLiteral("jpeg");
    if (ext == QLatin1String("png"))
        return QByteArrayLiteral("png");
    if (ext == QLatin1String("tif") || ext == QLatin1String("tiff"))
        return QByteArrayLiteral("tiff");
    // Written back in full as long as it has no transparency (see PhotoEditor).
    if (ext == QLatin1String("bmp"))
        return QByteArrayLiteral("bmp");
    if (ext == QLatin1String("webp") && canWriteWebp())
        return QByteArrayLiteral("webp");
    if ((ext == QLatin1String("heic") || ext == QLatin1String("heif")) &&
        orv::HeifEncoder::canEncodeHevc())
        return QByteArrayLiteral("heic");
    return std::nullopt;
}

PhotoWriter::HeldFormat PhotoWriter::heldFormat(const QString& path)
{
    using orv::ContentFormat;
    const std::optional<ContentFormat> content = orv::ContentSniffer::sniff(path);
    if (!content)
        return {};
    const auto named = [](const char* name, const char* encoder, bool available = true) {
        return HeldFormat{available ? std::optional<QByteArray>(encoder) : std::nullopt,
                          QString::fromLatin1(name)};
    };
    switch (*content) {
    case ContentFormat::Jpeg:
        return named("JPEG", "jpeg");
    case ContentFormat::Png:
        return named("PNG", "png");
    case ContentFormat::Bmp:
        return named("BMP", "bmp");
    case ContentFormat::WebP:
        return named("WebP", "webp", canWriteWebp());
    case ContentFormat::Tiff:
        return named("TIFF", "tiff", writeBackFormat(path) == QByteArrayLiteral("tiff"));
    case ContentFormat::Heif:
        if (!isHevcCoded(fileHead(path, 256)))
            return named("AVIF", "heic", false);
        return named("HEIC", "heic", orv::HeifEncoder::canEncodeHevc());
    case ContentFormat::Gif:
        return named("GIF", "gif", false);
    case ContentFormat::CanonCr2:
    case ContentFormat::CanonCr3:
    case ContentFormat::OlympusRaw:
    case ContentFormat::PanasonicRaw:
    case ContentFormat::FujiRaw:
        return named("camera raw", "raw", false);
    case ContentFormat::IsoMovie:
    case ContentFormat::Matroska:
    case ContentFormat::Avi:
    case ContentFormat::OtherMovie:
        return named("video", "video", false);
    case ContentFormat::Unknown:
        break;
    }
    return {};
}

std::optional<QByteArray> PhotoWriter::encode(const QImage& image, const QString& targetPath)
{
    const auto format = heldFormat(targetPath).encoder;
    if (!format || image.isNull())
        return std::nullopt;
    if (*format == "heic")
        return encodeHeic(image, targetPath);
    if (*format == "webp")
        return encodeWebp(image, targetPath);
    QByteArray data;
    {
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, *format);
        if (*format == "jpeg")
            writer.setQuality(kLossyQuality);
        if (!writer.write(image))
            return std::nullopt;
    }
    if (data.isEmpty())
        return std::nullopt;
    if (*format == "jpeg")
        return carriedJpeg(targetPath, data, image.size());
    carryOverMetadata(targetPath, data, image.size());
    return data;
}

void PhotoWriter::carryOverMetadata(const QString& sourcePath, QByteArray& encoded, QSize pixelSize)
{
    QString error;
    if (!orv::ExifCopy::copyMetadata(sourcePath, encoded, pixelSize, &error))
        orv::logLine(QStringLiteral("⚠️ 无法保留图片元数据: ") + error);
}

bool PhotoWriter::save(const QImage& image, const QString& targetPath)
{
    const auto data = encode(image, targetPath);
    return data && replaceFile(*data, targetPath);
}

bool PhotoWriter::replaceFile(const QByteArray& bytes, const QString& targetPath,
                              bool* targetReplaced, FailureCause* cause, orv::FileLock* targetLock,
                              bool* targetChanged)
{
    orv::AtomicFileWriter file(targetPath);
    if (targetLock)
        file.guardTarget(*targetLock);
    file.takeExtendedAttributes();
    const bool written = file.open() && file.write(bytes) && file.commit();
    if (targetReplaced)
        *targetReplaced = file.targetReplaced();
    if (targetChanged)
        *targetChanged = file.targetChanged();
    if (!written && cause)
        *cause = FailureCause::ofWrite(file.systemError(), file.errorString(),
                                       file.noRoomForAttributes());
    if (!written && !file.targetChanged())
        orv::logLine(QStringLiteral("❌ 保存图片失败: ") + file.errorString());
    return written;
}
