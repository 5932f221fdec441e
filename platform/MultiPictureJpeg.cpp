#include "platform/MultiPictureJpeg.h"

#include "platform/PictureTrailer.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

namespace orv::MultiPictureJpeg {

namespace {

using Bytes = const uchar*;

quint32 readU16(Bytes p, bool bigEndian)
{
    return bigEndian ? quint32(p[0]) << 8 | p[1] : quint32(p[1]) << 8 | p[0];
}

quint32 readU32(Bytes p, bool bigEndian)
{
    return bigEndian ? quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]
                     : quint32(p[3]) << 24 | quint32(p[2]) << 16 | quint32(p[1]) << 8 | p[0];
}

void writeU32(char* p, quint32 value, bool bigEndian)
{
    for (int i = 0; i < 4; ++i) {
        const int shift = bigEndian ? 24 - 8 * i : 8 * i;
        p[i] = char(uchar(value >> shift));
    }
}

// One segment of a JPEG's header: where its marker stands and how long it is in all.
struct Segment {
    uchar marker = 0;
    qsizetype start = 0; // of the 0xFF before the marker
    qsizetype size = 0;  // marker and length field included
    QByteArrayView body(QByteArrayView file) const { return file.sliced(start + 4, size - 4); }
};

// The segments from SOI up to the first scan. Stops at the first that does not parse.
QList<Segment> headerSegments(QByteArrayView file)
{
    QList<Segment> segments;
    const auto* data = reinterpret_cast<Bytes>(file.data());
    const qsizetype size = file.size();
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return segments;
    qsizetype pos = 2;
    while (pos + 4 <= size && data[pos] == 0xFF) {
        const uchar marker = data[pos + 1];
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            break;
        const qsizetype length = qsizetype(readU16(data + pos + 2, true));
        if (length < 2 || pos + 2 + length > size)
            break;
        segments.append({marker, pos, 2 + length});
        pos += 2 + length;
    }
    return segments;
}

const QByteArrayView kMpfId("MPF\0", 4);
const QByteArrayView kXmpId("http://ns.adobe.com/xap/1.0/\0", 29);
const QByteArrayView kGainMapNamespace("http://ns.adobe.com/hdr-gain-map/1.0/");
const QByteArrayView kIsoGainMapId("urn:iso:std:iso:ts:21496:-1");
const QString kItemNamespace = QStringLiteral("http://ns.google.com/photos/1.0/container/item/");

std::optional<Segment> findSegment(QByteArrayView file, uchar marker, QByteArrayView id)
{
    for (const Segment& segment : headerSegments(file))
        if (segment.marker == marker && segment.body(file).startsWith(id))
            return segment;
    return std::nullopt;
}

struct ContainerItem {
    QString semantic;
    QString mime;
    qsizetype length = -1; // -1 when it names none
    // Whether the item is a picture that follows the primary, as an index would list it:
    // not the primary itself, nor a motion photo's video.
    bool isFurtherPicture() const
    {
        return semantic != QLatin1String("Primary") &&
               (mime.isEmpty() || mime.startsWith(QLatin1String("image/")));
    }
};

// The items of an XMP container directory, in the order listed; none without a directory.
QList<ContainerItem> containerItems(QByteArrayView primary)
{
    QList<ContainerItem> items;
    const auto xmp = findSegment(primary, 0xE1, kXmpId);
    if (!xmp)
        return items;
    const QString text = QString::fromUtf8(xmp->body(primary).sliced(kXmpId.size()).toByteArray());
    const QRegularExpression prefixPattern(QStringLiteral("xmlns:([\\w.-]+)\\s*=\\s*[\"']%1[\"']")
                                               .arg(QRegularExpression::escape(kItemNamespace)));
    const auto prefix = prefixPattern.match(text);
    if (!prefix.hasMatch())
        return items;
    const QString p = QRegularExpression::escape(prefix.captured(1));
    // Each item is an element of its own, whether its fields are attributes or elements.
    const QRegularExpression itemPattern(
        QStringLiteral("<[\\w.-]+:Item\\b(.*?)(/>|</[\\w.-]+:Item>)"),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpression semanticPattern(
        QStringLiteral("%1:Semantic(?:\\s*=\\s*[\"']([^\"']*)[\"']|>([^<]*)<)").arg(p));
    const QRegularExpression lengthPattern(
        QStringLiteral("%1:Length(?:\\s*=\\s*[\"'](\\d+)[\"']|>(\\d+)<)").arg(p));
    const QRegularExpression mimePattern(
        QStringLiteral("%1:Mime(?:\\s*=\\s*[\"']([^\"']*)[\"']|>([^<]*)<)").arg(p));
    for (auto it = itemPattern.globalMatch(text); it.hasNext();) {
        const QString item = it.next().captured(1);
        const auto semantic = semanticPattern.match(item);
        const auto mime = mimePattern.match(item);
        const auto length = lengthPattern.match(item);
        const QString lengthText = length.captured(1) + length.captured(2);
        items.append({semantic.captured(1) + semantic.captured(2),
                      (mime.captured(1) + mime.captured(2)).trimmed(),
                      lengthText.isEmpty() ? -1 : lengthText.toLongLong()});
    }
    return items;
}

QString typeText(quint32 type)
{
    return QStringLiteral("0x%1").arg(type, 6, 16, QLatin1Char('0'));
}

std::optional<Kind> kindOf(quint32 attributes, QByteArrayView picture, QList<ContainerItem>& items)
{
    const quint32 type = attributes & 0x00FFFFFF;
    switch (type) {
    case 0x010001: // large thumbnail, VGA class
    case 0x010002: // large thumbnail, full HD class
        return Kind::preview;
    case 0x020002: // disparity: a view of a stereo pair
    case 0x020003: // multi-angle
    case 0x030000: // baseline primary, as some stereo cameras mark every view
        return Kind::view;
    case 0x000000:
        break;
    default:
        return std::nullopt;
    }
    // An undefined picture is known by the container directory or by what it says of itself.
    QString semantic;
    for (auto it = items.begin(); it != items.end(); ++it) {
        if (it->length == picture.size()) {
            semantic = it->semantic;
            items.erase(it);
            break;
        }
    }
    if (semantic == QLatin1String("GainMap"))
        return Kind::gainMap;
    if (semantic == QLatin1String("Depth"))
        return Kind::depthMap;
    for (const Segment& segment : headerSegments(picture)) {
        const QByteArrayView body = segment.body(picture);
        if ((segment.marker == 0xE1 && body.startsWith(kXmpId) &&
             body.indexOf(kGainMapNamespace) >= 0) ||
            (segment.marker == 0xE2 && body.startsWith(kIsoGainMapId)))
            return Kind::gainMap;
    }
    return std::nullopt;
}

} // namespace

namespace {

// One further picture as an index entry lists it.
struct Listed {
    quint32 attributes = 0;
    qsizetype size = 0;
    qsizetype offset = 0; // in the file
    int entry = 0;
};

QString sizesText(const QList<qsizetype>& sizes)
{
    if (sizes.isEmpty())
        return QStringLiteral("none");
    QStringList texts;
    for (const qsizetype size : sizes)
        texts << (size < 0 ? QStringLiteral("unknown") : QString::number(size));
    return texts.join(QStringLiteral(", ")) + QStringLiteral(" bytes");
}

// Why a container directory contradicts the index: the pictures it lists after the primary
// are not the ones the index lists, length for length in file order. A reader that goes by
// the directory would find in the edited file what the edit did not touch. A file without a
// directory, as cameras write them, has nothing to contradict.
std::optional<QString> disagreement(const QList<ContainerItem>& items, QList<Listed> listed)
{
    if (items.isEmpty())
        return std::nullopt;
    QList<qsizetype> inDirectory;
    for (const ContainerItem& item : items)
        if (item.isFurtherPicture())
            inDirectory << item.length;
    std::sort(listed.begin(), listed.end(),
              [](const Listed& a, const Listed& b) { return a.offset < b.offset; });
    QList<qsizetype> inIndex;
    for (const Listed& picture : listed)
        inIndex << picture.size;
    if (inDirectory == inIndex)
        return std::nullopt;
    return QStringLiteral("its multi-picture index and its XMP container directory disagree on "
                          "the further pictures (the index: %1; the directory: %2)")
        .arg(sizesText(inIndex), sizesText(inDirectory));
}

} // namespace

std::optional<Index> read(QByteArrayView file, QString* refusal, bool* cutShort)
{
    const auto refuse = [refusal](const QString& why) -> std::optional<Index> {
        if (refusal)
            *refusal = why;
        return std::nullopt;
    };
    const auto segment = findSegment(file, 0xE2, kMpfId);
    if (!segment)
        return std::nullopt;
    const QByteArrayView tiff = segment->body(file).sliced(kMpfId.size());
    const qsizetype tiffStart = segment->start + 4 + kMpfId.size();
    const auto* data = reinterpret_cast<Bytes>(tiff.data());
    const QString broken = QStringLiteral("its multi-picture index cannot be followed");
    if (tiff.size() < 8 || !(tiff.startsWith("MM") || tiff.startsWith("II")))
        return refuse(broken);
    Index index;
    index.bigEndian = tiff.startsWith("MM");
    const bool be = index.bigEndian;
    const qsizetype ifd = readU32(data + 4, be);
    if (ifd < 8 || ifd + 2 > tiff.size())
        return refuse(broken);
    qsizetype entriesAt = -1;
    qsizetype entryCount = 0;
    std::optional<qsizetype> declared; // NumberOfImages
    const qsizetype tags = readU16(data + ifd, be);
    for (qsizetype i = 0; i < tags; ++i) {
        const qsizetype entry = ifd + 2 + 12 * i;
        if (entry + 12 > tiff.size())
            break;
        const quint32 tag = readU16(data + entry, be);
        if (tag == 0xB001 && readU16(data + entry + 2, be) == 4 &&
            readU32(data + entry + 4, be) == 1)
            declared = readU32(data + entry + 8, be);
        if (tag == 0xB002) {
            entryCount = readU32(data + entry + 4, be) / 16;
            entriesAt = entryCount * 16 <= 4 ? entry + 8 : qsizetype(readU32(data + entry + 8, be));
        }
    }
    if (entriesAt < 0 || entryCount < 1 || entriesAt > tiff.size())
        return refuse(broken);
    // Readers go by one count or the other, so pictures that only one of them holds would be
    // left as they are behind the edited photo, where some readers still find them.
    if (declared && *declared != entryCount)
        return refuse(QStringLiteral("its multi-picture index contradicts itself: NumberOfImages "
                                     "is %1, but its entry list holds %2")
                          .arg(*declared)
                          .arg(entryCount));
    if (entriesAt + 16 * entryCount > tiff.size())
        return refuse(QStringLiteral("its multi-picture index is cut short: its entry list holds "
                                     "%1, but its segment ends after %2")
                          .arg(entryCount)
                          .arg((tiff.size() - entriesAt) / 16));
    index.segment = file.sliced(segment->start, segment->size).toByteArray();
    index.entriesInSegment = 4 + kMpfId.size() + entriesAt;
    const auto end = PictureTrailer::pictureEnd(file);
    if (!end)
        return refuse(broken);
    index.primaryEnd = *end;
    QList<Listed> listed;
    qsizetype listedEnd = 0;
    for (int i = 1; i < entryCount; ++i) {
        const Bytes entry = data + entriesAt + 16 * i;
        const Listed picture{readU32(entry, be), qsizetype(readU32(entry + 4, be)),
                             tiffStart + qsizetype(readU32(entry + 8, be)), i};
        if (picture.size < 4 || picture.offset < index.primaryEnd)
            return refuse(
                QStringLiteral("its multi-picture index lists a picture outside the file"));
        listedEnd = qMax(listedEnd, picture.offset + picture.size);
        listed << picture;
    }
    // A download or copy that stopped early leaves the first picture whole and the others
    // short or missing: the file is damaged, whatever its index would allow.
    if (listedEnd > file.size()) {
        if (cutShort)
            *cutShort = true;
        return refuse(QStringLiteral("the file is cut short: its multi-picture index lists "
                                     "pictures up to byte %1, but the file ends at byte %2")
                          .arg(listedEnd)
                          .arg(file.size()));
    }
    QList<ContainerItem> items = containerItems(file.first(index.primaryEnd));
    if (const auto why = disagreement(items, listed))
        return refuse(*why);
    for (const Listed& listedPicture : listed) {
        const QByteArrayView picture = file.sliced(listedPicture.offset, listedPicture.size);
        if (!picture.startsWith("\xFF\xD8"))
            return refuse(
                QStringLiteral("its multi-picture index lists a picture that is no JPEG"));
        const auto kind = kindOf(listedPicture.attributes, picture, items);
        if (!kind)
            return refuse(QStringLiteral("it holds a further picture of a kind Orvanta does not "
                                         "know (multi-picture type %1)")
                              .arg(typeText(listedPicture.attributes & 0x00FFFFFF)));
        index.pictures.append(
            {listedPicture.offset, listedPicture.size, *kind, listedPicture.entry});
    }
    std::sort(index.pictures.begin(), index.pictures.end(),
              [](const Picture& a, const Picture& b) { return a.offset < b.offset; });
    for (qsizetype i = 1; i < index.pictures.size(); ++i) {
        const Picture& before = index.pictures[i - 1];
        if (before.offset + before.size > index.pictures[i].offset)
            return refuse(QStringLiteral("its multi-picture index lists pictures that overlap"));
    }
    return index;
}

namespace {

// The primary's XMP with each container item length that was the old size of a picture
// made its new size; items are matched to pictures in the order both are listed.
QByteArray withContainerLengths(const QByteArray& primary, const QList<qsizetype>& oldSizes,
                                const QList<qsizetype>& newSizes)
{
    const auto xmp = findSegment(primary, 0xE1, kXmpId);
    if (!xmp)
        return primary;
    const QByteArray body = xmp->body(primary).toByteArray();
    QString text = QString::fromUtf8(body.sliced(kXmpId.size()));
    const QRegularExpression prefixPattern(QStringLiteral("xmlns:([\\w.-]+)\\s*=\\s*[\"']%1[\"']")
                                               .arg(QRegularExpression::escape(kItemNamespace)));
    const auto prefix = prefixPattern.match(text);
    if (!prefix.hasMatch())
        return primary;
    const QRegularExpression lengthPattern(
        QStringLiteral("(%1:Length(?:\\s*=\\s*[\"']|>))(\\d+)")
            .arg(QRegularExpression::escape(prefix.captured(1))));
    QList<bool> used(oldSizes.size(), false);
    QString result;
    qsizetype copied = 0;
    for (auto it = lengthPattern.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        const qsizetype value = match.captured(2).toLongLong();
        for (qsizetype i = 0; i < oldSizes.size(); ++i) {
            if (used[i] || oldSizes[i] != value)
                continue;
            used[i] = true;
            result += QStringView(text).sliced(copied, match.capturedStart(2) - copied);
            result += QString::number(newSizes[i]);
            copied = match.capturedEnd(2);
            break;
        }
    }
    if (copied == 0)
        return primary;
    result += QStringView(text).sliced(copied);
    const QByteArray newBody = kXmpId.toByteArray() + result.toUtf8();
    if (newBody.size() + 2 > 0xFFFF)
        return primary;
    QByteArray segment("\xFF\xE1", 2);
    segment.append(char((newBody.size() + 2) >> 8)).append(char((newBody.size() + 2) & 0xFF));
    segment += newBody;
    QByteArray out = primary;
    out.replace(xmp->start, xmp->size, segment);
    return out;
}

// Where the index goes among the primary's header segments: where its old one stands, so
// that the segments keep their order, or else after the APPn segments that open the header,
// where readers look for it.
QByteArray withIndexSegment(QByteArray primary, const QByteArray& segment, qsizetype* at)
{
    qsizetype insertAt = 2;
    if (const auto old = findSegment(primary, 0xE2, kMpfId)) {
        primary.remove(old->start, old->size);
        insertAt = old->start;
    } else {
        for (const Segment& s : headerSegments(primary)) {
            if (s.marker < 0xE0 || s.marker > 0xEF)
                break;
            insertAt = s.start + s.size;
        }
    }
    primary.insert(insertAt, segment);
    *at = insertAt;
    return primary;
}

} // namespace

QByteArray assemble(QByteArrayView original, const Index& index, const QByteArray& primary,
                    const QList<QByteArray>& pictures)
{
    QList<qsizetype> oldSizes;
    QList<qsizetype> newSizes;
    for (qsizetype i = 0; i < index.pictures.size(); ++i) {
        oldSizes << index.pictures[i].size;
        newSizes << pictures.value(i).size();
    }
    qsizetype segmentAt = 0;
    QByteArray file = withIndexSegment(withContainerLengths(primary, oldSizes, newSizes),
                                       index.segment, &segmentAt);
    const qsizetype primarySize = file.size();
    const qsizetype tiffStart = segmentAt + 4 + kMpfId.size();
    char* entries = nullptr;
    qsizetype previousEnd = index.primaryEnd;
    QList<std::pair<int, qsizetype>> placed; // entry, new offset
    for (qsizetype i = 0; i < index.pictures.size(); ++i) {
        const Picture& old = index.pictures[i];
        file += original.sliced(previousEnd, old.offset - previousEnd);
        placed.append({old.entry, file.size()});
        file += pictures.value(i);
        previousEnd = old.offset + old.size;
    }
    file += original.sliced(previousEnd);
    entries = file.data() + segmentAt + index.entriesInSegment;
    const bool be = index.bigEndian;
    writeU32(entries + 4, quint32(primarySize), be);
    writeU32(entries + 8, 0, be);
    for (qsizetype i = 0; i < placed.size(); ++i) {
        char* entry = entries + 16 * placed[i].first;
        writeU32(entry + 4, quint32(newSizes[i]), be);
        writeU32(entry + 8, quint32(placed[i].second - tiffStart), be);
    }
    return file;
}

} // namespace orv::MultiPictureJpeg
