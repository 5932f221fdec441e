/*
 * Decodes HEIF files into QImage, pulls their EXIF block, and encodes a QImage as an HEVC-coded
 * HEIF file. Each public call opens its file anew through openHeifFile and frees every libheif
 * object through the owning handles before it returns. Decoding gives ARGB32, or 16-bit
 * RGBA64/RGBX64 when depth is kept; encoding writes at the source file's luma depth and copies
 * that file's colour profile. The only state shared between calls is the cached HEVC availability
 * and the per-depth cache of canEncodeHevcDepth, which a mutex guards.
 */
#include "platform/decoders/LibHeifCodec.h"

#include "platform/ImageIO.h"
#include "platform/decoders/HeifHandles.h"

#include <QColor>
#include <QtEndian>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace orv {

namespace {

// EXIF travels in a 64 KB JPEG segment; a block many times that size is damage.
constexpr size_t kMaxHeifExifBytes = 4 * 1024 * 1024;

// A sample of `bits` bits spread over 16, so that the largest value stays the largest.
quint16 widened(quint16 value, int bits)
{
    // Clamping first keeps a stray high bit from spilling over. For bits 10 and value 1023: 1023
    // << 6 is 65472, 1023 >> 4 is 63, and their OR is 65535. Callers pass 9 to 16, so both shifts
    // are non-negative.
    value = std::min<quint16>(value, quint16((1u << bits) - 1));
    return quint16((value << (16 - bits)) | (value >> (2 * bits - 16)));
}

// One interleaved plane of a decoded picture, kept alive with the picture.
struct DecodedPlane {
    HeifImage image;
    const uint8_t* data = nullptr;
    int stride = 0;
    int width = 0;
    int height = 0;
};

// Returns a plane whose data pointer points into the decoded image it owns, so the pointer stays
// valid exactly as long as the DecodedPlane.
std::optional<DecodedPlane> decodeInterleaved(heif_image_handle* handle, heif_chroma chroma)
{
    heif_image* raw = nullptr;
    const heif_error error = heif_decode_image(handle, &raw, heif_colorspace_RGB, chroma, nullptr);
    // The raw image is wrapped before the error is checked, so an image that libheif returns
    // alongside an error is still released.
    DecodedPlane plane{HeifImage(raw)};
    if (error.code != heif_error_Ok || !plane.image)
        return std::nullopt;
    plane.data =
        heif_image_get_plane_readonly(plane.image.get(), heif_channel_interleaved, &plane.stride);
    plane.width = heif_image_get_width(plane.image.get(), heif_channel_interleaved);
    plane.height = heif_image_get_height(plane.image.get(), heif_channel_interleaved);
    if (!plane.data || plane.width <= 0 || plane.height <= 0)
        return std::nullopt;
    return plane;
}

// A picture of 9 to 16 bits a channel decoded into 16 bits a channel.
std::optional<QImage> decodeDeep(heif_image_handle* handle)
{
    const bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
    const std::optional<DecodedPlane> plane = decodeInterleaved(
        handle, alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE);
    if (!plane)
        return std::nullopt;
    const int width = plane->width;
    const int height = plane->height;
    const int bits =
        heif_image_get_bits_per_pixel_range(plane->image.get(), heif_channel_interleaved);
    // Only the 9-to-16-bit range is widened. An 8-bit result here, despite a deeper luma, is
    // treated as failure rather than stretched.
    if (bits <= 8 || bits > 16)
        return std::nullopt;
    QImage deep(width, height, alpha ? QImage::Format_RGBA64 : QImage::Format_RGBX64);
    if (deep.isNull())
        return std::nullopt;
    const int channels = alpha ? 4 : 3;
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = plane->data + qsizetype(y) * plane->stride;
        // The output always holds four 16-bit words a pixel, while the input packs three or four
        // little-endian samples. RGBX64 gets its fourth word set to opaque.
        auto* out = reinterpret_cast<quint16*>(deep.scanLine(y));
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c)
                out[x * 4 + c] =
                    widened(qFromLittleEndian<quint16>(in + 2 * (x * channels + c)), bits);
            if (!alpha)
                out[x * 4 + 3] = 0xffff;
        }
    }
    return deep;
}

// Decodes with libheif's default options, which apply the file's rotation and mirroring.
std::optional<QImage> decodeHeifHandle(heif_image_handle* handle, bool keepDepth = false)
{
    // The handle's size is checked before decoding, so an oversized picture is rejected without
    // allocating its pixels.
    if (ImageIO::exceedsPixelLimit(heif_image_handle_get_width(handle),
                                   heif_image_handle_get_height(handle)))
        return std::nullopt;
    // Deep decoding happens only on request; thumbnails and ordinary decodes always come back as
    // 8-bit ARGB32.
    if (keepDepth && heif_image_handle_get_luma_bits_per_pixel(handle) > 8)
        return decodeDeep(handle);
    const std::optional<DecodedPlane> plane =
        decodeInterleaved(handle, heif_chroma_interleaved_RGBA);
    if (!plane)
        return std::nullopt;
    // The view borrows libheif's memory without copying. Converting to ARGB32 yields a separate
    // image, so the result outlives the plane freed on return.
    const QImage view(plane->data, plane->width, plane->height, plane->stride,
                      QImage::Format_RGBA8888);
    return view.convertToFormat(QImage::Format_ARGB32);
}

// Returns false so a bool-returning caller can return it directly. The callers here discard it and
// return nullopt.
bool fail(QString* error, const char* reason)
{
    if (error)
        *error = QString::fromUtf8(reason);
    return false;
}

// The colour description of the source's primary picture carried over to `target`: its ICC
// profile when it has one, else its nclx description.
void copyColourProfile(const QString& sourcePath, heif_image* target)
{
    // An empty source path leaves the target without any colour description.
    if (sourcePath.isEmpty())
        return;
    const std::optional<HeifFile> source = openHeifFile(sourcePath);
    if (!source)
        return;
    const heif_image_handle* primary = source->primary.get();
    const size_t iccSize = heif_image_handle_get_raw_color_profile_size(primary);
    if (iccSize > 0) {
        std::vector<uint8_t> icc(iccSize);
        if (heif_image_handle_get_raw_color_profile(primary, icc.data()).code == heif_error_Ok) {
            const heif_color_profile_type type = heif_image_handle_get_color_profile_type(primary);
            // An rICC profile keeps its type; every other type is written as "prof".
            const char* fourcc = type == heif_color_profile_type_rICC ? "rICC" : "prof";
            heif_image_set_raw_color_profile(target, fourcc, icc.data(), icc.size());
            // When the ICC profile reads, nclx is never consulted; it is used only when there is
            // no ICC profile or reading it fails.
            return;
        }
    }
    heif_color_profile_nclx* raw = nullptr;
    if (heif_image_handle_get_nclx_color_profile(primary, &raw).code == heif_error_Ok && raw) {
        // libheif hands out its own nclx copy, which the owner frees after it has been set on the
        // target.
        HeifNclx nclx(raw);
        heif_image_set_nclx_color_profile(target, nclx.get());
    }
}

// Decoders hand out opaque pictures in formats with an alpha channel too; an alpha plane is
// written only when some pixel is not opaque.
bool hasTransparency(const QImage& image)
{
    if (!image.hasAlphaChannel())
        return false;
    // Converting to RGBA8888 lets one byte test cover every source format, so alpha is judged at
    // 8-bit precision.
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < rgba.height(); ++y) {
        const uchar* row = rgba.constScanLine(y);
        for (int x = 0; x < rgba.width(); ++x)
            if (row[x * 4 + 3] != 0xff)
                return true;
    }
    return false;
}

// Writer callback for heif_context_write: userdata is the QByteArray passed there, and each chunk
// is appended to it in turn.
heif_error appendTo(heif_context*, const void* data, size_t size, void* userdata)
{
    static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), qsizetype(size));
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

} // namespace

std::optional<QImage> LibHeifCodec::decode(const QString& path, HeifPicture picture)
{
    std::optional<HeifFile> file = openHeifFile(path);
    if (!file)
        return std::nullopt;
    const HeifHandle& primary = file->primary;
    // Only the first thumbnail ID is fetched. If it fails to load or decode, the primary is
    // decoded instead.
    if (picture == HeifPicture::ThumbnailOrPrimary &&
        heif_image_handle_get_number_of_thumbnails(primary.get()) > 0) {
        heif_item_id id = 0;
        heif_image_handle_get_list_of_thumbnail_IDs(primary.get(), &id, 1);
        heif_image_handle* thumbRaw = nullptr;
        if (heif_image_handle_get_thumbnail(primary.get(), id, &thumbRaw).code == heif_error_Ok) {
            HeifHandle thumb(thumbRaw);
            if (auto image = decodeHeifHandle(thumb.get()))
                return image;
        }
    }
    return decodeHeifHandle(primary.get(), picture == HeifPicture::PrimaryKeepingDepth);
}

// Nullopt means the file cannot be read; an empty array means it has no usable EXIF block.
std::optional<QByteArray> LibHeifCodec::exifBlock(const QString& path)
{
    const std::optional<HeifFile> file = openHeifFile(path);
    if (!file)
        return std::nullopt;
    heif_image_handle* primary = file->primary.get();
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_metadata_block_IDs(primary, "Exif", &id, 1) < 1)
        return QByteArray();
    const size_t size = heif_image_handle_get_metadata_size(primary, id);
    // Eight bytes at least: the four-byte offset plus some payload. The upper bound rejects
    // damaged sizes before allocating.
    if (size < 8 || size > kMaxHeifExifBytes)
        return QByteArray();
    QByteArray block(qsizetype(size), Qt::Uninitialized);
    if (heif_image_handle_get_metadata(primary, id, block.data()).code != heif_error_Ok)
        return QByteArray();
    // The block starts with the offset of the TIFF header behind these four bytes; some
    // writers leave it 0 and put JPEG's "Exif\0\0" there anyway.
    qsizetype start =
        4 + qsizetype(std::min<quint32>(qFromBigEndian<quint32>(block.constData()), quint32(size)));
    if (block.mid(start, 6) == QByteArrayView("Exif\0\0", 6))
        start += 6;
    if (start >= block.size())
        return QByteArray();
    return block.mid(start);
}

bool LibHeifCodec::canEncodeHevc()
{
    // Evaluated once per process; static initialisation makes the first call thread-safe.
    static const bool available = heif_have_encoder_for_format(heif_compression_HEVC) != 0;
    return available;
}

namespace {

// The pixels of `image` as a libheif picture of `bits` bits a channel (8, or up to 16).
std::optional<HeifImage> heifPicture(const QImage& image, int bits, QString* error)
{
    // Alpha is kept only when some pixel is translucent; otherwise three channels are coded.
    const bool alpha = hasTransparency(image);
    const bool deep = bits > 8;
    const QImage pixels =
        image.convertToFormat(deep ? (alpha ? QImage::Format_RGBA64 : QImage::Format_RGBX64)
                                   : (alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888));
    const heif_chroma chroma =
        deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
             : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* rawImage = nullptr;
    heif_error status =
        heif_image_create(pixels.width(), pixels.height(), heif_colorspace_RGB, chroma, &rawImage);
    if (status.code != heif_error_Ok) {
        fail(error, status.message);
        return std::nullopt;
    }
    HeifImage heifImage(rawImage);
    status = heif_image_add_plane(heifImage.get(), heif_channel_interleaved, pixels.width(),
                                  pixels.height(), bits);
    int stride = 0;
    // The plane is requested only after add_plane succeeded, so a null plane reports whichever
    // step failed.
    uint8_t* plane = status.code == heif_error_Ok
                         ? heif_image_get_plane(heifImage.get(), heif_channel_interleaved, &stride)
                         : nullptr;
    if (!plane) {
        fail(error, status.code != heif_error_Ok ? status.message : "no pixel plane");
        return std::nullopt;
    }
    const int channels = alpha ? 4 : 3;
    for (int y = 0; y < pixels.height(); ++y) {
        uint8_t* row = plane + qsizetype(y) * stride;
        if (!deep) {
            // RGB888 and RGBA8888 rows are tightly packed, so width times channels bytes is
            // exactly one pixel row.
            std::memcpy(row, pixels.constScanLine(y), size_t(pixels.width()) * channels);
            continue;
        }
        const auto* in = reinterpret_cast<const quint16*>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x)
            for (int c = 0; c < channels; ++c)
                qToLittleEndian<quint16>(quint16(in[x * 4 + c] >> (16 - bits)),
                                         row + 2 * (x * channels + c));
    }
    return heifImage;
}

// The bits of a luma sample of the primary picture of `path`; 8 when it cannot be read.
int sourceBitDepth(const QString& path)
{
    // With no source, or an unreadable one, pictures are coded at 8 bits.
    if (path.isEmpty())
        return 8;
    return LibHeifCodec::lumaBitDepth(path).value_or(8);
}

std::optional<QByteArray> encodeAtDepth(const QImage& image, int quality, int bits,
                                        const QString& profileSource, const QByteArray& exif,
                                        QString* error)
{
    if (image.isNull()) {
        fail(error, "no picture to encode");
        return std::nullopt;
    }
    HeifContext context(heif_context_alloc());
    heif_encoder* rawEncoder = nullptr;
    heif_error status =
        heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder);
    if (status.code != heif_error_Ok) {
        fail(error, status.message);
        return std::nullopt;
    }
    HeifEncoderHandle encoder(rawEncoder);
    heif_encoder_set_lossy_quality(encoder.get(), quality);

    std::optional<HeifImage> heifImage = heifPicture(image, bits, error);
    if (!heifImage)
        return std::nullopt;
    // The profile must be on the image before encoding to be written with it.
    copyColourProfile(profileSource, heifImage->get());

    HeifEncodingOptions options(heif_encoding_options_alloc());
    heif_image_handle* rawHandle = nullptr;
    status = heif_context_encode_image(context.get(), heifImage->get(), encoder.get(),
                                       options.get(), &rawHandle);
    if (status.code != heif_error_Ok) {
        fail(error, status.message);
        return std::nullopt;
    }
    HeifHandle handle(rawHandle);
    // An encoder that cannot code this depth may code fewer bits without a word.
    if (heif_image_handle_get_luma_bits_per_pixel(handle.get()) != bits) {
        if (error)
            *error = QStringLiteral("The HEVC encoder cannot write %1-bit pictures").arg(bits);
        return std::nullopt;
    }
    // EXIF attaches to the handle the encode produced, so it can only be added after encoding.
    if (!exif.isEmpty()) {
        status = heif_context_add_exif_metadata(context.get(), handle.get(), exif.constData(),
                                                int(exif.size()));
        if (status.code != heif_error_Ok) {
            fail(error, status.message);
            return std::nullopt;
        }
    }
    QByteArray bytes;
    // The 1 is the writer struct's version field.
    heif_writer writer{1, &appendTo};
    status = heif_context_write(context.get(), &writer, &bytes);
    if (status.code != heif_error_Ok || bytes.isEmpty()) {
        fail(error, status.code != heif_error_Ok ? status.message : "nothing was written");
        return std::nullopt;
    }
    return bytes;
}

} // namespace

// Depths of 8 or less just need HEVC; depths above 16 are refused. Between them, each depth is
// probed once with a real 16×16 encode, and its success or failure is cached.
bool LibHeifCodec::canEncodeHevcDepth(int bits)
{
    if (bits <= 8)
        return canEncodeHevc();
    if (bits > 16 || !canEncodeHevc())
        return false;
    static std::mutex mutex;
    static std::map<int, bool> known;
    // The lock is held through the trial encode, so concurrent callers for a new depth wait for
    // one probe rather than each running their own.
    std::lock_guard lock(mutex);
    const auto found = known.find(bits);
    if (found != known.end())
        return found->second;
    QImage probe(16, 16, QImage::Format_RGBX64);
    probe.fill(QColor(40, 120, 200));
    const bool able = encodeAtDepth(probe, 50, bits, {}, {}, nullptr).has_value();
    known.emplace(bits, able);
    return able;
}

std::optional<int> LibHeifCodec::lumaBitDepth(const QString& path)
{
    const std::optional<HeifFile> file = openHeifFile(path);
    if (!file)
        return std::nullopt;
    const int bits = heif_image_handle_get_luma_bits_per_pixel(file->primary.get());
    // A non-positive depth from libheif means the depth is unknown, reported as nullopt.
    if (bits <= 0)
        return std::nullopt;
    return bits;
}

std::optional<QByteArray> LibHeifCodec::encode(const QImage& image, int quality,
                                               const QString& profileSource, const QByteArray& exif,
                                               QString* error)
{
    // A 10-bit source is re-encoded at 10 bits; a missing source, an unreadable one, or one under
    // 8 bits gives 8.
    return encodeAtDepth(image, quality, std::max(8, sourceBitDepth(profileSource)), profileSource,
                         exif, error);
}

std::optional<int> LibHeifCodec::topLevelImageCount(const QString& path)
{
    const std::optional<HeifFile> file = openHeifFile(path);
    if (!file)
        return std::nullopt;
    // Counts the top-level pictures only; thumbnails and auxiliary pictures are not included.
    return heif_context_get_number_of_top_level_images(file->context.get());
}

} // namespace orv
