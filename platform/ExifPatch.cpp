#include "platform/ExifPatch.h"

#include "platform/TiffStructure.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QList>
#include <QPainter>
#include <algorithm>

namespace orv::ExifPatch {

namespace {

constexpr quint16 kImageWidth = 0x0100;
constexpr quint16 kImageLength = 0x0101;
constexpr quint16 kOrientation = 0x0112;
constexpr quint16 kThumbnailOffset = 0x0201;
constexpr quint16 kThumbnailLength = 0x0202;
constexpr quint16 kExifIfd = 0x8769;
constexpr quint16 kPixelXDimension = 0xA002;
constexpr quint16 kPixelYDimension = 0xA003;

// Made-again thumbnails are small; this keeps them sharp at a few kilobytes.
constexpr int kThumbnailQuality = 90;

constexpr quint16 kShort = 3;
constexpr quint16 kLong = 4;

// A view of the TIFF structure that reads and writes numbers in its byte order, never past
// its end.
class Block {
public:
    explicit Block(QByteArrayView bytes) : m_bytes(bytes)
    {
        if (bytes.size() < 8)
            return;
        if (bytes.first(4) == QByteArrayView("II*\0", 4))
            m_valid = true;
        else if (bytes.first(4) == QByteArrayView("MM\0*", 4))
            m_valid = m_bigEndian = true;
    }

    bool isValid() const { return m_valid; }
    bool bigEndian() const { return m_bigEndian; }
    qsizetype size() const { return m_bytes.size(); }

    bool has(qsizetype at, qsizetype length) const
    {
        return at >= 0 && length >= 0 && at <= m_bytes.size() - length;
    }

    quint32 u16(qsizetype at) const
    {
        const auto* p = reinterpret_cast<const uchar*>(m_bytes.data() + at);
        return m_bigEndian ? quint32(p[0] << 8 | p[1]) : quint32(p[1] << 8 | p[0]);
    }

    quint32 u32(qsizetype at) const
    {
        const auto* p = reinterpret_cast<const uchar*>(m_bytes.data() + at);
        return m_bigEndian ? quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]
                           : quint32(p[3]) << 24 | quint32(p[2]) << 16 | quint32(p[1]) << 8 | p[0];
    }

private:
    QByteArrayView m_bytes;
    bool m_valid = false;
    bool m_bigEndian = false;
};

void writeU16(QByteArray& bytes, qsizetype at, quint32 value, bool bigEndian)
{
    char* p = bytes.data() + at;
    p[bigEndian ? 0 : 1] = char(value >> 8);
    p[bigEndian ? 1 : 0] = char(value);
}

void writeU32(QByteArray& bytes, qsizetype at, quint32 value, bool bigEndian)
{
    char* p = bytes.data() + at;
    for (int i = 0; i < 4; ++i)
        p[bigEndian ? i : 3 - i] = char(value >> (8 * (3 - i)));
}

struct Entry {
    qsizetype at = 0; // of the 12-byte entry
    quint16 tag = 0;
    quint16 type = 0;
    quint32 count = 0;
    quint32 value = 0; // the value field as a number, or the offset of the values
};

struct Ifd {
    qsizetype at = 0;
    QList<Entry> entries;
    qsizetype nextLinkAt = 0; // where the offset of the following IFD is stored

    const Entry* find(quint16 tag) const
    {
        const auto it = std::find_if(entries.cbegin(), entries.cend(),
                                     [tag](const Entry& e) { return e.tag == tag; });
        return it == entries.cend() ? nullptr : &*it;
    }

    qsizetype directoryLength() const { return 2 + 12 * entries.size() + 4; }
};

// The directory at `at`, when all of it lies within the block.
std::optional<Ifd> readIfd(const Block& block, qsizetype at)
{
    if (at < 8 || !block.has(at, 2))
        return std::nullopt;
    Ifd ifd;
    ifd.at = at;
    const qsizetype count = block.u16(at);
    if (!block.has(at + 2, 12 * count + 4))
        return std::nullopt;
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype entry = at + 2 + 12 * i;
        ifd.entries.append(Entry{entry, quint16(block.u16(entry)), quint16(block.u16(entry + 2)),
                                 block.u32(entry + 4), block.u32(entry + 8)});
    }
    ifd.nextLinkAt = at + 2 + 12 * count;
    return ifd;
}

std::optional<Ifd> ifd0(const Block& block)
{
    return block.isValid() ? readIfd(block, block.u32(4)) : std::nullopt;
}

std::optional<Ifd> ifd1(const Block& block, const Ifd& first)
{
    const quint32 next = block.u32(first.nextLinkAt);
    if (next == 0)
        return std::nullopt;
    return readIfd(block, next);
}

// The single number of a SHORT or LONG entry.
std::optional<quint32> numberOf(const Block& block, const Entry& entry)
{
    if (entry.count != 1)
        return std::nullopt;
    if (entry.type == kShort)
        return block.u16(entry.at + 8);
    if (entry.type == kLong)
        return entry.value;
    return std::nullopt;
}

// Sets the single number of a SHORT or LONG entry in its value field. False when the field
// cannot hold it; an entry of another shape is left alone.
bool setNumber(QByteArray& bytes, const Block& block, const Entry& entry, quint32 value)
{
    if (entry.count != 1)
        return true;
    if (entry.type == kShort) {
        if (value > 0xFFFF)
            return false;
        // A SHORT sits in the first two bytes of the field; the other two are left as found.
        writeU16(bytes, entry.at + 8, value, block.bigEndian());
    } else if (entry.type == kLong) {
        writeU32(bytes, entry.at + 8, value, block.bigEndian());
    }
    return true;
}

void fail(QString* error, const QString& why)
{
    if (error)
        *error = why;
}

// Where an entry's values lie outside its directory, when they do and lie within the block.
std::optional<std::pair<qsizetype, qsizetype>> outOfLineValues(const Block& block,
                                                               const Entry& entry)
{
    const qsizetype length = TiffStructure::typeSize(entry.type) * qsizetype(entry.count);
    if (length <= 4 || !block.has(qsizetype(entry.value), length))
        return std::nullopt;
    return std::make_pair(qsizetype(entry.value), length);
}

} // namespace

std::optional<QByteArray> patched(QByteArray tiff, const Changes& changes, QString* error)
{
    const Block block(tiff);
    const std::optional<Ifd> first = ifd0(block);
    if (!first) {
        fail(error, QStringLiteral("the EXIF block is no TIFF structure that can be followed"));
        return std::nullopt;
    }
    const auto set = [&](const Ifd& ifd, quint16 tag, quint32 value) {
        const Entry* entry = ifd.find(tag);
        if (!entry || setNumber(tiff, block, *entry, value))
            return true;
        fail(error, QStringLiteral("EXIF tag 0x%1 cannot hold %2 where it stands")
                        .arg(tag, 4, 16, QLatin1Char('0'))
                        .arg(value));
        return false;
    };
    if (changes.orientation && !set(*first, kOrientation, *changes.orientation))
        return std::nullopt;
    if (changes.pixelSize) {
        const auto width = quint32(changes.pixelSize->width());
        const auto height = quint32(changes.pixelSize->height());
        if (!set(*first, kImageWidth, width) || !set(*first, kImageLength, height))
            return std::nullopt;
        if (const Entry* link = first->find(kExifIfd)) {
            if (const auto exif = readIfd(block, qsizetype(link->value))) {
                if (!set(*exif, kPixelXDimension, width) || !set(*exif, kPixelYDimension, height))
                    return std::nullopt;
            }
        }
    }
    return tiff;
}

std::optional<quint16> orientation(QByteArrayView tiff)
{
    const Block block(tiff);
    const std::optional<Ifd> first = ifd0(block);
    if (!first)
        return std::nullopt;
    const Entry* entry = first->find(kOrientation);
    if (!entry)
        return std::nullopt;
    const auto value = numberOf(block, *entry);
    if (!value || *value < 1 || *value > 8)
        return std::nullopt;
    return quint16(*value);
}

std::optional<Thumbnail> thumbnail(QByteArrayView tiff)
{
    const Block block(tiff);
    const std::optional<Ifd> first = ifd0(block);
    if (!first)
        return std::nullopt;
    const std::optional<Ifd> second = ifd1(block, *first);
    if (!second)
        return std::nullopt;
    const Entry* offset = second->find(kThumbnailOffset);
    const Entry* length = second->find(kThumbnailLength);
    if (!offset || !length)
        return std::nullopt;
    const auto start = numberOf(block, *offset);
    const auto size = numberOf(block, *length);
    if (!start || !size || *size == 0 || !block.has(qsizetype(*start), qsizetype(*size)))
        return std::nullopt;
    return Thumbnail{qsizetype(*start), qsizetype(*size)};
}

namespace {

constexpr quint16 kGpsIfd = 0x8825;
constexpr quint16 kInteropIfd = 0xA005;

// Where the last byte that a known directory or its values use ends: what follows it, when
// it is all zeros, is padding that nothing points at.
qsizetype usedEnd(const Block& block, const Ifd& first)
{
    qsizetype end = 8;
    QList<qsizetype> pending{first.at};
    QList<qsizetype> seen;
    while (!pending.isEmpty() && seen.size() < 16) {
        const qsizetype at = pending.takeFirst();
        if (seen.contains(at))
            continue;
        seen.append(at);
        const std::optional<Ifd> ifd = readIfd(block, at);
        if (!ifd)
            continue;
        end = qMax(end, ifd->at + ifd->directoryLength());
        for (const Entry& entry : ifd->entries) {
            if (const auto values = outOfLineValues(block, entry))
                end = qMax(end, values->first + values->second);
            if (entry.tag == kExifIfd || entry.tag == kGpsIfd || entry.tag == kInteropIfd)
                pending.append(qsizetype(entry.value));
        }
        if (at == first.at && block.u32(ifd->nextLinkAt) != 0)
            pending.append(qsizetype(block.u32(ifd->nextLinkAt)));
        if (const Entry* offset = ifd->find(kThumbnailOffset)) {
            const Entry* length = ifd->find(kThumbnailLength);
            const auto start = numberOf(block, *offset);
            const auto size = length ? numberOf(block, *length) : std::nullopt;
            if (start && size && block.has(qsizetype(*start), qsizetype(*size)))
                end = qMax(end, qsizetype(*start) + qsizetype(*size));
        }
    }
    return end;
}

// Whether nothing but padding follows `end` in the block.
bool endsBlock(QByteArrayView tiff, const Block& block, const Ifd& first, qsizetype end)
{
    return end >= usedEnd(block, first) &&
           std::all_of(tiff.begin() + end, tiff.end(), [](char c) { return c == 0; });
}

} // namespace

QByteArray withThumbnail(QByteArray tiff, QByteArrayView jpeg, QSize size, qsizetype maxSize)
{
    const Block block(tiff);
    const std::optional<Ifd> first = ifd0(block);
    const std::optional<Ifd> second = first ? ifd1(block, *first) : std::nullopt;
    if (!second)
        return tiff;
    const std::optional<Thumbnail> old = thumbnail(tiff);
    if (!old || jpeg.isEmpty())
        return withoutThumbnail(std::move(tiff));
    const Entry* offsetEntry = second->find(kThumbnailOffset);
    const Entry* lengthEntry = second->find(kThumbnailLength);
    const qsizetype oldEnd = old->offset + old->length;

    qsizetype place = -1;
    QByteArray result = tiff;
    if (endsBlock(tiff, block, *first, oldEnd) && old->offset + jpeg.size() <= maxSize) {
        result.truncate(old->offset);
        place = old->offset;
        result.append(jpeg);
    } else if (jpeg.size() <= old->length) {
        place = old->offset;
        std::fill(result.begin() + old->offset, result.begin() + oldEnd, '\0');
        std::copy(jpeg.begin(), jpeg.end(), result.begin() + place);
    } else if (tiff.size() + jpeg.size() <= maxSize) {
        // Nothing moves: the old bytes are cleared and the new ones follow the block.
        std::fill(result.begin() + old->offset, result.begin() + oldEnd, '\0');
        place = result.size();
        result.append(jpeg);
    }
    if (place < 0 || !setNumber(result, block, *offsetEntry, quint32(place)) ||
        !setNumber(result, block, *lengthEntry, quint32(jpeg.size())))
        return withoutThumbnail(std::move(tiff));
    // IFD1 may name the thumbnail's size and orientation; the new one is upright. A width
    // that its field cannot hold drops it.
    for (const auto& [tag, value] :
         {std::pair{kImageWidth, size.width()}, std::pair{kImageLength, size.height()},
          std::pair{kOrientation, 1}}) {
        const Entry* entry = second->find(tag);
        if (entry && !setNumber(result, block, *entry, quint32(value)))
            return withoutThumbnail(std::move(tiff));
    }
    return result;
}

QByteArray withoutThumbnail(QByteArray tiff)
{
    const Block block(tiff);
    const std::optional<Ifd> first = ifd0(block);
    const std::optional<Ifd> second = first ? ifd1(block, *first) : std::nullopt;
    if (!second)
        return tiff;
    // Everything that was IFD1's alone: its directory, the thumbnail and the values its
    // entries point at.
    QList<std::pair<qsizetype, qsizetype>> parts;
    parts.append({second->at, second->directoryLength()});
    if (const auto old = thumbnail(tiff))
        parts.append({old->offset, old->length});
    for (const Entry& entry : second->entries) {
        if (const auto values = outOfLineValues(block, entry))
            parts.append(*values);
    }
    // The parts that end the block, one after the other back from its end (padding that
    // nothing points at included), are cut off; the others are zeroed where they stand.
    std::sort(parts.begin(), parts.end(),
              [](const auto& a, const auto& b) { return a.first + a.second > b.first + b.second; });
    qsizetype end = tiff.size();
    if (!parts.isEmpty() &&
        endsBlock(tiff, block, *first, parts.first().first + parts.first().second))
        end = parts.first().first + parts.first().second;
    for (const auto& [start, length] : parts) {
        if (start < end && start + length >= end)
            end = start;
    }
    writeU32(tiff, first->nextLinkAt, 0, block.bigEndian());
    for (const auto& [start, length] : parts)
        std::fill(tiff.begin() + start, tiff.begin() + start + length, '\0');
    // IFDs start on a word boundary; keep the block's length even as well.
    end += end & 1;
    if (end < tiff.size())
        tiff.truncate(end);
    return tiff;
}

QByteArray withThumbnailOf(QByteArray tiff, const std::function<QImage()>& picture,
                           qsizetype maxSize)
{
    const std::optional<Thumbnail> old = thumbnail(tiff);
    if (!old)
        return withoutThumbnail(std::move(tiff));
    QByteArray oldJpeg = tiff.mid(old->offset, old->length);
    QBuffer oldBuffer(&oldJpeg);
    oldBuffer.open(QIODevice::ReadOnly);
    QSize box = QImageReader(&oldBuffer, "jpeg").size();
    const QImage image = box.isEmpty() ? QImage() : picture();
    if (image.isNull())
        return withoutThumbnail(std::move(tiff));
    if ((box.width() >= box.height()) != (image.width() >= image.height()))
        box.transpose();
    const QSize size =
        image.size().scaled(box, Qt::KeepAspectRatio).boundedTo(image.size()).expandedTo({1, 1});
    QImage small(size, QImage::Format_RGB32);
    small.fill(Qt::white);
    QPainter painter(&small);
    painter.drawImage(0, 0, image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    painter.end();
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(kThumbnailQuality);
    if (!writer.write(small))
        return withoutThumbnail(std::move(tiff));
    return withThumbnail(std::move(tiff), jpeg, size, maxSize);
}

} // namespace orv::ExifPatch
