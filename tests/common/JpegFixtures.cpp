/*
 * Builds JPEG test pictures and reads them back at the level of markers and DCT coefficients
 * rather than pixels. encode passes a Qt picture through libjpeg with a chosen colour model,
 * sampling, progression, arithmetic coding and restart interval. readHeader and readBlocks use
 * libjpeg's decompressor to report header fields and each component's quantised coefficients, with
 * libjpeg errors turned into a longjmp back to a setjmp in the same function. flatBaseline writes
 * a whole baseline file by hand, marker segments and Huffman bits, so a large or cut-off picture
 * costs only a few bits per block. The with... functions find a header segment by walking markers
 * from SOI and return an edited copy, or an empty array when that segment is absent.
 */
#include "JpegFixtures.h"

#include <QColor>
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

namespace JpegFixtures {

namespace {

// libjpeg ends the process on an error unless its handler jumps back.
struct ErrorJump {
    // manager must stay the first member: libjpeg keeps only its address, and jumpBack casts that
    // address to the whole struct.
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

// Replaces libjpeg's error_exit so a fatal error returns to the setjmp in the calling function,
// which destroys the codec and reports false.
void jumpBack(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->back, 1);
}

// Drops libjpeg's warnings and trace messages, so corrupt inputs decode silently.
void quiet(j_common_ptr, int) {}

// Kept free of objects with destructors: a longjmp must not skip any.
bool encodeRows(const QImage& rgb, const Coding& coding, unsigned char** out,
                unsigned long* outSize, std::vector<JSAMPLE>& row)
{
    jpeg_compress_struct info{};
    ErrorJump error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jumpBack;
    if (setjmp(error.back)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    // libjpeg allocates the output buffer into *out and grows it as needed; the caller frees it.
    jpeg_mem_dest(&info, out, outSize);
    info.image_width = JDIMENSION(rgb.width());
    info.image_height = JDIMENSION(rgb.height());
    // Grey needs one sample per pixel and CMYK four; every other colour gives three RGB samples.
    // row must hold width times this many.
    const int channels = coding.colour == Colour::Grey ? 1 : coding.colour == Colour::Cmyk ? 4 : 3;
    info.input_components = channels;
    info.in_color_space = coding.colour == Colour::Grey   ? JCS_GRAYSCALE
                          : coding.colour == Colour::Cmyk ? JCS_CMYK
                                                          : JCS_RGB;
    // The defaults depend on in_color_space, so it is set first; quality and sampling then
    // override the defaults.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 90, TRUE);
    // Only YCbCr lets the luma sampling vary, with both chroma components at 1x1. Every other
    // model gets 1x1 for all components, so no channel is subsampled.
    if (coding.colour == Colour::YCbCr) {
        info.comp_info[0].h_samp_factor = coding.lumaH;
        info.comp_info[0].v_samp_factor = coding.lumaV;
        for (int c = 1; c < 3; ++c)
            info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    } else {
        for (int c = 0; c < channels; ++c)
            info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    }
    if (coding.progressive)
        jpeg_simple_progression(&info);
    info.arith_code = coding.arithmetic ? TRUE : FALSE;
    // 0 leaves restart markers out; otherwise one follows every restartRows MCU rows.
    info.restart_in_rows = coding.restartRows;
    jpeg_start_compress(&info, TRUE);
    // One scanline at a time, converted from Qt's 32-bit pixels into the shared row buffer.
    while (info.next_scanline < info.image_height) {
        const auto* pixels =
            reinterpret_cast<const QRgb*>(rgb.constScanLine(int(info.next_scanline)));
        for (int x = 0; x < rgb.width(); ++x) {
            const QRgb p = pixels[x];
            JSAMPLE* s = &row[size_t(x * channels)];
            if (channels == 1) {
                s[0] = JSAMPLE(qGray(p));
            } else if (channels == 3) {
                s[0] = JSAMPLE(qRed(p));
                s[1] = JSAMPLE(qGreen(p));
                s[2] = JSAMPLE(qBlue(p));
            } else {
                // Inverted CMYK, as Adobe applications store it and readers expect:
                // red = inverted cyan x inverted black / 255.
                const int light = std::max({qRed(p), qGreen(p), qBlue(p)});
                const auto ink = [light](int v) { return light ? v * 255 / light : 0; };
                s[0] = JSAMPLE(ink(qRed(p)));
                s[1] = JSAMPLE(ink(qGreen(p)));
                s[2] = JSAMPLE(ink(qBlue(p)));
                s[3] = JSAMPLE(light);
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// Reads the quantised coefficients without decoding any pixel. Each component's blocks go into
// coefficients[c] row by row, left to right, 64 values per block.
bool readCoefficients(const QByteArray& jpeg, Blocks& blocks)
{
    jpeg_decompress_struct info{};
    ErrorJump error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jumpBack;
    error.manager.emit_message = quiet;
    if (setjmp(error.back)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.constData()),
                 static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&info);
    blocks.size = QSize(int(info.image_width), int(info.image_height));
    blocks.progressive = info.progressive_mode;
    blocks.samplingFactors.clear();
    // Sampling factors are cleared and the coefficient lists replaced, so a reused Blocks holds
    // only this file's data.
    blocks.coefficients.assign(size_t(info.num_components), {});
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        blocks.samplingFactors.push_back(component.h_samp_factor);
        blocks.samplingFactors.push_back(component.v_samp_factor);
        std::vector<short>& out = blocks.coefficients[size_t(c)];
        // Block rows are fetched one at a time, read-only, from libjpeg's virtual block array.
        for (JDIMENSION y = 0; y < component.height_in_blocks; ++y) {
            JBLOCKARRAY row = info.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&info),
                                                           arrays[c], y, 1, FALSE);
            for (JDIMENSION x = 0; x < component.width_in_blocks; ++x)
                out.insert(out.end(), row[0][x], row[0][x] + DCTSIZE2);
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

// Reads only the header, so a picture whose scan data is damaged still reports its fields. One
// quantisation table is recorded per component, taken from the slot the component names; it is
// left empty when that slot was never defined.
bool readHeaderFields(const QByteArray& jpeg, Header& header)
{
    jpeg_decompress_struct info{};
    ErrorJump error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jumpBack;
    error.manager.emit_message = quiet;
    if (setjmp(error.back)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.constData()),
                 static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    header.colourSpace = info.jpeg_color_space;
    header.progressive = info.progressive_mode;
    header.restartInterval = info.restart_interval;
    header.adobeSegment = info.saw_Adobe_marker;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        header.samplingFactors.push_back(component.h_samp_factor);
        header.samplingFactors.push_back(component.v_samp_factor);
        std::vector<quint16> table;
        if (const JQUANT_TBL* q = info.quant_tbl_ptrs[component.quant_tbl_no])
            table.assign(q->quantval, q->quantval + DCTSIZE2);
        header.quantTables.push_back(table);
    }
    // Decompression never started, so destroying the decompressor is enough.
    jpeg_destroy_decompress(&info);
    return true;
}

} // namespace

// A libjpeg error anywhere while parsing the header gives nullopt rather than a partial Header.
std::optional<Header> readHeader(const QByteArray& jpeg)
{
    Header header;
    if (!readHeaderFields(jpeg, header))
        return std::nullopt;
    return header;
}

// The seed is fixed, so every call with the same size gives the same pixels.
QImage detailedImage(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    quint32 seed = 7;
    const QColor quadrants[4] = {QColor(220, 40, 40), QColor(40, 200, 60), QColor(50, 60, 210),
                                 QColor(230, 230, 230)};
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            // A linear congruential step. Its top five bits minus 16 give noise from -16 to 15.
            seed = seed * 1664525u + 1013904223u;
            const int noise = int(seed >> 27) - 16;
            // Four flat colours, one per quadrant, split at half the width and half the height.
            const QColor base =
                quadrants[(y >= size.height() / 2 ? 2 : 0) + (x >= size.width() / 2 ? 1 : 0)];
            // A diagonal ramp from -20 to 19 that raises red and lowers green; every channel is
            // then clamped to 0..255.
            const int ramp = (x * 3 + y * 5) % 40 - 20;
            image.setPixel(x, y,
                           qRgb(qBound(0, base.red() + ramp + noise, 255),
                                qBound(0, base.green() - ramp + noise, 255),
                                qBound(0, base.blue() + noise, 255)));
        }
    return image;
}

QByteArray encode(const QImage& image, const Coding& coding)
{
    // Conversion to RGB32 lets encodeRows read any source format as QRgb. The row buffer has room
    // for four samples per pixel, enough for CMYK.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    std::vector<JSAMPLE> row(size_t(rgb.width()) * 4);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    const bool ok = encodeRows(rgb, coding, &out, &outSize, row);
    QByteArray bytes = ok && out
                           ? QByteArray(reinterpret_cast<const char*>(out), qsizetype(outSize))
                           : QByteArray();
    // libjpeg's buffer is freed whether or not encoding finished; a failure gives an empty array.
    std::free(out);
    return bytes;
}

std::optional<Blocks> readBlocks(const QByteArray& jpeg)
{
    Blocks blocks;
    if (!readCoefficients(jpeg, blocks))
        return std::nullopt;
    return blocks;
}

namespace {

// Bits into bytes, most significant first, with a zero byte stuffed after each 0xFF.
class BitWriter {
public:
    // Bits go most significant first: put(0b101, 3) appends 1, 0, 1. A count of 0 writes nothing.
    void put(quint32 bits, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            m_byte = uchar(m_byte << 1 | ((bits >> i) & 1));
            if (++m_filled == 8)
                flushByte();
        }
    }
    // `count` zero bits, most of them as whole zero bytes.
    void zeros(qint64 count)
    {
        // Single bits until the byte is aligned, then whole zero bytes, then the rest. zeros(20)
        // with 3 bits pending writes 5 bits, one byte and 7 bits. Zero bytes never need stuffing.
        while (count > 0 && m_filled != 0) {
            put(0, 1);
            --count;
        }
        m_bytes.append(QByteArray(qsizetype(count / 8), '\0'));
        put(0, int(count % 8));
    }
    // Pads the last byte with ones, as the standard asks.
    QByteArray finish()
    {
        // A padded byte that ends up as 0xFF still gets its stuffed zero.
        while (m_filled != 0)
            put(1, 1);
        return m_bytes;
    }

private:
    void flushByte()
    {
        m_bytes.append(char(m_byte));
        // A 0xFF inside entropy data would read as a marker, so a zero byte follows it.
        if (m_byte == 0xFF)
            m_bytes.append('\0');
        m_byte = 0;
        m_filled = 0;
    }
    QByteArray m_bytes;
    uchar m_byte = 0;
    int m_filled = 0;
};

QByteArray segment(uchar marker, const QByteArray& payload)
{
    QByteArray bytes;
    bytes.append(char(0xFF)).append(char(marker));
    // The length counts its own two bytes but not the marker: a 64-byte payload gives 66.
    const int length = int(payload.size()) + 2;
    bytes.append(char(length >> 8)).append(char(length & 0xFF));
    return bytes + payload;
}

// A DC difference of `value` in the table below: its category's code, then its bits.
void putDc(BitWriter& bits, int value)
{
    // category is the number of bits in |value|: 560 needs 10, 320 needs 9 and 240 needs 8. Only
    // categories 0, 8, 9 and 10 have codes in the table.
    int category = 0;
    while ((std::abs(value) >> category) != 0)
        ++category;
    // Category 0 is "0"; 8, 9 and 10 are "100", "101" and "110".
    if (category == 0) {
        bits.put(0, 1);
        return;
    }
    bits.put(quint32(0b100 + (category - 8)), 3);
    // A negative value is sent as value + 2^category - 1, so -240 in category 8 becomes 15,
    // written as 00001111.
    bits.put(quint32(value < 0 ? value + (1 << category) - 1 : value), category);
}

// Where the header segment with `marker` starts, walking the segments from SOI; -1 if none.
qsizetype headerSegment(const QByteArray& jpeg, uchar marker)
{
    // Starts just after SOI and skips each segment by its length field. It stops at the scan, at
    // EOI, or at any byte that isn't 0xFF, so it only finds header segments.
    qsizetype pos = 2;
    while (pos + 4 <= jpeg.size() && uchar(jpeg[pos]) == 0xFF) {
        const uchar found = uchar(jpeg[pos + 1]);
        if (found == marker)
            return pos;
        if (found == 0xDA || found == 0xD9)
            return -1;
        pos += 2 + ((qsizetype(uchar(jpeg[pos + 2])) << 8) | uchar(jpeg[pos + 3]));
    }
    return -1;
}

} // namespace

QByteArray flatBaseline(QSize size, int cutAfterRows)
{
    QByteArray jpeg("\xFF\xD8", 2);
    // Every coefficient quantised by 1, so that a DC value is eight times the mean level.
    jpeg += segment(0xDB, QByteArray(1, '\0') + QByteArray(64, '\1'));
    // Precision 8, height and width as 16-bit values, then three components laid out for 16x16
    // MCUs of four luma blocks and one block of each chroma component.
    QByteArray frame;
    frame.append(char(8));
    frame.append(char(size.height() >> 8)).append(char(size.height() & 0xFF));
    frame.append(char(size.width() >> 8)).append(char(size.width() & 0xFF));
    frame.append(char(3));
    frame.append(QByteArray("\x01\x22\x00\x02\x11\x00\x03\x11\x00", 9));
    jpeg += segment(0xC0, frame);
    // DC: category 0 in one bit, categories 8-10 in three. AC: the end of block alone, in one.
    jpeg += segment(0xC4, QByteArray("\x00\x01\x00\x03", 4) + QByteArray(13, '\0') +
                              QByteArray("\x00\x08\x09\x0A", 4));
    jpeg += segment(0xC4, QByteArray("\x10\x01", 2) + QByteArray(15, '\0') + QByteArray(1, '\0'));
    jpeg += segment(0xDA, QByteArray("\x03\x01\x00\x02\x00\x03\x00\x00\x3F\x00", 10));

    // The first block of each component sets its level; every later block repeats it.
    BitWriter bits;
    // The first MCU holds four luma blocks (the first carries the level, the other three a zero
    // difference and an end of block in two bits), then one Cb block and one Cr block, each with
    // its level and an end of block.
    putDc(bits, 560); // Y 198
    bits.put(0, 1);
    for (int block = 1; block < 4; ++block)
        bits.put(0, 2);
    putDc(bits, -240); // Cb 98
    bits.put(0, 1);
    putDc(bits, 320); // Cr 168
    bits.put(0, 1);
    // Every later MCU is six blocks of a zero DC difference and an end of block, two zero bits
    // each, so 12 bits per MCU. 64x48 gives 4 x 3 MCUs and 132 zero bits. A cutAfterRows above 0
    // ends the data after that many MCU rows while the frame keeps its full height.
    const qint64 columns = (size.width() + 15) / 16;
    const qint64 rows = cutAfterRows > 0 ? cutAfterRows : (size.height() + 15) / 16;
    bits.zeros((columns * rows - 1) * 12);
    jpeg += bits.finish();
    return jpeg + QByteArray("\xFF\xD9", 2);
}

QByteArray withBytesBeforeMarker(const QByteArray& jpeg, uchar marker, const QByteArray& bytes)
{
    // The bytes go in front of the marker's segment. An empty array means the marker is not among
    // the header segments.
    const qsizetype at = headerSegment(jpeg, marker);
    return at < 0 ? QByteArray() : QByteArray(jpeg).insert(at, bytes);
}

QByteArray withBytesBeforeEnd(const QByteArray& jpeg, const QByteArray& bytes)
{
    // The file must end with EOI, and the bytes go just before it.
    if (!jpeg.endsWith("\xFF\xD9"))
        return {};
    return QByteArray(jpeg).insert(jpeg.size() - 2, bytes);
}

QByteArray withJfifRevision(const QByteArray& jpeg, int major, int minor)
{
    const qsizetype at = headerSegment(jpeg, 0xE0);
    // The version bytes come after the marker, the length and the five-byte identifier. An empty
    // array means the first APP0 segment isn't JFIF.
    if (at < 0 || jpeg.mid(at + 4, 5) != QByteArray("JFIF\0", 5))
        return {};
    QByteArray changed = jpeg;
    changed[at + 9] = char(major);
    changed[at + 10] = char(minor);
    return changed;
}

QByteArray withAdobeTransform(const QByteArray& jpeg, int transform)
{
    const qsizetype at = headerSegment(jpeg, 0xE0);
    if (at < 0 || jpeg.mid(at + 4, 5) != QByteArray("JFIF\0", 5))
        return {};
    // The whole JFIF segment, marker and length bytes included, is replaced, so the file carries
    // an Adobe segment in its place.
    const qsizetype length = (qsizetype(uchar(jpeg[at + 2])) << 8) | uchar(jpeg[at + 3]);
    // "Adobe", version 100, two flag words, the transform code.
    const QByteArray adobe =
        segment(0xEE, QByteArray("Adobe\0\x64\0\0\0\0", 11) + QByteArray(1, char(transform)));
    return QByteArray(jpeg).replace(at, 2 + length, adobe);
}

QByteArray withBadIccMarker(const QByteArray& jpeg)
{
    // Inserted straight after the first APP0 segment, which need not be JFIF. The ICC segment
    // carries chunk number 0 of a count of 1, and 16 filler bytes in place of a profile.
    const qsizetype at = headerSegment(jpeg, 0xE0);
    if (at < 0)
        return {};
    const qsizetype length = (qsizetype(uchar(jpeg[at + 2])) << 8) | uchar(jpeg[at + 3]);
    const QByteArray icc = segment(0xE2, QByteArray("ICC_PROFILE\0", 12) + QByteArray("\0\x01", 2) +
                                             QByteArray(16, 'x'));
    return QByteArray(jpeg).insert(at + 2 + length, icc);
}

namespace {

// Where the frame header that libjpeg wrote starts; -1 if none.
qsizetype frameHeader(const QByteArray& jpeg)
{
    // Baseline, extended, progressive and the two arithmetic frame types; the first marker found
    // in this list order wins.
    for (const uchar marker : {0xC0, 0xC1, 0xC2, 0xC9, 0xCA})
        if (const qsizetype at = headerSegment(jpeg, marker); at >= 0)
            return at;
    return -1;
}

} // namespace

QByteArray withFrame(const QByteArray& jpeg, uchar sofMarker, int precision)
{
    const qsizetype at = frameHeader(jpeg);
    if (at < 0)
        return {};
    QByteArray changed = jpeg;
    // Only the marker byte and the precision change; tables and scans stay as libjpeg wrote them.
    changed[at + 1] = char(sofMarker);
    changed[at + 4] = char(precision);
    return changed;
}

QByteArray withHierarchy(const QByteArray& jpeg)
{
    const qsizetype at = frameHeader(jpeg);
    if (at < 0)
        return {};
    const qsizetype length = (qsizetype(uchar(jpeg[at + 2])) << 8) | uchar(jpeg[at + 3]);
    // A DHP segment has the frame header's layout, so a copy of the frame with its marker changed
    // to 0xDE goes in front of it.
    QByteArray dhp = jpeg.mid(at, 2 + length);
    dhp[1] = char(0xDE);
    return QByteArray(jpeg).insert(at, dhp);
}

} // namespace JpegFixtures
