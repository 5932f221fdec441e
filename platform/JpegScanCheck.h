#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace orv {

// Reads every scan of a JPEG with libjpeg and sorts what the library warns about into
// damage and quirks, so that every path that rewrites a photo judges it by one rule:
// - damage: a scan cut short or corrupt, whatever the header says (premature end of the
//   file or of a scan, a bad code, a lost restart marker, an inconsistent progression),
//   bytes left over after a scan's blocks that are not zero padding, and any warning not
//   known to be harmless. Some readers fill what is missing with grey and report success.
// - quirks: warnings that leave every pixel as a strict decoder reads it: stray bytes
//   between the markers before the first scan, zero padding before a marker, an unknown
//   JFIF revision, an unknown Adobe colour transform code, a bad ICC marker.
// The picture is decoded at 1/8 scale (every block is still read in full) and nothing is
// kept of it. Safe from any thread; prints nothing.
namespace JpegScanCheck {

struct Finding {
    // The first damage in the library's words; none for a sound picture and for one whose
    // header cannot be read.
    std::optional<QString> damage;
    // Whether the header could be read at all; when not, the read that follows reports it.
    bool readable = false;
};

Finding check(const QByteArray& jpeg);

} // namespace JpegScanCheck

} // namespace orv
