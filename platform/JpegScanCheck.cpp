#include "platform/JpegScanCheck.h"

#include "platform/ImageIO.h"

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

// Bytes libjpeg skipped before a marker: harmless between header markers, where nothing is
// read as picture data; after a scan only zero padding is, anything else being the rest of a
// scan whose corrupt codes ended its blocks early. False for damage.
bool skippedBytesAreHarmless(j_decompress_ptr info, const Reader& reader)
{
    if (info->input_scan_number == 0)
        return true;
    const qsizetype count = reader.manager.errors.msg_parm.i[0];
    // At the end of the data the library reads a made-up marker of its own, elsewhere.
    const auto at = reinterpret_cast<std::uintptr_t>(info->src->next_input_byte);
    const auto start = reinterpret_cast<std::uintptr_t>(reader.data);
    const qsizetype end =
        at >= start && at - start < std::uintptr_t(reader.size) ? qsizetype(at - start) : -1;
    if (count <= 0 || end < count || reader.data[end] != 0xFF)
        return false;
    for (qsizetype i = end - count; i < end; ++i)
        if (reader.data[i] != 0)
            return false;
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
    case JWRN_ADOBE_XFORM:
    case JWRN_BOGUS_ICC:
        return;
    case JWRN_EXTRANEOUS_DATA:
        if (skippedBytesAreHarmless(decompress, reader))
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
    return finding;
}

} // namespace orv::JpegScanCheck
