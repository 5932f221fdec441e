/*
 * Opens image files and in-memory images with the exiv2 image class of the format ContentSniffer
 * finds in their first bytes, never letting exiv2 choose a parser itself, and reads EXIF data
 * through them. readExif sniffs the file first: HEIF goes through the libheif EXIF block from
 * MediaDecoders, decoded by ExifParser, and each other format goes through openImage and
 * readMetadata. Both openImage overloads refuse formats that isSafeForExiv2 rejects and PNG data
 * the sniffer marks hostile.
 */
#include "platform/ExifAccess.h"

#include "platform/ContentSniffer.h"
#include "platform/ContentSnifferPng.h"
#include "platform/MediaDecoders.h"

#include <QFile>
#include <exception>
#include <exiv2/webpimage.hpp>

// exiv2 0.27 hands its images out as std::auto_ptr.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace orv::ExifAccess {

namespace {

// A format without a case here gives nullptr, so openImage yields no image for it even when
// isSafeForExiv2 accepts it. Most constructors get false as exiv2's create flag, so the existing
// data is read rather than a blank image made.
std::unique_ptr<Exiv2::Image> imageOfFormat(ContentFormat format, Exiv2::BasicIo::AutoPtr io)
{
    switch (format) {
    case ContentFormat::Jpeg:
        return std::make_unique<Exiv2::JpegImage>(io, false);
    case ContentFormat::Png:
        return std::make_unique<Exiv2::PngImage>(io, false);
    case ContentFormat::WebP:
        return std::make_unique<Exiv2::WebPImage>(io);
    case ContentFormat::Tiff:
        return std::make_unique<Exiv2::TiffImage>(io, false);
    case ContentFormat::CanonCr2:
        return std::make_unique<Exiv2::Cr2Image>(io, false);
    case ContentFormat::OlympusRaw:
        return std::make_unique<Exiv2::OrfImage>(io, false);
    case ContentFormat::PanasonicRaw:
        return std::make_unique<Exiv2::Rw2Image>(io);
    default:
        return nullptr;
    }
}

// The primary image's EXIF block as TIFF data; empty when there is none.
std::optional<QByteArray> heifExifBlock(const QString& path)
{
    // Without decoders the answer is none, which readExif passes on as an unreadable file.
    const MediaDecoders* decoders = MediaDecoders::get();
    if (!decoders)
        return std::nullopt;
    return decoders->heifExifBlock(path);
}

} // namespace

std::unique_ptr<Exiv2::Image> openImage(const QString& path)
{
    const std::optional<ContentFormat> format = ContentSniffer::sniff(path);
    if (!format || !ContentSniffer::isSafeForExiv2(*format))
        return nullptr;
    // Refused here as by every other reader, so that the file reads alike everywhere.
    if (*format == ContentFormat::Png && ContentSniffer::isHostilePng(path))
        return nullptr;
    return imageOfFormat(
        *format, Exiv2::BasicIo::AutoPtr(new Exiv2::FileIo(QFile::encodeName(path).toStdString())));
}

std::unique_ptr<Exiv2::Image> openImage(const QByteArray& bytes)
{
    // Only the first 256 bytes are sniffed, and sniffBytes always names some format, so refusing
    // unknown data is left to isSafeForExiv2.
    const ContentFormat format = ContentSniffer::sniffBytes(bytes.left(256));
    if (!ContentSniffer::isSafeForExiv2(format))
        return nullptr;
    if (format == ContentFormat::Png && ContentSniffer::isHostilePngBytes(bytes))
        return nullptr;
    return imageOfFormat(format, Exiv2::BasicIo::AutoPtr(new Exiv2::MemIo(
                                     reinterpret_cast<const Exiv2::byte*>(bytes.constData()),
                                     static_cast<long>(bytes.size()))));
}

std::optional<Exiv2::ExifData> readExif(const QString& path)
{
    try {
        const std::optional<ContentFormat> format = ContentSniffer::sniff(path);
        if (!format)
            return std::nullopt;
        // HEIF never reaches exiv2's own parsers. An empty block means the picture has no EXIF and
        // gives empty data, not none.
        if (*format == ContentFormat::Heif) {
            const std::optional<QByteArray> block = heifExifBlock(path);
            if (!block)
                return std::nullopt;
            Exiv2::ExifData exif;
            if (!block->isEmpty())
                Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte*>(block->data()),
                                          uint32_t(block->size()));
            return exif;
        }
        std::unique_ptr<Exiv2::Image> image = openImage(path);
        if (!image)
            return std::nullopt;
        // Damaged data can make readMetadata throw exiv2's errors, which the catch below turns
        // into none.
        image->readMetadata();
        return image->exifData();
    } catch (const std::exception&) {
        // A damaged file has no readable EXIF data.
    }
    return std::nullopt;
}

} // namespace orv::ExifAccess
