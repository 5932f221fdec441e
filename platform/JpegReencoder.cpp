/*
 * Decodes a JPEG with libjpeg into an image in its stored colour model, optionally only a clipped
 * rectangle, and records how the file was coded: colour space, sampling, quantisation tables, scan
 * mode, restart interval, density and its APPn and COM segments. It then codes pixels again with
 * that record. Each library call goes through a wrapper that sets the jump buffer in the
 * ErrorManager of a Decompressor or Compressor; the callbacks fill its message and jump back, so
 * the wrapper returns false and the owning struct's destructor releases the library state.
 * Decoding runs readHeader, startDecompress, then optionally cropColumns and skipRows, then
 * readRow once per row; encoding runs startCompress, writeRow per row, then finishCompress.
 */
#include "platform/JpegReencoder.h"

#include "platform/ImageIO.h"

#include <QTransform>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jerror.h>
#include <jpeglib.h>

namespace orv {

namespace {

// A hostile progressive file could otherwise keep the decoder busy with endless scans.
constexpr int kMaxScans = 500;

// The library sees only base, through info->err. Because base is the first member, the callbacks
// can cast that pointer back to the whole ErrorManager. damaged is set by the warning and
// scan-limit paths but never by onError, so decode reports a message only for those two.
struct ErrorManager {
    jpeg_error_mgr base{};
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
    bool damaged = false;
};

// For fatal errors the formatted text is kept and control jumps to the setjmp of whichever wrapper
// is running; damaged stays false here.
[[noreturn]] void onError(j_common_ptr info)
{
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// Warnings that a scan lost pixels end the decode: the grey the library fills in would be
// written into the new file. Quirks that change no pixel (an unknown JFIF revision, bytes
// between segments) are passed over.
void onMessage(j_common_ptr info, int level)
{
    // Non-negative levels are trace messages; only level -1, a warning, can end the decode.
    if (level >= 0)
        return;
    switch (info->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
    case JWRN_HUFF_BAD_CODE: {
        auto* errors = reinterpret_cast<ErrorManager*>(info->err);
        (*info->err->format_message)(info, errors->message);
        errors->damaged = true;
        std::longjmp(errors->jump, 1);
    }
    default:
        return;
    }
}

void onProgress(j_common_ptr info)
{
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    // input_scan_number counts the scans begun, so the 501st scan ends the decode as damage. The
    // is_decompressor test keeps the scan count from being read through a compress object.
    if (!decompress->is_decompressor || decompress->input_scan_number <= kMaxScans)
        return;
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    std::snprintf(errors->message, sizeof errors->message, "the picture has more than %d scans",
                  kMaxScans);
    errors->damaged = true;
    std::longjmp(errors->jump, 1);
}

// Owns one decompress object for its lifetime. Copying is deleted because info holds pointers to
// this struct's own errors and progress members.
struct Decompressor {
    jpeg_decompress_struct info{};
    ErrorManager errors;
    jpeg_progress_mgr progress{};
    Decompressor()
    {
        // The error manager must be in place before jpeg_create_decompress, which reports through
        // it.
        info.err = jpeg_std_error(&errors.base);
        errors.base.error_exit = onError;
        errors.base.emit_message = onMessage;
        jpeg_create_decompress(&info);
        // The monitor is set after jpeg_create_decompress, because that call clears the rest of
        // the struct.
        progress.progress_monitor = onProgress;
        info.progress = &progress;
    }
    ~Decompressor() { jpeg_destroy_decompress(&info); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
};

// jpeg_mem_dest points buffer and size at the growing output. The buffer it allocates is released
// with free after the library state is destroyed, so encode must copy the bytes out before this
// object goes.
struct Compressor {
    jpeg_compress_struct info{};
    ErrorManager errors;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    Compressor()
    {
        info.err = jpeg_std_error(&errors.base);
        errors.base.error_exit = onError;
        jpeg_create_compress(&info);
    }
    ~Compressor()
    {
        jpeg_destroy_compress(&info);
        std::free(buffer);
    }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
};

// The library leaves these calls by longjmp on an error; each returns false then. No object
// with a destructor lives in their frames.
bool readHeader(Decompressor& d, const unsigned char* data, unsigned long size)
{
    // setjmp must run in this frame, so that the frame still exists when a callback jumps back to
    // it.
    if (setjmp(d.errors.jump))
        return false;
    jpeg_mem_src(&d.info, data, size);
    // Every APP0 to APP15 segment and every comment is kept whole, since 0xFFFF covers the largest
    // segment body, so that codingOf can copy them. Saving must be asked for before
    // jpeg_read_header.
    for (int marker = 0; marker < 16; ++marker)
        jpeg_save_markers(&d.info, JPEG_APP0 + marker, 0xFFFF);
    jpeg_save_markers(&d.info, JPEG_COM, 0xFFFF);
    // TRUE makes a file that holds only tables, without a picture, an error rather than a success.
    jpeg_read_header(&d.info, TRUE);
    return true;
}

bool startDecompress(Decompressor& d)
{
    if (setjmp(d.errors.jump))
        return false;
    jpeg_start_decompress(&d.info);
    return true;
}

bool cropColumns(Decompressor& d, JDIMENSION* x, JDIMENSION* width)
{
    if (setjmp(d.errors.jump))
        return false;
    // x and width are both read and written: the library moves x down to a block boundary and
    // widens width by the same amount.
    jpeg_crop_scanline(&d.info, x, width);
    return true;
}

bool skipRows(Decompressor& d, JDIMENSION rows)
{
    if (setjmp(d.errors.jump))
        return false;
    // A skip of zero rows is not passed to the library.
    if (rows > 0)
        jpeg_skip_scanlines(&d.info, rows);
    return true;
}

bool readRow(Decompressor& d, JSAMPROW row)
{
    if (setjmp(d.errors.jump))
        return false;
    // Any count other than one row read is a failure.
    return jpeg_read_scanlines(&d.info, &row, 1) == 1;
}

bool finishDecompress(Decompressor& d)
{
    if (setjmp(d.errors.jump))
        return false;
    jpeg_finish_decompress(&d.info);
    return true;
}

bool isJfif(const jpeg_saved_marker_ptr m)
{
    // The five compared bytes include the NUL that ends the identifier.
    return m->marker == JPEG_APP0 && m->data_length >= 5 && std::memcmp(m->data, "JFIF\0", 5) == 0;
}

bool isAdobe(const jpeg_saved_marker_ptr m)
{
    return m->marker == JPEG_APP0 + 14 && m->data_length >= 5 &&
           std::memcmp(m->data, "Adobe", 5) == 0;
}

bool isColourProfile(int marker, const QByteArray& data)
{
    return marker == JPEG_APP0 + 2 && data.startsWith(QByteArrayView("ICC_PROFILE\0", 12));
}

std::optional<JpegReencoder::Coding> codingOf(const jpeg_decompress_struct& info)
{
    // Returns none for any colour space other than grey, YCbCr, RGB, CMYK and YCCK.
    // pixelComponents counts the decoded pixel's samples, not the stored ones: YCbCr decodes to
    // three RGB samples and YCCK to four CMYK samples.
    JpegReencoder::Coding coding;
    coding.colourSpace = info.jpeg_color_space;
    switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE:
        coding.pixelComponents = 1;
        break;
    case JCS_YCbCr:
    case JCS_RGB:
        coding.pixelComponents = 3;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        coding.pixelComponents = 4;
        break;
    default:
        return std::nullopt;
    }
    // Each component's triple is h sampling, v sampling and quantisation slot, for example {2, 2,
    // 0} for the luma of a 4:2:0 file.
    for (int i = 0; i < info.num_components; ++i) {
        const jpeg_component_info& component = info.comp_info[i];
        coding.components.push_back(
            {component.h_samp_factor, component.v_samp_factor, component.quant_tbl_no});
    }
    // Slots the file never defines stay empty, so startCompress keeps whatever jpeg_set_defaults
    // put there.
    for (int slot = 0; slot < NUM_QUANT_TBLS; ++slot) {
        if (const JQUANT_TBL* table = info.quant_tbl_ptrs[slot]) {
            std::array<quint16, 64> values{};
            for (int k = 0; k < DCTSIZE2; ++k)
                values[k] = table->quantval[k];
            coding.quantTables[slot] = values;
        }
    }
    coding.progressive = info.progressive_mode;
    coding.arithmetic = info.arith_code;
    coding.restartInterval = info.restart_interval;
    coding.jfif = info.saw_JFIF_marker;
    coding.densityUnit = info.density_unit;
    coding.xDensity = info.X_density;
    coding.yDensity = info.Y_density;
    // JFIF and Adobe segments are left out because libjpeg writes its own; every other saved
    // segment keeps its file order.
    for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
        if (isJfif(m) || isAdobe(m))
            continue;
        coding.segments.emplace_back(
            m->marker, QByteArray(reinterpret_cast<const char*>(m->data), m->data_length));
    }
    return coding;
}

QImage::Format formatFor(int pixelComponents)
{
    // CMYK's four samples travel in RGBA8888 bytes; any count other than 1 or 4 is treated as
    // three.
    switch (pixelComponents) {
    case 1:
        return QImage::Format_Grayscale8;
    case 4:
        return QImage::Format_RGBA8888;
    default:
        return QImage::Format_RGB888;
    }
}

bool startCompress(Compressor& c, const JpegReencoder::Coding& coding, QSize size,
                   JpegReencoder::Segments segments)
{
    if (setjmp(c.errors.jump))
        return false;
    // The output buffer is allocated into c.buffer from here on, so the destructor frees it even
    // when a later step fails.
    jpeg_mem_dest(&c.info, &c.buffer, &c.size);
    c.info.image_width = JDIMENSION(size.width());
    c.info.image_height = JDIMENSION(size.height());
    // The input colour space matches what decode asks the library for, so rows from decode() pass
    // through unconverted. jpeg_set_defaults reads this value, so it must be set first.
    c.info.input_components = coding.pixelComponents;
    c.info.in_color_space = coding.pixelComponents == 1   ? JCS_GRAYSCALE
                            : coding.pixelComponents == 4 ? JCS_CMYK
                                                          : JCS_RGB;
    jpeg_set_defaults(&c.info);
    // Sets the stored colour space and its component count; for CMYK or YCCK this also makes
    // libjpeg write the Adobe segment that codingOf left out.
    jpeg_set_colorspace(&c.info, J_COLOR_SPACE(coding.colourSpace));
    // The source's sampling factors and table slots are copied only when the component counts
    // agree; otherwise the library defaults stand.
    if (int(coding.components.size()) == c.info.num_components) {
        for (int i = 0; i < c.info.num_components; ++i) {
            c.info.comp_info[i].h_samp_factor = coding.components[i][0];
            c.info.comp_info[i].v_samp_factor = coding.components[i][1];
            c.info.comp_info[i].quant_tbl_no = coding.components[i][2];
        }
    }
    // jpeg_set_defaults has already filled slots 0 and 1. Each slot the source defined is
    // overwritten, after being allocated if the library left it empty; sent_table FALSE makes the
    // table get written to the file.
    for (int slot = 0; slot < NUM_QUANT_TBLS; ++slot) {
        if (!coding.quantTables[slot])
            continue;
        if (!c.info.quant_tbl_ptrs[slot])
            c.info.quant_tbl_ptrs[slot] =
                jpeg_alloc_quant_table(reinterpret_cast<j_common_ptr>(&c.info));
        for (int k = 0; k < DCTSIZE2; ++k)
            c.info.quant_tbl_ptrs[slot]->quantval[k] = (*coding.quantTables[slot])[k];
        c.info.quant_tbl_ptrs[slot]->sent_table = FALSE;
    }
    c.info.dct_method = JDCT_ISLOW;
    c.info.arith_code = coding.arithmetic;
    // Optimised Huffman tables apply only to Huffman coding, since arithmetic coding has none.
    c.info.optimize_coding = !coding.arithmetic;
    if (coding.progressive)
        jpeg_simple_progression(&c.info);
    c.info.restart_interval = coding.restartInterval;
    // JFIF only describes grey and YCbCr data, so other colour spaces get no JFIF segment even
    // when the source had one.
    c.info.write_JFIF_header =
        coding.jfif && (coding.colourSpace == JCS_YCbCr || coding.colourSpace == JCS_GRAYSCALE);
    c.info.density_unit = UINT8(coding.densityUnit);
    c.info.X_density = UINT16(coding.xDensity);
    c.info.Y_density = UINT16(coding.yDensity);
    jpeg_start_compress(&c.info, TRUE);
    // Markers can only be written between jpeg_start_compress and the first scanline. In
    // colourProfile mode only the APP2 ICC_PROFILE chunks pass.
    for (const auto& [marker, data] : coding.segments) {
        if (segments == JpegReencoder::Segments::colourProfile && !isColourProfile(marker, data))
            continue;
        jpeg_write_marker(&c.info, marker, reinterpret_cast<const JOCTET*>(data.constData()),
                          unsigned(data.size()));
    }
    return true;
}

bool writeRow(Compressor& c, JSAMPROW row)
{
    if (setjmp(c.errors.jump))
        return false;
    jpeg_write_scanlines(&c.info, &row, 1);
    return true;
}

bool finishCompress(Compressor& c)
{
    if (setjmp(c.errors.jump))
        return false;
    jpeg_finish_compress(&c.info);
    return true;
}

} // namespace

std::optional<QSize> JpegReencoder::storedSize(QByteArrayView jpeg)
{
    Decompressor d;
    // Only the header is read. Inputs under four bytes are refused before libjpeg sees them.
    if (jpeg.size() < 4 || !readHeader(d, reinterpret_cast<const unsigned char*>(jpeg.data()),
                                       static_cast<unsigned long>(jpeg.size())))
        return std::nullopt;
    return QSize(int(d.info.image_width), int(d.info.image_height));
}

std::optional<JpegReencoder::Decoded>
JpegReencoder::decode(QByteArrayView jpeg, const QRect& storedClip, QString* damage)
{
    // damage is written only for what the warning or scan-limit callbacks flagged; fatal errors
    // and early refusals leave it untouched.
    const auto failed = [&](const Decompressor& d) -> std::optional<Decoded> {
        if (damage && d.errors.damaged)
            *damage = QString::fromLocal8Bit(d.errors.message);
        return std::nullopt;
    };
    if (jpeg.size() < 4)
        return std::nullopt;
    Decompressor d;
    if (!readHeader(d, reinterpret_cast<const unsigned char*>(jpeg.data()),
                    static_cast<unsigned long>(jpeg.size())))
        return failed(d);
    const QSize size(int(d.info.image_width), int(d.info.image_height));
    // The size is checked against the decoders' limit before any pixel buffer is made.
    if (size.isEmpty() || ImageIO::exceedsPixelLimit(size))
        return std::nullopt;
    auto coding = codingOf(d.info);
    if (!coding)
        return std::nullopt;
    // Asking for RGB or CMYK makes the library convert YCbCr and YCCK to match pixelComponents.
    // ISLOW is the same DCT that startCompress uses.
    d.info.out_color_space = coding->pixelComponents == 1   ? JCS_GRAYSCALE
                             : coding->pixelComponents == 4 ? JCS_CMYK
                                                            : JCS_RGB;
    d.info.dct_method = JDCT_ISLOW;
    // A null clip means the whole picture. A clip reaching past the edges is cut to them, and one
    // wholly outside gives none.
    const QRect clip = storedClip.isNull() ? QRect(QPoint(0, 0), size)
                                           : storedClip.intersected(QRect(QPoint(0, 0), size));
    if (clip.isEmpty())
        return std::nullopt;
    const bool whole = clip == QRect(QPoint(0, 0), size);
    // The row copies below assume pixelComponents bytes per pixel, so a different output count is
    // a failure.
    if (!startDecompress(d) || int(d.info.output_components) != coding->pixelComponents)
        return failed(d);
    // Only the columns and rows of the clip are decoded; the library widens the columns to
    // whole blocks.
    JDIMENSION firstColumn = JDIMENSION(clip.x());
    JDIMENSION columns = JDIMENSION(clip.width());
    // Example: a clip at x 100 with width 50 and 16-pixel block columns gives firstColumn 96 and
    // columns 54. With three components, skip is then 12 bytes and take is 150 bytes of a 162-byte
    // row; for a whole picture no crop is asked and skip is zero.
    if (!whole && !cropColumns(d, &firstColumn, &columns))
        return failed(d);
    const int components = coding->pixelComponents;
    std::vector<JSAMPLE> row(size_t(columns) * size_t(components));
    QImage pixels(clip.size(), formatFor(components));
    // pixels is null when the image cannot be allocated.
    if (pixels.isNull())
        return std::nullopt;
    if (!skipRows(d, JDIMENSION(clip.y())))
        return failed(d);
    const size_t skip = size_t(clip.x() - int(firstColumn)) * size_t(components);
    const size_t take = size_t(clip.width()) * size_t(components);
    for (int y = 0; y < clip.height(); ++y) {
        if (!readRow(d, row.data()))
            return failed(d);
        // Each row is copied starting at the clip's first column, dropping the block-alignment
        // columns in front of it.
        std::memcpy(pixels.scanLine(y), row.data() + skip, take);
    }
    // The rest of a whole picture is read up to its end, where a file cut short shows.
    if (whole && !finishDecompress(d))
        return failed(d);
    // jpeg_finish_decompress would count the unread rows below the clip as an error, so a partial
    // read is abandoned instead.
    if (!whole)
        jpeg_abort_decompress(&d.info);
    return Decoded{std::move(pixels), std::move(*coding)};
}

std::optional<QByteArray> JpegReencoder::encode(const QImage& pixels, const Coding& coding,
                                                Segments segments)
{
    // A pixelComponents of zero marks a Coding that no decode filled in.
    if (pixels.isNull() || coding.pixelComponents == 0)
        return std::nullopt;
    QImage source = pixels;
    const QImage::Format wanted = formatFor(coding.pixelComponents);
    if (source.format() != wanted) {
        // CMYK samples come only from decode(); a picture of another model cannot become them.
        if (coding.pixelComponents == 4)
            return std::nullopt;
        // Grey and colour pictures in other formats are converted to the layout that startCompress
        // declares.
        source = source.convertToFormat(wanted);
    }
    Compressor c;
    if (!startCompress(c, coding, source.size(), segments))
        return std::nullopt;
    for (int y = 0; y < source.height(); ++y)
        if (!writeRow(c, const_cast<JSAMPROW>(source.constScanLine(y))))
            return std::nullopt;
    // A missing or empty buffer after finishing also counts as failure.
    if (!finishCompress(c) || !c.buffer || c.size == 0)
        return std::nullopt;
    // The bytes are copied because c frees its buffer when this returns.
    return QByteArray(reinterpret_cast<const char*>(c.buffer), qsizetype(c.size));
}

QImage JpegReencoder::transformed(const QImage& pixels, Operation operation)
{
    // transpose and transverse are built from a quarter turn and a horizontal mirror. For a W by H
    // picture, rotate(90) sends (x, y) to (H-1-y, x) and the mirror then to (y, x); rotate(270)
    // followed by the mirror sends (x, y) to (H-1-y, W-1-x).
    switch (operation) {
    case Operation::none:
        return pixels;
    case Operation::flipHorizontal:
        return pixels.mirrored(true, false);
    case Operation::flipVertical:
        return pixels.mirrored(false, true);
    case Operation::rotate90:
        return pixels.transformed(QTransform().rotate(90));
    case Operation::rotate180:
        return pixels.transformed(QTransform().rotate(180));
    case Operation::rotate270:
        return pixels.transformed(QTransform().rotate(270));
    case Operation::transpose:
        return pixels.transformed(QTransform().rotate(90)).mirrored(true, false);
    case Operation::transverse:
        return pixels.transformed(QTransform().rotate(270)).mirrored(true, false);
    }
    // Reached only for a value outside the enumerators, which returns the picture unchanged.
    return pixels;
}

} // namespace orv
