/*
 * Builds and inspects the JPEG byte structures behind the multi-picture fixtures: raw segments,
 * EXIF and XMP payloads, and an MPF index appended to a primary picture. Every reader walks the
 * header with header(), which lists each segment between SOI and the first SOS or EOI, so only the
 * primary's own header is ever searched. The withDeclaredPictures, withListedPictures and
 * withIndexCutShort helpers expect a file that already holds an index made by withIndex, because
 * they find its fields through indexTag(). readIndex() and containerLengths() decode the file
 * independently of the builders and return plain offsets, sizes and lengths.
 */
#include "MultiPictureFixtures.h"

#include <QRegularExpression>

namespace MultiPictureFixtures {

namespace {

// Emits the low 16 bits of `value` in the requested byte order; higher bits are dropped, so
// 0x12345 big-endian gives 0x23 0x45.
QByteArray u16(quint32 value, bool bigEndian)
{
    const char hi = char(uchar(value >> 8)), lo = char(uchar(value));
    QByteArray bytes;
    bytes.append(bigEndian ? hi : lo).append(bigEndian ? lo : hi);
    return bytes;
}

// High half first when big-endian and low half first otherwise, so the four bytes come out fully
// reversed between the two orders.
QByteArray u32(quint32 value, bool bigEndian)
{
    return bigEndian ? u16(value >> 16, true) + u16(value & 0xFFFF, true)
                     : u16(value & 0xFFFF, false) + u16(value >> 16, false);
}

// No bounds check is made: callers must know that `at + 1` lies inside `data`.
quint32 readU16(const QByteArray& data, qsizetype at, bool bigEndian)
{
    const quint32 a = uchar(data[at]), b = uchar(data[at + 1]);
    return bigEndian ? a << 8 | b : b << 8 | a;
}

quint32 readU32(const QByteArray& data, qsizetype at, bool bigEndian)
{
    const quint32 a = readU16(data, at, bigEndian), b = readU16(data, at + 2, bigEndian);
    return bigEndian ? a << 16 | b : b << 16 | a;
}

// A segment's marker byte, its offset at the 0xFF, and its full size including the marker and
// length bytes.
struct Found {
    uchar marker;
    qsizetype start;
    qsizetype size;
};

// Starts past the two SOI bytes and follows each segment's big-endian length, which counts itself
// but not the marker, hence the `2 + length`.
QList<Found> header(const QByteArray& jpeg)
{
    QList<Found> found;
    qsizetype pos = 2;
    // Stops on anything that is not a marker, or when fewer than four bytes remain to hold a
    // marker and length.
    while (pos + 4 <= jpeg.size() && uchar(jpeg[pos]) == 0xFF) {
        const uchar marker = uchar(jpeg[pos + 1]);
        // Entropy-coded data follows SOS, so segments after it, such as those of appended
        // pictures, are never listed.
        if (marker == 0xDA || marker == 0xD9)
            break;
        const qsizetype length = readU16(jpeg, pos + 2, true);
        found.append({marker, pos, 2 + length});
        pos += 2 + length;
    }
    return found;
}

// Past SOI and the APPn segments that open the file.
qsizetype afterLeadingSegments(const QByteArray& jpeg)
{
    // With no leading APPn this stays at 2, just past SOI; the first non-APPn segment ends the run
    // even if APPn segments come later.
    qsizetype at = 2;
    for (const Found& f : header(jpeg)) {
        if (f.marker < 0xE0 || f.marker > 0xEF)
            break;
        at = f.start + f.size;
    }
    return at;
}

} // namespace

// The length field is big-endian and counts the body plus its own two bytes, so a 10-byte body
// gets length 12.
QByteArray segment(uchar marker, const QByteArray& body)
{
    return QByteArray("\xFF", 1) + char(marker) + u16(quint32(body.size() + 2), true) + body;
}

// The TIFF data is big-endian with IFD0 at offset 8; the entries go in ascending tag order: width
// 0x0100, height 0x0101, then 0x0112.
QByteArray exifSegment(quint16 orientation, QSize size)
{
    const bool be = true;
    const auto tag = [be](quint16 id, quint16 type, const QByteArray& value) {
        return u16(id, be) + u16(type, be) + u32(1, be) + value;
    };
    QByteArray entries;
    quint16 count = 1;
    if (size.isValid()) {
        entries += tag(0x0100, 4, u32(quint32(size.width()), be));
        entries += tag(0x0101, 4, u32(quint32(size.height()), be));
        count += 2;
    }
    // A SHORT fills only two of the four value bytes, so two zero bytes pad it.
    entries += tag(0x0112, 3, u16(orientation, be) + u16(0, be));
    // The IFD's next-IFD offset is 0, so IFD0 is the only IFD.
    const QByteArray tiff =
        QByteArray("MM\0\x2A", 4) + u32(8, be) + u16(count, be) + entries + u32(0, be);
    return segment(0xE1, QByteArray("Exif\0\0", 6) + tiff);
}

// Reads only the first APP1 segment that carries the EXIF header; a missing width or height tag
// leaves that side unset, so the result is invalid.
QSize exifDimensions(const QByteArray& jpeg)
{
    for (const Found& f : header(jpeg)) {
        if (f.marker != 0xE1 || jpeg.mid(f.start + 4, 6) != QByteArray("Exif\0\0", 6))
            continue;
        // TIFF data begins after the marker, the length and the six-byte "Exif\0\0" header.
        const qsizetype tiff = f.start + 10;
        const bool be = jpeg[tiff] == 'M';
        const qsizetype ifd = tiff + readU32(jpeg, tiff + 4, be);
        QSize size;
        for (quint32 i = 0, n = readU16(jpeg, ifd, be); i < n; ++i) {
            const qsizetype e = ifd + 2 + 12 * i;
            const quint32 id = readU16(jpeg, e, be);
            // A SHORT is read from the first two value bytes and any other type as a LONG,
            // matching how exifSegment stores them.
            const quint32 value =
                readU16(jpeg, e + 2, be) == 3 ? readU16(jpeg, e + 8, be) : readU32(jpeg, e + 8, be);
            if (id == 0x0100)
                size.setWidth(int(value));
            if (id == 0x0101)
                size.setHeight(int(value));
        }
        return size;
    }
    return {};
}

// The 29 bytes are the namespace string plus its terminating NUL.
QByteArray xmpSegment(const QByteArray& packet)
{
    return segment(0xE1, QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) + packet);
}

// Only the gain map and the `more` items get Item:Length, because the primary's length is not
// recorded in the directory.
QByteArray ultraHdrPrimaryXmp(qsizetype gainMapLength, const QList<ContainerItem>& more)
{
    QByteArray items;
    for (const ContainerItem& item : more)
        items += R"(
          <rdf:li rdf:parseType="Resource">
            <Container:Item Item:Mime=")" +
                 item.mime + R"(" Item:Length=")" + QByteArray::number(item.length) +
                 R"(" Item:Semantic=")" + item.semantic + R"("/>
          </rdf:li>)";
    return QByteArray(R"(<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="Adobe XMP Core 5.1.2">
  <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
    <rdf:Description rdf:about=""
        xmlns:hdrgm="http://ns.adobe.com/hdr-gain-map/1.0/"
        xmlns:Container="http://ns.google.com/photos/1.0/container/"
        xmlns:Item="http://ns.google.com/photos/1.0/container/item/"
      hdrgm:Version="1.0">
      <Container:Directory>
        <rdf:Seq>
          <rdf:li rdf:parseType="Resource">
            <Container:Item Item:Mime="image/jpeg" Item:Semantic="Primary"/>
          </rdf:li>
          <rdf:li rdf:parseType="Resource">
            <Container:Item Item:Mime="image/jpeg" Item:Length=")") +
           QByteArray::number(gainMapLength) + R"(" Item:Semantic="GainMap"/>
          </rdf:li>)" +
           items + R"(
        </rdf:Seq>
      </Container:Directory>
    </rdf:Description>
  </rdf:RDF>
</x:xmpmeta>)";
}

QByteArray gainMapXmp()
{
    return R"(<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="XMP Core 5.5.0">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about="" xmlns:hdrgm="http://ns.adobe.com/hdr-gain-map/1.0/"
   hdrgm:Version="1.0" hdrgm:GainMapMin="0.0" hdrgm:GainMapMax="2.5"
   hdrgm:HDRCapacityMin="0.0" hdrgm:HDRCapacityMax="2.5"/>
 </rdf:RDF>
</x:xmpmeta>)";
}

// Only an APP0 segment in first place is skipped; anything else sends `segments` right after SOI.
QByteArray withSegments(const QByteArray& jpeg, const QByteArray& segments)
{
    qsizetype at = 2;
    const QList<Found> found = header(jpeg);
    if (!found.isEmpty() && found.first().marker == 0xE0)
        at = found.first().start + found.first().size;
    QByteArray result = jpeg;
    result.insert(at, segments);
    return result;
}

// Inserts the index and appends `further` and `after`; `after` gets no entry, so it is trailing
// data.
QByteArray withIndex(const QByteArray& primary, const QList<Further>& further,
                     const QByteArray& after, bool bigEndian)
{
    const bool be = bigEndian;
    const quint32 pictures = quint32(further.size() + 1);
    const auto entry = [&](quint16 tag, quint16 type, quint32 count, const QByteArray& value) {
        return u16(tag, be) + u16(type, be) + u32(count, be) + value;
    };
    // TIFF header (8), entry count (2), three 12-byte entries, next-IFD offset (4): the entry list
    // starts at 50.
    const quint32 entriesAt = 8 + 2 + 3 * 12 + 4;
    QByteArray tiff = QByteArray(be ? "MM\0\x2A" : "II\x2A\0", 4) + u32(8, be) + u16(3, be);
    tiff += entry(0xB000, 7, 4, "0100");
    tiff += entry(0xB001, 4, 1, u32(pictures, be));
    tiff += entry(0xB002, 7, 16 * pictures, u32(entriesAt, be));
    tiff += u32(0, be);
    // Marker and length (4), "MPF\0" (4), 50 TIFF bytes, 16 per entry; two pictures give 90 bytes.
    const qsizetype segmentSize = 4 + 4 + tiff.size() + 16 * pictures;
    const qsizetype insertAt = afterLeadingSegments(primary);
    const qsizetype tiffStart = insertAt + 8;
    // The primary's recorded size includes the index segment inserted into it.
    const quint32 primarySize = quint32(primary.size() + segmentSize);
    // The primary's offset is 0 and its type carries 0x20000000, which readIndex masks away.
    tiff += u32(0x20000000 | kPrimary, be) + u32(primarySize, be) + u32(0, be) + u16(0, be) +
            u16(0, be);
    // Offsets count from the TIFF header. For a 1000-byte primary with the segment at 20:
    // primarySize 1090, tiffStart 28, first offset 1062, which lands at 1090.
    quint32 offset = primarySize - quint32(tiffStart);
    for (const Further& other : further) {
        tiff += u32(other.type, be) + u32(quint32(other.jpeg.size()), be) + u32(offset, be) +
                u16(0, be) + u16(0, be);
        offset += quint32(other.jpeg.size());
    }
    QByteArray file = primary;
    file.insert(insertAt, segment(0xE2, QByteArray("MPF\0", 4) + tiff));
    for (const Further& other : further)
        file += other.jpeg;
    return file + after;
}

namespace {

// Where the MPF segment of `file` starts, and where the value of its tag `tag` stands in
// the file (the count field is 4 bytes before it); -1 when there is none.
std::pair<qsizetype, qsizetype> indexTag(const QByteArray& file, quint16 tag)
{
    for (const Found& f : header(file)) {
        if (f.marker != 0xE2 || file.mid(f.start + 4, 4) != QByteArray("MPF\0", 4))
            continue;
        const qsizetype tiff = f.start + 8;
        const bool be = file[tiff] == 'M';
        const qsizetype ifd = tiff + readU32(file, tiff + 4, be);
        for (quint32 i = 0, n = readU16(file, ifd, be); i < n; ++i)
            if (readU16(file, ifd + 2 + 12 * i, be) == tag)
                return {f.start, ifd + 2 + 12 * i + 8};
    }
    return {-1, -1};
}

QByteArray withU32At(QByteArray file, qsizetype at, quint32 value)
{
    // The byte order comes from the TIFF header eight bytes into the MPF segment, so the patch
    // matches how the index was written.
    const bool be = file[indexTag(file, 0xB002).first + 8] == 'M';
    file.replace(at, 4, u32(value, be));
    return file;
}

} // namespace

QByteArray withDeclaredPictures(const QByteArray& file, quint32 count)
{
    return withU32At(file, indexTag(file, 0xB001).second, count);
}

// The count field of tag 0xB002 lies four bytes before its value, and counts bytes, 16 per entry.
QByteArray withListedPictures(const QByteArray& file, quint32 count)
{
    return withU32At(file, indexTag(file, 0xB002).second - 4, 16 * count);
}

// The entry list ends the segment, so removing its last `bytes` cuts entries. The pictures after
// it move `bytes` earlier while their recorded offsets stay.
QByteArray withIndexCutShort(const QByteArray& file, qsizetype bytes)
{
    const qsizetype start = indexTag(file, 0xB002).first;
    const qsizetype size = 2 + readU16(file, start + 2, true);
    QByteArray result = file;
    result.remove(start + size - bytes, bytes);
    // The segment length is always big-endian, whatever the TIFF byte order.
    result.replace(start + 2, 2, u16(quint32(size - 2 - bytes), true));
    return result;
}

// An MPF segment without tag 0xB002 is passed over, and the next one is searched.
std::optional<QList<Entry>> readIndex(const QByteArray& file)
{
    for (const Found& f : header(file)) {
        if (f.marker != 0xE2 || file.mid(f.start + 4, 4) != QByteArray("MPF\0", 4))
            continue;
        const qsizetype tiff = f.start + 8;
        const bool be = file[tiff] == 'M';
        const qsizetype ifd = tiff + readU32(file, tiff + 4, be);
        const quint32 tags = readU16(file, ifd, be);
        for (quint32 i = 0; i < tags; ++i) {
            const qsizetype e = ifd + 2 + 12 * i;
            if (readU16(file, e, be) != 0xB002)
                continue;
            // Any remainder below 16 bytes is dropped, so a count of 40 yields two entries.
            const quint32 count = readU32(file, e + 4, be) / 16;
            const qsizetype entries = tiff + readU32(file, e + 8, be);
            QList<Entry> list;
            for (quint32 n = 0; n < count; ++n) {
                const qsizetype at = entries + 16 * n;
                const quint32 offset = readU32(file, at + 8, be);
                // The high byte holds flags and is masked off; offset 0 marks the picture at the
                // start of the file, and other offsets count from the TIFF header.
                Entry entry{readU32(file, at, be) & 0xFFFFFF, offset == 0 ? 0 : tiff + offset,
                            readU32(file, at + 4, be)};
                // One entry reaching past the file's end rejects the whole index.
                if (entry.offset + entry.size > file.size())
                    return std::nullopt;
                list.append(entry);
            }
            return list;
        }
    }
    return std::nullopt;
}

QList<qsizetype> containerLengths(const QByteArray& file)
{
    QList<qsizetype> lengths;
    for (const Found& f : header(file)) {
        const QByteArray body = file.mid(f.start + 4, f.size - 4);
        if (f.marker != 0xE1 || !body.startsWith("http://ns.adobe.com/xap/1.0/"))
            continue;
        // Matches attribute form, as in Item:Length="4000", and element form `>4000`. The regex is
        // built once for all calls.
        static const QRegularExpression length(R"(\w+:Length(?:\s*=\s*["']|>)(\d+))");
        // XMP segments are searched in header order. ultraHdrPrimaryXmp(4000, {{mime, semantic,
        // 9000}}) gives [4000, 9000].
        for (auto it = length.globalMatch(QString::fromUtf8(body)); it.hasNext();)
            lengths << it.next().captured(1).toLongLong();
    }
    return lengths;
}

} // namespace MultiPictureFixtures
