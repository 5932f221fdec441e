#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>

// The sniffer's audit of a PNG's chunks: whether its readers could be made to allocate far
// more than the file holds. Safe from any thread.
namespace orv::ContentSniffer {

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

} // namespace orv::ContentSniffer
