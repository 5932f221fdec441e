/*
 * Carries the metadata of a source image file into a freshly encoded image held in memory, or
 * builds an EXIF block for an encoder to embed. copyMetadata opens both through ExifAccess, merges
 * the source's EXIF and XMP into the target's own, copies IPTC and the comment whole, writes the
 * target and reads its bytes back into `encoded`. exifBlock reads the source EXIF the same way,
 * HEIF included, and encodes the merged tags little-endian. In both, tags about how the source
 * stored its pixels and its extra pictures are dropped, Orientation becomes 1 and pixel dimensions
 * take the new size. Failures give false or none, with the reason in `error` when it is given.
 */
#include "platform/ExifCopy.h"

#include "platform/ContentSniffer.h"
#include "platform/ExifAccess.h"

#include <QFile>
#include <algorithm>
#include <exception>
#include <exiv2/webpimage.hpp>
#include <mutex>

// exiv2 0.27 hands its images out as std::auto_ptr.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace orv {

namespace {

// Tags that describe how the pixels of the source file were stored. The new file has its
// own, written by its encoder; taking the source's would corrupt it.
constexpr const char* kStructureTags[] = {
    "Exif.Image.NewSubfileType",
    "Exif.Image.SubfileType",
    "Exif.Image.ImageWidth",
    "Exif.Image.ImageLength",
    "Exif.Image.BitsPerSample",
    "Exif.Image.Compression",
    "Exif.Image.PhotometricInterpretation",
    "Exif.Image.FillOrder",
    "Exif.Image.StripOffsets",
    "Exif.Image.SamplesPerPixel",
    "Exif.Image.RowsPerStrip",
    "Exif.Image.StripByteCounts",
    "Exif.Image.PlanarConfiguration",
    "Exif.Image.Predictor",
    "Exif.Image.TileWidth",
    "Exif.Image.TileLength",
    "Exif.Image.TileOffsets",
    "Exif.Image.TileByteCounts",
    "Exif.Image.SubIFDs",
    "Exif.Image.ExtraSamples",
    "Exif.Image.SampleFormat",
    "Exif.Image.JPEGTables",
    "Exif.Image.JPEGInterchangeFormat",
    "Exif.Image.JPEGInterchangeFormatLength",
    "Exif.Image.YCbCrSubSampling",
    "Exif.Image.Orientation",
};

// Keys match the list exactly. The group test uses rfind at 0 as a prefix test, so a group such as
// "SubImage1" is dropped while "Photo" is kept.
bool isCarriedOver(const Exiv2::Exifdatum& datum)
{
    const std::string key = datum.key();
    if (std::find(std::begin(kStructureTags), std::end(kStructureTags), key) !=
        std::end(kStructureTags))
        return false;
    // Further pictures of the source (preview, sub-images) are not part of the new file.
    const std::string group = datum.groupName();
    return group != "Thumbnail" && group.rfind("SubImage", 0) != 0 && group != "Image2" &&
           group != "Image3";
}

// An absent key stays absent: a target without pixel dimensions does not gain them.
void replaceIfPresent(Exiv2::ExifData& exif, const char* key, const Exiv2::Value& value)
{
    const Exiv2::ExifKey exifKey(key);
    auto it = exif.findKey(exifKey);
    if (it != exif.end())
        it->setValue(&value);
}

// Each kept source tag replaces the target's tag of the same key; the erase comes first so that
// add does not leave two of them. The caller works out sourceHadOrientation from the source,
// because isCarriedOver never lets Orientation through.
void mergeExif(const Exiv2::ExifData& source, Exiv2::ExifData& target, QSize pixelSize,
               bool sourceHadOrientation)
{
    for (const Exiv2::Exifdatum& datum : source) {
        if (!isCarriedOver(datum))
            continue;
        auto existing = target.findKey(Exiv2::ExifKey(datum.key()));
        if (existing != target.end())
            target.erase(existing);
        target.add(datum);
    }
    // The pixels are upright now; a reader must not turn them a second time.
    if (sourceHadOrientation)
        target["Exif.Image.Orientation"] = Exiv2::UShortValue(1);
    // For a 4000x3000 photo saved at 2000x1500, PixelXDimension becomes 2000 and PixelYDimension
    // 1500.
    replaceIfPresent(target, "Exif.Photo.PixelXDimension",
                     Exiv2::ULongValue(static_cast<uint32_t>(pixelSize.width())));
    replaceIfPresent(target, "Exif.Photo.PixelYDimension",
                     Exiv2::ULongValue(static_cast<uint32_t>(pixelSize.height())));
    // The source's thumbnail was filtered out, and this also removes any thumbnail tags the target
    // had.
    Exiv2::ExifThumb(target).erase();
}

// Unlike EXIF, every XMP entry is taken, and Orientation is set to 1 wherever the merged data has
// it, whatever the source said.
void mergeXmp(const Exiv2::XmpData& source, Exiv2::XmpData& target, QSize pixelSize)
{
    for (const Exiv2::Xmpdatum& datum : source) {
        auto existing = target.findKey(Exiv2::XmpKey(datum.key()));
        if (existing != target.end())
            target.erase(existing);
        target.add(datum);
    }
    const auto replace = [&target](const char* key, const std::string& text) {
        auto it = target.findKey(Exiv2::XmpKey(key));
        if (it != target.end())
            it->setValue(text);
    };
    replace("Xmp.tiff.Orientation", "1");
    replace("Xmp.tiff.ImageWidth", std::to_string(pixelSize.width()));
    replace("Xmp.tiff.ImageLength", std::to_string(pixelSize.height()));
    replace("Xmp.exif.PixelXDimension", std::to_string(pixelSize.width()));
    replace("Xmp.exif.PixelYDimension", std::to_string(pixelSize.height()));
}

// exiv2 0.27 writes EXIF and XMP into WebP files, yet its WebP image claims to support no
// metadata at all.
bool takesMetadata(const Exiv2::Image& image, Exiv2::MetadataId type)
{
    if (image.imageType() == Exiv2::ImageType::webp)
        return type == Exiv2::mdExif || type == Exiv2::mdXmp;
    return image.supportsMetadata(type);
}

void initialiseOnce()
{
    // The XMP toolkit must be set up once before threads use it.
    static std::once_flag once;
    // call_once makes threads entering copyMetadata at the same time set the toolkit up exactly
    // once.
    std::call_once(once, [] { Exiv2::XmpParser::initialize(); });
}

bool copyMetadataOrThrow(const QString& sourcePath, QByteArray& encoded, QSize pixelSize)
{
    // The throw ends in copyMetadata, which returns false with this message.
    if (!ContentSniffer::isRegularFile(sourcePath))
        throw std::runtime_error("the source is not a regular file");
    // Formats whose metadata is not read (GIF, BMP, HEIF...) have nothing to carry over.
    const std::unique_ptr<Exiv2::Image> source = ExifAccess::openImage(sourcePath);
    // Nothing to carry over counts as success, and `encoded` is left untouched.
    if (!source)
        return true;
    source->readMetadata();
    const Exiv2::ExifData& sourceExif = source->exifData();
    const Exiv2::IptcData& sourceIptc = source->iptcData();
    const Exiv2::XmpData& sourceXmp = source->xmpData();
    const std::string comment = source->comment();
    if (sourceExif.empty() && sourceIptc.empty() && sourceXmp.empty() && comment.empty())
        return true;

    // When the encoded bytes are not of a format exiv2 may see, they stay as the encoder wrote
    // them.
    const std::unique_ptr<Exiv2::Image> target = ExifAccess::openImage(encoded);
    if (!target)
        return true;
    // The target's own metadata is read first so that the merge adds to what its encoder wrote
    // instead of discarding it.
    target->readMetadata();
    bool changed = false;
    if (!sourceExif.empty() && takesMetadata(*target, Exiv2::mdExif)) {
        Exiv2::ExifData exif = target->exifData();
        const bool hadOrientation =
            sourceExif.findKey(Exiv2::ExifKey("Exif.Image.Orientation")) != sourceExif.end();
        mergeExif(sourceExif, exif, pixelSize, hadOrientation);
        target->setExifData(exif);
        changed = true;
    }
    if (!sourceIptc.empty() && takesMetadata(*target, Exiv2::mdIptc)) {
        // IPTC is copied whole, replacing anything the target had.
        target->setIptcData(sourceIptc);
        changed = true;
    }
    if (!sourceXmp.empty() && takesMetadata(*target, Exiv2::mdXmp)) {
        Exiv2::XmpData xmp = target->xmpData();
        mergeXmp(sourceXmp, xmp, pixelSize);
        target->setXmpData(xmp);
        changed = true;
    }
    if (!comment.empty() && takesMetadata(*target, Exiv2::mdComment)) {
        target->setComment(comment);
        changed = true;
    }
    // No metadata the target takes means no rewrite, so the encoded bytes stay as they are.
    if (!changed)
        return true;
    // writeMetadata rebuilds the image inside its IO, so the new file is read back from that IO in
    // full; a short read throws.
    target->writeMetadata();

    Exiv2::BasicIo& io = target->io();
    if (io.open() != 0)
        throw std::runtime_error("cannot reopen the encoded image");
    const long size = io.size();
    Exiv2::DataBuf buffer = io.read(size);
    io.close();
    if (buffer.size_ != size)
        throw std::runtime_error("cannot read back the encoded image");
    encoded = QByteArray(reinterpret_cast<const char*>(buffer.pData_), buffer.size_);
    return true;
}

} // namespace

bool ExifCopy::copyMetadata(const QString& sourcePath, QByteArray& encoded, QSize pixelSize,
                            QString* error)
{
    // Set up before any exiv2 call on this thread.
    initialiseOnce();
    try {
        return copyMetadataOrThrow(sourcePath, encoded, pixelSize);
    } catch (const Exiv2::AnyError& e) {
        if (error)
            *error = QString::fromStdString(e.what());
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromStdString(e.what());
    }
    return false;
}

std::optional<QByteArray> ExifCopy::exifBlock(const QString& sourcePath, QSize pixelSize,
                                              QString* error)
{
    // readExif throws nothing, so none here only means the file is unreadable or of another
    // format.
    const std::optional<Exiv2::ExifData> source = ExifAccess::readExif(sourcePath);
    if (!source) {
        if (error)
            *error = QStringLiteral("the metadata cannot be read");
        return std::nullopt;
    }
    // A source without EXIF is a success with an empty block, not a failure.
    if (source->empty())
        return QByteArray();
    try {
        Exiv2::ExifData exif;
        const bool hadOrientation =
            source->findKey(Exiv2::ExifKey("Exif.Image.Orientation")) != source->end();
        mergeExif(*source, exif, pixelSize, hadOrientation);
        // The merge can leave nothing when the source held only structure or thumbnail tags; that
        // also gives an empty block.
        if (exif.empty())
            return QByteArray();
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
        return QByteArray(reinterpret_cast<const char*>(blob.data()), qsizetype(blob.size()));
    } catch (const std::exception& e) {
        if (error)
            *error = QString::fromStdString(e.what());
    }
    return std::nullopt;
}

} // namespace orv
