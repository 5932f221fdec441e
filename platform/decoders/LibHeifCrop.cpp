#include "platform/decoders/LibHeifCrop.h"

#include "platform/ImageIO.h"
#include "platform/decoders/HeifHandles.h"

#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace orv::LibHeifCrop {

namespace {

// Metadata blocks many times the size of any EXIF or XMP packet are damage.
constexpr size_t kMaxMetadataBytes = 64 * 1024 * 1024;
// A picture of up to about this many pixels is coded whole to find its quality; a larger one
// by a sample of it.
constexpr qint64 kTrialPixels = 1200 * 1000;
// Quality is aimed this far under the source's cost, so that the whole picture, which the
// trials only sample, stays within it.
constexpr double kAim = 0.95;
// x265 doubles a picture's bits for about this many steps of libheif's quality.
constexpr double kQualityPerDoubling = 14.0;
constexpr int kMaxQuality = 95;
constexpr int kMaxTrials = 8;
// x265's "slow" preset, libheif's default, takes twice as long for a few percent.
constexpr const char* kPreset = "medium";

bool fail(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return false;
}

bool failed(const heif_error& status, QString* error)
{
    if (status.code == heif_error_Ok)
        return false;
    fail(error, QString::fromUtf8(status.message));
    return true;
}

// What a decoded picture says of its light levels, carried to the picture coded from it.
struct LightLevels {
    std::optional<heif_content_light_level> contentLight;
    std::optional<heif_mastering_display_colour_volume> masteringDisplay;

    void takeFrom(const heif_image* image)
    {
        if (heif_image_has_content_light_level(image)) {
            heif_content_light_level level{};
            heif_image_get_content_light_level(image, &level);
            contentLight = level;
        }
        if (heif_image_has_mastering_display_colour_volume(image)) {
            heif_mastering_display_colour_volume volume{};
            heif_image_get_mastering_display_colour_volume(image, &volume);
            masteringDisplay = volume;
        }
    }
    void giveTo(heif_image* image) const
    {
        if (contentLight)
            heif_image_set_content_light_level(image, &*contentLight);
        if (masteringDisplay)
            heif_image_set_mastering_display_colour_volume(image, &*masteringDisplay);
    }
};

// The colour description of a picture: its ICC profile and its nclx description, either,
// both or none.
struct Colour {
    QByteArray iccType; // "prof" or "rICC"
    QByteArray icc;
    HeifNclx nclx;
};

Colour colourOf(const heif_image_handle* handle)
{
    Colour colour;
    const size_t iccSize = heif_image_handle_get_raw_color_profile_size(handle);
    if (iccSize > 0) {
        QByteArray icc(qsizetype(iccSize), Qt::Uninitialized);
        if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code == heif_error_Ok) {
            colour.icc = icc;
            colour.iccType =
                heif_image_handle_get_color_profile_type(handle) == heif_color_profile_type_rICC
                    ? QByteArrayLiteral("rICC")
                    : QByteArrayLiteral("prof");
        }
    }
    heif_color_profile_nclx* nclx = nullptr;
    if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok)
        colour.nclx.reset(nclx);
    return colour;
}

void applyColour(const Colour& colour, heif_image* image)
{
    if (!colour.icc.isEmpty())
        heif_image_set_raw_color_profile(image, colour.iccType.constData(), colour.icc.constData(),
                                         size_t(colour.icc.size()));
    // libheif converts the RGB pixels to YCbCr by this description's matrix, the one they
    // were decoded with.
    if (colour.nclx)
        heif_image_set_nclx_color_profile(image, colour.nclx.get());
}

// A sample of `bits` bits spread over 16, so that the largest value stays the largest.
quint16 widened(quint16 value, int bits)
{
    value = std::min<quint16>(value, quint16((1u << bits) - 1));
    return quint16((value << (16 - bits)) | (value >> (2 * bits - 16)));
}

struct Decoded {
    QImage pixels; // RGB888 or RGBX64; Grayscale8 or Grayscale16 for a monochrome picture
    LightLevels light;
};

// The picture of `handle` upright, as libheif turns it by the file's transform properties,
// without its alpha (an auxiliary picture of its own).
std::optional<Decoded> decodeUpright(heif_image_handle* handle, const HeifCoding& coding,
                                     QString* error)
{
    if (ImageIO::exceedsPixelLimit(heif_image_handle_get_width(handle),
                                   heif_image_handle_get_height(handle))) {
        fail(error, QStringLiteral("the picture exceeds the pixel limit"));
        return std::nullopt;
    }
    const bool mono = coding.chroma == 400;
    const bool deep = coding.bitDepth > 8;
    heif_image* raw = nullptr;
    heif_error status = heif_decode_image(
        handle, &raw, mono ? heif_colorspace_monochrome : heif_colorspace_RGB,
        mono ? heif_chroma_monochrome
             : (deep ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB),
        nullptr);
    HeifImage image(raw);
    // libheif 1.15 cannot put a grid of monochrome tiles together as monochrome, but can as
    // YCbCr, whose luma is the picture.
    if (mono && status.code != heif_error_Ok) {
        raw = nullptr;
        status = heif_decode_image(handle, &raw, heif_colorspace_YCbCr, heif_chroma_420, nullptr);
        image.reset(raw);
    }
    if (failed(status, error))
        return std::nullopt;
    const heif_channel channel = mono ? heif_channel_Y : heif_channel_interleaved;
    int stride = 0;
    const uint8_t* data = heif_image_get_plane_readonly(image.get(), channel, &stride);
    const int width = heif_image_get_width(image.get(), channel);
    const int height = heif_image_get_height(image.get(), channel);
    const int bits = heif_image_get_bits_per_pixel_range(image.get(), channel);
    const bool wide = heif_image_get_bits_per_pixel(image.get(), channel) > (mono ? 8 : 24);
    if (!data || width <= 0 || height <= 0 || bits < 1 || bits > 16 || wide != deep) {
        fail(error, QStringLiteral("libheif gave no pixels of the picture's depth"));
        return std::nullopt;
    }
    Decoded decoded;
    decoded.light.takeFrom(image.get());
    QImage& pixels = decoded.pixels;
    pixels = QImage(width, height,
                    mono ? (deep ? QImage::Format_Grayscale16 : QImage::Format_Grayscale8)
                         : (deep ? QImage::Format_RGBX64 : QImage::Format_RGB888));
    if (pixels.isNull()) {
        fail(error, QStringLiteral("out of memory"));
        return std::nullopt;
    }
    const int channels = mono ? 1 : 3;
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = data + qsizetype(y) * stride;
        if (!deep) {
            std::memcpy(pixels.scanLine(y), in, size_t(width) * channels);
            continue;
        }
        auto* out = reinterpret_cast<quint16*>(pixels.scanLine(y));
        for (int x = 0; x < width; ++x) {
            if (mono) {
                quint16 sample;
                std::memcpy(&sample, in + 2 * x, 2);
                out[x] = widened(sample, bits);
                continue;
            }
            for (int c = 0; c < 3; ++c)
                out[x * 4 + c] = widened(qFromLittleEndian<quint16>(in + 2 * (x * 3 + c)), bits);
            out[x * 4 + 3] = 0xffff;
        }
    }
    return decoded;
}

// `pixels` as a libheif picture of the coding's colour model and depth.
std::optional<HeifImage> heifPicture(const QImage& pixels, const HeifCoding& coding, QString* error)
{
    const bool mono = coding.chroma == 400;
    const int bits = std::max(8, coding.bitDepth);
    const bool deep = bits > 8;
    const QImage source = pixels.convertToFormat(
        mono ? (deep ? QImage::Format_Grayscale16 : QImage::Format_Grayscale8)
             : (deep ? QImage::Format_RGBX64 : QImage::Format_RGB888));
    const int width = source.width();
    const int height = source.height();
    heif_image* raw = nullptr;
    heif_error status = heif_image_create(
        width, height, mono ? heif_colorspace_monochrome : heif_colorspace_RGB,
        mono ? heif_chroma_monochrome
             : (deep ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB),
        &raw);
    HeifImage image(raw);
    if (failed(status, error))
        return std::nullopt;
    const heif_channel channel = mono ? heif_channel_Y : heif_channel_interleaved;
    status = heif_image_add_plane(image.get(), channel, width, height, bits);
    if (failed(status, error))
        return std::nullopt;
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image.get(), channel, &stride);
    if (!plane) {
        fail(error, QStringLiteral("no pixel plane"));
        return std::nullopt;
    }
    const int channels = mono ? 1 : 3;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = plane + qsizetype(y) * stride;
        if (!deep) {
            std::memcpy(row, source.constScanLine(y), size_t(width) * channels);
            continue;
        }
        const auto* in = reinterpret_cast<const quint16*>(source.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            if (mono) {
                const quint16 sample = quint16(in[x] >> (16 - bits));
                std::memcpy(row + 2 * x, &sample, 2);
                continue;
            }
            for (int c = 0; c < 3; ++c)
                qToLittleEndian<quint16>(quint16(in[x * 4 + c] >> (16 - bits)),
                                         row + 2 * (x * 3 + c));
        }
    }
    return image;
}

std::optional<HeifEncoderHandle> encoderFor(heif_context* context, const HeifCoding& coding,
                                            int quality, QString* error)
{
    heif_encoder* raw = nullptr;
    if (failed(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &raw), error))
        return std::nullopt;
    HeifEncoderHandle encoder(raw);
    if (failed(heif_encoder_set_lossy_quality(encoder.get(), quality), error))
        return std::nullopt;
    heif_encoder_set_parameter_string(encoder.get(), "preset", kPreset);
    if (coding.chroma != 400) {
        const QByteArray chroma = QByteArray::number(coding.chroma);
        if (failed(heif_encoder_set_parameter_string(encoder.get(), "chroma", chroma.constData()),
                   error))
            return std::nullopt;
    }
    return encoder;
}

heif_error appendTo(heif_context*, const void* data, size_t size, void* userdata)
{
    static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), qsizetype(size));
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

std::optional<QByteArray> written(heif_context* context, QString* error)
{
    QByteArray bytes;
    heif_writer writer{1, &appendTo};
    if (failed(heif_context_write(context, &writer, &bytes), error))
        return std::nullopt;
    return bytes;
}

// What a file that libheif wrote with one picture and no metadata costs a pixel: the bytes of
// its 'mdat' boxes over the pixels of the coded picture, which the encoder pads to whole
// blocks (to 64 pixels at least) and which the largest 'ispe' property of the meta box gives.
// A crop and its source are measured alike, so that the padding of a small picture does not
// count against it.
double codedBitsPerPixel(const QByteArray& file)
{
    qint64 bytes = 0;
    qint64 pixels = 0;
    qint64 at = 0;
    while (at + 8 <= file.size()) {
        quint64 size = qFromBigEndian<quint32>(file.constData() + at);
        qint64 header = 8;
        if (size == 1 && at + 16 <= file.size()) {
            size = qFromBigEndian<quint64>(file.constData() + at + 8);
            header = 16;
        } else if (size == 0) {
            size = quint64(file.size() - at);
        }
        if (size < quint64(header) || size > quint64(file.size() - at))
            break;
        const QByteArray type = file.mid(at + 4, 4);
        if (type == "mdat")
            bytes += qint64(size) - header;
        if (type == "meta") {
            const QByteArray meta = file.mid(at, qint64(size));
            for (qsizetype found = meta.indexOf("ispe"); found >= 4 && found + 16 <= meta.size();
                 found = meta.indexOf("ispe", found + 4)) {
                if (qFromBigEndian<quint32>(meta.constData() + found - 4) != 20)
                    continue;
                pixels = std::max<qint64>(
                    pixels, qint64(qFromBigEndian<quint32>(meta.constData() + found + 8)) *
                                qFromBigEndian<quint32>(meta.constData() + found + 12));
            }
        }
        at += qint64(size);
    }
    return pixels > 0 ? 8.0 * double(bytes) / double(pixels) : 0;
}

// What `sample` costs a coded pixel at `quality`.
std::optional<double> trialBitsPerPixel(const QImage& sample, const HeifCoding& coding, int quality,
                                        QString* error)
{
    HeifContext context(heif_context_alloc());
    auto encoder = encoderFor(context.get(), coding, quality, error);
    auto image = heifPicture(sample, coding, error);
    if (!encoder || !image)
        return std::nullopt;
    if (failed(heif_context_encode_image(context.get(), image->get(), encoder->get(), nullptr,
                                         nullptr),
               error))
        return std::nullopt;
    const auto bytes = written(context.get(), error);
    if (!bytes)
        return std::nullopt;
    return codedBitsPerPixel(*bytes);
}

// The picture itself when it is small; otherwise sixteen blocks spread over it, side by side,
// each a whole number of x265's 64-pixel blocks, so that their seams cost little.
QImage trialSample(const QImage& picture)
{
    const int width = picture.width();
    const int height = picture.height();
    if (qint64(width) * height <= kTrialPixels)
        return picture;
    const int blockWidth = std::min(256, (width / 4) / 64 * 64);
    const int blockHeight = std::min(256, (height / 4) / 64 * 64);
    if (blockWidth < 64 || blockHeight < 64)
        return picture;
    QImage mosaic(4 * blockWidth, 4 * blockHeight, picture.format());
    if (mosaic.isNull())
        return picture;
    const qsizetype pixelBytes = picture.depth() / 8;
    for (int row = 0; row < 4; ++row) {
        const int top = (height - blockHeight) * row / 3;
        for (int column = 0; column < 4; ++column) {
            const int left = (width - blockWidth) * column / 3;
            for (int y = 0; y < blockHeight; ++y)
                std::memcpy(mosaic.scanLine(row * blockHeight + y) +
                                column * blockWidth * pixelBytes,
                            picture.constScanLine(top + y) + left * pixelBytes,
                            size_t(blockWidth * pixelBytes));
        }
    }
    return mosaic;
}

// The highest quality at which a trial coding of the picture costs no more than the coding
// allows a pixel. Until one trial costs more and one less than that, each aims from the last
// by how x265's cost grows with libheif's quality (about exponentially); then between the two
// by the logarithms of their costs (regula falsi, with the Illinois step that keeps it from
// creeping along one side). libheif gives x265 half the quality's distance from 100 as a
// whole rate factor, so only even qualities are tried.
std::optional<int> qualityFor(const QImage& picture, const HeifCoding& coding, QString* error)
{
    if (coding.bitsPerPixel <= 0)
        return 85;
    const double target = coding.bitsPerPixel * kAim;
    const QImage sample = trialSample(picture);
    // The highest quality known to fit and the lowest known not to, with how far the log of
    // their costs lies from the target's.
    int fits = -1;
    double fitsMiss = 0;
    int tooCostly = kMaxQuality + 1;
    double tooCostlyMiss = 0;
    int quality = 50;
    int lastSide = 0;
    for (int trial = 0; trial < kMaxTrials; ++trial) {
        const auto bits = trialBitsPerPixel(sample, coding, quality, error);
        if (!bits)
            return std::nullopt;
        const double miss = std::log(std::max(*bits, 1e-9) / target);
        const int side = miss <= 0 ? -1 : 1;
        if (side < 0) {
            fits = quality;
            fitsMiss = miss;
            if (lastSide < 0)
                tooCostlyMiss /= 2;
        } else {
            tooCostly = quality;
            tooCostlyMiss = miss;
            if (lastSide > 0)
                fitsMiss /= 2;
        }
        lastSide = side;
        if (tooCostly - fits <= 2)
            break;
        double aimed;
        if (fits >= 0 && tooCostly <= kMaxQuality)
            aimed = fits - fitsMiss * (tooCostly - fits) / (tooCostlyMiss - fitsMiss);
        else
            aimed = quality - kQualityPerDoubling * miss / std::log(2.0);
        int next = int(std::lround(aimed / 2)) * 2;
        next = std::clamp(next, fits + 1, tooCostly - 1);
        if (next % 2 != 0)
            next += next + 1 < tooCostly ? 1 : -1;
        if (next <= fits || next >= tooCostly)
            break;
        quality = next;
    }
    // Trials that never came under the cost leave the lowest quality.
    return std::max(fits, 0);
}

// Codes `pixels` into `context`; its handle, or none with the reason.
std::optional<HeifHandle> encodePicture(heif_context* context, const QImage& pixels,
                                        const HeifCoding& coding, const Colour& colour,
                                        const LightLevels& light, QString* error)
{
    const auto quality = qualityFor(pixels, coding, error);
    if (!quality)
        return std::nullopt;
    auto encoder = encoderFor(context, coding, *quality, error);
    auto image = heifPicture(pixels, coding, error);
    if (!encoder || !image)
        return std::nullopt;
    applyColour(colour, image->get());
    light.giveTo(image->get());
    HeifEncodingOptions options(heif_encoding_options_alloc());
    options->save_two_colr_boxes_when_ICC_and_nclx_available = 1;
    // libheif leaves out every nclx description unless told otherwise; one the source did not
    // have is not added.
    options->macOS_compatibility_workaround_no_nclx_profile = colour.nclx ? 0 : 1;
    // A picture whose size the encoder pads is cut back by a grid of one tile, which macOS
    // reads, rather than by a clean aperture, which it did not; but libheif 1.15 cannot put a
    // grid of monochrome tiles together (a gain map, a depth map), so those take the aperture.
    options->macOS_compatibility_workaround = coding.chroma == 400 ? 0 : 1;
    heif_image_handle* raw = nullptr;
    const heif_error status =
        heif_context_encode_image(context, image->get(), encoder->get(), options.get(), &raw);
    HeifHandle handle(raw);
    if (failed(status, error))
        return std::nullopt;
    // An encoder that cannot code this depth may code fewer bits without a word.
    if (heif_image_handle_get_luma_bits_per_pixel(handle.get()) != std::max(8, coding.bitDepth)) {
        fail(error,
             QStringLiteral("The HEVC encoder cannot write %1-bit pictures").arg(coding.bitDepth));
        return std::nullopt;
    }
    return handle;
}

// The metadata blocks that describe `from` in the source, made to describe `to`: XMP and EXIF
// as they stand, except that `exif` (from its TIFF header on), when not empty, takes the
// place of the first EXIF block.
bool carryMetadata(const heif_image_handle* from, heif_context* context,
                   const heif_image_handle* to, const QByteArray& exif, QString* error)
{
    const int count = heif_image_handle_get_number_of_metadata_blocks(from, nullptr);
    std::vector<heif_item_id> ids(size_t(std::max(count, 0)));
    if (count > 0)
        heif_image_handle_get_list_of_metadata_block_IDs(from, nullptr, ids.data(), count);
    bool exifWritten = exif.isEmpty();
    for (const heif_item_id id : ids) {
        const QByteArray type = heif_image_handle_get_metadata_type(from, id);
        const QByteArray contentType = heif_image_handle_get_metadata_content_type(from, id);
        if (type == "Exif" && !exifWritten) {
            exifWritten = true;
            if (failed(
                    heif_context_add_exif_metadata(context, to, exif.constData(), int(exif.size())),
                    error))
                return false;
            continue;
        }
        const size_t size = heif_image_handle_get_metadata_size(from, id);
        if (size > kMaxMetadataBytes)
            return fail(error, QStringLiteral("a metadata block is too large"));
        QByteArray data(qsizetype(size), Qt::Uninitialized);
        if (size > 0 && failed(heif_image_handle_get_metadata(from, id, data.data()), error))
            return false;
        const heif_error status =
            type == "mime" && contentType == "application/rdf+xml"
                ? heif_context_add_XMP_metadata(context, to, data.constData(), int(data.size()))
                : heif_context_add_generic_metadata(
                      context, to, data.constData(), int(data.size()), type.constData(),
                      contentType.isEmpty() ? nullptr : contentType.constData());
        if (failed(status, error))
            return false;
    }
    if (!exifWritten &&
        failed(heif_context_add_exif_metadata(context, to, exif.constData(), int(exif.size())),
               error))
        return false;
    return true;
}

std::optional<QImage> cut(const QImage& picture, const QRect& rect, QString* error)
{
    if (rect.isEmpty() || !picture.rect().contains(rect)) {
        fail(error, QStringLiteral("the crop lies outside the picture"));
        return std::nullopt;
    }
    QImage part = picture.copy(rect);
    if (part.isNull()) {
        fail(error, QStringLiteral("out of memory"));
        return std::nullopt;
    }
    return part;
}

// The items of the file's pictures other than its primary, in the order they were coded.
std::optional<QList<quint32>> otherPictures(const QByteArray& file, quint32* primary,
                                            QString* error)
{
    HeifContext context(heif_context_alloc());
    if (failed(heif_context_read_from_memory_without_copy(context.get(), file.constData(),
                                                          size_t(file.size()), nullptr),
               error))
        return std::nullopt;
    heif_item_id primaryId = 0;
    if (failed(heif_context_get_primary_image_ID(context.get(), &primaryId), error))
        return std::nullopt;
    const int count = heif_context_get_number_of_top_level_images(context.get());
    std::vector<heif_item_id> ids(size_t(std::max(count, 0)));
    if (count > 0)
        heif_context_get_list_of_top_level_image_IDs(context.get(), ids.data(), count);
    std::sort(ids.begin(), ids.end());
    QList<quint32> others;
    for (const heif_item_id id : ids)
        if (id != primaryId)
            others.append(id);
    *primary = primaryId;
    return others;
}

} // namespace

std::optional<HeifLayout> layout(const QString& path)
{
    const std::optional<HeifFile> file = openHeifFile(path);
    if (!file)
        return std::nullopt;
    heif_image_handle* primary = file->primary.get();
    HeifLayout layout;
    heif_item_id primaryId = 0;
    if (heif_context_get_primary_image_ID(file->context.get(), &primaryId).code != heif_error_Ok)
        return std::nullopt;
    const auto sizeOf = [](const heif_image_handle* handle) {
        return QSize(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle));
    };
    layout.primary = {primaryId, sizeOf(primary), {}};

    const int thumbnails = heif_image_handle_get_number_of_thumbnails(primary);
    std::vector<heif_item_id> ids(size_t(std::max(thumbnails, 0)));
    if (thumbnails > 0)
        heif_image_handle_get_list_of_thumbnail_IDs(primary, ids.data(), thumbnails);
    for (const heif_item_id id : ids) {
        heif_image_handle* raw = nullptr;
        if (heif_image_handle_get_thumbnail(primary, id, &raw).code != heif_error_Ok)
            return std::nullopt;
        const HeifHandle thumbnail(raw);
        layout.thumbnails.append({id, sizeOf(thumbnail.get()), {}});
    }

    const int auxiliaries = heif_image_handle_get_number_of_auxiliary_images(primary, 0);
    ids.assign(size_t(std::max(auxiliaries, 0)), 0);
    if (auxiliaries > 0)
        heif_image_handle_get_list_of_auxiliary_image_IDs(primary, 0, ids.data(), auxiliaries);
    for (const heif_item_id id : ids) {
        heif_image_handle* raw = nullptr;
        if (heif_image_handle_get_auxiliary_image_handle(primary, id, &raw).code != heif_error_Ok)
            return std::nullopt;
        const HeifHandle auxiliary(raw);
        const char* type = nullptr;
        if (heif_image_handle_get_auxiliary_type(auxiliary.get(), &type).code != heif_error_Ok)
            return std::nullopt;
        QByteArray urn(type ? type : "");
        heif_image_handle_free_auxiliary_types(auxiliary.get(), &type);
        layout.auxiliaries.append({id, sizeOf(auxiliary.get()), urn});
    }
    return layout;
}

std::optional<HeifCropResult> crop(const QString& path, const HeifCropRequest& request,
                                   QString* error)
{
    const std::optional<HeifFile> source = openHeifFile(path);
    if (!source) {
        fail(error, QStringLiteral("libheif cannot read the file"));
        return std::nullopt;
    }
    heif_image_handle* primary = source->primary.get();
    const auto decoded = decodeUpright(primary, request.primary, error);
    if (!decoded)
        return std::nullopt;
    const auto kept = cut(decoded->pixels, request.primaryRect, error);
    if (!kept)
        return std::nullopt;

    HeifContext context(heif_context_alloc());
    const Colour primaryColour = colourOf(primary);
    const auto coded =
        encodePicture(context.get(), *kept, request.primary, primaryColour, decoded->light, error);
    if (!coded || !carryMetadata(primary, context.get(), coded->get(), request.exif, error))
        return std::nullopt;

    for (const HeifCropRequest::Thumbnail& thumbnail : request.thumbnails) {
        const QImage scaled =
            kept->scaled(thumbnail.size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        const auto made = encodePicture(context.get(), scaled, thumbnail.coding, primaryColour,
                                        decoded->light, error);
        if (!made)
            return std::nullopt;
        // libheif's C function hands its two pictures on the other way round (the first it is
        // given becomes the thumbnail), as every release so far has.
        if (failed(heif_context_assign_thumbnail(context.get(), made->get(), coded->get()), error))
            return std::nullopt;
    }

    for (const HeifCropRequest::Auxiliary& auxiliary : request.auxiliaries) {
        heif_image_handle* raw = nullptr;
        if (failed(heif_image_handle_get_auxiliary_image_handle(primary, auxiliary.item, &raw),
                   error))
            return std::nullopt;
        const HeifHandle handle(raw);
        const auto picture = decodeUpright(handle.get(), auxiliary.coding, error);
        if (!picture)
            return std::nullopt;
        const auto part = cut(picture->pixels, auxiliary.rect, error);
        if (!part)
            return std::nullopt;
        const auto made = encodePicture(context.get(), *part, auxiliary.coding,
                                        colourOf(handle.get()), picture->light, error);
        if (!made || !carryMetadata(handle.get(), context.get(), made->get(), {}, error))
            return std::nullopt;
    }

    auto bytes = written(context.get(), error);
    if (!bytes)
        return std::nullopt;
    HeifCropResult result;
    const auto others = otherPictures(*bytes, &result.primary, error);
    if (!others)
        return std::nullopt;
    if (others->size() != request.auxiliaries.size()) {
        fail(error, QStringLiteral("libheif wrote other pictures than were coded"));
        return std::nullopt;
    }
    result.file = std::move(*bytes);
    result.auxiliaries = *others;
    return result;
}

} // namespace orv::LibHeifCrop
