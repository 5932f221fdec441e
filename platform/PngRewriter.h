#pragma once

#include "platform/JpegLosslessTransform.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <optional>

namespace orv {

// A PNG written again after a turn, mirror or crop, the way the file itself was written. The
// new picture keeps the bit depth, colour type, palette and interlace method of the old one
// (PngSamples), and the chunks around it come through byte for byte, each on its side of the
// image data and in its order: texts as they were written, colour chunks and profiles, tRNS,
// bKGD, sBIT, sPLT, hIST, and every chunk not known here that its name marks safe to copy.
// Only what describes the edited picture changes: IHDR's size; pHYs and sCAL, whose axes
// swap when the picture turns a quarter; tIME, which becomes the time of the edit; and the
// EXIF block of an eXIf chunk or of a text chunk that holds one as a raw profile, whose
// Orientation becomes 1 and whose pixel dimensions follow the new picture, changed where
// they stand (ExifPatch), with its thumbnail made again from the new picture. Chunks not
// known here that are not safe to copy are dropped, since they may depend on the old image
// data. Nothing is added. Safe from any thread; prints nothing and never throws.
namespace PngRewriter {

struct Edit {
    // The part of the picture as stored that is kept; all of it when null.
    QRect clip;
    // What is then done to the part kept.
    JpegLosslessTransform::Operation operation = JpegLosslessTransform::Operation::none;
};

struct Result {
    // The new file, from its signature to its IEND chunk; none when it cannot be made.
    std::optional<QByteArray> png;
    // Without a new file: whether the old one could not be read (its structure, an unknown
    // critical chunk, image data that does not decode), as opposed to the edit or the
    // encoder failing. `error` says why.
    bool unreadable = false;
    QString error;
    // Why an EXIF block could not be changed: each is carried as it was.
    QStringList metadataProblems;
};

// The picture's size as IHDR gives it; none for data that does not start as a PNG does.
std::optional<QSize> storedSize(QByteArrayView png);

// The PNG `png` (what follows its IEND is not looked at) with `edit` applied.
Result rewritten(QByteArrayView png, const Edit& edit);

} // namespace PngRewriter

} // namespace orv
