#pragma once

#include "library/ImageTransform.h"

#include <QByteArray>
#include <QString>
#include <optional>

// A rotate, flip or crop of a PNG photo as a whole file: its samples are moved at the file's
// own depth and coded again with its own bit depth, colour type, palette and interlace
// method, and its chunks are carried as PngRewriter carries them. The picture is turned
// upright by its EXIF orientation as it is shown. Blocking; prints only the metadata warning
// that every write-back prints.
class PngPhotoEdit {
public:
    enum class Failure {
        none,
        unreadable,   // the photo cannot be read or its picture decoded
        keepsNothing, // the crop lies outside the picture
        notCoded,     // the new picture could not be coded
    };

    struct Result {
        // The new file up to its IEND chunk; what followed the picture is the caller's.
        std::optional<QByteArray> png;
        Failure failure = Failure::none;
    };

    static Result editedFile(const QString& photoPath, const ImageTransform& transform);
};
