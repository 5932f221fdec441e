#pragma once

#include "library/ImageTransform.h"
#include "platform/JpegLosslessTransform.h"

#include <QByteArray>
#include <QString>
#include <optional>

// Quarter turns and mirrors of a JPEG photo made on its compressed blocks, so that turning
// a photo any number of times never costs picture quality. Blocking; prints only the
// metadata warning that every write-back prints.
class LosslessJpegEdit {
public:
    // The operation on the stored picture that shows a photo stored under EXIF orientation
    // `orientation` with `transform` applied, upright. None for a crop. Orientations
    // outside 1-8 count as 1, as they do when the photo is shown.
    static std::optional<orv::JpegLosslessTransform::Operation>
    operationFor(quint32 orientation, const ImageTransform& transform);

    // The operation on the stored picture that shows it upright under EXIF orientation
    // `orientation` (1-8; others count as 1).
    static orv::JpegLosslessTransform::Operation uprightingOperation(quint32 orientation);

    // The new content of the JPEG photo at `photoPath` with `transform` applied, as
    // JpegPhotoEdit makes it (its segments carried, orientation 1, the pixel dimensions of
    // the new picture, its EXIF thumbnail made again). None when the photo is not a JPEG
    // written back as one, or its size does not allow a perfect transform: the caller then
    // decodes, turns and encodes it. None too when the photo's data is cut short or
    // corrupt, and `damage` then says how: the caller must not write it at all.
    static std::optional<QByteArray> transformedFile(const QString& photoPath,
                                                     const ImageTransform& transform,
                                                     QString* damage = nullptr);
};
