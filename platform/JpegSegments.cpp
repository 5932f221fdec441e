/*
 * Rebuilds a JPEG from a newly coded picture while carrying over the source's descriptive
 * segments, patched to fit the new picture. header() lists the segments before the first scan.
 * carried() reads the source's main and extended XMP, passes embedded base64 pictures through the
 * caller's edit, and rewrites size and orientation numbers; it rehashes the extended packet so the
 * main packet can name its new digest, patches EXIF and remakes its thumbnail, and updates the
 * Adobe transform byte. The output is SOI, then the source's APPn and COM segments in their order,
 * then the coded file's other segments, then its scan data to the end. XMP is searched as text,
 * not parsed as XML.
 */
#include "platform/JpegSegments.h"

#include "platform/ExifPatch.h"
#include "platform/JpegReencoder.h"
#include "platform/ScaledJpegReader.h"

#include <QCryptographicHash>
#include <algorithm>

namespace orv::JpegSegments {

namespace {

using Bytes = const uchar*;

const QByteArrayView kExifId("Exif\0\0", 6);
// Identifiers include their closing NUL, which gives the sizes 6, 29 and 35.
const QByteArrayView kXmpId("http://ns.adobe.com/xap/1.0/\0", 29);
const QByteArrayView kExtensionId("http://ns.adobe.com/xmp/extension/\0", 35);
// A digest is an MD5 written as hexadecimal, hence 32 characters.
constexpr qsizetype kGuidSize = 32;
// Identifier, digest, full length and offset before each chunk of an extended packet.
constexpr qsizetype kChunkHead = 35 + kGuidSize + 4 + 4;
// The most an APPn segment holds after its length field.
constexpr qsizetype kMaxBody = 0xFFFF - 2;
// Chunks of the extended packet are kept to the size its writers use.
constexpr qsizetype kChunkData = 65400;

// Namespace URIs, compared exactly against the packet's xmlns bindings.
const QByteArrayView kTiffNs("http://ns.adobe.com/tiff/1.0/");
const QByteArrayView kExifNs("http://ns.adobe.com/exif/1.0/");
const QByteArrayView kNoteNs("http://ns.adobe.com/xmp/note/");
const QByteArrayView kDepthNs("http://ns.google.com/photos/1.0/depthmap/");
const QByteArrayView kImageNs("http://ns.google.com/photos/1.0/image/");

quint32 readU32(Bytes p)
{
    // Big-endian, like the length and offset fields of the extended packet; p must have four
    // readable bytes.
    return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3];
}

void appendU16(QByteArray& out, quint32 value)
{
    out.append(char(value >> 8)).append(char(value & 0xFF));
}

void appendU32(QByteArray& out, quint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((value >> shift) & 0xFF));
}

QByteArray segment(uchar marker, QByteArrayView body)
{
    QByteArray out;
    out.reserve(body.size() + 4);
    out.append(char(0xFF)).append(char(marker));
    // The length field counts itself and the body but not the marker, so a 10-byte body gives FF,
    // marker, 00 0C. The body must stay within kMaxBody for the length to fit 16 bits.
    appendU16(out, quint32(body.size() + 2));
    out.append(body);
    return out;
}

bool isNameChar(char c)
{
    // The colon is included for qualified names; prefixesOf stops a prefix at the colon
    // explicitly.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == ':';
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The prefixes an XMP packet binds to `uri`.
QList<QByteArray> prefixesOf(QByteArrayView packet, QByteArrayView uri)
{
    QList<QByteArray> prefixes;
    const QByteArrayView xmlns("xmlns:");
    for (qsizetype at = packet.indexOf(xmlns); at >= 0; at = packet.indexOf(xmlns, at + 1)) {
        qsizetype p = at + xmlns.size();
        const qsizetype nameStart = p;
        while (p < packet.size() && isNameChar(packet[p]) && packet[p] != ':')
            ++p;
        const QByteArrayView name = packet.sliced(nameStart, p - nameStart);
        while (p < packet.size() && isSpace(packet[p]))
            ++p;
        if (name.isEmpty() || p >= packet.size() || packet[p] != '=')
            continue;
        ++p;
        while (p < packet.size() && isSpace(packet[p]))
            ++p;
        if (p >= packet.size() || (packet[p] != '"' && packet[p] != '\''))
            continue;
        const char quote = packet[p];
        const qsizetype valueEnd = packet.indexOf(quote, p + 1);
        if (valueEnd >= 0 && packet.sliced(p + 1, valueEnd - p - 1) == uri &&
            !prefixes.contains(name))
            prefixes << name.toByteArray();
    }
    return prefixes;
}

// Where the text value of a simple property stands in a packet.
struct Value {
    qsizetype start = 0;
    qsizetype end = 0;
};

// The values of the property `local` of the namespace `uri`, in both of the forms XMP
// writes a simple property: an attribute (prefix:Name="value") and an element
// (<prefix:Name>value</prefix:Name>). A property with a structure of its own is no value.
QList<Value> valuesOf(QByteArrayView packet, QByteArrayView uri, QByteArrayView local)
{
    QList<Value> values;
    for (const QByteArray& prefix : prefixesOf(packet, uri)) {
        const QByteArray name = prefix + ':' + local.toByteArray();
        for (qsizetype at = packet.indexOf(name); at >= 0;
             at = packet.indexOf(name, at + name.size())) {
            const qsizetype after = at + name.size();
            // The name needs a character before it and must not run on into a longer name, so
            // tiff:ImageWidth is not found inside tiff:ImageWidthX. An end tag, preceded by '/',
            // matches neither branch below.
            if (at == 0 || after >= packet.size() || isNameChar(packet[after]))
                continue;
            const char before = packet[at - 1];
            if (before == '<') {
                const qsizetype close = packet.indexOf('>', after);
                // A self-closing element has no text.
                if (close < 0 || packet[close - 1] == '/')
                    continue;
                const qsizetype next = packet.indexOf('<', close + 1);
                const QByteArray endTag = "</" + name;
                // The first tag after the start tag must be this property's end tag; any other tag
                // means a structure. Example: <tiff:Orientation>6</tiff:Orientation> gives the
                // range of the 6.
                if (next < 0 || !packet.sliced(next).startsWith(endTag))
                    continue;
                values.append({close + 1, next});
            } else if (isSpace(before)) {
                qsizetype p = after;
                while (p < packet.size() && isSpace(packet[p]))
                    ++p;
                if (p >= packet.size() || packet[p] != '=')
                    continue;
                ++p;
                while (p < packet.size() && isSpace(packet[p]))
                    ++p;
                if (p >= packet.size() || (packet[p] != '"' && packet[p] != '\''))
                    continue;
                const qsizetype end = packet.indexOf(packet[p], p + 1);
                if (end >= 0)
                    values.append({p + 1, end});
            }
        }
    }
    // Sorting by position puts ranges found under different prefixes back in file order.
    std::sort(values.begin(), values.end(),
              [](const Value& a, const Value& b) { return a.start < b.start; });
    return values;
}

// A packet with values replaced: each value's range by its new text.
struct Replacement {
    Value value;
    QByteArray text;
};

QByteArray withReplacements(QByteArrayView packet, QList<Replacement> replacements)
{
    // Ranges are half-open, with start included and end excluded, and the gaps between them are
    // copied unchanged. Example: replacing [10, 14) of a 20-byte packet with 3 bytes gives 10 + 3
    // + 6 = 19 bytes.
    std::sort(replacements.begin(), replacements.end(),
              [](const auto& a, const auto& b) { return a.value.start < b.value.start; });
    QByteArray out;
    qsizetype copied = 0;
    for (const Replacement& r : replacements) {
        if (r.value.start < copied)
            continue; // overlapping ranges are not values a writer makes
        out += packet.sliced(copied, r.value.start - copied);
        out += r.text;
        copied = r.value.end;
    }
    out += packet.sliced(copied);
    return out;
}

struct PictureProperty {
    QByteArrayView uri;
    QByteArrayView local;
    const char* name;
};
// The base64 properties that hold whole pictures, each with the name reported in XmpPicture and in
// refusals.
const PictureProperty kPictureProperties[] = {
    {kDepthNs, "Data", "GDepth:Data"},
    {kDepthNs, "Confidence", "GDepth:Confidence"},
    {kImageNs, "Data", "GImage:Data"},
};

// The pictures a packet holds, each with the range of its base64 text.
QList<std::pair<XmpPicture, Value>> picturesIn(QByteArrayView packet)
{
    QList<std::pair<XmpPicture, Value>> pictures;
    for (const PictureProperty& property : kPictureProperties) {
        for (const Value& value : valuesOf(packet, property.uri, property.local)) {
            const QByteArrayView text = packet.sliced(value.start, value.end - value.start);
            // Line breaks and other characters outside the alphabet are passed over.
            XmpPicture picture{QString::fromLatin1(property.name),
                               QByteArray::fromBase64(text.toByteArray())};
            // Text that decodes to nothing is not counted as a picture, so it is neither edited
            // nor refused.
            if (!picture.bytes.isEmpty())
                pictures.append({std::move(picture), value});
        }
    }
    return pictures;
}

// The numbers of a packet that follow the new picture.
QList<Replacement> sizeReplacements(QByteArrayView packet, QSize size, bool mainPacket)
{
    struct NumberProperty {
        QByteArrayView uri;
        QByteArrayView local;
        int value;
    };
    // Depth-map width and height are set to the new picture's size in both packets. The main
    // packet also gets orientation 1 and its TIFF and EXIF dimension properties.
    QList<NumberProperty> properties = {
        {kDepthNs, "ImageWidth", size.width()},
        {kDepthNs, "ImageHeight", size.height()},
    };
    if (mainPacket) {
        properties << NumberProperty{kTiffNs, "Orientation", 1}
                   << NumberProperty{kTiffNs, "ImageWidth", size.width()}
                   << NumberProperty{kTiffNs, "ImageLength", size.height()}
                   << NumberProperty{kExifNs, "PixelXDimension", size.width()}
                   << NumberProperty{kExifNs, "PixelYDimension", size.height()};
    }
    QList<Replacement> replacements;
    for (const NumberProperty& property : properties) {
        for (const Value& value : valuesOf(packet, property.uri, property.local)) {
            const QByteArray text = QByteArray::number(property.value);
            const QByteArrayView old =
                packet.sliced(value.start, value.end - value.start).trimmed();
            // Only values that differ after trimming are rewritten, so an already matching packet
            // gives no replacements and stays byte for byte. Example: " 4032 " against 3024 is
            // replaced by 3024, with the spaces dropped.
            if (old != text)
                replacements.append({value, text});
        }
    }
    return replacements;
}

// The pictures of a packet replaced by their edits; none with the reason when one cannot be
// edited.
std::optional<QList<Replacement>> pictureReplacements(QByteArrayView packet,
                                                      const PictureEdit& edit, QString* refusal)
{
    QList<Replacement> replacements;
    // Without an edit the pictures are kept as they are.
    if (!edit)
        return replacements;
    for (const auto& [picture, value] : picturesIn(packet)) {
        const auto edited = edit(picture);
        // A single picture that the edit refuses, or turns into no bytes, refuses the whole carry.
        if (!edited || edited->isEmpty()) {
            if (refusal)
                *refusal = QStringLiteral("a picture its XMP holds (%1) cannot be edited with it")
                               .arg(picture.property);
            return std::nullopt;
        }
        // Encoded as one base64 run without line breaks.
        replacements.append({value, edited->toBase64()});
    }
    return replacements;
}

// The main XMP packet's segment, and the extended packet it names, put together from its
// chunks.
struct Xmp {
    std::optional<Segment> main;
    QByteArray guid;                    // named by HasExtendedXMP
    QList<Segment> chunks;              // of that extended packet, in file order
    std::optional<QByteArray> extended; // whole, when every chunk is there
};

Xmp readXmp(QByteArrayView file, const QList<Segment>& segments)
{
    // The first APP1 that starts with the XMP identifier is the main packet. Its
    // note:HasExtendedXMP gives the digest, taken only when it is exactly 32 characters after
    // trimming.
    Xmp xmp;
    for (const Segment& s : segments) {
        if (s.marker == 0xE1 && s.body(file).startsWith(kXmpId)) {
            xmp.main = s;
            break;
        }
    }
    if (!xmp.main)
        return xmp;
    const QByteArrayView packet = xmp.main->body(file).sliced(kXmpId.size());
    for (const Value& value : valuesOf(packet, kNoteNs, "HasExtendedXMP")) {
        const QByteArrayView guid = packet.sliced(value.start, value.end - value.start).trimmed();
        if (guid.size() == kGuidSize) {
            xmp.guid = guid.toByteArray();
            break;
        }
    }
    if (xmp.guid.isEmpty())
        return xmp;
    qsizetype fullLength = -1;
    QList<std::pair<qsizetype, QByteArrayView>> pieces;
    for (const Segment& s : segments) {
        const QByteArrayView body = s.body(file);
        // A chunk body holds the identifier, the 32-character digest, the full length and this
        // chunk's offset (four bytes each), then the data. Chunks carrying other digests are
        // passed over.
        if (s.marker != 0xE1 || !body.startsWith(kExtensionId) || body.size() < kChunkHead ||
            body.sliced(kExtensionId.size(), kGuidSize) != xmp.guid)
            continue;
        xmp.chunks << s;
        const auto* head = reinterpret_cast<Bytes>(body.data()) + kExtensionId.size() + kGuidSize;
        const qsizetype length = readU32(head);
        // Chunks that disagree on the full length leave extended unset.
        if (fullLength >= 0 && length != fullLength)
            return xmp;
        fullLength = length;
        pieces.append({qsizetype(readU32(head + 4)), body.sliced(kChunkHead)});
    }
    // Chunks may come in any order. After sorting, each offset must equal the bytes gathered so
    // far: offsets 0 and 65400 fit when the first chunk holds 65400 bytes, and a gap or a repeat
    // stops the assembly.
    std::sort(pieces.begin(), pieces.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    QByteArray whole;
    for (const auto& [offset, data] : pieces) {
        if (offset != whole.size())
            return xmp; // a chunk is missing or repeated
        whole += data;
    }
    // The packet counts only when the joined bytes equal the stated full length.
    if (!pieces.isEmpty() && whole.size() == fullLength)
        xmp.extended = std::move(whole);
    return xmp;
}

// The segments of an extended packet, each chunk naming its digest.
QByteArray extendedSegments(const QByteArray& packet, const QByteArray& guid)
{
    QByteArray out;
    // Example: a 150000-byte packet gives chunks at 0, 65400 and 130800 holding 65400, 65400 and
    // 19200 bytes. Each segment body is 75 bytes of head plus the data, within kMaxBody; an empty
    // packet gives no segments.
    for (qsizetype offset = 0; offset < packet.size(); offset += kChunkData) {
        const qsizetype length = qMin(kChunkData, packet.size() - offset);
        QByteArray body = kExtensionId.toByteArray() + guid;
        appendU32(body, quint32(packet.size()));
        appendU32(body, quint32(offset));
        body += QByteArrayView(packet).sliced(offset, length);
        out += segment(0xE1, body);
    }
    return out;
}

// A thumbnail of the new picture at the old thumbnail's size along its longer side, coded
// as the old one was but baseline, as EXIF thumbnails are.
std::optional<std::pair<QByteArray, QSize>> remadeThumbnail(QByteArrayView old,
                                                            QByteArrayView coded, QSize size)
{
    // The old thumbnail is decoded only to learn its size and its coding.
    const auto decoded = JpegReencoder::decode(old);
    if (!decoded || size.isEmpty())
        return std::nullopt;
    // Example: an old 160 by 120 thumbnail and a new 3000 by 4000 picture give 120 by 160. A new
    // size whose longer side is no larger keeps its size, and no side falls below one.
    const int side = qMax(decoded->pixels.width(), decoded->pixels.height());
    QSize target = size;
    if (qMax(target.width(), target.height()) > side)
        target.scale(side, side, Qt::KeepAspectRatio);
    target = target.expandedTo(QSize(1, 1));
    // The thumbnail is taken from the newly coded picture, not from the old thumbnail, so it shows
    // the edit.
    const auto pixels = ScaledJpegReader::decode(coded, target);
    if (!pixels)
        return std::nullopt;
    JpegReencoder::Coding coding = decoded->coding;
    // Baseline Huffman coding with no segments of its own, whatever the old thumbnail carried.
    coding.progressive = false;
    coding.arithmetic = false;
    coding.segments.clear();
    auto jpeg = JpegReencoder::encode(*pixels, coding, JpegReencoder::Segments::colourProfile);
    if (!jpeg)
        return std::nullopt;
    return std::pair{std::move(*jpeg), target};
}

// The EXIF block made true of the new picture; none when the segment must go.
std::optional<QByteArray> patchedExif(QByteArrayView body, QByteArrayView coded, QSize size,
                                      QString* warning)
{
    // The TIFF data follows the six-byte Exif identifier.
    const QByteArray tiff = body.sliced(kExifId.size()).toByteArray();
    QString error;
    // The first attempt sets orientation 1 and the new size. When it fails, its reason becomes the
    // warning and orientation alone is tried.
    auto patched = ExifPatch::patched(tiff, {quint16(1), size}, &error);
    if (!patched) {
        if (warning)
            *warning = error;
        // The orientation matters most: left as it was, it would turn the upright picture.
        patched = ExifPatch::patched(tiff, {quint16(1), std::nullopt});
        // When neither patch succeeds, the block is kept unchanged only if its orientation is
        // absent or already 1; otherwise the whole segment is dropped.
        if (!patched) {
            const auto orientation = ExifPatch::orientation(tiff);
            if (orientation && *orientation != 1)
                return std::nullopt;
            patched = tiff;
        }
    }
    // An existing thumbnail is replaced by one made from the new picture, limited to the room left
    // in the segment after the identifier, or removed when it cannot be remade.
    if (const auto thumbnail = ExifPatch::thumbnail(*patched)) {
        const auto made = remadeThumbnail(
            QByteArrayView(*patched).sliced(thumbnail->offset, thumbnail->length), coded, size);
        *patched = made ? ExifPatch::withThumbnail(std::move(*patched), made->first, made->second,
                                                   kMaxBody - kExifId.size())
                        : ExifPatch::withoutThumbnail(std::move(*patched));
    }
    return kExifId.toByteArray() + *patched;
}

bool isAdobe(uchar marker, QByteArrayView body)
{
    // Byte 11 of an Adobe APP14 body is its colour transform code, hence the minimum of twelve
    // bytes.
    return marker == 0xEE && body.size() >= 12 && body.startsWith("Adobe");
}

} // namespace

QList<Segment> header(QByteArrayView jpeg, qsizetype* scanStart)
{
    // Collects the length-bearing segments from after SOI up to the first SOS or EOI. scanStart is
    // the SOS marker's offset, or -1 when no scan was reached or the data does not start with SOI.
    QList<Segment> segments;
    if (scanStart)
        *scanStart = -1;
    const auto* data = reinterpret_cast<Bytes>(jpeg.data());
    const qsizetype size = jpeg.size();
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return segments;
    qsizetype pos = 2;
    while (pos + 4 <= size) {
        if (data[pos] != 0xFF) {
            // Stray bytes between segments: decoders look for the next marker.
            ++pos;
            continue;
        }
        const uchar marker = data[pos + 1];
        // An FF fill byte before a marker, and FF00, which is no marker, are stepped over one byte
        // at a time.
        if (marker == 0xFF || marker == 0x00) {
            ++pos;
            continue;
        }
        if (marker == 0xDA) {
            if (scanStart)
                *scanStart = pos;
            break;
        }
        if (marker == 0xD9)
            break;
        // TEM, RST0 to RST7 and SOI stand alone with no length field.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            pos += 2;
            continue;
        }
        // Example: FF E0 00 10 at offset 2 gives a segment starting at 2 that is 18 bytes long,
        // and the next marker is sought at 20. A length under 2, or one running past the data,
        // ends the list.
        const qsizetype length = (qsizetype(data[pos + 2]) << 8) | data[pos + 3];
        if (length < 2 || pos + 2 + length > size)
            break;
        segments.append({marker, pos, 2 + length});
        pos += 2 + length;
    }
    return segments;
}

bool describes(uchar marker)
{
    // APP0 to APP15 and COM are the segments carried from the source; all others come from the new
    // coding.
    return (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
}

QList<XmpPicture> xmpPictures(QByteArrayView jpeg)
{
    // Pictures from the main packet come first, then those from an assembled extended packet.
    QList<XmpPicture> pictures;
    const Xmp xmp = readXmp(jpeg, header(jpeg));
    if (xmp.main) {
        for (auto& [picture, value] : picturesIn(xmp.main->body(jpeg).sliced(kXmpId.size())))
            pictures << std::move(picture);
    }
    if (xmp.extended) {
        for (auto& [picture, value] : picturesIn(*xmp.extended))
            pictures << std::move(picture);
    }
    return pictures;
}

std::optional<QByteArray> carried(QByteArrayView source, QByteArrayView coded,
                                  const Changes& changes, QString* refusal, QString* warning)
{
    qsizetype scanStart = -1;
    const QList<Segment> codedSegments = header(coded, &scanStart);
    // Without a scan in the coded file there is nothing to carry the segments onto.
    if (scanStart < 0)
        return std::nullopt;
    const QList<Segment> segments = header(source);

    // The extended packet first: the main one names its digest.
    const Xmp xmp = readXmp(source, segments);
    std::optional<QByteArray> newExtended;
    if (xmp.extended) {
        auto replacements = pictureReplacements(*xmp.extended, changes.xmpPicture, refusal);
        if (!replacements)
            return std::nullopt;
        *replacements += sizeReplacements(*xmp.extended, changes.size, false);
        if (!replacements->isEmpty())
            newExtended = withReplacements(*xmp.extended, *replacements);
    }
    // The extended packet's new digest is its MD5 in upper-case hexadecimal, 32 characters like
    // kGuidSize.
    const QByteArray newGuid =
        newExtended
            ? QCryptographicHash::hash(*newExtended, QCryptographicHash::Md5).toHex().toUpper()
            : QByteArray();
    std::optional<QByteArray> newMain;
    if (xmp.main) {
        const QByteArrayView packet = xmp.main->body(source).sliced(kXmpId.size());
        auto replacements = pictureReplacements(packet, changes.xmpPicture, refusal);
        if (!replacements)
            return std::nullopt;
        *replacements += sizeReplacements(packet, changes.size, true);
        if (newExtended) {
            // Only HasExtendedXMP values that name the old digest are pointed at the new one.
            for (const Value& value : valuesOf(packet, kNoteNs, "HasExtendedXMP"))
                if (packet.sliced(value.start, value.end - value.start).trimmed() == xmp.guid)
                    replacements->append({value, newGuid});
        }
        if (!replacements->isEmpty()) {
            newMain = kXmpId.toByteArray() + withReplacements(packet, *replacements);
            // The whole body, identifier included, must fit one segment, or the carry is refused.
            if (newMain->size() > kMaxBody) {
                if (refusal)
                    *refusal = QStringLiteral("its XMP would no longer fit in its segment");
                return std::nullopt;
            }
        }
    }

    // The colour transform the new coding needs, where it says so.
    std::optional<char> transform;
    // When the coded file has more than one Adobe segment, the last one wins.
    for (const Segment& s : codedSegments)
        if (isAdobe(s.marker, s.body(coded)))
            transform = s.body(coded)[11];

    QByteArray out("\xFF\xD8", 2);
    out.reserve(source.size() / 8 + coded.size());
    bool exifSeen = false;
    bool extendedPlaced = false;
    for (const Segment& s : segments) {
        if (!describes(s.marker))
            continue;
        const QByteArrayView body = s.body(source);
        // Only the first EXIF segment is patched; later ones are copied as they stand. A block
        // that patchedExif gives up on is left out, with a warning unless one was already set.
        if (s.marker == 0xE1 && body.startsWith(kExifId) && !exifSeen) {
            exifSeen = true;
            if (const auto exif = patchedExif(body, coded, changes.size, warning))
                out += segment(s.marker, *exif);
            else if (warning && warning->isEmpty())
                *warning = QStringLiteral("the EXIF orientation could not be reset");
            continue;
        }
        // The new main packet takes the old one's place in the order.
        if (newMain && xmp.main && s.start == xmp.main->start) {
            out += segment(s.marker, *newMain);
            continue;
        }
        // The whole new extended packet goes where its first old chunk stood, and the other old
        // chunks are dropped.
        if (newExtended && xmp.chunks.contains(s)) {
            if (!extendedPlaced)
                out += extendedSegments(*newExtended, newGuid);
            extendedPlaced = true;
            continue;
        }
        // The source's Adobe segment keeps its other bytes but takes the transform code of the new
        // coding.
        if (transform && isAdobe(s.marker, body) && body[11] != *transform) {
            QByteArray adobe = body.toByteArray();
            adobe[11] = *transform;
            out += segment(s.marker, adobe);
            continue;
        }
        out += s.bytes(source);
    }
    // Only the coded file's non-describing segments follow, such as its tables and frame header,
    // so its own APPn segments give way to the source's.
    for (const Segment& s : codedSegments)
        if (!describes(s.marker))
            out += s.bytes(coded);
    // Everything from the coded file's SOS onward, scan data and end marker included.
    out += coded.sliced(scanStart);
    return out;
}

} // namespace orv::JpegSegments
