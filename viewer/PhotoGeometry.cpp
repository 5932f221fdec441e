/*
 * Geometry and image helpers for drawing a photo, with no state of their own. fittedRect finds the
 * aspect fit, shownRect applies zoom and pan to it, sourceRectFor maps the visible part of the
 * shown rectangle back to image pixels, and renderRegion turns those pixels into a drawable image
 * of the target size.
 */
#include "viewer/PhotoGeometry.h"

#include <QColorSpace>
#include <cmath>

namespace PhotoGeometry {

QRectF fittedRect(QSizeF imageSize, const QRectF& area)
{
    if (imageSize.isEmpty() || area.isEmpty())
        return QRectF(area.center(), QSizeF(0, 0));
    // Example: a 400×200 image in a 100×100 area scales to 100×50 and is centred 25 down from the
    // area's top.
    const QSizeF size = imageSize.scaled(area.size(), Qt::KeepAspectRatio);
    return QRectF(QPointF(area.x() + (area.width() - size.width()) / 2,
                          area.y() + (area.height() - size.height()) / 2),
                  size);
}

QRectF shownRect(QSizeF imageSize, QSizeF available, double scale, QPointF offset)
{
    const QRectF fitted = fittedRect(imageSize, QRectF(QPointF(0, 0), available));
    const QPointF centre(available.width() / 2, available.height() / 2);
    // Scaling is about the centre: a corner 25 left of centre at scale 2 ends 50 left of it, and
    // the offset then pans.
    const QPointF topLeft = centre + (fitted.topLeft() - centre) * scale + offset;
    return QRectF(topLeft, fitted.size() * scale);
}

QRect sourceRectFor(QRectF shown, QSizeF imageSize, QRectF visible)
{
    const QRectF area = shown.intersected(visible);
    if (area.isEmpty() || shown.isEmpty())
        return {};
    // sx and sy are image pixels per shown unit. Example: 1000 pixels shown 200 wide gives sx 5,
    // so visible x 10 to 30 past the shown left maps to columns 50 to 149; floor and ceil widen to
    // whole, partly visible pixels.
    const double sx = imageSize.width() / shown.width();
    const double sy = imageSize.height() / shown.height();
    const double left = std::floor((area.left() - shown.left()) * sx);
    const double top = std::floor((area.top() - shown.top()) * sy);
    const double right = std::ceil((area.right() - shown.left()) * sx);
    const double bottom = std::ceil((area.bottom() - shown.top()) * sy);
    // QRect's bottom-right corner is inclusive, hence the minus one; the final intersection clips
    // rounding past the image edge.
    const QRect source(QPoint(int(left), int(top)), QPoint(int(right) - 1, int(bottom) - 1));
    return source.intersected(QRect(QPoint(0, 0), imageSize.toSize()));
}

bool drawsWithoutConversion(QImage::Format format)
{
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied;
}

QImage renderRegion(const QImage& image, QRect source, QSize target)
{
    source = source.intersected(image.rect());
    if (source.isEmpty() || target.isEmpty())
        return {};
    QImage region;
    if (source == image.rect()) {
        region = image;
    } else if (image.depth() >= 8) {
        // A read-only view of the rows in place: no copy of a large crop is made.
        const uchar* first = image.constBits() + qsizetype(source.y()) * image.bytesPerLine() +
                             qsizetype(source.x()) * (image.depth() / 8);
        // This image borrows the parent's rows with their stride and owns none of them, so it must
        // not outlive `image`.
        region =
            QImage(first, source.width(), source.height(), image.bytesPerLine(), image.format());
        // The colour table keeps indexed formats readable, and the colour space carries over to
        // the scaled result.
        region.setColorTable(image.colorTable());
        region.setColorSpace(image.colorSpace());
    } else {
        // Below eight bits per pixel a crop need not start on a byte, so it is copied.
        region = image.copy(source);
    }
    // Even at equal size a deep copy is made, so the result never points into the borrowed rows.
    QImage scaled = region.size() == target
                        ? region.copy()
                        : region.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The result becomes one of the two directly drawn formats, keeping alpha where the image has
    // it.
    if (!drawsWithoutConversion(scaled.format()))
        scaled.convertTo(scaled.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                  : QImage::Format_RGB32);
    return scaled;
}

} // namespace PhotoGeometry
