#pragma once

#include <QByteArray>
#include <QList>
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

// What the text chunks (plain or compressed) and colour profiles of one PNG may hold,
// inflated and all together. Qt keeps every text of a PNG it reads several times over (as
// libpng's copy, as UTF-16 and in the picture's description), about five bytes for each
// one in the file, and FFmpeg's PNG decoder inflates texts and profiles in full; so what
// passes here costs a read a few tens of megabytes at most, however many chunks it is
// spread over.
inline constexpr qint64 maxPngMetadataBytes = qint64(4) << 20;

// True for a PNG that would make its readers allocate far more than it holds: a chunk whose
// declared length runs past the end of the data (libpng allocates the declared length
// before it reads a byte, a gigabyte for a file of a hundred bytes), or text chunks and
// colour profiles that hold more than maxPngMetadataBytes together. Only chunk headers, the
// compressed chunks and the headers of text chunks are read. False for sound PNGs, for
// every other format and for files that cannot be read.
bool isHostilePng(const QString& path);
bool isHostilePngBytes(QByteArrayView bytes);

// Bytes [start, end) of a file.
struct ByteSpan {
    qint64 start = 0;
    qint64 end = 0;
    bool operator==(const ByteSpan&) const = default;
};

// For a PNG whose chunk lengths are sound, the chunks a reader leaves out so that its texts
// and profiles stay within maxPngMetadataBytes: each text or profile chunk that no longer
// fits in what the chunks before it left (whole chunks, header and checksum included, next
// ones joined). Such a picture is still whole: only its metadata is too large to keep. Empty
// for a PNG within the budget, for other formats and for files that cannot be read; none
// when a chunk's declared length runs past the end of the data.
std::optional<QList<ByteSpan>> pngChunksOverBudget(const QString& path);
std::optional<QList<ByteSpan>> pngChunksOverBudgetBytes(QByteArrayView bytes);

} // namespace ContentSniffer

} // namespace orv
