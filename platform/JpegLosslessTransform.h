#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>
#include <optional>

namespace orv {

// Turns and mirrors a JPEG by moving its compressed blocks (TurboJPEG), so that the
// picture is never decoded and encoded again and loses nothing. Safe from any thread;
// prints nothing and never throws.
class JpegLosslessTransform {
public:
    // Operations on the picture as stored. Rotations are clockwise.
    enum class Operation {
        none,
        flipHorizontal,
        flipVertical,
        transpose,  // mirror across the diagonal from the top left corner
        transverse, // mirror across the diagonal from the top right corner
        rotate90,
        rotate180,
        rotate270,
    };

    struct Result {
        QByteArray jpeg;
        QSize size; // of the new picture
    };

    // The JPEG with `operation` applied. The new file keeps the coding of the old one
    // (progressive or not, sampling, quantisation) and its colour profile; other metadata
    // is left out for the caller to carry over. None when `jpeg` is no JPEG the library
    // can read, or when a width or height that is not a whole number of blocks lies along
    // an edge the operation moves: the edge pixels would be trimmed or left behind. When
    // the stream is cut short or corrupt, none too, and `damage` says so in the library's
    // words: a picture that does not decode whole must not be written again. Quirks that
    // change no pixel (JpegScanCheck) turn it all the same: the library only warns of them.
    static std::optional<Result> apply(const QByteArray& jpeg, Operation operation,
                                       QString* damage = nullptr);

    // Whether `operation` swaps the picture's width and height.
    static bool swapsAxes(Operation operation);
};

} // namespace orv
