#include "platform/decoders/VideoFrameScaler.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <limits>
#include <memory>

namespace orv {

namespace {

// The widest block libswscale's x86 code stores at once is 32 pixels; rows are aligned to
// a cache line, as FFmpeg aligns its own frame buffers.
constexpr qsizetype kBlockPixels = 32;
constexpr qsizetype kRowAlignment = 64;
constexpr qsizetype kTailPadding = kBlockPixels * 4;

qsizetype alignedUp(qsizetype value, qsizetype alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

struct ScalerDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};

// libswscale's name for the frame's YCbCr matrix.
int swsMatrixOf(const AVFrame& frame)
{
    switch (frame.colorspace) {
    case AVCOL_SPC_BT709:
        return SWS_CS_ITU709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
        return SWS_CS_ITU601;
    case AVCOL_SPC_FCC:
        return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M:
        return SWS_CS_SMPTE240M;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return SWS_CS_BT2020;
    default:
        return VideoFrameScaler::assumedMatrixIsBt709(frame.height) ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

// Converts with the matrix the frame names, or the one players assume for its size when it
// names none, so that a poster looks as the video does once it plays; libswscale alone
// would take BT.601 for every frame.
void useFrameMatrix(SwsContext* scaler, const AVFrame& frame)
{
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(AVPixelFormat(frame.format));
    if (!descriptor || (descriptor->flags & AV_PIX_FMT_FLAG_RGB) || descriptor->nb_components < 3)
        return;
    int* sourceTable = nullptr;
    int* targetTable = nullptr;
    int sourceRange = 0, targetRange = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(scaler, &sourceTable, &sourceRange, &targetTable, &targetRange,
                                 &brightness, &contrast, &saturation) < 0)
        return;
    // The full-range ("J") formats have set the source range already.
    if (frame.color_range == AVCOL_RANGE_JPEG)
        sourceRange = 1;
    sws_setColorspaceDetails(scaler, sws_getCoefficients(swsMatrixOf(frame)), sourceRange,
                             targetTable, targetRange, brightness, contrast, saturation);
}

} // namespace

bool VideoFrameScaler::assumedMatrixIsBt709(int height)
{
    // Standard definition goes up to 576 lines.
    return height > 576;
}

std::optional<VideoFrameScaler::Layout> VideoFrameScaler::layoutFor(QSize size)
{
    if (size.isEmpty())
        return std::nullopt;
    const qsizetype rowPixels = alignedUp(size.width(), kBlockPixels);
    const qsizetype bytesPerLine = alignedUp(rowPixels * 3, kRowAlignment);
    // QImage keeps its stride in an int.
    if (bytesPerLine > std::numeric_limits<int>::max() ||
        bytesPerLine > (std::numeric_limits<int>::max() - kTailPadding) / size.height())
        return std::nullopt;
    return Layout{bytesPerLine, bytesPerLine * size.height() + kTailPadding};
}

bool VideoFrameScaler::scaleInto(const AVFrame& frame, QSize target, uchar* buffer,
                                 const Layout& layout)
{
    std::unique_ptr<SwsContext, ScalerDeleter> scaler(
        sws_getContext(frame.width, frame.height, AVPixelFormat(frame.format), target.width(),
                       target.height(), AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr, nullptr));
    if (!scaler)
        return false;
    useFrameMatrix(scaler.get(), frame);
    uint8_t* planes[4] = {buffer, nullptr, nullptr, nullptr};
    int strides[4] = {int(layout.bytesPerLine), 0, 0, 0};
    return sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) ==
           target.height();
}

std::optional<QImage> VideoFrameScaler::scale(const AVFrame& frame, QSize target)
{
    const std::optional<Layout> layout = layoutFor(target);
    if (!layout)
        return std::nullopt;
    auto* buffer = static_cast<uchar*>(av_malloc(size_t(layout->bufferBytes)));
    if (!buffer)
        return std::nullopt;
    if (!scaleInto(frame, target, buffer, *layout)) {
        av_free(buffer);
        return std::nullopt;
    }
    // The image owns the padded buffer and frees it with the last copy.
    QImage image(buffer, target.width(), target.height(), layout->bytesPerLine,
                 QImage::Format_RGB888, av_free, buffer);
    if (image.isNull()) {
        av_free(buffer);
        return std::nullopt;
    }
    return image;
}

} // namespace orv
