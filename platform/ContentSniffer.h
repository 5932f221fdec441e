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

// The format of a regular file; none when `path` is not a regular file or cannot be read.
std::optional<ContentFormat> sniff(const QString& path);

// The format of data whose first bytes (a few hundred are enough) are `head`.
ContentFormat sniffBytes(const QByteArray& head);

// The formats exiv2 reads soundly. Its movie and ISO-BMFF parsers crash, hang and exhaust
// memory on damaged files in ways no try/catch contains, so nothing else may reach it.
bool isSafeForExiv2(ContentFormat format);

bool isMovie(ContentFormat format);

// What the compressed text chunks and colour profiles of one PNG may inflate to, together.
// libpng keeps its own smaller bound, but FFmpeg's PNG decoder inflates them in full.
inline constexpr qint64 maxPngInflatedBytes = qint64(64) << 20;

// True for a PNG that would make its readers allocate far more than it holds: a chunk whose
// declared length runs past the end of the data (libpng allocates the declared length
// before it reads a byte, a gigabyte for a file of a hundred bytes), or compressed chunks
// that inflate beyond maxPngInflatedBytes. Only chunk headers and the compressed chunks are
// read. False for sound PNGs, for every other format and for files that cannot be read.
bool isHostilePng(const QString& path);
bool isHostilePngBytes(QByteArrayView bytes);

} // namespace ContentSniffer

} // namespace orv
