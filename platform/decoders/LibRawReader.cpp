/*
 * Reads camera raw files through LibRaw in three ways: header details, the embedded thumbnail, or
 * a full development to an 8-bit RGB QImage. Each public method opens its own LibRaw instance
 * through openRaw, and nothing is shared between calls. preview and develop refuse pictures above
 * ImageIO's pixel limit before unpacking anything, while info does not check the limit. Buffers
 * that LibRaw allocates are held by ProcessedImage, which frees them with dcraw_clear_mem.
 */
#include "platform/decoders/LibRawReader.h"

#include "platform/ImageIO.h"

#include <QFile>
#include <cmath>
#include <libraw/libraw.h>
#include <memory>

namespace orv {

namespace {

// Non-finite, zero or negative values become 0.0, which callers read as unknown.
double known(float value)
{
    return std::isfinite(value) && value > 0 ? double(value) : 0.0;
}

struct ProcessedImageDeleter {
    void operator()(libraw_processed_image_t* image) const { LibRaw::dcraw_clear_mem(image); }
};
using ProcessedImage = std::unique_ptr<libraw_processed_image_t, ProcessedImageDeleter>;

// Accepts only 8-bit three-colour bitmaps; a null image, a JPEG or any other layout yields
// nullopt. Rows are taken as tightly packed at width * 3 bytes.
std::optional<QImage> imageFromProcessed(const libraw_processed_image_t* processed)
{
    if (!processed || processed->type != LIBRAW_IMAGE_BITMAP || processed->colors != 3 ||
        processed->bits != 8)
        return std::nullopt;
    const QImage view(processed->data, processed->width, processed->height, processed->width * 3,
                      QImage::Format_RGB888);
    // The view points into LibRaw's buffer, which is freed when its ProcessedImage goes; the copy
    // outlives it.
    return view.copy();
}

// A camera raw file opened by LibRaw, which parses its headers only. With RawLimit::Checked
// a declared picture above the pixel limit is refused.
enum class RawLimit { Unchecked, Checked };

// Returns nullptr when the file cannot be opened. With Checked, it also returns nullptr when
// either the sensor size or the output size is over the limit.
std::unique_ptr<LibRaw> openRaw(const QString& path, RawLimit limit)
{
    auto raw = std::make_unique<LibRaw>();
    if (raw->open_file(QFile::encodeName(path).constData()) != LIBRAW_SUCCESS)
        return nullptr;
    const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
    if (limit == RawLimit::Checked &&
        (ImageIO::exceedsPixelLimit(sizes.raw_width, sizes.raw_height) ||
         ImageIO::exceedsPixelLimit(sizes.width, sizes.height)))
        return nullptr;
    return raw;
}

} // namespace

std::optional<CameraRawInfo> LibRawReader::info(const QString& path)
{
    auto raw = openRaw(path, RawLimit::Unchecked);
    if (!raw)
        return std::nullopt;
    const libraw_data_t& data = raw->imgdata;
    CameraRawInfo info;
    info.make =
        QString::fromUtf8(data.idata.make, int(qstrnlen(data.idata.make, sizeof data.idata.make)));
    info.model = QString::fromUtf8(data.idata.model,
                                   int(qstrnlen(data.idata.model, sizeof data.idata.model)));
    info.isoSpeed = known(data.other.iso_speed);
    info.shutter = known(data.other.shutter);
    info.aperture = known(data.other.aperture);
    // LibRaw reads the camera's wall-clock time as local time.
    if (data.other.timestamp > 0)
        info.captured = QDateTime::fromSecsSinceEpoch(qint64(data.other.timestamp));
    info.orientation = CameraRawInfo::orientationFromFlip(data.sizes.flip);
    return info;
}

std::optional<CameraRawPreview> LibRawReader::preview(const QString& path)
{
    auto raw = openRaw(path, RawLimit::Checked);
    if (!raw)
        return std::nullopt;
    const libraw_thumbnail_t& thumbnail = raw->imgdata.thumbnail;
    // The thumbnail's declared size is checked before it is unpacked.
    if (ImageIO::exceedsPixelLimit(thumbnail.twidth, thumbnail.theight) ||
        raw->unpack_thumb() != LIBRAW_SUCCESS)
        return std::nullopt;
    CameraRawPreview preview;
    preview.orientation = CameraRawInfo::orientationFromFlip(raw->imgdata.sizes.flip);
    int error = 0;
    ProcessedImage processed(raw->dcraw_make_mem_thumb(&error));
    // A JPEG thumbnail is passed on as its encoded bytes and a bitmap thumbnail is copied into an
    // image. Any other kind fails the whole preview.
    if (processed && processed->type == LIBRAW_IMAGE_JPEG) {
        preview.jpeg = QByteArray(reinterpret_cast<const char*>(processed->data),
                                  static_cast<int>(processed->data_size));
    } else if (auto image = imageFromProcessed(processed.get())) {
        preview.bitmap = *image;
    } else {
        return std::nullopt;
    }
    return preview;
}

std::optional<QImage> LibRawReader::develop(const QString& path, RawSize size, int coveredPixels)
{
    auto raw = openRaw(path, RawLimit::Checked);
    if (!raw)
        return std::nullopt;
    const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
    const int longSide = std::max<int>(sizes.width, sizes.height);
    // With HalfIfItCovers, a long side of 6000 and coveredPixels of 2500, 3000 >= 2500 gives a
    // half-size image; with coveredPixels of 3500 the full size is developed.
    const bool half =
        size == RawSize::Half || (size == RawSize::HalfIfItCovers && longSide / 2 >= coveredPixels);
    raw->imgdata.params.half_size = half ? 1 : 0;
    raw->imgdata.params.use_camera_wb = 1;
    // 8 bits per sample is the only depth imageFromProcessed accepts.
    raw->imgdata.params.output_bps = 8;
    if (raw->unpack() != LIBRAW_SUCCESS || raw->dcraw_process() != LIBRAW_SUCCESS)
        return std::nullopt;
    int error = LIBRAW_SUCCESS;
    ProcessedImage processed(raw->dcraw_make_mem_image(&error));
    if (error != LIBRAW_SUCCESS)
        return std::nullopt;
    return imageFromProcessed(processed.get());
}

} // namespace orv
