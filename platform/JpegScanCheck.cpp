#include "platform/JpegScanCheck.h"

#include "platform/ImageIO.h"

#include <QList>
#include <csetjmp>
#include <cstdint>
#include <cstdio> // jpeglib.h needs FILE
#include <jerror.h>
#include <jpeglib.h>
#include <vector>

namespace orv::JpegScanCheck {

namespace {

// A hostile progressive file could otherwise keep the decoder busy with endless scans.
constexpr int kMaxScans = 500;

struct ByteRange {
    qsizetype begin = 0;
    qsizetype end = 0;
};

struct Reader;

// libjpeg hands its error manager to the callbacks: the reader is found beside it.
struct ErrorManager {
    jpeg_error_mgr errors;
    Reader* reader;
};

struct Reader {
    ErrorManager manager{};
    jpeg_progress_mgr progress{};
    std::jmp_buf stop{};
    const uchar* data = nullptr;
    qsizetype size = 0;
    std::optional<QString> damage;
    QList<ByteRange> strayBytes; // in file order
    bool unknownJfifRevision = false;
    bool quirkThatStays = false; // a quirk that cannot be taken out of the file
};

Reader& readerOf(j_common_ptr info)
{
    return *reinterpret_cast<ErrorManager*>(info->err)->reader;
}

QString messageOf(j_common_ptr info)
{
    char text[JMSG_LENGTH_MAX] = {};
    (*info->err->format_message)(info, text);
    return QString::fromLocal8Bit(text);
}

// Bytes libjpeg skipped before a marker: the ones right before the marker it then read.
// Where they are harmless, they are kept for taking out; an answer of false means damage.
bool noteSkippedBytes(j_decompress_ptr info, Reader& reader)
{
    const qsizetype count = reader.manager.errors.msg_parm.i[0];
    // At the end of the data the library reads a made-up marker of its own, elsewhere.
    const auto at = reinterpret_cast<std::uintptr_t>(info->src->next_input_byte);
    const auto start = reinterpret_cast<std::uintptr_t>(reader.data);
    const qsizetype end =
        at >= start && at - start < std::uintptr_t(reader.size) ? qsizetype(at - start) : -1;
    const bool located = count > 0 && end >= count && reader.data[end] == 0xFF;
    const auto all = [&](auto test) {
        for (qsizetype i = end - count; i < end; ++i)
            if (!test(reader.data[i]))
                return false;
        return true;
    };
    const bool padding = located && all([](uchar byte) { return byte == 0; });
    if (info->input_scan_number == 0) {
        // Between header markers, nothing is read as picture data.
        if (located && all([](uchar byte) { return byte != 0xFF; }))
            reader.strayBytes.append({end - count, end});
        else
            reader.quirkThatStays = true;
        return true;
    }
    // After a scan, left-over bytes are either padding or the rest of a scan whose corrupt
    // codes ended its blocks early.
    if (!padding)
        return false;
    reader.strayBytes.append({end - count, end});
    return true;
}

void onMessage(j_common_ptr info, int level)
{
    if (level >= 0) // trace messages
        return;
    Reader& reader = readerOf(info);
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    switch (reader.manager.errors.msg_code) {
    case JWRN_JFIF_MAJOR:
        reader.unknownJfifRevision = true;
        return;
    case JWRN_ADOBE_XFORM:
    case JWRN_BOGUS_ICC:
        reader.quirkThatStays = true;
        return;
    case JWRN_EXTRANEOUS_DATA:
        if (noteSkippedBytes(decompress, reader))
            return;
        break;
    default:
        break;
    }
    reader.damage = messageOf(info);
    std::longjmp(reader.stop, 1);
}

[[noreturn]] void onError(j_common_ptr info)
{
    Reader& reader = readerOf(info);
    // Before the first scan the file is no JPEG this library reads; after it, a scan broke.
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > 0)
        reader.damage = messageOf(info);
    std::longjmp(reader.stop, 1);
}

void onProgress(j_common_ptr info)
{
    if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number <= kMaxScans)
        return;
    Reader& reader = readerOf(info);
    reader.damage = QStringLiteral("the picture has more than %1 scans").arg(kMaxScans);
    std::longjmp(reader.stop, 1);
}

// The library leaves a call by longjmp; each of these returns false then. No object with a
// destructor lives in their frames.
bool readHeader(jpeg_decompress_struct& info, Reader& reader)
{
    if (setjmp(reader.stop))
        return false;
    jpeg_read_header(&info, TRUE);
    return true;
}

bool setOutputSize(jpeg_decompress_struct& info, Reader& reader)
{
    if (setjmp(reader.stop))
        return false;
    jpeg_calc_output_dimensions(&info);
    return true;
}

bool readScans(jpeg_decompress_struct& info, Reader& reader, JSAMPROW row)
{
    if (setjmp(reader.stop))
        return false;
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height)
        jpeg_read_scanlines(&info, &row, 1);
    // Reads up to the end of the image, where a scan cut short is noticed last.
    jpeg_finish_decompress(&info);
    return true;
}

struct Decompressor {
    jpeg_decompress_struct info{};
    explicit Decompressor(Reader& reader)
    {
        reader.manager.reader = &reader;
        info.err = jpeg_std_error(&reader.manager.errors);
        reader.manager.errors.emit_message = onMessage;
        reader.manager.errors.error_exit = onError;
        jpeg_create_decompress(&info);
        reader.progress.progress_monitor = onProgress;
        info.progress = &reader.progress;
    }
    ~Decompressor() { jpeg_destroy_decompress(&info); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
};

// Gives every JFIF segment of the header revision 1, keeping its minor number.
void setJfifRevisionOne(QByteArray& jpeg)
{
    auto* data = reinterpret_cast<uchar*>(jpeg.data());
    const qsizetype size = jpeg.size();
    qsizetype pos = 2; // after SOI
    while (pos + 4 <= size && data[pos] == 0xFF) {
        const uchar marker = data[pos + 1];
        if (marker == 0xFF) { // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) // start of scan, end of image
            break;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            pos += 2;
            continue;
        }
        const qsizetype length = (qsizetype(data[pos + 2]) << 8) | data[pos + 3];
        if (length < 2 || pos + 2 + length > size)
            break;
        if (marker == 0xE0 && length >= 2 + 7 && jpeg.mid(pos + 4, 5) == QByteArray("JFIF\0", 5))
            data[pos + 9] = 1;
        pos += 2 + length;
    }
}

std::optional<QByteArray> withoutQuirks(const QByteArray& jpeg, const Reader& reader)
{
    if (reader.quirkThatStays || (reader.strayBytes.isEmpty() && !reader.unknownJfifRevision))
        return std::nullopt;
    QByteArray cleaned;
    cleaned.reserve(jpeg.size());
    qsizetype from = 0;
    for (const ByteRange& range : reader.strayBytes) {
        if (range.begin < from)
            return std::nullopt;
        cleaned.append(jpeg.constData() + from, range.begin - from);
        from = range.end;
    }
    cleaned.append(jpeg.constData() + from, jpeg.size() - from);
    if (reader.unknownJfifRevision)
        setJfifRevisionOne(cleaned);
    return cleaned;
}

} // namespace

Finding check(const QByteArray& jpeg)
{
    Finding finding;
    Reader reader;
    reader.data = reinterpret_cast<const uchar*>(jpeg.constData());
    reader.size = jpeg.size();
    if (reader.size < 4)
        return finding;
    Decompressor decompressor(reader);
    jpeg_decompress_struct& info = decompressor.info;
    jpeg_mem_src(&info, reader.data, static_cast<unsigned long>(reader.size));
    // A header that ends early or breaks is left to the reader that follows, which fails.
    if (!readHeader(info, reader))
        return finding;
    // The coefficients of a progressive picture are held in full: the decoders' limit applies.
    if (ImageIO::exceedsPixelLimit(info.image_width, info.image_height))
        return finding;
    finding.readable = true;
    info.scale_num = 1;
    info.scale_denom = 8;
    info.do_fancy_upsampling = FALSE;
    // Grey needs no colour conversion, and CMYK files cannot be turned into grey; other
    // colour spaces come out as they are stored.
    switch (info.jpeg_color_space) {
    case JCS_YCbCr:
    case JCS_RGB:
    case JCS_GRAYSCALE:
        info.out_color_space = JCS_GRAYSCALE;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        info.out_color_space = JCS_CMYK;
        break;
    default:
        break;
    }
    if (!setOutputSize(info, reader))
        return finding;
    std::vector<JSAMPLE> row(size_t(info.output_width) * size_t(info.out_color_components));
    if (!readScans(info, reader, row.data())) {
        finding.damage = reader.damage.value_or(QStringLiteral("the picture cannot be decoded"));
        return finding;
    }
    finding.withoutQuirks = withoutQuirks(jpeg, reader);
    return finding;
}

} // namespace orv::JpegScanCheck
