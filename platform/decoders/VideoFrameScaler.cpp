#include "platform/decoders/VideoFrameScaler.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mem.h>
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

} // namespace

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
