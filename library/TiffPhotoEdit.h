#pragma once

#include "library/ImageTransform.h"

#include <QByteArray>
#include <QString>
#include <optional>

// A rotate, flip or crop of a TIFF photo as a whole file, written back with its own coding
// and every tag it carries (TiffRewriter). Blocking; prints only the metadata warning that
// every write-back prints.
class TiffPhotoEdit {
public:
    // Why the TIFF photo at `photoPath` cannot be written back as it is coded; none when it
    // can, and for a file that is no TIFF libtiff reads.
    static std::optional<QString> refusal(const QString& photoPath);

    enum class Failure {
        none,
        unreadable, // the file cannot be read or is no TIFF libtiff opens
        damaged,    // its picture does not decode whole; `reason` says how
        transform,  // the edit leaves no picture (a crop of nothing)
        unwritable, // the new file could not be coded; `reason` says why
    };

    // The whole new file of the TIFF photo at `photoPath` with `transform` applied, upright,
    // its tags following the new picture. None when it cannot be made, and `failure` says
    // why.
    static std::optional<QByteArray> editedFile(const QString& photoPath,
                                                const ImageTransform& transform, Failure* failure,
                                                QString* reason);
};
