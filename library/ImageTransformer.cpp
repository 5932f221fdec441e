/*
 * Turns a normalised crop rectangle into whole pixels and applies one edit (a crop, a quarter turn
 * or a mirror) to a decoded, upright picture. applyTransform works out the pixel rectangle with
 * cropPixelRect for a crop and uses QImage copy, transformed or mirrored for the other kinds. It
 * then gives the result the source's colour space.
 */
#include "library/ImageTransformer.h"

#include <QColorSpace>
#include <QTransform>
#include <cmath>

namespace {

// Normalised edges computed from pixel positions come back a hair off whole pixels; such a
// hair must not add a row or column.
constexpr double kEdgeTolerance = 1e-6;

// Example: a left edge of 99.9999999 would floor to 99 and add a column; the tolerance lifts it to
// 100.0000009, which floors to 100.
int floorEdge(double v)
{
    return static_cast<int>(std::floor(v + kEdgeTolerance));
}
// Example: a right edge of 300.0000001 would ceil to 301; minus the tolerance it ceils to 300.
int ceilEdge(double v)
{
    return static_cast<int>(std::ceil(v - kEdgeTolerance));
}

} // namespace

QRect ImageTransformer::cropPixelRect(const QRectF& normalised, QSize size)
{
    const double w = size.width();
    const double h = size.height();
    const double left = normalised.x() * w;
    const double top = normalised.y() * h;
    // A negative width or height still reaches right or down from x and y, so (0.5, 0, -0.25, 1)
    // keeps the same pixels as (0.5, 0, 0.25, 1).
    const double right = left + std::abs(normalised.width()) * w;
    const double bottom = top + std::abs(normalised.height()) * h;
    // NaN or infinite fractions yield an empty rectangle, which the caller treats as a crop that
    // keeps nothing.
    if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) ||
        !std::isfinite(bottom))
        return {};
    // The corner form takes the last pixel inclusively. Example: (0.25, 0, 0.5, 1) in 400×300
    // gives left 100 and right 300, so the corners are (100,0) and (299,299), which is 200×300
    // pixels.
    const QRect pixels(QPoint(floorEdge(left), floorEdge(top)),
                       QPoint(ceilEdge(right) - 1, ceilEdge(bottom) - 1));
    return pixels.intersected(QRect(QPoint(0, 0), size));
}

std::optional<QImage> ImageTransformer::applyTransform(const QImage& image,
                                                       const ImageTransform& transform)
{
    if (image.isNull())
        return std::nullopt;
    QImage result;
    switch (transform.kind()) {
    case ImageTransform::Kind::crop: {
        const QRect keep = cropPixelRect(transform.cropRect(), image.size());
        if (keep.isEmpty())
            return std::nullopt;
        result = image.copy(keep);
        break;
    }
    case ImageTransform::Kind::rotateLeft:
        // With y growing downwards, -90 degrees turns the picture counter-clockwise.
        result = image.transformed(QTransform().rotate(-90));
        break;
    case ImageTransform::Kind::rotateRight:
        result = image.transformed(QTransform().rotate(90));
        break;
    case ImageTransform::Kind::flipHorizontal:
        result = image.mirrored(true, false);
        break;
    case ImageTransform::Kind::flipVertical:
        result = image.mirrored(false, true);
        break;
    }
    if (result.isNull())
        return std::nullopt;
    if (result.colorSpace() != image.colorSpace())
        result.setColorSpace(image.colorSpace());
    return result;
}
