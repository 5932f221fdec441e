/*
 * Decodes a PNG's image data through libpng into raw samples at the file's own coding, moves them
 * for a clip and a turn or mirror, and codes them again. decode reads the IHDR fields by hand
 * first, checks them against the pixel limit and allocates one buffer of rows; readRows then fills
 * it. edited copies pixels into a new buffer by way of Steps, and encode hands the rows and
 * palette to writeRows. A libpng error goes to raise, which copies the message into a PngError on
 * the caller's stack and longjmps to the setjmp in readRows or writeRows, so those two functions
 * hold nothing with a destructor.
 */
#include "platform/PngSamples.h"

#include "platform/ImageIO.h"

#include <QtEndian>
#include <cstring>
#include <new>
#include <png.h>

namespace orv {

namespace {

using Operation = JpegLosslessTransform::Operation;

// What libpng said when it gave up; filled before it leaves by longjmp.
struct PngError {
    // Fixed size, so raise fills it without allocating; qstrncpy cuts a longer message to 199
    // characters and a terminator.
    char message[200] = {};
};

// libpng's error callback; a null message is stored as empty, and nothing is stored when no
// PngError was given.
[[noreturn]] void raise(png_structp png, png_const_charp message)
{
    if (auto* error = static_cast<PngError*>(png_get_error_ptr(png)))
        qstrncpy(error->message, message ? message : "", sizeof(error->message));
    png_longjmp(png, 1);
}

// Warnings are dropped, so nothing is printed.
void ignoreWarning(png_structp, png_const_charp) {}

// A read cursor over the caller's bytes, from the signature on.
struct Input {
    const uchar* data = nullptr;
    size_t size = 0;
    size_t at = 0;
};

void readInput(png_structp png, png_bytep out, size_t length)
{
    auto* input = static_cast<Input*>(png_get_io_ptr(png));
    // Subtracting `at` from `size` rather than adding `length` to `at` means a huge length cannot
    // overflow, and `at <= size` holds after every copy.
    if (length > input->size - input->at)
        png_error(png, "the picture data is cut short");
    std::memcpy(out, input->data + input->at, length);
    input->at += length;
}

void writeOutput(png_structp png, png_bytep data, size_t length)
{
    auto* output = static_cast<QByteArray*>(png_get_io_ptr(png));
    bool written = true;
    // A bad_alloc must not cross libpng's C frames, so it is caught here; png_error is called only
    // after the handler has ended, so the jump does not leave from inside it.
    try {
        output->append(reinterpret_cast<const char*>(data), qsizetype(length));
    } catch (const std::bad_alloc&) {
        written = false;
    }
    if (!written)
        png_error(png, "out of memory");
}

// The output is in memory, so there is nothing to flush.
void flushNothing(png_structp) {}

// Owns libpng's read struct and its info struct; either may be null when creation fails, and
// callers check both before use.
class ReadStruct {
public:
    explicit ReadStruct(PngError* error)
        : m_png(png_create_read_struct(PNG_LIBPNG_VER_STRING, error, raise, ignoreWarning))
    {
        if (m_png)
            m_info = png_create_info_struct(m_png);
    }
    ~ReadStruct() { png_destroy_read_struct(&m_png, m_info ? &m_info : nullptr, nullptr); }
    ReadStruct(const ReadStruct&) = delete;
    ReadStruct& operator=(const ReadStruct&) = delete;

    png_structp png() const { return m_png; }
    png_infop info() const { return m_info; }

private:
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
};

// The same ownership as ReadStruct, for writing.
class WriteStruct {
public:
    explicit WriteStruct(PngError* error)
        : m_png(png_create_write_struct(PNG_LIBPNG_VER_STRING, error, raise, ignoreWarning))
    {
        if (m_png)
            m_info = png_create_info_struct(m_png);
    }
    ~WriteStruct() { png_destroy_write_struct(&m_png, m_info ? &m_info : nullptr); }
    WriteStruct(const WriteStruct&) = delete;
    WriteStruct& operator=(const WriteStruct&) = delete;

    png_structp png() const { return m_png; }
    png_infop info() const { return m_info; }

private:
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
};

// Samples per pixel for an IHDR colour type (a palette pixel is one index); 0 for any other value,
// which decode refuses.
int channelsOf(quint8 colourType)
{
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
        return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return 4;
    default:
        return 0;
    }
}

// The rows of the picture, samples as the file holds them. libpng leaves this function by
// longjmp on an error, so it holds nothing that needs destroying; `rowBytes` is what the
// caller allocated for each row, and a picture whose rows come out of another size is
// refused.
bool readRows(png_structp png, png_infop info, Input* input, png_bytepp rows, size_t rowBytes)
{
    // A nonzero return means raise jumped back here; the message is then in the caller's PngError.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, input, readInput);
    // The pixel limit was checked on the header; libpng's own is narrower.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    // Indices past the palette are not checked, matching writeRows.
    png_set_check_for_invalid_index(png, 0);
    png_read_info(png, info);
    // Depths of 1, 2 and 4 become one byte per sample: a 1-bit grey row 10 pixels wide is 2 bytes
    // in the file and 10 in the buffer.
    if (png_get_bit_depth(png, info) < 8)
        png_set_packing(png);
    // Adam7 passes are put together, so every row arrives whole and in its place.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // After packing, each row must match what decode allocated (width times pixel bytes, such as 3
    // x 8 = 24 for 16-bit RGBA 3 wide), or png_read_image would write past it.
    if (png_get_rowbytes(png, info) != rowBytes)
        png_error(png, "unexpected row size");
    png_read_image(png, rows);
    // Reads the chunks up to IEND, so a file cut short after its image data also fails.
    png_read_end(png, nullptr);
    return true;
}

// Codes `rows` under `header` into `output`; left by longjmp on an error as above.
bool writeRows(png_structp png, png_infop info, QByteArray* output,
               const PngSamples::Header& header, png_const_colorp palette, int paletteSize,
               png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, output, writeOutput, flushNothing);
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    // Indices past the palette are written as the file held them.
    png_set_check_for_invalid_index(png, 0);
    // The header's compression and filter fields are not passed on; libpng writes its defaults.
    png_set_IHDR(png, info, header.width, header.height, header.bitDepth, header.colourType,
                 header.interlace, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (paletteSize > 0)
        png_set_PLTE(png, info, palette, paletteSize);
    png_write_info(png, info);
    // Samples held one to a byte are packed back to the file's depth.
    if (header.bitDepth < 8)
        png_set_packing(png);
    // Full rows are given; libpng splits them into the Adam7 passes.
    if (header.interlace != PNG_INTERLACE_NONE)
        png_set_interlace_handling(png);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

// An operation as three steps taken in this order: mirror across the main diagonal, then
// mirror left to right, then top to bottom.
struct Steps {
    bool transpose = false;
    bool mirrorX = false;
    bool mirrorY = false;
};

// For rotate90 on a clip 3 wide and 2 high, the result is 2 wide and 3 high, and its pixel at x 0,
// y 0 is read from clip column 0, row 1, the bottom-left.
Steps stepsOf(Operation operation)
{
    switch (operation) {
    case Operation::none:
        return {};
    case Operation::flipHorizontal:
        return {false, true, false};
    case Operation::flipVertical:
        return {false, false, true};
    case Operation::transpose:
        return {true, false, false};
    case Operation::transverse:
        return {true, true, true};
    case Operation::rotate90:
        return {true, true, false};
    case Operation::rotate180:
        return {false, true, true};
    case Operation::rotate270:
        return {true, false, true};
    }
    // Reached only by a value outside the enumeration, which then changes nothing.
    return {};
}

// `error` may be null.
void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

} // namespace

// The fields are taken without checking their values; decode does that.
std::optional<PngSamples::Header> PngSamples::headerOf(QByteArrayView ihdr)
{
    if (ihdr.size() != 13)
        return std::nullopt;
    const auto* data = reinterpret_cast<const uchar*>(ihdr.data());
    Header header;
    header.width = qFromBigEndian<quint32>(data);
    header.height = qFromBigEndian<quint32>(data + 4);
    header.bitDepth = data[8];
    header.colourType = data[9];
    header.compression = data[10];
    header.filter = data[11];
    header.interlace = data[12];
    return header;
}

QByteArray PngSamples::ihdrData(const Header& header)
{
    QByteArray data(13, '\0');
    auto* out = reinterpret_cast<uchar*>(data.data());
    qToBigEndian<quint32>(header.width, out);
    qToBigEndian<quint32>(header.height, out + 4);
    out[8] = header.bitDepth;
    out[9] = header.colourType;
    out[10] = header.compression;
    out[11] = header.filter;
    out[12] = header.interlace;
    return data;
}

std::optional<PngSamples> PngSamples::decode(QByteArrayView png, QString* error)
{
    // IHDR is the first chunk of every PNG; its fields decide what is allocated.
    const std::optional<Header> header =
        png.size() >= 33 ? headerOf(png.sliced(16, 13)) : std::nullopt;
    if (!header || png.sliced(12, 4) != "IHDR") {
        setError(error, QStringLiteral("the file has no PNG header"));
        return std::nullopt;
    }
    const int channels = channelsOf(header->colourType);
    // An unknown colour type gives no channel count; a bit depth that PNG does not allow fails in
    // libpng, or at the row-size check.
    if (channels == 0 || header->width == 0 || header->height == 0) {
        setError(error, QStringLiteral("the PNG header is not valid"));
        return std::nullopt;
    }
    PngSamples samples;
    samples.m_header = *header;
    // 16-bit RGB takes 6 bytes a pixel; 8-bit palette and 2-bit grey, once packed, take 1.
    samples.m_pixelBytes = channels * (header->bitDepth == 16 ? 2 : 1);
    // No more than the largest picture decoded whole takes in 8-bit RGBA.
    if (ImageIO::exceedsPixelLimit(qint64(header->width), qint64(header->height)) ||
        qint64(header->width) * header->height * samples.m_pixelBytes >
            ImageIO::maxPixelCount * 4) {
        setError(error, QStringLiteral("the picture has too many pixels"));
        return std::nullopt;
    }
    PngError pngError;
    try {
        // One contiguous buffer, with one row pointer per row into it; a failed allocation is
        // caught below.
        samples.m_samples.resize(size_t(samples.rowBytes()) * header->height);
        std::vector<png_bytep> rows(header->height);
        for (quint32 y = 0; y < header->height; ++y)
            rows[y] = samples.m_samples.data() + size_t(samples.rowBytes()) * y;
        // Made inside the try, so its destructor runs on every way out, including after readRows
        // returns false from its jump.
        const ReadStruct reader(&pngError);
        if (!reader.png() || !reader.info()) {
            setError(error, QStringLiteral("libpng cannot start"));
            return std::nullopt;
        }
        Input input{reinterpret_cast<const uchar*>(png.data()), size_t(png.size()), 0};
        if (!readRows(reader.png(), reader.info(), &input, rows.data(),
                      size_t(samples.rowBytes()))) {
            setError(error, QString::fromUtf8(pngError.message));
            return std::nullopt;
        }
    } catch (const std::bad_alloc&) {
        setError(error, QStringLiteral("out of memory"));
        return std::nullopt;
    }
    return samples;
}

std::optional<PngSamples> PngSamples::edited(QRect clip, Operation operation) const
{
    const QRect whole(QPoint(0, 0), size());
    // A clip partly outside is cut to the picture: in 100x50, (90, 40, 20, 20) becomes (90, 40,
    // 10, 10); one wholly outside is empty.
    clip = clip.isNull() ? whole : clip.intersected(whole);
    if (clip.isEmpty())
        return std::nullopt;
    const Steps steps = stepsOf(operation);
    // A transpose swaps the clip's width and height.
    const int width = steps.transpose ? clip.height() : clip.width();
    const int height = steps.transpose ? clip.width() : clip.height();
    PngSamples out;
    out.m_header = m_header;
    out.m_header.width = quint32(width);
    out.m_header.height = quint32(height);
    out.m_pixelBytes = m_pixelBytes;
    try {
        out.m_samples.resize(size_t(out.rowBytes()) * size_t(height));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    const size_t pixel = size_t(m_pixelBytes);
    // The address of a pixel given relative to the clip's top-left corner.
    const auto source = [&](int x, int y) {
        return m_samples.data() + size_t(rowBytes()) * size_t(clip.y() + y) +
               size_t(clip.x() + x) * pixel;
    };
    for (int y = 0; y < height; ++y) {
        uchar* row = out.m_samples.data() + size_t(out.rowBytes()) * size_t(y);
        const int ty = steps.mirrorY ? height - 1 - y : y;
        // With neither a transpose nor a left-to-right mirror (none, flipVertical), whole rows are
        // copied.
        if (!steps.transpose && !steps.mirrorX) {
            std::memcpy(row, source(0, ty), size_t(width) * pixel);
            continue;
        }
        for (int x = 0; x < width; ++x) {
            const int tx = steps.mirrorX ? width - 1 - x : x;
            // Under a transpose the output row indexes source columns and the output column
            // indexes source rows.
            const uchar* from = steps.transpose ? source(ty, tx) : source(tx, ty);
            std::memcpy(row + size_t(x) * pixel, from, pixel);
        }
    }
    return out;
}

std::optional<QByteArray> PngSamples::encode(QByteArrayView palette, QString* error) const
{
    PngError pngError;
    QByteArray output;
    try {
        std::vector<png_color> colours;
        if (m_header.colourType == PNG_COLOR_TYPE_PALETTE) {
            // libpng takes no more entries than the bit depth can index.
            const qsizetype count =
                std::min<qsizetype>(palette.size() / 3, qsizetype(1) << m_header.bitDepth);
            for (qsizetype i = 0; i < count; ++i)
                colours.push_back({quint8(palette[3 * i]), quint8(palette[3 * i + 1]),
                                   quint8(palette[3 * i + 2])});
        }
        std::vector<png_bytep> rows(m_header.height);
        for (quint32 y = 0; y < m_header.height; ++y)
            rows[y] = const_cast<uchar*>(m_samples.data()) + size_t(rowBytes()) * y;
        const WriteStruct writer(&pngError);
        if (!writer.png() || !writer.info()) {
            setError(error, QStringLiteral("libpng cannot start"));
            return std::nullopt;
        }
        // With no colours the count is 0, and writeRows then sets no PLTE.
        if (!writeRows(writer.png(), writer.info(), &output, m_header, colours.data(),
                       int(colours.size()), rows.data())) {
            setError(error, QString::fromUtf8(pngError.message));
            return std::nullopt;
        }
    } catch (const std::bad_alloc&) {
        setError(error, QStringLiteral("out of memory"));
        return std::nullopt;
    }
    return output;
}

} // namespace orv
