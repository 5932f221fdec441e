#pragma once

#include "library/ImageTransform.h"

#include <QImage>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <optional>

// The pixel side of an edit: applies an `ImageTransform` to an upright picture.
class ImageTransformer {
public:
    // The pixels a normalised crop keeps in a picture of `size`, in top-left coordinates.
    // Width and height count as magnitudes; edges that fall between pixels take the pixel
    // they touch; the part outside the picture is dropped. Empty when nothing overlaps.
    static QRect cropPixelRect(const QRectF& normalised, QSize size);

    // The edited picture, or none when the picture is empty or the crop keeps nothing.
    static std::optional<QImage> applyTransform(const QImage& image,
                                                const ImageTransform& transform);
};
