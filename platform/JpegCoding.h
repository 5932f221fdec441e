#pragma once

#include <QString>
#include <optional>

namespace orv {

// What a JPEG's frame header says of its coding, read from the segments before its first
// scan without decoding anything, so that menus can ask on the GUI thread. libjpeg here
// decodes 8-bit baseline, extended and progressive frames, Huffman or arithmetic coded; the
// other codings the format allows fail in the decoder, after an edit has begun. Safe from
// any thread; prints nothing.
namespace JpegCoding {

// The coding of the JPEG at `path` when the decoder cannot read it: "12-bit JPEG" (samples
// of other than 8 bits), "lossless JPEG" or "hierarchical JPEG". None for a JPEG it reads,
// and for a file that is no JPEG or cannot be read (the read that follows reports it).
std::optional<QString> undecodable(const QString& path);

} // namespace JpegCoding

} // namespace orv
