#include "platform/PngRewriter.h"

#include "platform/ContentSnifferPng.h"
#include "platform/ExifPatch.h"
#include "platform/PngSamples.h"

#include <QDateTime>
#include <QImage>
#include <QtEndian>
#include <algorithm>
#include <array>
#include <functional>
#include <vector>
#include <zlib.h>

namespace orv::PngRewriter {

namespace {

constexpr QByteArrayView kSignature("\x89PNG\r\n\x1a\n", 8);

// The largest EXIF block a new thumbnail may grow to: what a JPEG's APP1 can hold, so that
// the block still fits when the photo is exported as a JPEG. A block already larger may stay
// as large.
constexpr qsizetype kMaxExifBytes = 65527;

// Chunks that describe the colours, the samples or the palette, or that tell of the picture
// in words: no turn or crop changes what they say, so they are carried whatever their names
// say about copying.
constexpr std::array<QByteArrayView, 18> kCarried = {
    "PLTE", "IEND", "gAMA", "cHRM", "sRGB", "iCCP", "cICP", "mDCv", "cLLI",
    "sBIT", "bKGD", "tRNS", "hIST", "sPLT", "pCAL", "tEXt", "zTXt", "iTXt",
};

struct Chunk {
    QByteArrayView type;
    QByteArrayView data;
    QByteArrayView whole; // length, type, data and checksum, as the file holds them
};

// The chunks from IHDR to IEND; none when a length runs past the data or no IEND ends them.
std::optional<std::vector<Chunk>> chunksOf(QByteArrayView png)
{
    if (!png.startsWith(kSignature))
        return std::nullopt;
    std::vector<Chunk> chunks;
    qsizetype at = kSignature.size();
    while (png.size() - at >= 12) {
        const quint32 length = qFromBigEndian<quint32>(png.data() + at);
        if (length > 0x7fffffffu || qsizetype(length) > png.size() - at - 12)
            return std::nullopt;
        chunks.push_back({png.sliced(at + 4, 4), png.sliced(at + 8, length),
                          png.sliced(at, 12 + qsizetype(length))});
        at += 12 + qsizetype(length);
        if (chunks.back().type == "IEND")
            return chunks;
    }
    return std::nullopt;
}

QByteArray chunk(QByteArrayView type, QByteArrayView data)
{
    QByteArray bytes(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), bytes.data());
    bytes += type;
    bytes += data;
    uLong crc = crc32(0, nullptr, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(type.data()), uInt(type.size()));
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data.data()), size_t(data.size()));
    QByteArray sum(4, '\0');
    qToBigEndian<quint32>(quint32(crc), sum.data());
    return bytes + sum;
}

bool isCritical(QByteArrayView type)
{
    return (type[0] & 0x20) == 0;
}

bool isSafeToCopy(QByteArrayView type)
{
    return (type[3] & 0x20) != 0;
}

bool isCarried(QByteArrayView type)
{
    return std::find(kCarried.begin(), kCarried.end(), type) != kCarried.end();
}

// The time of the edit, as tIME holds it: in UTC.
QByteArray timeNow()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QByteArray data(7, '\0');
    qToBigEndian<quint16>(quint16(now.date().year()), data.data());
    data[2] = char(now.date().month());
    data[3] = char(now.date().day());
    data[4] = char(now.time().hour());
    data[5] = char(now.time().minute());
    data[6] = char(now.time().second());
    return data;
}

// pHYs with its axes swapped: pixels per unit across, then down, then the unit.
QByteArray swappedPhys(QByteArrayView data)
{
    if (data.size() != 9)
        return data.toByteArray();
    QByteArray swapped = data.sliced(4, 4).toByteArray();
    swapped += data.sliced(0, 4);
    swapped += data.sliced(8, 1);
    return swapped;
}

// sCAL with its axes swapped: the unit, then the width and the height of a pixel as text
// with a NUL between them.
QByteArray swappedScal(QByteArrayView data)
{
    const qsizetype nul = data.indexOf('\0');
    if (data.size() < 2 || nul < 2)
        return data.toByteArray();
    QByteArray swapped = data.sliced(0, 1).toByteArray();
    swapped += data.sliced(nul + 1);
    swapped += '\0';
    swapped += data.sliced(1, nul - 1);
    return swapped;
}

std::optional<QByteArray> inflated(QByteArrayView compressed, qsizetype limit)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return std::nullopt;
    const std::unique_ptr<z_stream, int (*)(z_stream*)> streamEnd(&stream, inflateEnd);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = uInt(compressed.size());
    QByteArray out;
    char buffer[16384];
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof(buffer);
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            return std::nullopt;
        out.append(buffer, qsizetype(sizeof(buffer) - stream.avail_out));
        if (out.size() > limit)
            return std::nullopt;
        if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0)
            return std::nullopt; // cut short
    }
    return out;
}

std::optional<QByteArray> deflated(QByteArrayView data)
{
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(size), '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                  reinterpret_cast<const Bytef*>(data.data()), uLong(data.size()),
                  Z_BEST_COMPRESSION) != Z_OK)
        return std::nullopt;
    out.truncate(qsizetype(size));
    return out;
}

// The new picture, decoded from its coding only when a thumbnail has to be made of it.
class EditedPicture {
public:
    explicit EditedPicture(QByteArrayView png) : m_png(png) {}

    QImage image()
    {
        if (!m_decoded) {
            m_decoded = true;
            m_image = QImage::fromData(m_png, "PNG");
        }
        return m_image;
    }

private:
    QByteArrayView m_png;
    bool m_decoded = false;
    QImage m_image;
};

// `tiff`'s IFD1 thumbnail made again from the new picture at its old size, or removed when
// that cannot be done: a thumbnail of the old picture must not stay.
QByteArray withNewThumbnail(QByteArray tiff, EditedPicture& picture)
{
    const qsizetype maxSize = std::max(tiff.size(), kMaxExifBytes);
    return ExifPatch::withThumbnailOf(
        std::move(tiff), [&picture] { return picture.image(); }, maxSize);
}

// An EXIF block (its TIFF structure) fit for the new picture: orientation 1, its pixel size,
// a thumbnail of it.
std::optional<QByteArray> patchedExif(QByteArray tiff, QSize size, EditedPicture& picture,
                                      QString* error)
{
    ExifPatch::Changes changes;
    changes.orientation = 1;
    changes.pixelSize = size;
    std::optional<QByteArray> patched = ExifPatch::patched(std::move(tiff), changes, error);
    if (!patched)
        return std::nullopt;
    return withNewThumbnail(std::move(*patched), picture);
}

// Where the text of a text chunk starts, and whether it is compressed.
struct TextLayout {
    qsizetype textStart = 0;
    bool compressed = false;
};

std::optional<TextLayout> textLayout(QByteArrayView type, QByteArrayView data)
{
    const qsizetype keywordEnd = data.indexOf('\0');
    if (keywordEnd < 0)
        return std::nullopt;
    if (type == "tEXt")
        return TextLayout{keywordEnd + 1, false};
    if (type == "zTXt") {
        if (data.size() < keywordEnd + 2 || data[keywordEnd + 1] != '\0')
            return std::nullopt;
        return TextLayout{keywordEnd + 2, true};
    }
    if (type == "iTXt") {
        if (data.size() < keywordEnd + 3)
            return std::nullopt;
        const bool compressed = data[keywordEnd + 1] != '\0';
        if (compressed && data[keywordEnd + 2] != '\0')
            return std::nullopt;
        const qsizetype languageEnd = data.indexOf('\0', keywordEnd + 3);
        const qsizetype translatedEnd = languageEnd < 0 ? -1 : data.indexOf('\0', languageEnd + 1);
        if (translatedEnd < 0)
            return std::nullopt;
        return TextLayout{translatedEnd + 1, compressed};
    }
    return std::nullopt;
}

// A text chunk that holds an EXIF block as a "raw profile", as ImageMagick and exiv2 write
// one: readers take its orientation as they take an eXIf chunk's.
bool holdsRawExif(QByteArrayView type, QByteArrayView data)
{
    if (type != "tEXt" && type != "zTXt" && type != "iTXt")
        return false;
    const QByteArrayView keyword = data.first(std::max<qsizetype>(data.indexOf('\0'), 0));
    return keyword == "Raw profile type exif" || keyword == "Raw profile type APP1";
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

char hexDigit(int value, bool upper)
{
    return "0123456789abcdef0123456789ABCDEF"[value + (upper ? 16 : 0)];
}

// A raw profile's text with `patch` made to the data it holds. The text is a newline, the
// profile's name and a newline, the number of bytes, and the bytes in hex digits broken into
// lines. Where the data keeps its length only the digits of the bytes that changed are
// written again, so that the text keeps its layout; otherwise it is laid out again as
// ImageMagick lays it out.
std::optional<QByteArray>
patchedProfile(QByteArray text, const std::function<std::optional<QByteArray>(QByteArray)>& patch,
               QString* error)
{
    const auto fail = [error](const char* why) -> std::optional<QByteArray> {
        if (error)
            *error = QString::fromLatin1(why);
        return std::nullopt;
    };
    qsizetype at = 0;
    while (at < text.size() && text[at] == '\n')
        ++at;
    const qsizetype nameEnd = text.indexOf('\n', at);
    if (nameEnd < 0)
        return fail("the raw EXIF profile has no length");
    at = nameEnd + 1;
    while (at < text.size() && (text[at] == ' ' || text[at] == '\n'))
        ++at;
    qint64 length = 0;
    const qsizetype digitsStart = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && length <= text.size())
        length = length * 10 + (text[at++] - '0');
    if (at == digitsStart || length <= 0 || length * 2 > text.size() - at)
        return fail("the raw EXIF profile's length is not valid");
    std::vector<qsizetype> digits;
    digits.reserve(size_t(length) * 2);
    for (; at < text.size() && qint64(digits.size()) < length * 2; ++at)
        if (hexValue(text[at]) >= 0)
            digits.push_back(at);
    if (qint64(digits.size()) < length * 2)
        return fail("the raw EXIF profile is cut short");
    QByteArray bytes(qsizetype(length), '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(hexValue(text[digits[size_t(2 * i)]]) * 16 +
                        hexValue(text[digits[size_t(2 * i + 1)]]));
    const std::optional<QByteArray> patched = patch(bytes);
    if (!patched)
        return std::nullopt;
    if (patched->size() == bytes.size()) {
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == patched->at(i))
                continue;
            const int value = quint8(patched->at(i));
            for (const int half : {0, 1}) {
                char& digit = text[digits[size_t(2 * i + half)]];
                digit = hexDigit(half == 0 ? value >> 4 : value & 15, digit >= 'A' && digit <= 'F');
            }
        }
        return text;
    }
    QByteArray laidOut = text.left(nameEnd + 1);
    laidOut += QByteArray::number(patched->size()).rightJustified(8, ' ');
    const QByteArray hex = patched->toHex();
    for (qsizetype line = 0; line < hex.size(); line += 72)
        laidOut += '\n' + hex.mid(line, 72);
    return laidOut + '\n';
}

// A text chunk holding a raw EXIF profile, with the profile fit for the new picture; the
// chunk keeps its kind, keyword, language and compression.
std::optional<QByteArray> patchedRawExifChunk(const Chunk& original, QSize size,
                                              EditedPicture& picture, QString* error)
{
    const std::optional<TextLayout> layout = textLayout(original.type, original.data);
    if (!layout) {
        if (error)
            *error = QStringLiteral("the raw EXIF profile's text chunk is not valid");
        return std::nullopt;
    }
    const QByteArrayView stored = original.data.sliced(layout->textStart);
    const std::optional<QByteArray> text =
        layout->compressed ? inflated(stored, ContentSniffer::maxPngMetadataBytes)
                           : std::optional<QByteArray>(stored.toByteArray());
    if (!text) {
        if (error)
            *error = QStringLiteral("the raw EXIF profile cannot be inflated");
        return std::nullopt;
    }
    const auto patchBlock = [&](QByteArray block) -> std::optional<QByteArray> {
        // An APP1's payload: the EXIF header, then the TIFF structure.
        const qsizetype tiffStart = block.startsWith(QByteArrayView("Exif\0\0", 6)) ? 6 : 0;
        auto tiff = patchedExif(block.mid(tiffStart), size, picture, error);
        if (!tiff)
            return std::nullopt;
        return block.left(tiffStart) + *tiff;
    };
    const std::optional<QByteArray> patched = patchedProfile(*text, patchBlock, error);
    if (!patched)
        return std::nullopt;
    if (*patched == *text)
        return original.whole.toByteArray();
    const std::optional<QByteArray> newText = layout->compressed ? deflated(*patched) : patched;
    if (!newText) {
        if (error)
            *error = QStringLiteral("the raw EXIF profile cannot be compressed");
        return std::nullopt;
    }
    return chunk(original.type, original.data.first(layout->textStart).toByteArray() + *newText);
}

// Some writers put a JPEG's APP1 header before an eXIf chunk's block, and readers take the
// block all the same; the header stays where it is.
qsizetype exifHeaderSize(QByteArrayView data)
{
    return data.startsWith(QByteArrayView("Exif\0\0", 6)) ? 6 : 0;
}

Result failure(bool unreadable, const QString& why)
{
    Result result;
    result.unreadable = unreadable;
    result.error = why;
    return result;
}

} // namespace

std::optional<QSize> storedSize(QByteArrayView png)
{
    if (png.size() < 33 || !png.startsWith(kSignature) || png.sliced(12, 4) != "IHDR")
        return std::nullopt;
    const auto header = PngSamples::headerOf(png.sliced(16, 13));
    if (!header || header->width > 0x7fffffffu || header->height > 0x7fffffffu)
        return std::nullopt;
    return QSize(int(header->width), int(header->height));
}

Result rewritten(QByteArrayView png, const Edit& edit)
{
    const std::optional<std::vector<Chunk>> chunks = chunksOf(png);
    if (!chunks || chunks->front().type != "IHDR")
        return failure(true, QStringLiteral("the PNG's chunks cannot be followed"));
    // libpng sees the picture alone: the texts and profiles are carried, never read.
    QByteArray picture = kSignature.toByteArray();
    QByteArrayView palette;
    for (const Chunk& each : *chunks) {
        const bool coding = each.type == "IHDR" || each.type == "PLTE" || each.type == "IDAT" ||
                            each.type == "IEND";
        if (!coding && isCritical(each.type))
            return failure(true, QStringLiteral("the PNG holds a critical chunk not known here: ") +
                                     QString::fromLatin1(each.type));
        if (coding)
            picture += each.whole;
        if (each.type == "PLTE" && palette.isEmpty())
            palette = each.data;
    }
    QString why;
    const std::optional<PngSamples> samples = PngSamples::decode(picture, &why);
    if (!samples)
        return failure(true, why);
    const std::optional<PngSamples> edited = samples->edited(edit.clip, edit.operation);
    if (!edited)
        return failure(false, QStringLiteral("the edit keeps no pixel"));
    const std::optional<QByteArray> coded = edited->encode(palette, &why);
    const std::optional<std::vector<Chunk>> codedChunks =
        coded ? chunksOf(*coded) : std::optional<std::vector<Chunk>>();
    if (!codedChunks)
        return failure(false, why);

    const bool turned = JpegLosslessTransform::swapsAxes(edit.operation);
    EditedPicture editedPicture(*coded);
    Result result;
    QByteArray out = kSignature.toByteArray();
    bool imageDataWritten = false;
    for (const Chunk& each : *chunks) {
        const QByteArrayView type = each.type;
        if (type == "IHDR") {
            out += chunk("IHDR", PngSamples::ihdrData(edited->header()));
        } else if (type == "IDAT") {
            if (!imageDataWritten)
                for (const Chunk& codedChunk : *codedChunks)
                    if (codedChunk.type == "IDAT")
                        out += codedChunk.whole;
            imageDataWritten = true;
        } else if (type == "pHYs" || type == "sCAL") {
            out += turned ? chunk(type,
                                  type == "pHYs" ? swappedPhys(each.data) : swappedScal(each.data))
                          : each.whole.toByteArray();
        } else if (type == "tIME") {
            out += chunk(type, timeNow());
        } else if (type == "eXIf" || holdsRawExif(type, each.data)) {
            QString problem;
            std::optional<QByteArray> patched;
            if (type != "eXIf") {
                patched = patchedRawExifChunk(each, edited->size(), editedPicture, &problem);
            } else {
                const QByteArrayView header = each.data.first(exifHeaderSize(each.data));
                if (const auto exif = patchedExif(each.data.sliced(header.size()).toByteArray(),
                                                  edited->size(), editedPicture, &problem))
                    patched = chunk(type, header.toByteArray() + *exif);
            }
            if (patched) {
                out += *patched;
            } else {
                result.metadataProblems << problem;
                out += each.whole;
            }
        } else if (isCarried(type) || (!isCritical(type) && isSafeToCopy(type))) {
            out += each.whole;
        }
        // Anything else describes the old image data in a way not known here.
    }
    result.png = std::move(out);
    return result;
}

} // namespace orv::PngRewriter
