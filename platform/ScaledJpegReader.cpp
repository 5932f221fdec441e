#include "platform/ScaledJpegReader.h"

#include "platform/ContentSniffer.h"
#include "platform/ImageIO.h"

#include <QColorSpace>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <jerror.h>
#include <jpeglib.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace orv::ScaledJpegReader {

namespace {

// What libjpeg may allocate for itself while it decodes one row at a time: a few rows of
// blocks at the widest picture the format allows. Only a decode that needs the whole
// coefficient buffer would ask for more, and those are measured before they start.
constexpr long kLibjpegMemory = 64L << 20;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Opened without ever blocking: a FIFO or a device is refused.
File openRegularFile(const QString& path)
{
    const int fd = ContentSniffer::openRegularFile(path);
    if (fd < 0)
        return nullptr;
    FILE* file = ::fdopen(fd, "rb");
    if (!file)
        ::close(fd);
    return File(file);
}

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back
// to the decode that set `jump`. Warnings that the data ended early end the decode the same
// way, since everything after them would be made-up grey.
struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void onError(j_common_ptr info)
{
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

void onMessage(j_common_ptr info, int level)
{
    if (level >= 0)
        return; // trace messages
    const int code = info->err->msg_code;
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) {
        auto* errors = reinterpret_cast<ErrorManager*>(info->err);
        std::snprintf(errors->message, sizeof errors->message, "%s",
                      "the file ends before its picture data does");
        std::longjmp(errors->jump, 1);
    }
    // Other damage (a bad restart marker, stray bytes) is passed over, as Qt's reader does.
}

// Averages rows of `source` pixels down to `target` as they arrive: each stored pixel adds
// to the one or two target pixels its area overlaps in each direction, weighted by the part
// of it that falls in each, so any ratio of sizes is an exact area average.
class AreaReducer {
public:
    AreaReducer(QSize source, QSize target, int channels, QImage* out)
        : m_source(source), m_target(target), m_channels(channels), m_out(out),
          m_columns(columnWeights(source.width(), target.width())),
          m_row(size_t(target.width()) * size_t(channels)), m_current(m_row.size()),
          m_next(m_row.size())
    {
    }

    // One row of `channels` bytes a pixel (RGB or grey), in order from the top.
    void addRow(const uchar* pixels)
    {
        const int y = m_rowsSeen++;
        if (m_source == m_target) {
            writeRow(y, pixels);
            return;
        }
        std::fill(m_row.begin(), m_row.end(), 0.0f);
        for (int x = 0; x < m_source.width(); ++x) {
            const Weight& w = m_columns[size_t(x)];
            for (int c = 0; c < m_channels; ++c) {
                const float value = pixels[x * m_channels + c];
                m_row[size_t(w.bin * m_channels + c)] += value * w.first;
                if (w.second > 0)
                    m_row[size_t((w.bin + 1) * m_channels + c)] += value * w.second;
            }
        }
        const Weight w = weight(y, m_source.height(), m_target.height());
        for (size_t i = 0; i < m_row.size(); ++i) {
            m_current[i] += m_row[i] * w.first;
            m_next[i] += m_row[i] * w.second;
        }
        // The target row is complete once this stored row reaches its lower edge.
        if (qint64(y + 1) * m_target.height() >= qint64(w.bin + 1) * m_source.height()) {
            writeAveraged(w.bin, m_current);
            std::swap(m_current, m_next);
            std::fill(m_next.begin(), m_next.end(), 0.0f);
        }
    }

private:
    struct Weight {
        int bin = 0;         // the first target pixel the stored one overlaps
        float first = 0.0f;  // the share of a target pixel it covers there
        float second = 0.0f; // and in the next one
    };

    // Stored pixel i of n covers [i * m, (i + 1) * m) in units of 1/n of a target pixel of m.
    static Weight weight(int i, int n, int m)
    {
        const qint64 left = qint64(i) * m;
        const qint64 right = left + m;
        const qint64 bin = left / n;
        const qint64 boundary = (bin + 1) * n;
        if (right <= boundary)
            return {int(bin), float(m) / float(n), 0.0f};
        return {int(bin), float(boundary - left) / float(n), float(right - boundary) / float(n)};
    }

    static std::vector<Weight> columnWeights(int n, int m)
    {
        std::vector<Weight> weights(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            weights[size_t(i)] = weight(i, n, m);
        return weights;
    }

    void writeRow(int y, const uchar* pixels)
    {
        uchar* line = m_out->scanLine(y);
        if (m_channels == 1) {
            std::copy(pixels, pixels + m_target.width(), line);
            return;
        }
        auto* rgb = reinterpret_cast<QRgb*>(line);
        for (int x = 0; x < m_target.width(); ++x)
            rgb[x] = qRgb(pixels[3 * x], pixels[3 * x + 1], pixels[3 * x + 2]);
    }

    void writeAveraged(int y, const std::vector<float>& sums)
    {
        const auto byte = [](float value) { return uchar(std::clamp(value + 0.5f, 0.0f, 255.0f)); };
        uchar* line = m_out->scanLine(y);
        if (m_channels == 1) {
            for (int x = 0; x < m_target.width(); ++x)
                line[x] = byte(sums[size_t(x)]);
            return;
        }
        auto* rgb = reinterpret_cast<QRgb*>(line);
        for (int x = 0; x < m_target.width(); ++x)
            rgb[x] = qRgb(byte(sums[size_t(3 * x)]), byte(sums[size_t(3 * x + 1)]),
                          byte(sums[size_t(3 * x + 2)]));
    }

    QSize m_source;
    QSize m_target;
    int m_channels;
    QImage* m_out;
    std::vector<Weight> m_columns;
    std::vector<float> m_row;
    std::vector<float> m_current;
    std::vector<float> m_next;
    int m_rowsSeen = 0;
};

// Everything a decode holds, made before libjpeg may jump back out of it, so that a jump
// skips no destructor.
struct Decode {
    File file;
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    bool created = false;
    std::vector<uchar> samples;
    std::vector<uchar> rgb;
    QImage image;
    std::unique_ptr<AreaReducer> reducer;
    QByteArray profile;

    ~Decode()
    {
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

void setRefusal(QString* refusal, const QString& text)
{
    if (refusal)
        *refusal = text;
}

// Bytes of coefficients a decode of the whole picture holds at once: 64 of two bytes for
// each block of each component.
qint64 coefficientBytes(const jpeg_decompress_struct& info)
{
    qint64 total = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        total += qint64(component.width_in_blocks) * component.height_in_blocks * 64 * 2;
    }
    return total;
}

// Where a decode reads from: a file, or bytes held in memory.
struct Source {
    const QString* path = nullptr;
    QByteArrayView bytes;
};

// Reads the headers into `d`; false with the reason when they cannot be read.
bool startReading(Decode& d, const Source& source)
{
    if (source.path) {
        d.file = openRegularFile(*source.path);
        if (!d.file) {
            std::snprintf(d.errors.message, sizeof d.errors.message, "%s",
                          "the file is not a regular file that can be read");
            return false;
        }
    }
    d.info.err = jpeg_std_error(&d.errors.base);
    d.errors.base.error_exit = onError;
    d.errors.base.emit_message = onMessage;
    jpeg_create_decompress(&d.info);
    d.created = true;
    d.info.mem->max_memory_to_use = kLibjpegMemory;
    if (d.file)
        jpeg_stdio_src(&d.info, d.file.get());
    else
        jpeg_mem_src(&d.info, reinterpret_cast<const unsigned char*>(source.bytes.data()),
                     static_cast<unsigned long>(source.bytes.size()));
    jpeg_save_markers(&d.info, JPEG_APP0 + 2, 0xFFFF); // the colour profile
    jpeg_read_header(&d.info, TRUE);
    return true;
}

} // namespace

bool refusesForCoding(const QString& path)
{
    Decode d;
    if (setjmp(d.errors.jump))
        return false;
    if (!startReading(d, Source{&path, {}}))
        return false;
    const QSize stored(int(d.info.image_width), int(d.info.image_height));
    return jpeg_has_multiple_scans(&d.info) && ImageIO::exceedsPixelLimit(stored);
}

namespace {

std::optional<QImage> decodeFrom(const Source& source, QSize target, QString* refusal)
{
    Decode d;
    if (setjmp(d.errors.jump)) {
        setRefusal(refusal, QString::fromLocal8Bit(d.errors.message));
        return std::nullopt;
    }
    if (!startReading(d, source)) {
        setRefusal(refusal, QString::fromLocal8Bit(d.errors.message));
        return std::nullopt;
    }
    const QSize stored(int(d.info.image_width), int(d.info.image_height));
    if (target.isEmpty() || target.width() > stored.width() || target.height() > stored.height()) {
        setRefusal(refusal, QStringLiteral("the size asked for is not within the picture"));
        return std::nullopt;
    }
    // A progressive picture, or one whose components come in scans of their own, is
    // decoded only once every coefficient is at hand, whatever the scale.
    if (jpeg_has_multiple_scans(&d.info) && ImageIO::exceedsPixelLimit(stored)) {
        jpeg_calc_output_dimensions(&d.info);
        setRefusal(refusal,
                   QStringLiteral("a progressive JPEG of %1x%2 pixels needs all of its "
                                  "%3 MB of coefficients in memory to be decoded at any size")
                       .arg(stored.width())
                       .arg(stored.height())
                       .arg(coefficientBytes(d.info) >> 20));
        return std::nullopt;
    }
    if (jpeg_has_multiple_scans(&d.info))
        d.info.mem->max_memory_to_use = 0; // measured above: within the pixel limit
    // The smallest scale whose picture still covers the target.
    d.info.scale_num = 1;
    for (unsigned denominator : {8u, 4u, 2u, 1u}) {
        d.info.scale_denom = denominator;
        jpeg_calc_output_dimensions(&d.info);
        if (int(d.info.output_width) >= target.width() &&
            int(d.info.output_height) >= target.height())
            break;
    }
    const bool grey = d.info.jpeg_color_space == JCS_GRAYSCALE;
    const bool cmyk = d.info.jpeg_color_space == JCS_CMYK || d.info.jpeg_color_space == JCS_YCCK;
    d.info.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    d.info.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&d.info);

    JOCTET* icc = nullptr;
    unsigned int iccLength = 0;
    if (jpeg_read_icc_profile(&d.info, &icc, &iccLength) && icc) {
        d.profile = QByteArray(reinterpret_cast<const char*>(icc), qsizetype(iccLength));
        std::free(icc);
    }

    const QSize scaled(int(d.info.output_width), int(d.info.output_height));
    const int channels = grey ? 1 : 3;
    d.image = QImage(target, grey ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    if (d.image.isNull()) {
        setRefusal(refusal, QStringLiteral("out of memory"));
        return std::nullopt;
    }
    d.reducer = std::make_unique<AreaReducer>(scaled, target, channels, &d.image);
    d.samples.resize(size_t(scaled.width()) * size_t(d.info.output_components));
    d.rgb.resize(size_t(scaled.width()) * 3);
    while (d.info.output_scanline < d.info.output_height) {
        JSAMPROW row = d.samples.data();
        if (jpeg_read_scanlines(&d.info, &row, 1) != 1)
            break;
        if (!cmyk) {
            d.reducer->addRow(d.samples.data());
            continue;
        }
        // Stored inverted, as Adobe's applications write CMYK; Qt's reader reads it alike.
        for (int x = 0; x < scaled.width(); ++x) {
            const uchar* p = d.samples.data() + 4 * x;
            const int k = p[3];
            d.rgb[size_t(3 * x)] = uchar(k * p[0] / 255);
            d.rgb[size_t(3 * x + 1)] = uchar(k * p[1] / 255);
            d.rgb[size_t(3 * x + 2)] = uchar(k * p[2] / 255);
        }
        d.reducer->addRow(d.rgb.data());
    }
    if (d.info.output_scanline < d.info.output_height) {
        setRefusal(refusal, QStringLiteral("the file ends before its picture data does"));
        return std::nullopt;
    }
    // Every row is in; whatever follows the last scan (an end marker, appended data) is not
    // read, and the destructor releases the decoder.
    if (!d.profile.isEmpty()) {
        const QColorSpace space = QColorSpace::fromIccProfile(d.profile);
        if (space.isValid())
            d.image.setColorSpace(space);
    }
    return std::move(d.image);
}

} // namespace

std::optional<QImage> decode(const QString& path, QSize target, QString* refusal)
{
    return decodeFrom(Source{&path, {}}, target, refusal);
}

std::optional<QImage> decode(QByteArrayView jpeg, QSize target, QString* refusal)
{
    if (jpeg.size() < 4) {
        setRefusal(refusal, QStringLiteral("the data is no JPEG"));
        return std::nullopt;
    }
    return decodeFrom(Source{nullptr, jpeg}, target, refusal);
}

} // namespace orv::ScaledJpegReader
