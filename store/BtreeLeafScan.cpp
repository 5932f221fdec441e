/*
 * Recovers table rows from a SQLite file by reading its pages directly. open settles the page
 * size: it reads the header, samples the first 4 MiB of pages at each power-of-two size from 512
 * to 65536, keeps the size that yields the most decodable records, then loads the free-page list.
 * forEachRow walks every page not listed as free. scanPage accepts only pages shaped like table
 * leaves and finds cells that do not overlap. readPayload gathers each record from the leaf and
 * its overflow chain, and decodeRecord turns it into values. m_overflowRead is shared across one
 * pass and reset by startScan whenever the page size is set.
 */
#include "store/BtreeLeafScan.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <unistd.h>

namespace {

// sizeof kMagic is 16, so the comparison in readHeader includes the terminating NUL.
constexpr char kMagic[] = "SQLite format 3";
constexpr int kFileHeaderBytes = 100;
constexpr quint8 kTableLeaf = 0x0D;
// No table of ours has more columns than this; a record with more is not a row of ours.
constexpr int kMaxColumns = 16;
// The pages read to tell the page size of a file whose header is gone.
constexpr qint64 kGuessBytes = 4 << 20;

// Reads one variable-length integer at `at` (advancing it) without reading past `end`.
bool readVarint(const char*& at, const char* end, quint64& value)
{
    value = 0;
    for (int i = 0; i < 9; ++i) {
        if (at >= end)
            return false;
        const auto byte = static_cast<uchar>(*at++);
        // The ninth byte contributes all eight bits, so nine bytes make 64 bits; before it only
        // the low seven bits count and a clear high bit ends the integer, so 0x81 0x00 gives 128.
        if (i == 8) {
            value = (value << 8) | byte;
            return true;
        }
        value = (value << 7) | (byte & 0x7F);
        if (!(byte & 0x80))
            return true;
    }
    return true;
}

// The length in the record's body of a value of this serial type.
quint64 valueLength(quint64 type)
{
    // Serial types 0 to 9 are null, integers of 1, 2, 3, 4, 6 and 8 bytes, an 8-byte real, and the
    // constants 0 and 1. From 12 up the length is halved: type 19 gives (19-12-1)/2 = 3 text
    // bytes, and type 18 gives a 3-byte BLOB.
    static constexpr quint64 kIntegerLengths[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
    if (type < 10)
        return kIntegerLengths[type];
    return (type - 12 - (type & 1)) / 2;
}

ScannedValue decodeValue(quint64 type, const char* at, quint64 length)
{
    ScannedValue value;
    if (type == 0)
        return value;
    if (type <= 6 || type == 8 || type == 9) {
        value.type = ScannedValue::Type::Integer;
        if (type >= 8) {
            // Types 8 and 9 hold the constants 0 and 1 in the type itself.
            value.integer = static_cast<qint64>(type - 8);
            return value;
        }
        // Big-endian two's complement of 1 to 8 bytes.
        quint64 bits = static_cast<uchar>(at[0]) & 0x80 ? ~quint64(0) : 0;
        // Starting from all ones when the top bit is set sign-extends the value: the single byte
        // 0xFF becomes -1, while 0x7F stays 127.
        for (quint64 i = 0; i < length; ++i)
            bits = (bits << 8) | static_cast<uchar>(at[i]);
        value.integer = static_cast<qint64>(bits);
        return value;
    }
    if (type == 7) {
        quint64 bits = 0;
        for (int i = 0; i < 8; ++i)
            bits = (bits << 8) | static_cast<uchar>(at[i]);
        value.type = ScannedValue::Type::Real;
        std::memcpy(&value.real, &bits, sizeof bits);
        return value;
    }
    // Odd types from 13 up are texts and even ones from 12 up are BLOBs.
    value.type = type & 1 ? ScannedValue::Type::Text : ScannedValue::Type::Blob;
    value.bytes = QByteArray(at, static_cast<qsizetype>(length));
    return value;
}

// The values of one record: a header of serial types, then their values.
bool decodeRecord(const QByteArray& payload, QList<ScannedValue>& values)
{
    const char* at = payload.constData();
    const char* end = at + payload.size();
    // The header size counts its own varint, so it must be at least 1 and cannot exceed the
    // payload.
    quint64 headerSize = 0;
    if (!readVarint(at, end, headerSize) || headerSize < 1 ||
        headerSize > static_cast<quint64>(payload.size()))
        return false;
    const char* headerEnd = payload.constData() + headerSize;
    const char* body = headerEnd;
    while (at < headerEnd) {
        quint64 type = 0;
        // A 17th column, a cut-off varint, or type 10 or 11 rejects the whole record.
        if (values.size() == kMaxColumns || !readVarint(at, headerEnd, type) || type == 10 ||
            type == 11)
            return false;
        const quint64 length = valueLength(type);
        if (length > static_cast<quint64>(end - body))
            return false;
        values.append(decodeValue(type, body, length));
        body += length;
    }
    // The values must fill the payload exactly, so a record with bytes left over or missing is not
    // counted.
    return at == headerEnd && body == end;
}

} // namespace

BtreeLeafScan::BtreeLeafScan(const QString& path) : m_file(path) {}

bool BtreeLeafScan::open()
{
    if (m_opened)
        return true;
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    // This is set before the header is read, so a later open returns true at once, even when no
    // page size was found.
    m_opened = true;
    m_size = std::min(m_file.size(), kMaxFileBytes);
    const std::optional<Header> header = readHeader();
    const int reserved = header ? header->reservedBytes : 0;
    const Guess guess = guessPageSize(reserved);
    if (!header) {
        setPageSize(guess.pageSize, 0);
        return true;
    }
    // Two damaged bytes in the header move every page; the pages themselves tell where
    // they are. The header wins a tie.
    const int headerRows =
        header->pageSize > 0 ? sampleRows(header->pageSize, header->reservedBytes) : -1;
    // headerRows is -1 for an invalid stored size, so any guess replaces it; when the counts are
    // equal, the header's size stays.
    m_headerRejected = guess.rows > headerRows;
    if (m_headerRejected)
        setPageSize(guess.pageSize, reserved);
    else
        setPageSize(header->pageSize, header->reservedBytes);
    // The free list is read only when a header exists, and at the page size just chosen.
    if (m_pageSize > 0)
        readFreePages(header->firstFreeTrunk, header->freePageCount);
    return true;
}

bool BtreeLeafScan::forEachRow(const std::function<void(const ScannedRow&)>& use)
{
    if (!open())
        return false;
    if (m_pageSize == 0)
        return true;
    startScan();
    // A trailing partial page is not counted: a 10,000-byte file with 4096-byte pages has 2 pages.
    for (quint32 page = 1; page <= m_pageCount; ++page) {
        if (!m_freePages.contains(page))
            scanPage(page, use);
    }
    return true;
}

void BtreeLeafScan::setPageSize(int pageSize, int reservedBytes)
{
    m_pageSize = pageSize;
    m_usableSize = pageSize - reservedBytes;
    m_pageCount = pageSize > 0 ? static_cast<quint32>(m_size / pageSize) : 0;
    // This resets the overflow marks, so each sample and the final pass start fresh.
    startScan();
}

void BtreeLeafScan::startScan()
{
    // Indexed by page number, so slot 0 is unused.
    m_overflowRead.assign(std::size_t(m_pageCount) + 1, false);
}

std::optional<BtreeLeafScan::Header> BtreeLeafScan::readHeader()
{
    char bytes[kFileHeaderBytes];
    if (m_size < kFileHeaderBytes ||
        pread(m_file.handle(), bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return std::nullopt;
    if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0)
        return std::nullopt;
    Header header;
    const quint32 stored = qFromBigEndian<quint16>(bytes + 16);
    const int pageSize = stored == 1 ? 65536 : static_cast<int>(stored);
    const int reserved = static_cast<uchar>(bytes[20]);
    // An invalid size leaves pageSize at 0, but the free-list fields below are still returned.
    if (pageSize >= 512 && pageSize <= 65536 && (pageSize & (pageSize - 1)) == 0 &&
        pageSize - reserved >= 480) {
        header.pageSize = pageSize;
        header.reservedBytes = reserved;
    }
    header.firstFreeTrunk = qFromBigEndian<quint32>(bytes + 32);
    header.freePageCount = qFromBigEndian<quint32>(bytes + 36);
    return header;
}

int BtreeLeafScan::sampleRows(int pageSize, int reservedBytes)
{
    setPageSize(pageSize, reservedBytes);
    // At most the first 4 MiB are sampled: 1024 pages at 4096 bytes, or 64 pages at 65536.
    const auto sample = static_cast<quint32>(std::min<qint64>(m_pageCount, kGuessBytes / pageSize));
    int rows = 0;
    for (quint32 page = 1; page <= sample; ++page)
        rows += scanPage(page, {});
    return rows;
}

BtreeLeafScan::Guess BtreeLeafScan::guessPageSize(int reservedBytes)
{
    Guess best;
    // A size replaces the best only with strictly more rows, so the smaller size wins a tie, and
    // pageSize stays 0 when no size yields a row.
    for (int candidate = 512; candidate <= 65536; candidate *= 2) {
        if (candidate - reservedBytes < 480)
            continue;
        const int rows = sampleRows(candidate, reservedBytes);
        if (rows > best.rows)
            best = {candidate, rows};
    }
    return best;
}

void BtreeLeafScan::readFreePages(quint32 firstTrunk, quint32 count)
{
    // Each free page is listed once; a list that loops or runs long is damage, not more
    // free pages.
    const quint32 leavesPerTrunk = static_cast<quint32>(m_usableSize / 4 - 2);
    for (quint32 trunk = firstTrunk; trunk >= 2 && trunk <= m_pageCount &&
                                     !m_freePages.contains(trunk) &&
                                     static_cast<quint32>(m_freePages.size()) < count;) {
        m_freePages.insert(trunk);
        const QByteArray page = readPage(trunk);
        if (page.isEmpty())
            return;
        const quint32 leaves =
            std::min(qFromBigEndian<quint32>(page.constData() + 4), leavesPerTrunk);
        for (quint32 i = 0; i < leaves; ++i) {
            const quint32 leaf = qFromBigEndian<quint32>(page.constData() + 8 + 4 * i);
            if (leaf >= 2 && leaf <= m_pageCount)
                m_freePages.insert(leaf);
        }
        trunk = qFromBigEndian<quint32>(page.constData());
    }
}

QByteArray BtreeLeafScan::readPage(quint32 page)
{
    if (page < 1 || page > m_pageCount)
        return {};
    // Only the usable bytes are read, but the offset still steps by the full page size.
    QByteArray bytes(m_usableSize, Qt::Uninitialized);
    const off_t offset = static_cast<off_t>(page - 1) * m_pageSize;
    if (pread(m_file.handle(), bytes.data(), bytes.size(), offset) != bytes.size())
        return {};
    return bytes;
}

int BtreeLeafScan::scanPage(quint32 page, const RowSink& use)
{
    const QByteArray bytes = readPage(page);
    // Page 1 starts with the 100-byte file header, so its leaf header follows it.
    const int header = page == 1 ? kFileHeaderBytes : 0;
    if (bytes.size() <= header + 8 || static_cast<uchar>(bytes[header]) != kTableLeaf)
        return 0;
    const char* data = bytes.constData();
    const int cells = static_cast<int>(qFromBigEndian<quint16>(data + header + 3));
    const quint32 storedStart = qFromBigEndian<quint16>(data + header + 5);
    const qsizetype contentStart = storedStart == 0 ? 65536 : storedStart;
    const qsizetype pointersEnd = header + 8 + 2 * qsizetype(cells);
    // A real leaf keeps its cells after the pointers to them, and few loose bytes.
    if (pointersEnd > bytes.size() || contentStart < pointersEnd ||
        static_cast<uchar>(data[header + 7]) > 60)
        return 0;

    // Where each cell lies on the page. The cells of a real leaf never overlap: one that
    // overlaps a cell before it (a pointer repeated, or crafted) is not read again.
    struct Cell {
        int pointer;
        qsizetype begin;
        qsizetype end;
        quint64 payloadSize;
        quint64 rowid;
        qsizetype payloadAt;
    };
    std::vector<Cell> found;
    const char* end = data + bytes.size();
    for (int cell = 0; cell < cells; ++cell) {
        const qsizetype offset = qFromBigEndian<quint16>(data + header + 8 + 2 * cell);
        if (offset < contentStart || offset >= bytes.size())
            continue;
        const char* at = data + offset;
        quint64 payloadSize = 0;
        quint64 rowid = 0;
        if (!readVarint(at, end, payloadSize) || !readVarint(at, end, rowid) ||
            payloadSize > static_cast<quint64>(kMaxPayload))
            continue;
        const qint64 local = localSize(payloadSize);
        const qsizetype payloadAt = at - data;
        // A cell holds its two varints, the part of the payload kept on the leaf, and a 4-byte
        // overflow page number when the payload spills.
        const qsizetype cellEnd =
            payloadAt + local + (local < static_cast<qint64>(payloadSize) ? 4 : 0);
        if (cellEnd > bytes.size())
            continue;
        found.push_back({cell, offset, cellEnd, payloadSize, rowid, payloadAt});
    }
    std::vector<const Cell*> byPlace;
    byPlace.reserve(found.size());
    for (const Cell& cell : found)
        byPlace.push_back(&cell);
    // A stable sort makes the first of several cells at one offset the one kept. For example, of
    // cells at [100,150) and [120,170) only the first is kept, while a cell at 150 would be kept.
    std::stable_sort(byPlace.begin(), byPlace.end(),
                     [](const Cell* a, const Cell* b) { return a->begin < b->begin; });
    std::vector<bool> keep(found.size(), false);
    qsizetype taken = 0;
    for (const Cell* cell : byPlace) {
        if (cell->begin < taken)
            continue;
        keep[std::size_t(cell - found.data())] = true;
        taken = cell->end;
    }

    int rows = 0;
    // Rows are reported in pointer order, not in their order on the page.
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (!keep[i])
            continue;
        const Cell& cell = found[i];
        QByteArray payload;
        ScannedRow row;
        if (!readPayload(bytes, cell.payloadAt, cell.payloadSize, payload) ||
            !decodeRecord(payload, row.values))
            continue;
        row.rowid = static_cast<qint64>(cell.rowid);
        ++rows;
        if (use)
            use(row);
    }
    return rows;
}

qint64 BtreeLeafScan::localSize(quint64 size) const
{
    // How much of the record the leaf keeps itself; the rest is on a chain of overflow
    // pages, each starting with the number of the next.
    const qint64 usable = m_usableSize;
    const qint64 maxLocal = usable - 35;
    auto local = static_cast<qint64>(size);
    // With 4096 usable bytes, maxLocal is 4061 and minLocal is 4084*32/255 - 23 = 489. A 5000-byte
    // payload keeps 489 + 4511 % 4092 = 908 bytes locally, and the remaining 4092 bytes fill
    // exactly one overflow page.
    if (local > maxLocal) {
        const qint64 minLocal = (usable - 12) * 32 / 255 - 23;
        const qint64 spread = minLocal + (local - minLocal) % (usable - 4);
        local = spread <= maxLocal ? spread : minLocal;
    }
    return local;
}

bool BtreeLeafScan::readPayload(const QByteArray& page, qsizetype at, quint64 size, QByteArray& out)
{
    const qint64 local = localSize(size);
    const qint64 room = page.size() - at;
    if (local > room || (local < static_cast<qint64>(size) && local + 4 > room))
        return false;
    if (local < static_cast<qint64>(size)) {
        // A record longer than all the file's pages could hold is not one.
        const qint64 perPage = m_usableSize - 4;
        // Each overflow page carries usable - 4 bytes after its next-page number; the count rounds
        // up.
        const qint64 pagesNeeded = (static_cast<qint64>(size) - local + perPage - 1) / perPage;
        if (pagesNeeded > static_cast<qint64>(m_pageCount))
            return false;
    }
    out.reserve(static_cast<qsizetype>(size));
    out.append(page.constData() + at, static_cast<qsizetype>(local));
    if (local == static_cast<qint64>(size))
        return true;

    quint32 next = qFromBigEndian<quint32>(page.constData() + at + local);
    // Each overflow page is read once per pass: a chain that comes back to a page read
    // already loops (or runs into another record's chain), and ends the record.
    while (out.size() < static_cast<qsizetype>(size)) {
        if (next < 2 || next > m_pageCount || m_overflowRead[next])
            return false;
        // The page is marked before it is read, so it stays used for this pass even when the
        // record fails later.
        m_overflowRead[next] = true;
        const QByteArray overflow = readPage(next);
        if (overflow.size() < 4)
            return false;
        const qsizetype take =
            std::min<qsizetype>(static_cast<qsizetype>(size) - out.size(), overflow.size() - 4);
        out.append(overflow.constData() + 4, take);
        next = qFromBigEndian<quint32>(overflow.constData());
    }
    return true;
}
