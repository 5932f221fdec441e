#pragma once

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>

// Where the viewer draws a photo, and the screen-sized copies it draws from.
namespace PhotoGeometry {

// The largest rectangle of `imageSize`'s aspect ratio that fits in `area`, centred in it
// (small images are enlarged); an empty rectangle at the centre of `area` when either is
// empty. The one aspect fit of the viewer, the crop editor and the video preview.
QRectF fittedRect(QSizeF imageSize, const QRectF& area);

// The whole image as shown: fitted, scaled by `scale` about the centre of `available`,
// then moved by `offset`.
QRectF shownRect(QSizeF imageSize, QSizeF available, double scale, QPointF offset);

// The part of the image (in image pixels, whole pixels, inside the image) that lands in
// `visible` when the image is shown at `shown`; empty when none does.
QRect sourceRectFor(QRectF shown, QSizeF imageSize, QRectF visible);

// `source` of `image` scaled smoothly to `target` pixels, in a format that draws without a
// conversion. Reads the region in place rather than copying it first.
QImage renderRegion(const QImage& image, QRect source, QSize target);

// Formats the raster painter draws directly; others would be converted whole on every paint.
bool drawsWithoutConversion(QImage::Format format);

} // namespace PhotoGeometry
