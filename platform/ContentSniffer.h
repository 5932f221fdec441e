#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace orv {

// What a file holds, told from its first bytes. A file's name says nothing reliable: a clip
// saved as photo.jpg is still a clip.
enum class ContentFormat {
    Unknown,
    Jpeg,
    Png,
    WebP,
    Gif,
    Bmp,
    Tiff,         // TIFF and the camera raws built on it (DNG, NEF, ARW, PEF, SRW...)
    CanonCr2,     // TIFF with Canon's own header extension
    OlympusRaw,   // ORF: TIFF under its own magic number
    PanasonicRaw, // RW2: TIFF under its own magic number
    Heif,         // HEIC, HEIF and AVIF pictures (ISO-BMFF)
    CanonCr3,     // camera raw in ISO-BMFF
    FujiRaw,      // RAF
    IsoMovie,     // MP4, MOV, M4V, 3GP (ISO-BMFF and QuickTime)
    Matroska,     // MKV, WebM
    Avi,
    OtherMovie, // FLV, ASF/WMV, Ogg, MPEG transport and program streams, MXF, R3D, raw HEVC
};

// Tells file formats apart by their magic numbers, and regular files from FIFOs, sockets
// and devices, without ever blocking: such special files are never opened. Safe from any
// thread.
namespace ContentSniffer {

// True for a regular file, following symbolic links. Only stats the path: opening a FIFO
// would block until a writer comes.
bool isRegularFile(const QString& path);

// Opens the regular file at `path` (symbolic links followed) for reading without ever
// blocking, or gives -1: a FIFO, a socket or a device is never opened, not even one put in
// the file's place after the check. The caller closes the descriptor.
int openRegularFile(const QString& path);

// The format of a regular file; none when `path` is not a regular file or cannot be read.
std::optional<ContentFormat> sniff(const QString& path);

// The format of data whose first bytes (a few hundred are enough) are `head`.
ContentFormat sniffBytes(const QByteArray& head);

// The formats exiv2 reads soundly. Its movie and ISO-BMFF parsers crash, hang and exhaust
// memory on damaged files in ways no try/catch contains, so nothing else may reach it.
bool isSafeForExiv2(ContentFormat format);

bool isMovie(ContentFormat format);

} // namespace ContentSniffer

} // namespace orv
