/*
 * Reads and writes the file-level structure of TIFF and BigTIFF files. header() finds the byte
 * order and offset width, and directory() turns one directory into entries that hold their raw
 * value bytes and, for values stored outside the table, their old offset. numbers() and
 * encodeNumbers() convert integer values in both directions. Writer collects data blocks and
 * directories. write() then places pinned values first, then the blocks, then each directory table
 * with its out-of-line values. Last, it fills in the block and directory offsets that entries
 * refer to by index.
 */
#include "platform/TiffStructure.h"

#include <QSet>
#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace orv::TiffStructure {

namespace {

// No directory of a real picture comes near this; a hostile count must not make a reader
// walk gigabytes.
constexpr quint64 kMaxEntries = 65535;

// Values and directories start on word boundaries, as the format asks.
qint64 aligned(qint64 offset)
{
    // Rounds an odd offset up to the next even one, so 7 becomes 8 and 8 stays 8.
    return offset + (offset & 1);
}

// Free space in the new file, handed out from its end on, around the ranges pinned values
// keep. The space skipped before a pinned range is handed out again to what fits in it.
class Space {
public:
    // `start` is where the first take may begin, and `pinned` must be sorted by start without
    // overlaps, as write() prepares it.
    Space(qint64 start, QList<QPair<qint64, qint64>> pinned)
        : m_cursor(start), m_pinned(std::move(pinned))
    {
    }

    // Returns an aligned offset for `size` bytes, first from any gap left before a pinned range,
    // else from the cursor moved past every pinned range it would overlap. For example, with the
    // cursor at 8, a pin at [20,40) and size 16: 8+16 passes 20, so gap [8,20) is kept and the
    // block goes at 40, leaving the cursor at 56. A later take of 10 then gets 8, and the gap
    // shrinks to [18,20).
    qint64 take(qint64 size)
    {
        for (QPair<qint64, qint64>& gap : m_gaps) {
            const qint64 start = aligned(gap.first);
            if (start + size <= gap.second) {
                gap.first = start + size;
                return start;
            }
        }
        qint64 start = aligned(m_cursor);
        for (const auto& [pinStart, pinEnd] : m_pinned) {
            // Pins wholly before the candidate start cannot clash. Because the list is sorted, the
            // first pin that starts at or after the block's end stops the search.
            if (pinEnd <= start)
                continue;
            if (start + size <= pinStart)
                break;
            // A gap is kept only when it has room, so a pin starting exactly at the cursor leaves
            // none.
            if (pinStart > start)
                m_gaps.append(qMakePair(start, pinStart));
            start = aligned(pinEnd);
        }
        m_cursor = start + size;
        return start;
    }

    // A pinned value may lie beyond everything taken, so the file must reach the farthest pin end
    // as well as the cursor.
    qint64 end() const
    {
        qint64 end = m_cursor;
        for (const auto& range : m_pinned)
            end = std::max(end, range.second);
        return end;
    }

private:
    qint64 m_cursor;
    QList<QPair<qint64, qint64>> m_pinned; // sorted, apart
    // Unused stretches before pins, as [start, end) pairs whose start advances as they are handed
    // out.
    QList<QPair<qint64, qint64>> m_gaps;
};

} // namespace

// Bytes per value of a field type. It returns 0 for any other type, which directory() treats as
// unreadable and skips.
int typeSize(quint16 type)
{
    switch (type) {
    case 1: // BYTE
    case 2: // ASCII
    case 6: // SBYTE
    case 7: // UNDEFINED
        return 1;
    case 3: // SHORT
    case 8: // SSHORT
        return 2;
    case 4:  // LONG
    case 9:  // SLONG
    case 11: // FLOAT
    case 13: // IFD
        return 4;
    case 5:  // RATIONAL
    case 10: // SRATIONAL
    case 12: // DOUBLE
    case 16: // LONG8
    case 17: // SLONG8
    case 18: // IFD8
        return 8;
    default:
        return 0;
    }
}

quint16 Format::u16(const char* at) const
{
    // Reads at a raw pointer, so callers must already have checked that the bytes lie inside the
    // file.
    return bigEndian ? qFromBigEndian<quint16>(at) : qFromLittleEndian<quint16>(at);
}

quint32 Format::u32(const char* at) const
{
    return bigEndian ? qFromBigEndian<quint32>(at) : qFromLittleEndian<quint32>(at);
}

quint64 Format::u64(const char* at) const
{
    return bigEndian ? qFromBigEndian<quint64>(at) : qFromLittleEndian<quint64>(at);
}

QByteArray Format::bytes16(quint16 value) const
{
    QByteArray bytes(2, '\0');
    bigEndian ? qToBigEndian(value, bytes.data()) : qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray Format::bytes32(quint32 value) const
{
    QByteArray bytes(4, '\0');
    bigEndian ? qToBigEndian(value, bytes.data()) : qToLittleEndian(value, bytes.data());
    return bytes;
}

QByteArray Format::bytes64(quint64 value) const
{
    QByteArray bytes(8, '\0');
    bigEndian ? qToBigEndian(value, bytes.data()) : qToLittleEndian(value, bytes.data());
    return bytes;
}

// Returns the first entry with the tag; directory() keeps one entry per tag, so there is no other
// to find.
const Entry* Directory::find(quint16 tag) const
{
    for (const Entry& entry : entries)
        if (entry.tag == tag)
            return &entry;
    return nullptr;
}

// Gives nothing for a file under 8 bytes, a byte-order mark other than II or MM, or a magic number
// other than 42 or 43. The first directory's offset is not checked here; directory() checks it.
std::optional<Header> header(QByteArrayView file)
{
    if (file.size() < 8)
        return std::nullopt;
    Header found;
    if (file.startsWith("II"))
        found.format.bigEndian = false;
    else if (file.startsWith("MM"))
        found.format.bigEndian = true;
    else
        return std::nullopt;
    const quint16 magic = found.format.u16(file.data() + 2);
    if (magic == 42) {
        found.firstDirectory = found.format.u32(file.data() + 4);
        return found;
    }
    // BigTIFF: 43, offsets of 8 bytes, a zero word, then the first directory's offset.
    if (magic != 43 || file.size() < 16 || found.format.u16(file.data() + 4) != 8 ||
        found.format.u16(file.data() + 6) != 0)
        return std::nullopt;
    found.format.bigTiff = true;
    found.firstDirectory = found.format.u64(file.data() + 8);
    return found;
}

// Sets `error` and returns nothing only when the table itself cannot be read. A single entry that
// cannot be read is added to `skipped` and left out, and the directory is still returned.
std::optional<Directory> directory(QByteArrayView file, const Format& format, quint64 offset,
                                   QString* error, QList<quint16>* skipped)
{
    const auto fail = [error](const QString& why) -> std::optional<Directory> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const quint64 size = quint64(file.size());
    const quint64 countSize = format.bigTiff ? 8 : 2;
    // The checks are ordered so that `size - offset` is only computed once `offset <= size` holds.
    if (offset < quint64(format.headerSize()) || offset > size || size - offset < countSize)
        return fail(QStringLiteral("a directory lies outside the file"));
    const char* data = file.data();
    const quint64 count = format.bigTiff ? format.u64(data + offset) : format.u16(data + offset);
    // For example, a classic directory of 10 entries at offset 8 ends its table at 8+2+10*12=130
    // and needs 4 more bytes for the next offset.
    const quint64 tableEnd = offset + countSize + count * quint64(format.entrySize());
    const quint64 nextSize = format.bigTiff ? 8 : 4;
    if (count > kMaxEntries || tableEnd > size || size - tableEnd < nextSize)
        return fail(QStringLiteral("a directory runs past the end of the file"));

    Directory found;
    found.offset = offset;
    found.next = format.bigTiff ? format.u64(data + tableEnd) : format.u32(data + tableEnd);
    QSet<quint16> seen;
    for (quint64 i = 0; i < count; ++i) {
        const char* at = data + offset + countSize + i * quint64(format.entrySize());
        Entry entry;
        entry.tag = format.u16(at);
        entry.type = format.u16(at + 2);
        entry.count = format.bigTiff ? format.u64(at + 4) : format.u32(at + 4);
        const char* field = at + (format.bigTiff ? 12 : 8);
        const int unit = typeSize(entry.type);
        // The count is compared with size divided by the unit, so the product is never formed when
        // it could pass the file size.
        const bool fits = unit > 0 && entry.count <= size / quint64(unit);
        // For a repeated tag, the first readable copy wins and later copies are not reported,
        // since the tag is present.
        if (!fits || seen.contains(entry.tag)) {
            if (skipped && !seen.contains(entry.tag))
                skipped->append(entry.tag);
            continue;
        }
        const quint64 length = entry.count * quint64(unit);
        // A value that fits the entry's own field is copied from it, and there is no separate
        // position to record.
        if (length <= quint64(format.inlineSize())) {
            entry.value = QByteArray(field, qsizetype(length));
        } else {
            const quint64 valueAt = format.bigTiff ? format.u64(field) : format.u32(field);
            if (valueAt > size || size - valueAt < length) {
                if (skipped)
                    skipped->append(entry.tag);
                continue;
            }
            // The old position is kept so that a caller can pin the value where it was.
            entry.valueAt = qint64(valueAt);
            entry.value = QByteArray(data + valueAt, qsizetype(length));
        }
        seen.insert(entry.tag);
        found.entries.append(std::move(entry));
    }
    return found;
}

// Decodes unsigned integer values in order and returns an empty list for any other type, including
// rationals and signed types. It relies on `value` holding count times unit bytes, as directory()
// ensures.
QList<quint64> numbers(const Entry& entry, const Format& format)
{
    QList<quint64> values;
    const int unit = typeSize(entry.type);
    const char* data = entry.value.constData();
    for (quint64 i = 0; i < entry.count; ++i) {
        const char* at = data + i * quint64(unit);
        switch (entry.type) {
        case typeByte:
            values.append(quint8(*at));
            break;
        case typeShort:
            values.append(format.u16(at));
            break;
        case typeLong:
        case typeIfd:
            values.append(format.u32(at));
            break;
        case typeLong8:
        case typeIfd8:
            values.append(format.u64(at));
            break;
        default:
            return {};
        }
    }
    return values;
}

// Encodes values in the file's byte order. It fails on a value too large for SHORT or LONG, or on
// a type other than those listed; an empty list gives empty bytes.
std::optional<QByteArray> encodeNumbers(const QList<quint64>& values, quint16 type,
                                        const Format& format)
{
    QByteArray bytes;
    for (const quint64 value : values) {
        switch (type) {
        case typeShort:
            if (value > 0xFFFF)
                return std::nullopt;
            bytes += format.bytes16(quint16(value));
            break;
        case typeLong:
        case typeIfd:
            if (value > 0xFFFFFFFFu)
                return std::nullopt;
            bytes += format.bytes32(quint32(value));
            break;
        case typeLong8:
        case typeIfd8:
            bytes += format.bytes64(value);
            break;
        default:
            return std::nullopt;
        }
    }
    return bytes;
}

int Writer::addBlock(QByteArray bytes)
{
    // The returned index is how addBlockOffsets() refers to this block until write() places it.
    m_blocks.append(std::move(bytes));
    return int(m_blocks.size() - 1);
}

int Writer::addDirectory()
{
    m_directories.append(QList<Pending>());
    return int(m_directories.size() - 1);
}

void Writer::add(int directory, const Entry& entry)
{
    // Pending holds the entry, its pinned offset (-1 for none), the blocks it points at and its
    // target directory (-1 for none).
    m_directories[directory].append(Pending{entry, -1, {}, -1});
}

void Writer::addPinned(int directory, const Entry& entry, quint64 offset)
{
    m_directories[directory].append(Pending{entry, qint64(offset), {}, -1});
}

void Writer::addBlockOffsets(int directory, quint16 tag, quint16 type, const QList<int>& blocks)
{
    // The count is the number of blocks, and the value bytes stay empty until write() knows where
    // each block went.
    Entry entry{tag, type, quint64(blocks.size()), {}, -1};
    m_directories[directory].append(Pending{entry, -1, blocks, -1});
}

void Writer::addDirectoryOffset(int directory, quint16 tag, quint16 type, int target)
{
    Entry entry{tag, type, 1, {}, -1};
    m_directories[directory].append(Pending{entry, -1, {}, target});
}

// Directory 0 becomes the first directory in the header, so at least one must have been added
// before this is called.
std::optional<QByteArray> Writer::write(QString* error) const
{
    const auto fail = [error](const QString& why) -> std::optional<QByteArray> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const qint64 inlineSize = m_format.inlineSize();
    const auto valueSize = [](const Entry& entry) {
        return qint64(entry.count) * typeSize(entry.type);
    };

    // The entries are sorted in a copy so that write() stays const, and tags come out ascending as
    // TIFF asks; the stable sort keeps equal tags in the order they were added.
    QList<QList<Pending>> directories = m_directories;
    for (QList<Pending>& entries : directories)
        std::stable_sort(entries.begin(), entries.end(), [](const Pending& a, const Pending& b) {
            return a.entry.tag < b.entry.tag;
        });

    // Pinned values keep their place unless it lies in the header or on another one; then
    // they go wherever they fit, as every other value does.
    QList<QPair<qint64, qint64>> pinned;
    // Only values too large to sit inline can be pinned. A pin in the header, or one overlapping a
    // pin already accepted, is dropped, so earlier directories and entries win.
    for (QList<Pending>& entries : directories) {
        for (Pending& pending : entries) {
            const qint64 size = valueSize(pending.entry);
            if (pending.pinnedAt < 0 || size <= inlineSize)
                continue;
            const QPair<qint64, qint64> range{pending.pinnedAt, pending.pinnedAt + size};
            const bool clashes =
                range.first < m_format.headerSize() ||
                std::any_of(pinned.cbegin(), pinned.cend(), [&range](const auto& other) {
                    return range.first < other.second && other.first < range.second;
                });
            if (clashes)
                pending.pinnedAt = -1;
            else
                pinned.append(range);
        }
    }
    // Space expects its pinned ranges sorted by start.
    std::sort(pinned.begin(), pinned.end());

    // Where everything goes: the blocks first, then each directory and its values.
    Space space(m_format.headerSize(), pinned);
    QList<qint64> blockAt;
    // The blocks are placed first, from the end of the header on; then each directory table is
    // placed, followed by its out-of-line values.
    for (const QByteArray& block : m_blocks)
        blockAt.append(space.take(block.size()));
    QList<qint64> directoryAt;
    QList<QList<qint64>> valueAt;
    for (const QList<Pending>& entries : directories) {
        directoryAt.append(space.take(m_format.tableSize(entries.size())));
        QList<qint64> values;
        for (const Pending& pending : entries) {
            const qint64 size = valueSize(pending.entry);
            if (size <= inlineSize)
                values.append(-1);
            else if (pending.pinnedAt >= 0)
                values.append(pending.pinnedAt);
            else
                values.append(space.take(size));
        }
        valueAt.append(values);
    }

    const qint64 end = space.end();
    // Classic TIFF offsets are 32 bits, so no position may pass that range.
    if (!m_format.bigTiff && end > qint64(0xFFFFFFFFu))
        return fail(QStringLiteral("the new file would pass 4 GiB"));
    // The file starts zero-filled, so gaps and padding need no writing.
    QByteArray file(end, '\0');
    char* out = file.data();
    const auto put = [out](qint64 at, const QByteArray& bytes) {
        if (!bytes.isEmpty())
            std::memcpy(out + at, bytes.constData(), size_t(bytes.size()));
    };
    const auto offsetBytes = [this](qint64 offset) {
        return m_format.bigTiff ? m_format.bytes64(quint64(offset))
                                : m_format.bytes32(quint32(offset));
    };

    put(0, m_format.bigEndian ? QByteArrayLiteral("MM") : QByteArrayLiteral("II"));
    if (m_format.bigTiff) {
        put(2, m_format.bytes16(43) + m_format.bytes16(8) + m_format.bytes16(0));
        put(8, m_format.bytes64(quint64(directoryAt[0])));
    } else {
        put(2, m_format.bytes16(42));
        put(4, m_format.bytes32(quint32(directoryAt[0])));
    }
    for (qsizetype i = 0; i < m_blocks.size(); ++i)
        put(blockAt[i], m_blocks[i]);

    for (qsizetype d = 0; d < directories.size(); ++d) {
        const QList<Pending>& entries = directories[d];
        QByteArray table = m_format.bigTiff ? m_format.bytes64(quint64(entries.size()))
                                            : m_format.bytes16(quint16(entries.size()));
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const Pending& pending = entries[i];
            QByteArray value = pending.entry.value;
            // Offsets follow the order of the block list. For example, blocks [2,0] placed at 1000
            // and 8 give the values 1000 then 8.
            if (!pending.blocks.isEmpty() || pending.directory >= 0) {
                QList<quint64> offsets;
                for (const int block : pending.blocks)
                    offsets.append(quint64(blockAt[block]));
                if (pending.directory >= 0)
                    offsets.append(quint64(directoryAt[pending.directory]));
                const auto encoded = encodeNumbers(offsets, pending.entry.type, m_format);
                if (!encoded)
                    return fail(QStringLiteral("an offset does not fit its entry"));
                value = *encoded;
            }
            table += m_format.bytes16(pending.entry.tag) + m_format.bytes16(pending.entry.type);
            table += m_format.bigTiff ? m_format.bytes64(pending.entry.count)
                                      : m_format.bytes32(quint32(pending.entry.count));
            if (valueAt[d][i] < 0) {
                // Inline values are padded with zeros to the full field width.
                table += value + QByteArray(inlineSize - value.size(), '\0');
            } else {
                table += offsetBytes(valueAt[d][i]);
                put(valueAt[d][i], value);
            }
        }
        // The next-directory offset is always zero, so directories are reached only through
        // entries added with addDirectoryOffset().
        table += offsetBytes(0);
        put(directoryAt[d], table);
    }
    return file;
}

} // namespace orv::TiffStructure
