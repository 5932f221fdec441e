#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QString>
#include <optional>

namespace orv {

// Writes an edited picture back into the WebP file it came from, chunk by chunk: only the
// picture and what describes it change. A lossless picture is coded losslessly again, pixel
// for pixel; a lossy one at the quality its VP8 frame was coded with, so that it costs no
// more bytes a pixel than it did; the alpha of a lossy picture keeps its own coding. The
// EXIF chunk has its orientation and pixel size changed where they stand (its thumbnail is
// made again from the new picture); the XMP chunk its orientation and size properties where
// it has them; the ICC profile and every other chunk come through byte for byte and in
// their order, and the VP8X header follows the new picture. Safe from any thread; prints
// nothing and never throws.
namespace WebpRewriter {

struct Rewritten {
    QByteArray file;
    // Why the EXIF chunk had to be left out of `file`; empty when every chunk came through.
    QString metadataLoss;
};

// `source`, a WebP file (what may follow its RIFF chunk is neither read nor returned), with
// its picture replaced by `picture`, upright. None, with the reason in `error`, when the file
// holds an animation or no picture that can be followed, or the encoder fails.
std::optional<Rewritten> rewritten(QByteArrayView source, const QImage& picture,
                                   QString* error = nullptr);

// Whether `source` holds a losslessly coded picture (a "VP8L" chunk).
bool isLossless(QByteArrayView source);

} // namespace WebpRewriter

} // namespace orv
