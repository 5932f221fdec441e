#include "platform/ContentSnifferPng.h"

#include "platform/ContentSniffer.h"

#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace orv::ContentSniffer {

namespace {

// The bytes of a PNG, read piece by piece: chunk headers and compressed chunks only, so that
// a large picture costs a few reads.
class PngSource {
public:
    virtual ~PngSource() = default;
    virtual qint64 size() const = 0;
    // Up to `length` bytes at `offset`, valid until the next call; shorter at the end of the
    // data or when it cannot be read.
    virtual QByteArrayView read(qint64 offset, qint64 length) = 0;
};

class BytesSource : public PngSource {
public:
    explicit BytesSource(QByteArrayView bytes) : m_bytes(bytes) {}
    qint64 size() const override { return m_bytes.size(); }
    QByteArrayView read(qint64 offset, qint64 length) override
    {
        if (offset < 0 || offset >= m_bytes.size())
            return {};
        return m_bytes.sliced(offset, std::min(length, m_bytes.size() - offset));
    }

private:
    QByteArrayView m_bytes;
};

// Reads through a small window, so that the many small chunks some encoders write cost one
// read for several, while the headers of large chunks cost one small read each.
class FileSource : public PngSource {
public:
    explicit FileSource(int fd) : m_fd(fd)
    {
        struct stat info {};
        if (::fstat(fd, &info) == 0)
            m_size = info.st_size;
    }
    ~FileSource() override { ::close(m_fd); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    qint64 size() const override { return m_size; }
    QByteArrayView read(qint64 offset, qint64 length) override
    {
        length = std::min<qint64>(length, kLargestRead);
        if (offset < m_windowStart || offset + length > m_windowStart + m_window.size()) {
            m_window.resize(std::max<qint64>(length, kSmallestRead));
            qsizetype filled = 0;
            while (filled < m_window.size()) {
                const ssize_t got = ::pread(m_fd, m_window.data() + filled,
                                            size_t(m_window.size() - filled), offset + filled);
                if (got > 0)
                    filled += got;
                else if (got == 0 || errno != EINTR)
                    break;
            }
            m_window.truncate(filled);
            m_windowStart = offset;
        }
        const qint64 start = offset - m_windowStart;
        if (start >= m_window.size())
            return {};
        return QByteArrayView(m_window).sliced(start, std::min(length, m_window.size() - start));
    }

private:
    static constexpr qint64 kSmallestRead = 4 * 1024;
    static constexpr qint64 kLargestRead = 64 * 1024;
    int m_fd;
    qint64 m_size = 0;
    QByteArray m_window;
    qint64 m_windowStart = 0;
};

// The chunks whose content the readers keep: texts and the colour profile.
bool holdsMetadata(QByteArrayView type)
{
    return type == "tEXt" || type == "zTXt" || type == "iTXt" || type == "iCCP";
}

// Where the zlib stream of a compressed chunk starts within its data, or -1 when the chunk
// carries none: zTXt and iCCP hold a name, its terminator and the method byte first; iTXt
// holds a keyword, the compression flag and method, a language tag and a translated keyword.
qint64 compressedStreamStart(PngSource& source, QByteArrayView type, qint64 dataStart,
                             qint64 length)
{
    const bool international = type == "iTXt";
    if (!international && type != "zTXt" && type != "iCCP")
        return -1;
    const QByteArrayView head = source.read(dataStart, std::min<qint64>(length, 64 * 1024));
    const qsizetype keywordEnd = head.indexOf('\0');
    if (keywordEnd < 0)
        return -1;
    if (!international)
        return dataStart + keywordEnd + 2;
    if (keywordEnd + 1 >= head.size() || head.at(keywordEnd + 1) != 1)
        return -1; // stored uncompressed
    const qsizetype languageEnd = head.indexOf('\0', keywordEnd + 3);
    const qsizetype translatedEnd = languageEnd < 0 ? -1 : head.indexOf('\0', languageEnd + 1);
    return translatedEnd < 0 ? -1 : dataStart + translatedEnd + 1;
}

// How many bytes the zlib stream in [start, end) inflates to, counting no further than
// `limit`. The output goes to a small scratch buffer, so the count costs no memory.
qint64 inflatedSize(PngSource& source, qint64 start, qint64 end, qint64 limit)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return 0;
    char scratch[16 * 1024];
    qint64 total = 0;
    qint64 position = start;
    int status = Z_OK;
    while (status == Z_OK && total <= limit && position < end) {
        const QByteArrayView input = source.read(position, end - position);
        if (input.isEmpty())
            break;
        position += input.size();
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        stream.avail_in = uInt(input.size());
        while (status == Z_OK && total <= limit && stream.avail_in > 0) {
            stream.next_out = reinterpret_cast<Bytef*>(scratch);
            stream.avail_out = sizeof scratch;
            status = inflate(&stream, Z_NO_FLUSH);
            total += qint64(sizeof scratch - stream.avail_out);
        }
    }
    inflateEnd(&stream);
    return total;
}

// What a walk over a PNG's chunks found: a chunk that claims more than the data holds,
// or the metadata chunks that do not fit in the budget.
struct PngChunks {
    bool lengthPastEnd = false;
    QList<ByteSpan> overBudget;
};

PngChunks scanPngChunks(PngSource& source)
{
    PngChunks found;
    const qint64 size = source.size();
    if (source.read(0, 8) != QByteArrayView("\x89PNG\r\n\x1A\n"))
        return found;
    qint64 budget = maxPngMetadataBytes;
    qint64 offset = 8;
    while (size - offset >= 8) {
        const QByteArrayView header = source.read(offset, 8);
        if (header.size() != 8)
            break;
        const qint64 length = qFromBigEndian<quint32>(header.data());
        const QByteArray type = header.sliced(4, 4).toByteArray();
        const qint64 dataStart = offset + 8;
        // A missing checksum after the last chunk is tolerated, as the decoders do.
        if (length > size - dataStart) {
            found.lengthPastEnd = true;
            break;
        }
        const qint64 chunkEnd = std::min(dataStart + length + 4, size);
        if (holdsMetadata(type)) {
            // Each chunk is kept while it fits in what is left, so that the texts a reader
            // keeps never add up to more than the budget, in whatever order they come.
            // Once the budget is spent, nothing more is inflated.
            const qint64 streamStart =
                budget > 0 ? compressedStreamStart(source, type, dataStart, length) : -1;
            const qint64 cost = streamStart >= 0 && streamStart < dataStart + length
                                    ? inflatedSize(source, streamStart, dataStart + length, budget)
                                : budget > 0 ? length
                                             : std::max<qint64>(length, 1);
            if (cost > budget) {
                if (!found.overBudget.isEmpty() && found.overBudget.last().end == offset)
                    found.overBudget.last().end = chunkEnd;
                else
                    found.overBudget.append({offset, chunkEnd});
            } else {
                budget -= cost;
            }
        }
        if (type == "IEND")
            break;
        offset = dataStart + length + 4;
    }
    return found;
}

} // namespace

bool isHostilePng(const QString& path)
{
    const std::optional<QList<ByteSpan>> skipped = pngChunksOverBudget(path);
    return !skipped || !skipped->isEmpty();
}

bool isHostilePngBytes(QByteArrayView bytes)
{
    const std::optional<QList<ByteSpan>> skipped = pngChunksOverBudgetBytes(bytes);
    return !skipped || !skipped->isEmpty();
}

std::optional<QList<ByteSpan>> pngChunksOverBudget(const QString& path)
{
    const int fd = openRegularFile(path);
    if (fd < 0)
        return QList<ByteSpan>();
    FileSource source(fd);
    PngChunks found = scanPngChunks(source);
    if (found.lengthPastEnd)
        return std::nullopt;
    return std::move(found.overBudget);
}

std::optional<QList<ByteSpan>> pngChunksOverBudgetBytes(QByteArrayView bytes)
{
    BytesSource source(bytes);
    PngChunks found = scanPngChunks(source);
    if (found.lengthPastEnd)
        return std::nullopt;
    return std::move(found.overBudget);
}

} // namespace orv::ContentSniffer
