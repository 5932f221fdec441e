#pragma once

#include "library/ImageTransform.h"

#include <QString>

// Kept apart from EditFixtures, which the tests below the library use too.
namespace EditFixtures {

// The edit of that case name ("rotateLeft", "rotateRight", "flipHorizontal",
// "flipVertical"); any other name is the crop that keeps the left half.
inline ImageTransform transformNamed(const QString& name)
{
    if (name == QLatin1String("rotateLeft"))
        return ImageTransform::rotateLeft();
    if (name == QLatin1String("rotateRight"))
        return ImageTransform::rotateRight();
    if (name == QLatin1String("flipHorizontal"))
        return ImageTransform::flipHorizontal();
    if (name == QLatin1String("flipVertical"))
        return ImageTransform::flipVertical();
    return ImageTransform::crop(QRectF(0, 0, 0.5, 1));
}

} // namespace EditFixtures
