#pragma once

#include <QImage>
#include <QSize>
#include <optional>

struct AVFrame;

namespace orv {

// Scales a decoded video frame into an RGB image with libswscale, converting YCbCr with the
// matrix the frame names; a frame that names none is taken as BT.601 up to standard
// definition and BT.709 above it, as the video player takes it.
//
// libswscale's vector code writes whole blocks of pixels, so it stores past the last pixel
// of a row (24 bytes at 120 pixels wide) and so past the end of a buffer sized exactly to
// the picture. Its destination therefore gets aligned rows wider than the picture and
// padding after the last row; the image then shows only the picture's own pixels.
class VideoFrameScaler {
public:
    struct Layout {
        qsizetype bytesPerLine = 0;
        qsizetype bufferBytes = 0; // whole rows plus the padding after the last one
    };

    // The destination layout for an RGB888 picture of `size`; empty for an empty size or
    // one whose buffer would not fit in memory.
    static std::optional<Layout> layoutFor(QSize size);

    // Scales `frame` to `target` into `buffer`, which holds `layout.bufferBytes` bytes laid
    // out as layoutFor(target) says. False when the frame's pixel format cannot be scaled.
    static bool scaleInto(const AVFrame& frame, QSize target, uchar* buffer, const Layout& layout);

    // `frame` scaled to `target` as an RGB888 image; none when it cannot be.
    static std::optional<QImage> scale(const AVFrame& frame, QSize target);

    // Whether a frame `height` lines high that names no matrix is taken as BT.709 (else
    // BT.601).
    static bool assumedMatrixIsBt709(int height);
};

} // namespace orv
