#pragma once

#include "library/ImageTransform.h"

#include <QByteArray>
#include <QString>
#include <optional>

// A rotate, flip or crop of a JPEG photo as a whole file. The picture is turned on its
// compressed blocks where its size allows; otherwise, and for a crop, it is decoded and
// coded again the way it was coded (colour model, sampling, scans, quantisation), so that
// an edit costs no more than it must. Further pictures that the file's multi-picture index
// lists (a gain map, a preview, a depth map, a second view) and pictures its XMP holds (a
// portrait's depth map and original) get the same turn or crop, and the index is rewritten
// to find them; what follows the pictures stays as it was. What describes each picture is
// carried as the file holds it, changed only where the edit makes it untrue
// (JpegSegments): no metadata goes through a model and back.
// Blocking; prints only the metadata warning that every write-back prints.
class JpegPhotoEdit {
public:
    // Why the JPEG photo at `photoPath` cannot be edited as a whole: its multi-picture index
    // cannot be followed, contradicts itself or the XMP container directory, or lists a
    // picture of a kind not known here, or its XMP holds a picture that cannot be read; or the
    // file ends before the pictures its index lists do, and then `damaged` is set. None when it
    // can, and for a file that is no such JPEG.
    static std::optional<QString> refusal(const QString& photoPath, bool* damaged = nullptr);

    enum class Coding {
        asNeeded,   // the blocks moved where they can, the picture coded again elsewhere
        blocksOnly, // a turn or mirror on the primary's blocks, or no new file
    };

    // The whole new file of the JPEG photo at `photoPath` with `transform` applied: its
    // segments carried with orientation 1, the new picture's pixel dimensions and its EXIF
    // thumbnail made again. None when the file is not a JPEG that libjpeg decodes or cannot
    // be edited as a whole (refusal()); none too when its picture data is cut short or
    // corrupt, and `damage` then says how: the caller must not write it at all.
    static std::optional<QByteArray> editedFile(const QString& photoPath,
                                                const ImageTransform& transform,
                                                QString* damage = nullptr,
                                                Coding coding = Coding::asNeeded);
};
