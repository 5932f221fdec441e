#include "platform/TiffRewriter.h"

#include "platform/TiffStructure.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <tiffio.h>
#include <vector>

namespace orv::TiffRewriter {

namespace TS = TiffStructure;

namespace {

// A JPEG-in-TIFF whose quantisation tables cannot be found is coded again at the quality
// every lossy write-back uses.
constexpr int kJpegQuality = 95;
// A decoded picture is held whole, twice (before and after the edit): beyond this it is
// refused rather than allowed to take the machine's memory.
constexpr qint64 kMaxRasterBytes = qint64(1) << 30;

// Tags of the picture's directory, by number.
enum Tag : quint16 {
    tagImageWidth = 256,
    tagImageLength = 257,
    tagBitsPerSample = 258,
    tagCompression = 259,
    tagPhotometric = 262,
    tagStripOffsets = 273,
    tagOrientation = 274,
    tagSamplesPerPixel = 277,
    tagRowsPerStrip = 278,
    tagStripByteCounts = 279,
    tagXResolution = 282,
    tagYResolution = 283,
    tagPlanarConfig = 284,
    tagFreeOffsets = 288,
    tagFreeByteCounts = 289,
    tagT4Options = 292,
    tagT6Options = 293,
    tagPredictor = 317,
    tagTileWidth = 322,
    tagTileLength = 323,
    tagTileOffsets = 324,
    tagTileByteCounts = 325,
    tagSubIfds = 330,
    tagExtraSamples = 338,
    tagSampleFormat = 339,
    tagJpegTables = 347,
    tagYCbCrCoefficients = 529,
    tagYCbCrSubsampling = 530,
    tagYCbCrPositioning = 531,
    tagReferenceBlackWhite = 532,
    tagXmp = 700,
    tagExifIfd = 34665,
    tagGpsIfd = 34853,
    tagInteropIfd = 40965,
    tagMakerNote = 37500,
    tagPixelXDimension = 40962,
    tagPixelYDimension = 40963,
    tagLercParameters = 50674,
};

// Tags that say how the pixels are coded and laid out: the new file has its own, from the
// encoder. The tags of old-style JPEG (512-521) describe a coding that is never written.
bool describesCoding(quint16 tag)
{
    switch (tag) {
    case tagImageWidth:
    case tagImageLength:
    case tagBitsPerSample:
    case tagCompression:
    case tagPhotometric:
    case tagStripOffsets:
    case tagSamplesPerPixel:
    case tagRowsPerStrip:
    case tagStripByteCounts:
    case tagT4Options:
    case tagT6Options:
    case tagPredictor:
    case tagTileWidth:
    case tagTileLength:
    case tagTileOffsets:
    case tagTileByteCounts:
    case tagExtraSamples:
    case tagSampleFormat:
    case tagJpegTables:
    case tagLercParameters:
        return true;
    default:
        return tag >= 512 && tag <= 521;
    }
}

// Tags whose values point into the old file at what the new one does not hold: the free
// space of the old layout, and further pictures (reduced-resolution copies) that would show
// the picture as it was before the edit.
bool pointsIntoOldFile(quint16 tag)
{
    return tag == tagFreeOffsets || tag == tagFreeByteCounts || tag == tagSubIfds;
}

bool isYCbCrTag(quint16 tag)
{
    return tag >= tagYCbCrCoefficients && tag <= tagReferenceBlackWhite;
}

// ---------------------------------------------------------------------------------------
// libtiff over bytes in memory

struct MemoryFile {
    const char* data = nullptr; // read-only source
    qint64 size = 0;
    QByteArray* written = nullptr; // the file being written, when writing
    qint64 position = 0;
    QStringList errors;

    qint64 length() const { return written ? written->size() : size; }
    const char* bytes() const { return written ? written->constData() : data; }
};

tmsize_t readProc(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* file = static_cast<MemoryFile*>(handle);
    if (size < 0 || file->position >= file->length())
        return 0;
    const qint64 count = std::min<qint64>(size, file->length() - file->position);
    std::memcpy(buffer, file->bytes() + file->position, size_t(count));
    file->position += count;
    return tmsize_t(count);
}

tmsize_t writeProc(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* file = static_cast<MemoryFile*>(handle);
    if (!file->written || size < 0)
        return -1;
    QByteArray& bytes = *file->written;
    const qint64 end = file->position + size;
    const qint64 before = bytes.size();
    if (end > before) {
        // Strip after strip: the buffer grows by doubling, not by each strip's bytes.
        if (end > bytes.capacity())
            bytes.reserve(std::max(end, 2 * bytes.capacity()));
        bytes.resize(end);
        if (file->position > before)
            std::memset(bytes.data() + before, 0, size_t(file->position - before));
    }
    std::memcpy(bytes.data() + file->position, buffer, size_t(size));
    file->position = end;
    return size;
}

toff_t seekProc(thandle_t handle, toff_t offset, int whence)
{
    auto* file = static_cast<MemoryFile*>(handle);
    qint64 base = 0;
    if (whence == SEEK_CUR)
        base = file->position;
    else if (whence == SEEK_END)
        base = file->length();
    const qint64 position = base + qint64(offset);
    if (position < 0)
        return toff_t(-1);
    file->position = position;
    return toff_t(position);
}

int closeProc(thandle_t)
{
    return 0;
}

toff_t sizeProc(thandle_t handle)
{
    return toff_t(static_cast<MemoryFile*>(handle)->length());
}

int mapProc(thandle_t handle, void** base, toff_t* size)
{
    auto* file = static_cast<MemoryFile*>(handle);
    if (file->written)
        return 0;
    *base = const_cast<char*>(file->data);
    *size = toff_t(file->size);
    return 1;
}

void unmapProc(thandle_t, void*, toff_t) {}

int collectError(TIFF*, void* user, const char* module, const char* format, va_list arguments)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    const QString line = QString::fromLocal8Bit(text);
    static_cast<MemoryFile*>(user)->errors.append(
        module ? QString::fromLocal8Bit(module) + QStringLiteral(": ") + line : line);
    return 1;
}

// Warnings name quirks libtiff reads past (a private tag it does not know, an odd count);
// they change nothing here and must not reach the console.
int ignoreWarning(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

struct OptionsFreer {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

TiffHandle openTiff(MemoryFile& file, const char* mode)
{
    std::unique_ptr<TIFFOpenOptions, OptionsFreer> options(TIFFOpenOptionsAlloc());
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), collectError, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignoreWarning, &file);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(kMaxRasterBytes));
    return TiffHandle(TIFFClientOpenExt("tiff", mode, &file, readProc, writeProc, seekProc,
                                        closeProc, sizeProc, mapProc, unmapProc, options.get()));
}

QString errorsOf(const MemoryFile& file, const QString& otherwise)
{
    return file.errors.isEmpty() ? otherwise : file.errors.join(QStringLiteral("; "));
}

// ---------------------------------------------------------------------------------------
// The picture's samples

// Rows of pixels, one array per plane (one for interleaved samples, one per sample for
// separate planes). A pixel of a plane is `bitsPerPixel` bits, packed from the high bit of
// each byte as TIFF packs them, each row starting on a byte.
struct Raster {
    qint64 width = 0;
    qint64 height = 0;
    int bitsPerPixel = 0;
    qint64 rowBytes = 0;
    std::vector<std::unique_ptr<uchar[]>> planes;

    Raster() = default;
    // Every pixel is written by whoever makes the raster, so whole bytes are left as they
    // come (the memory of a large picture is not written twice); rows that end inside a byte
    // start cleared, so that the bits after their last pixel are the same in every file.
    Raster(qint64 w, qint64 h, int planeCount, int bits)
        : width(w), height(h), bitsPerPixel(bits), rowBytes((w * bits + 7) / 8)
    {
        const size_t size = size_t(rowBytes * h);
        for (int plane = 0; plane < planeCount; ++plane)
            planes.push_back(bits % 8 == 0 ? std::make_unique_for_overwrite<uchar[]>(size)
                                           : std::make_unique<uchar[]>(size));
    }
    uchar* row(int plane, qint64 y) { return planes[size_t(plane)].get() + y * rowBytes; }
    const uchar* row(int plane, qint64 y) const
    {
        return planes[size_t(plane)].get() + y * rowBytes;
    }
};

qint64 rasterBytes(qint64 width, qint64 height, int planes, int bits)
{
    return (width * bits + 7) / 8 * height * planes;
}

void copyBits(uchar* to, qint64 toBit, const uchar* from, qint64 fromBit, qint64 count)
{
    if (toBit % 8 == 0 && fromBit % 8 == 0 && count % 8 == 0) {
        std::memcpy(to + toBit / 8, from + fromBit / 8, size_t(count / 8));
        return;
    }
    for (qint64 i = 0; i < count; ++i) {
        const qint64 source = fromBit + i;
        const qint64 target = toBit + i;
        const int bit = (from[source >> 3] >> (7 - (source & 7))) & 1;
        const uchar mask = uchar(0x80 >> (target & 7));
        to[target >> 3] = bit ? uchar(to[target >> 3] | mask) : uchar(to[target >> 3] & ~mask);
    }
}

// Where pixel (x, y) of the turned picture comes from in the one before: u = u0 + ux x + uy y,
// v = v0 + vx x + vy y.
struct Mapping {
    qint64 u0, ux, uy, v0, vx, vy;
};

Mapping mappingFor(Operation operation, qint64 w, qint64 h)
{
    switch (operation) {
    case Operation::none:
        return {0, 1, 0, 0, 0, 1};
    case Operation::flipHorizontal:
        return {w - 1, -1, 0, 0, 0, 1};
    case Operation::flipVertical:
        return {0, 1, 0, h - 1, 0, -1};
    case Operation::rotate180:
        return {w - 1, -1, 0, h - 1, 0, -1};
    case Operation::transpose:
        return {0, 0, 1, 0, 1, 0};
    case Operation::transverse:
        return {w - 1, 0, -1, h - 1, -1, 0};
    case Operation::rotate90:
        return {0, 0, 1, h - 1, -1, 0};
    case Operation::rotate270:
        return {w - 1, 0, -1, 0, 1, 0};
    }
    return {0, 1, 0, 0, 0, 1};
}

template <int Bytes> void gatherRow(uchar* to, const uchar* from, qint64 step, qint64 count)
{
    for (qint64 x = 0; x < count; ++x, to += Bytes, from += step)
        std::memcpy(to, from, Bytes);
}

void gatherRow(uchar* to, const uchar* from, qint64 step, qint64 count, int bytes)
{
    switch (bytes) {
    case 1:
        return gatherRow<1>(to, from, step, count);
    case 2:
        return gatherRow<2>(to, from, step, count);
    case 3:
        return gatherRow<3>(to, from, step, count);
    case 4:
        return gatherRow<4>(to, from, step, count);
    case 6:
        return gatherRow<6>(to, from, step, count);
    case 8:
        return gatherRow<8>(to, from, step, count);
    default:
        for (qint64 x = 0; x < count; ++x, to += bytes, from += step)
            std::memcpy(to, from, size_t(bytes));
    }
}

Raster transformed(Raster in, Operation operation)
{
    if (operation == Operation::none)
        return in;
    const bool swaps = JpegLosslessTransform::swapsAxes(operation);
    Raster out(swaps ? in.height : in.width, swaps ? in.width : in.height, int(in.planes.size()),
               in.bitsPerPixel);
    const Mapping m = mappingFor(operation, in.width, in.height);
    const int bits = in.bitsPerPixel;
    for (int plane = 0; plane < int(in.planes.size()); ++plane) {
        const uchar* source = in.row(plane, 0);
        for (qint64 y = 0; y < out.height; ++y) {
            qint64 u = m.u0 + m.uy * y;
            qint64 v = m.v0 + m.vy * y;
            uchar* target = out.row(plane, y);
            if (bits % 8 == 0) {
                const int bytes = bits / 8;
                gatherRow(target, source + v * in.rowBytes + u * bytes,
                          m.ux * bytes + m.vx * in.rowBytes, out.width, bytes);
                continue;
            }
            for (qint64 x = 0; x < out.width; ++x, u += m.ux, v += m.vx)
                copyBits(target, x * bits, source + v * in.rowBytes, u * bits, bits);
        }
        in.planes[size_t(plane)].reset();
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// How the source is coded, and how its picture is read

struct Coding {
    quint32 width = 0;
    quint32 height = 0;
    quint16 bitsPerSample = 1;
    quint16 samplesPerPixel = 1;
    std::optional<quint16> sampleFormat;
    quint16 photometric = PHOTOMETRIC_MINISWHITE;
    quint16 planar = PLANARCONFIG_CONTIG;
    quint16 compression = COMPRESSION_NONE;
    std::optional<quint16> predictor;
    quint16 fillOrder = FILLORDER_MSB2LSB;
    std::vector<quint16> extraSamples;
    bool tiled = false;
    quint32 tileWidth = 0;
    quint32 tileLength = 0;
    quint32 rowsPerStrip = 0;
    quint16 subsampling[2] = {2, 2};
    std::optional<quint32> t4Options;
    std::optional<quint32> t6Options;
};

// The samples are read as the file codes them, or, for codings whose samples cannot be
// coded again as they are (old-style JPEG, subsampled YCbCr outside JPEG), through libtiff's
// RGBA reader as 8-bit RGB or grey.
enum class Route { samples, rgba };

struct Plan {
    Coding coding;
    Route route = Route::samples;
    bool jpegAsRgb = false; // a YCbCr JPEG read and written through the codec's RGB mode
    int planes = 1;
    int bitsPerPixel = 0; // per plane, as decoded
    qint64 rowBytes = 0;  // of a whole decoded row of one plane
};

Coding codingOf(TIFF* tiff)
{
    Coding c;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &c.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &c.height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &c.bitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &c.samplesPerPixel);
    quint16 value = 0;
    if (TIFFGetField(tiff, TIFFTAG_SAMPLEFORMAT, &value))
        c.sampleFormat = value;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PHOTOMETRIC, &c.photometric);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &c.planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &c.compression);
    if (TIFFFindField(tiff, TIFFTAG_PREDICTOR, TIFF_ANY) &&
        TIFFGetField(tiff, TIFFTAG_PREDICTOR, &value))
        c.predictor = value;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &c.fillOrder);
    quint16 extraCount = 0;
    quint16* extra = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extra)
        c.extraSamples.assign(extra, extra + extraCount);
    c.tiled = TIFFIsTiled(tiff);
    if (c.tiled) {
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &c.tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &c.tileLength);
    } else {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &c.rowsPerStrip);
    }
    TIFFGetFieldDefaulted(tiff, TIFFTAG_YCBCRSUBSAMPLING, &c.subsampling[0], &c.subsampling[1]);
    quint32 options = 0;
    if (c.compression == COMPRESSION_CCITTFAX3 &&
        TIFFGetField(tiff, TIFFTAG_GROUP3OPTIONS, &options))
        c.t4Options = options;
    if (c.compression == COMPRESSION_CCITTFAX4 &&
        TIFFGetField(tiff, TIFFTAG_GROUP4OPTIONS, &options))
        c.t6Options = options;
    return c;
}

// A YCbCr JPEG is read and written as RGB, which libjpeg converts and subsamples: libtiff
// hands out subsampled YCbCr samples in a layout of its own otherwise.
void setJpegColourMode(TIFF* tiff, bool jpegAsRgb)
{
    if (jpegAsRgb)
        TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
}

// Whether libtiff hands out a row of `width` pixels of `packedBits` bits each as the file
// packs them, which is what the new file is coded from.
bool decodesPacked(quint64 rowBytes, quint32 width, int packedBits)
{
    return packedBits > 0 && rowBytes == (quint64(width) * quint64(packedBits) + 7) / 8;
}

std::optional<Plan> planFor(TIFF* tiff, QString* why)
{
    Plan plan;
    Coding& c = plan.coding;
    c = codingOf(tiff);
    if (c.width == 0 || c.height == 0) {
        *why = QStringLiteral("the picture has no size");
        return std::nullopt;
    }
    // LogLuv's codec changes the directory's sample description to the form it hands out,
    // and libjpeg here codes 8 bits a sample only.
    if (c.compression == COMPRESSION_SGILOG || c.compression == COMPRESSION_SGILOG24 ||
        (c.compression == COMPRESSION_JPEG && c.bitsPerSample != 8)) {
        *why = QStringLiteral("a coding that cannot be written again as it is");
        return std::nullopt;
    }
    const bool ycbcr = c.photometric == PHOTOMETRIC_YCBCR;
    plan.jpegAsRgb = ycbcr && c.compression == COMPRESSION_JPEG;
    const bool subsampled = c.subsampling[0] != 1 || c.subsampling[1] != 1;
    if (c.compression == COMPRESSION_OJPEG ||
        (ycbcr && subsampled && !plan.jpegAsRgb && c.planar == PLANARCONFIG_CONTIG)) {
        plan.route = Route::rgba;
        if (!c.extraSamples.empty() || (c.samplesPerPixel != 1 && c.samplesPerPixel != 3)) {
            *why = QStringLiteral("a subsampled picture with extra samples");
            return std::nullopt;
        }
        char message[1024] = {};
        if (!TIFFRGBAImageOK(tiff, message)) {
            *why = QString::fromLocal8Bit(message);
            return std::nullopt;
        }
        plan.planes = 1;
        plan.bitsPerPixel = c.samplesPerPixel == 1 ? 8 : 24;
        plan.rowBytes = qint64(c.width) * plan.bitsPerPixel / 8;
    } else {
        setJpegColourMode(tiff, plan.jpegAsRgb);
        const bool separate = c.planar == PLANARCONFIG_SEPARATE && c.samplesPerPixel > 1;
        plan.planes = separate ? c.samplesPerPixel : 1;
        const int packed = c.bitsPerSample * (separate ? 1 : c.samplesPerPixel);
        const quint64 rowBytes = c.tiled ? TIFFTileRowSize64(tiff) : TIFFScanlineSize64(tiff);
        plan.bitsPerPixel = packed;
        if (!decodesPacked(rowBytes, c.tiled ? c.tileWidth : c.width, packed)) {
            *why = QStringLiteral("a coding whose rows cannot be coded again as they are");
            return std::nullopt;
        }
        plan.rowBytes = (qint64(c.width) * plan.bitsPerPixel + 7) / 8;
    }
    const int heldBits = plan.route == Route::rgba ? 32 : plan.bitsPerPixel;
    if (rasterBytes(c.width, c.height, plan.planes, heldBits) > kMaxRasterBytes) {
        *why = QStringLiteral("the picture is too large to hold in memory");
        return std::nullopt;
    }
    return plan;
}

// Copies pixels [x0, x0 + count) of row `y` of the stored picture, as decoded at `from`, into
// `raster`, which holds the part `clip` of the picture.
void putSpan(Raster& raster, const QRect& clip, int plane, qint64 y, qint64 x0, qint64 count,
             const uchar* from)
{
    if (y < clip.top() || y > clip.bottom())
        return;
    const qint64 first = std::max<qint64>(x0, clip.left());
    const qint64 end = std::min<qint64>(x0 + count, qint64(clip.left()) + clip.width());
    if (first >= end)
        return;
    const int bits = raster.bitsPerPixel;
    copyBits(raster.row(plane, y - clip.top()), (first - clip.left()) * bits, from,
             (first - x0) * bits, (end - first) * bits);
}

bool rowsMeetClip(qint64 top, qint64 rows, const QRect& clip)
{
    return top <= clip.bottom() && top + rows > clip.top();
}

std::optional<Raster> decodeSamples(TIFF* tiff, const Plan& plan, const QRect& clip, QString* why)
{
    const Coding& c = plan.coding;
    Raster raster(clip.width(), clip.height(), plan.planes, plan.bitsPerPixel);
    const auto damaged = [why](const QString& what) -> std::optional<Raster> {
        *why = what;
        return std::nullopt;
    };
    if (c.tiled) {
        const tmsize_t tileSize = TIFFTileSize(tiff);
        const qint64 tileRowBytes = qint64(TIFFTileRowSize64(tiff));
        if (tileSize <= 0 || c.tileWidth == 0 || c.tileLength == 0)
            return damaged(QStringLiteral("bad tile size"));
        std::vector<uchar> tile(static_cast<size_t>(tileSize));
        for (int plane = 0; plane < plan.planes; ++plane) {
            for (quint32 y0 = 0; y0 < c.height; y0 += c.tileLength) {
                if (!rowsMeetClip(y0, c.tileLength, clip))
                    continue;
                for (quint32 x0 = 0; x0 < c.width; x0 += c.tileWidth) {
                    if (x0 > quint32(clip.right()) || x0 + c.tileWidth <= quint32(clip.left()))
                        continue;
                    const quint32 index = TIFFComputeTile(tiff, x0, y0, 0, quint16(plane));
                    if (TIFFReadEncodedTile(tiff, index, tile.data(), tileSize) < 0)
                        return damaged(QStringLiteral("tile %1 does not decode").arg(index));
                    const qint64 count = std::min<qint64>(c.tileWidth, c.width - x0);
                    for (quint32 r = 0; r < c.tileLength && y0 + r < c.height; ++r)
                        putSpan(raster, clip, plane, y0 + r, x0, count,
                                tile.data() + r * tileRowBytes);
                }
            }
        }
        return raster;
    }
    const quint32 rowsPerStrip = std::min(std::max<quint32>(c.rowsPerStrip, 1), c.height);
    const quint32 stripsPerPlane = (c.height + rowsPerStrip - 1) / rowsPerStrip;
    if (TIFFNumberOfStrips(tiff) < stripsPerPlane * quint32(plan.planes))
        return damaged(QStringLiteral("strips are missing"));
    std::vector<uchar> strip(size_t(plan.rowBytes * rowsPerStrip));
    for (int plane = 0; plane < plan.planes; ++plane) {
        for (quint32 s = 0; s < stripsPerPlane; ++s) {
            const quint32 top = s * rowsPerStrip;
            const quint32 rows = std::min(rowsPerStrip, c.height - top);
            if (!rowsMeetClip(top, rows, clip))
                continue;
            const tmsize_t wanted = tmsize_t(plan.rowBytes * rows);
            const tmsize_t read =
                TIFFReadEncodedStrip(tiff, plane * stripsPerPlane + s, strip.data(), wanted);
            if (read < wanted)
                return damaged(QStringLiteral("strip %1 does not decode").arg(s));
            for (quint32 r = 0; r < rows; ++r)
                putSpan(raster, clip, plane, top + r, 0, c.width,
                        strip.data() + qint64(r) * plan.rowBytes);
        }
    }
    return raster;
}

std::optional<Raster> decodeRgba(TIFF* tiff, const Plan& plan, const QRect& clip, QString* why)
{
    TIFFRGBAImage image{};
    char message[1024] = {};
    if (!TIFFRGBAImageBegin(&image, tiff, 1, message)) {
        *why = QString::fromLocal8Bit(message);
        return std::nullopt;
    }
    // The rows come as stored: the edit turns them. The whole picture is read, since the
    // reader's offsets do not step over subsampled blocks.
    image.req_orientation = image.orientation;
    const qint64 width = plan.coding.width;
    std::vector<quint32> pixels(size_t(width) * plan.coding.height);
    const int ok = TIFFRGBAImageGet(&image, pixels.data(), plan.coding.width, plan.coding.height);
    TIFFRGBAImageEnd(&image);
    if (!ok) {
        *why = QStringLiteral("the picture does not decode");
        return std::nullopt;
    }
    const bool grey = plan.bitsPerPixel == 8;
    Raster raster(clip.width(), clip.height(), 1, plan.bitsPerPixel);
    for (qint64 y = 0; y < raster.height; ++y) {
        uchar* to = raster.row(0, y);
        const quint32* from = pixels.data() + (clip.top() + y) * width + clip.left();
        for (qint64 x = 0; x < raster.width; ++x) {
            const quint32 pixel = from[x];
            if (grey) {
                *to++ = uchar(TIFFGetR(pixel));
            } else {
                *to++ = uchar(TIFFGetR(pixel));
                *to++ = uchar(TIFFGetG(pixel));
                *to++ = uchar(TIFFGetB(pixel));
            }
        }
    }
    return raster;
}

// ---------------------------------------------------------------------------------------
// Coding the new picture

struct Target {
    quint16 compression = COMPRESSION_NONE;
    std::optional<quint16> predictor;
    quint16 photometric = PHOTOMETRIC_MINISBLACK;
    quint16 bitsPerSample = 8;
    quint16 samplesPerPixel = 1;
    std::optional<quint16> sampleFormat;
    quint16 planar = PLANARCONFIG_CONTIG;
    bool setsPlanar = false;
    quint16 fillOrder = FILLORDER_MSB2LSB;
    std::vector<quint16> extraSamples;
    bool jpegAsRgb = false;
    quint16 subsampling[2] = {1, 1};
    bool setsSubsampling = false;
    std::optional<quint32> t4Options;
    std::optional<quint32> t6Options;
    int jpegQuality = kJpegQuality;
    bool tiled = false;
    quint32 tileWidth = 0;
    quint32 tileLength = 0;
    quint32 rowsPerStrip = 0;
    std::vector<quint16> colormap; // red, green and blue, for a palette
};

bool isIntegerDepthForPredictor(quint16 bits)
{
    return bits == 8 || bits == 16 || bits == 32 || bits == 64;
}

// The lossless coding that comes nearest to one libtiff cannot write: CCITT Group 4 for a
// bilevel picture (the fax codings are the ones it replaces), Deflate otherwise, with the
// predictor that suits the samples.
void useNearestLossless(Target& t)
{
    const bool bilevel =
        t.bitsPerSample == 1 && t.samplesPerPixel == 1 &&
        (t.photometric == PHOTOMETRIC_MINISWHITE || t.photometric == PHOTOMETRIC_MINISBLACK);
    t.t4Options.reset();
    t.t6Options.reset();
    t.predictor.reset();
    if (bilevel && TIFFIsCODECConfigured(COMPRESSION_CCITTFAX4)) {
        t.compression = COMPRESSION_CCITTFAX4;
        return;
    }
    t.compression = TIFFIsCODECConfigured(COMPRESSION_ADOBE_DEFLATE) ? COMPRESSION_ADOBE_DEFLATE
                                                                     : COMPRESSION_LZW;
    const bool floating = t.sampleFormat == SAMPLEFORMAT_IEEEFP;
    if (floating && (t.bitsPerSample == 16 || t.bitsPerSample == 24 || t.bitsPerSample == 32 ||
                     t.bitsPerSample == 64))
        t.predictor = PREDICTOR_FLOATINGPOINT;
    else if (!floating && isIntegerDepthForPredictor(t.bitsPerSample))
        t.predictor = PREDICTOR_HORIZONTAL;
}

// A YCbCr JPEG that is no longer coded as JPEG holds the RGB samples libjpeg handed out.
void useRgbSamples(Target& t)
{
    if (!t.jpegAsRgb)
        return;
    t.photometric = PHOTOMETRIC_RGB;
    t.jpegAsRgb = false;
    t.setsSubsampling = false;
}

// The IJG quality (1-100) whose luminance table comes nearest to the first quantisation
// table of a JPEG stream, so that the picture is coded again as finely as it was, neither
// worse nor at a cost in bytes it never had. None when the bytes hold no 8-bit table.
std::optional<int> ijgQuality(QByteArrayView jpeg)
{
    // The IJG luminance table in the zig-zag order a DQT segment holds it.
    static constexpr int kLuminance[64] = {
        16, 11, 12,  14,  12,  10, 16, 14,  13,  14,  18,  17,  16, 19,  24,  40,
        26, 24, 22,  22,  24,  49, 35, 37,  29,  40,  58,  51,  61, 60,  57,  51,
        56, 55, 64,  72,  92,  78, 64, 68,  87,  69,  55,  56,  80, 109, 81,  87,
        95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
    const qsizetype at = jpeg.indexOf(QByteArrayView("\xFF\xDB", 2));
    if (at < 0 || at + 5 + 64 > jpeg.size() || (uchar(jpeg[at + 4]) >> 4) != 0)
        return std::nullopt;
    double scale = 0;
    for (int i = 0; i < 64; ++i)
        scale += 100.0 * uchar(jpeg[at + 5 + i]) / kLuminance[i];
    scale /= 64;
    const double quality = scale <= 100 ? (200 - scale) / 2 : 5000 / scale;
    return std::clamp(int(quality + 0.5), 1, 100);
}

// The quality of the source's JPEG coding, from the tables shared by its strips or, where
// each strip holds its own, from the first strip.
std::optional<int> jpegQualityOf(QByteArrayView file, const TS::Format& format,
                                 const TS::Directory& tags)
{
    if (const TS::Entry* tables = tags.find(tagJpegTables))
        if (const auto quality = ijgQuality(tables->value))
            return quality;
    const TS::Entry* offsets = tags.find(tagStripOffsets);
    const TS::Entry* counts = tags.find(tagStripByteCounts);
    if (!offsets || !counts) {
        offsets = tags.find(tagTileOffsets);
        counts = tags.find(tagTileByteCounts);
    }
    const QList<quint64> at = offsets ? TS::numbers(*offsets, format) : QList<quint64>();
    const QList<quint64> sizes = counts ? TS::numbers(*counts, format) : QList<quint64>();
    if (at.isEmpty() || sizes.isEmpty() || at[0] >= quint64(file.size()))
        return std::nullopt;
    const quint64 size = std::min<quint64>({sizes[0], quint64(file.size()) - at[0], 65536});
    return ijgQuality(file.sliced(qsizetype(at[0]), qsizetype(size)));
}

// How the new picture is coded: as the source, with no tag the source did not have but those
// libtiff cannot write without.
Target targetFor(TIFF* source, QByteArrayView file, const TS::Format& format,
                 const TS::Directory& tags, const Plan& plan, const Raster& raster)
{
    const Coding& c = plan.coding;
    Target t;
    t.compression = c.compression;
    if (c.compression == COMPRESSION_JPEG)
        t.jpegQuality = jpegQualityOf(file, format, tags).value_or(kJpegQuality);
    t.predictor = c.predictor;
    t.fillOrder = c.fillOrder;
    t.t4Options = c.t4Options;
    t.t6Options = c.t6Options;
    t.tiled = c.tiled;
    t.tileWidth = c.tileWidth;
    t.tileLength = c.tileLength;
    if (plan.route == Route::rgba) {
        t.bitsPerSample = 8;
        t.samplesPerPixel = c.samplesPerPixel;
        t.photometric = c.samplesPerPixel == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
        if (t.predictor && *t.predictor != PREDICTOR_HORIZONTAL)
            t.predictor = PREDICTOR_HORIZONTAL;
    } else {
        t.bitsPerSample = c.bitsPerSample;
        t.samplesPerPixel = c.samplesPerPixel;
        t.sampleFormat = c.sampleFormat;
        t.photometric = c.photometric;
        t.planar = c.planar;
        t.setsPlanar = tags.find(tagPlanarConfig) != nullptr;
        t.extraSamples = c.extraSamples;
        t.jpegAsRgb = plan.jpegAsRgb;
        // Without the tag the subsampling is 2 by 2, as libtiff assumes.
        if (c.photometric == PHOTOMETRIC_YCBCR) {
            t.subsampling[0] = c.subsampling[0];
            t.subsampling[1] = c.subsampling[1];
            t.setsSubsampling = tags.find(tagYCbCrSubsampling) != nullptr;
        }
        quint16 *red = nullptr, *green = nullptr, *blue = nullptr;
        if (c.photometric == PHOTOMETRIC_PALETTE && c.bitsPerSample <= 16 &&
            TIFFGetField(source, TIFFTAG_COLORMAP, &red, &green, &blue)) {
            const size_t n = size_t(1) << c.bitsPerSample;
            t.colormap.assign(red, red + n);
            t.colormap.insert(t.colormap.end(), green, green + n);
            t.colormap.insert(t.colormap.end(), blue, blue + n);
        }
    }
    // Strips of about as many bytes as the source's, so that the coding compresses alike;
    // one strip where the source had one.
    if (!t.tiled) {
        const quint32 height = quint32(raster.height);
        if (c.rowsPerStrip >= c.height) {
            t.rowsPerStrip = height;
        } else {
            const qint64 stripBytes = qint64(c.rowsPerStrip) * plan.rowBytes;
            qint64 rows = std::max<qint64>(1, stripBytes / std::max<qint64>(1, raster.rowBytes));
            if (t.compression == COMPRESSION_JPEG) {
                const qint64 unit = 8 * (t.photometric == PHOTOMETRIC_YCBCR ? t.subsampling[1] : 1);
                rows = (rows + unit - 1) / unit * unit;
            }
            t.rowsPerStrip = quint32(std::min<qint64>(rows, height));
        }
    }
    if (plan.route == Route::rgba &&
        (c.compression == COMPRESSION_OJPEG || !TIFFIsCODECConfigured(c.compression)))
        useNearestLossless(t);
    return t;
}

bool setCoding(TIFF* tiff, const Target& t, const Raster& raster)
{
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, quint32(raster.width)) &&
              TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, quint32(raster.height)) &&
              TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, t.bitsPerSample) &&
              TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, t.samplesPerPixel) &&
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, t.photometric) &&
              TIFFSetField(tiff, TIFFTAG_COMPRESSION, t.compression);
    if (t.samplesPerPixel > 1 || t.setsPlanar)
        ok = ok && TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, t.planar);
    if (t.fillOrder != FILLORDER_MSB2LSB)
        ok = ok && TIFFSetField(tiff, TIFFTAG_FILLORDER, t.fillOrder);
    if (t.sampleFormat)
        ok = ok && TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, *t.sampleFormat);
    if (!t.extraSamples.empty())
        ok = ok && TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, quint16(t.extraSamples.size()),
                                t.extraSamples.data());
    if (t.setsSubsampling)
        ok = ok && TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, t.subsampling[0], t.subsampling[1]);
    if (!t.colormap.empty()) {
        const size_t n = t.colormap.size() / 3;
        ok = ok && TIFFSetField(tiff, TIFFTAG_COLORMAP, t.colormap.data(), t.colormap.data() + n,
                                t.colormap.data() + 2 * n);
    }
    // Codec fields exist only once the compression that has them is set.
    if (t.predictor && TIFFFindField(tiff, TIFFTAG_PREDICTOR, TIFF_ANY))
        ok = ok && TIFFSetField(tiff, TIFFTAG_PREDICTOR, *t.predictor);
    if (t.t4Options && t.compression == COMPRESSION_CCITTFAX3)
        ok = ok && TIFFSetField(tiff, TIFFTAG_GROUP3OPTIONS, *t.t4Options);
    if (t.t6Options && t.compression == COMPRESSION_CCITTFAX4)
        ok = ok && TIFFSetField(tiff, TIFFTAG_GROUP4OPTIONS, *t.t6Options);
    if (t.compression == COMPRESSION_JPEG)
        ok = ok && TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, t.jpegQuality);
    setJpegColourMode(tiff, t.jpegAsRgb);
    if (t.tiled)
        ok = ok && TIFFSetField(tiff, TIFFTAG_TILEWIDTH, t.tileWidth) &&
             TIFFSetField(tiff, TIFFTAG_TILELENGTH, t.tileLength);
    else
        ok = ok && TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, t.rowsPerStrip);
    return ok;
}

// The picture coded as `t` says, as a TIFF file of its own in `format`'s byte order, whose
// strips or tiles and coding tags the new file takes.
// `expectedSize` is about what the coding will take, so that the buffer is not grown step by
// step through a large picture.
std::optional<QByteArray> encode(const Raster& raster, const Target& t, const TS::Format& format,
                                 qint64 expectedSize, QString* why)
{
    QByteArray bytes;
    bytes.reserve(qsizetype(std::min(expectedSize, kMaxRasterBytes)));
    MemoryFile file;
    file.written = &bytes;
    const char* mode =
        format.bigTiff ? (format.bigEndian ? "w8b" : "w8l") : (format.bigEndian ? "wb" : "wl");
    TiffHandle tiff = openTiff(file, mode);
    const auto fail = [&file, why](const QString& otherwise) -> std::optional<QByteArray> {
        *why = errorsOf(file, otherwise);
        return std::nullopt;
    };
    if (!tiff || !setCoding(tiff.get(), t, raster))
        return fail(QStringLiteral("the coding cannot be set"));
    const int planes = int(raster.planes.size());
    const int bits = raster.bitsPerPixel;
    if (t.tiled) {
        const tmsize_t tileSize = TIFFTileSize(tiff.get());
        const qint64 tileRowBytes = qint64(TIFFTileRowSize64(tiff.get()));
        if (tileSize <= 0 || tileRowBytes != (qint64(t.tileWidth) * bits + 7) / 8)
            return fail(QStringLiteral("the tiles cannot be laid out"));
        std::vector<uchar> tile(static_cast<size_t>(tileSize));
        for (int plane = 0; plane < planes; ++plane) {
            for (qint64 y0 = 0; y0 < raster.height; y0 += t.tileLength) {
                for (qint64 x0 = 0; x0 < raster.width; x0 += t.tileWidth) {
                    std::fill(tile.begin(), tile.end(), uchar(0));
                    const qint64 count = std::min<qint64>(t.tileWidth, raster.width - x0);
                    for (qint64 r = 0; r < t.tileLength && y0 + r < raster.height; ++r)
                        copyBits(tile.data() + r * tileRowBytes, 0, raster.row(plane, y0 + r),
                                 x0 * bits, count * bits);
                    const quint32 index =
                        TIFFComputeTile(tiff.get(), quint32(x0), quint32(y0), 0, quint16(plane));
                    if (TIFFWriteEncodedTile(tiff.get(), index, tile.data(), tileSize) < 0)
                        return fail(QStringLiteral("a tile cannot be coded"));
                }
            }
        }
    } else {
        if (qint64(TIFFScanlineSize64(tiff.get())) != raster.rowBytes)
            return fail(QStringLiteral("the rows cannot be laid out"));
        const qint64 rowsPerStrip = std::max<quint32>(t.rowsPerStrip, 1);
        const qint64 stripsPerPlane = (raster.height + rowsPerStrip - 1) / rowsPerStrip;
        // libtiff may swap the bytes of what it is given in place.
        std::vector<uchar> strip;
        for (int plane = 0; plane < planes; ++plane) {
            for (qint64 s = 0; s < stripsPerPlane; ++s) {
                const qint64 top = s * rowsPerStrip;
                const qint64 rows = std::min(rowsPerStrip, raster.height - top);
                const uchar* from = raster.row(plane, top);
                strip.assign(from, from + rows * raster.rowBytes);
                if (TIFFWriteEncodedStrip(tiff.get(), quint32(plane * stripsPerPlane + s),
                                          strip.data(), tmsize_t(strip.size())) < 0)
                    return fail(QStringLiteral("a strip cannot be coded"));
            }
        }
    }
    if (!TIFFWriteDirectory(tiff.get()))
        return fail(QStringLiteral("the directory cannot be written"));
    tiff.reset();
    if (!file.errors.isEmpty())
        return fail(QString());
    return bytes;
}

// ---------------------------------------------------------------------------------------
// Metadata

// Sets the properties of an XMP packet that describe the picture's size and orientation where
// they stand, as attributes or as elements; every other byte stays. Growth or shrinkage is
// taken from the packet's trailing padding where it has some, so that its size stays.
QByteArray patchedXmp(QByteArray packet, QSize size, bool swapResolutions)
{
    const qsizetype before = packet.size();
    QString text = QString::fromUtf8(packet);
    // A packet in another encoding, or with bytes that are no UTF-8, is left as it is
    // rather than written back altered.
    if (text.toUtf8() != packet)
        return packet;
    const auto valueOf = [&text](const QString& name) -> std::optional<QString> {
        const QRegularExpression attribute(QStringLiteral("\\b%1\\s*=\\s*([\"'])([^\"']*)\\1")
                                               .arg(QRegularExpression::escape(name)));
        const QRegularExpression element(
            QStringLiteral("<%1>([^<]*)</%1>").arg(QRegularExpression::escape(name)));
        if (const auto m = attribute.match(text); m.hasMatch())
            return m.captured(2);
        if (const auto m = element.match(text); m.hasMatch())
            return m.captured(1);
        return std::nullopt;
    };
    const auto set = [&text](const QString& name, const QString& value) {
        const QRegularExpression attribute(QStringLiteral("(\\b%1\\s*=\\s*([\"']))[^\"']*\\2")
                                               .arg(QRegularExpression::escape(name)));
        const QRegularExpression element(
            QStringLiteral("(<%1>)[^<]*(</%1>)").arg(QRegularExpression::escape(name)));
        QString replaced = text;
        replaced.replace(attribute, QStringLiteral("\\1") + value + QStringLiteral("\\2"));
        replaced.replace(element, QStringLiteral("\\1") + value + QStringLiteral("\\2"));
        text = replaced;
    };
    if (valueOf(QStringLiteral("tiff:Orientation")))
        set(QStringLiteral("tiff:Orientation"), QStringLiteral("1"));
    const QString width = QString::number(size.width());
    const QString height = QString::number(size.height());
    for (const auto& [name, value] : {std::pair{QStringLiteral("tiff:ImageWidth"), width},
                                      std::pair{QStringLiteral("tiff:ImageLength"), height},
                                      std::pair{QStringLiteral("exif:PixelXDimension"), width},
                                      std::pair{QStringLiteral("exif:PixelYDimension"), height}}) {
        if (valueOf(name))
            set(name, value);
    }
    if (swapResolutions) {
        const auto x = valueOf(QStringLiteral("tiff:XResolution"));
        const auto y = valueOf(QStringLiteral("tiff:YResolution"));
        if (x && y) {
            set(QStringLiteral("tiff:XResolution"), *y);
            set(QStringLiteral("tiff:YResolution"), *x);
        }
    }
    QByteArray result = text.toUtf8();
    if (result == packet)
        return packet;
    const qsizetype trailer = result.lastIndexOf("<?xpacket end=");
    if (trailer > 0) {
        qsizetype padding = 0;
        while (padding < trailer && QChar::isSpace(uchar(result[trailer - 1 - padding])))
            ++padding;
        const qsizetype grown = result.size() - before;
        // Keep a line break before the trailer.
        if (grown > 0 && padding > grown + 1)
            result.remove(trailer - grown, grown);
        else if (grown < 0)
            result.insert(trailer, QByteArray(-grown, ' '));
    }
    return result;
}

// Copies the EXIF, GPS and interoperability directories (and any other directory an entry
// of type IFD points at) into the new file entry by entry.
class DirectoryCarrier {
public:
    DirectoryCarrier(QByteArrayView file, const TS::Format& format, TS::Writer& writer, QSize size,
                     QStringList& lost)
        : m_file(file), m_format(format), m_writer(writer), m_size(size), m_lost(lost)
    {
    }

    // Whether the entry links a directory; its old offset must never reach the new file.
    static bool linksDirectory(const TS::Entry& entry)
    {
        if (entry.tag == tagSubIfds)
            return false;
        return entry.tag == tagExifIfd || entry.tag == tagGpsIfd || entry.tag == tagInteropIfd ||
               entry.type == TS::typeIfd || entry.type == TS::typeIfd8;
    }

    // Carries the directory `entry` points at and adds the entry pointing at its copy to
    // directory `into`; leaves both out, naming them as lost, when it cannot be followed.
    void carry(int into, const TS::Entry& entry, int depth = 0)
    {
        const bool offsetType = entry.type == TS::typeLong || entry.type == TS::typeIfd ||
                                entry.type == TS::typeLong8 || entry.type == TS::typeIfd8;
        const QList<quint64> offsets = offsetType ? TS::numbers(entry, m_format) : QList<quint64>();
        const auto lose = [this, &entry](const QString& why) {
            m_lost.append(QStringLiteral("tag %1: %2").arg(entry.tag).arg(why));
        };
        if (offsets.size() != 1 || depth > 4 || m_visited.contains(offsets[0]))
            return lose(QStringLiteral("a directory that cannot be followed"));
        m_visited.insert(offsets[0]);
        QString error;
        QList<quint16> skipped;
        const auto directory = TS::directory(m_file, m_format, offsets[0], &error, &skipped);
        if (!directory)
            return lose(error);
        for (const quint16 tag : skipped)
            m_lost.append(QStringLiteral("tag %1 in directory %2").arg(tag).arg(entry.tag));
        const bool exif = entry.tag == tagExifIfd;
        const int index = m_writer.addDirectory();
        for (TS::Entry inner : directory->entries) {
            if (linksDirectory(inner)) {
                carry(index, inner, depth + 1);
            } else if (exif && inner.tag == tagMakerNote && inner.valueAt >= 0) {
                // Maker notes are written by each maker in a layout of its own, and some
                // count their offsets from the TIFF header: only at its old place in the
                // file does every kind stay true.
                m_writer.addPinned(index, inner, quint64(inner.valueAt));
            } else if (exif &&
                       (inner.tag == tagPixelXDimension || inner.tag == tagPixelYDimension)) {
                const quint64 value =
                    inner.tag == tagPixelXDimension ? m_size.width() : m_size.height();
                auto bytes = TS::encodeNumbers({value}, inner.type, m_format);
                if (!bytes) {
                    inner.type = TS::typeLong;
                    bytes = TS::encodeNumbers({value}, inner.type, m_format);
                }
                inner.count = 1;
                inner.value = *bytes;
                m_writer.add(index, inner);
            } else {
                m_writer.add(index, inner);
            }
        }
        m_writer.addDirectoryOffset(into, entry.tag, entry.type, index);
    }

private:
    QByteArrayView m_file;
    TS::Format m_format;
    TS::Writer& m_writer;
    QSize m_size;
    QStringList& m_lost;
    QSet<quint64> m_visited;
};

struct Source {
    TS::Header header;
    TS::Directory directory;
    QList<quint16> skipped;
};

std::optional<Source> sourceOf(QByteArrayView file, QString* why)
{
    const auto header = TS::header(file);
    if (!header) {
        *why = QStringLiteral("no TIFF header");
        return std::nullopt;
    }
    Source source{*header, {}, {}};
    auto directory =
        TS::directory(file, header->format, header->firstDirectory, why, &source.skipped);
    if (!directory)
        return std::nullopt;
    source.directory = std::move(*directory);
    return source;
}

// Whether the file links a second picture to its first: a link that leads to no directory
// is a dangling one, and the new file has none.
bool holdsSeveralPictures(QByteArrayView file, const Source& source)
{
    return source.directory.next != 0 &&
           TS::directory(file, source.header.format, source.directory.next).has_value();
}

} // namespace

std::optional<Picture> picture(QByteArrayView file)
{
    QString why;
    const auto source = sourceOf(file, &why);
    if (!source)
        return std::nullopt;
    const TS::Format& format = source->header.format;
    const auto first = [&](quint16 tag) -> std::optional<quint64> {
        const TS::Entry* entry = source->directory.find(tag);
        const QList<quint64> values = entry ? TS::numbers(*entry, format) : QList<quint64>();
        return values.isEmpty() ? std::nullopt : std::optional<quint64>(values.first());
    };
    const auto width = first(tagImageWidth);
    const auto height = first(tagImageLength);
    if (!width || !height || *width > 0x7FFFFFFF || *height > 0x7FFFFFFF)
        return std::nullopt;
    return Picture{QSize(int(*width), int(*height)), quint16(first(tagOrientation).value_or(1))};
}

std::optional<QString> refusal(const QString& path)
{
    // Only the directory is read, so that asking costs little whatever the picture's size.
    MemoryFile errors;
    std::unique_ptr<TIFFOpenOptions, OptionsFreer> options(TIFFOpenOptionsAlloc());
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), collectError, &errors);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignoreWarning, &errors);
    const TiffHandle tiff(TIFFOpenExt(QFile::encodeName(path).constData(), "rc", options.get()));
    if (!tiff)
        return std::nullopt;
    if (TIFFNumberOfDirectories(tiff.get()) > 1)
        return QStringLiteral("several pictures");
    QString why;
    if (!planFor(tiff.get(), &why))
        return why;
    return std::nullopt;
}

Result rewritten(QByteArrayView file, const Edit& edit)
{
    Result result;
    const auto fail = [&result](Failure failure, const QString& why) {
        result.failure = failure;
        result.reason = why;
        return result;
    };
    QString why;
    const auto source = sourceOf(file, &why);
    if (!source)
        return fail(Failure::unreadable, why);
    if (holdsSeveralPictures(file, *source))
        return fail(Failure::refused, QStringLiteral("several pictures"));
    const TS::Format& format = source->header.format;

    MemoryFile memory;
    memory.data = file.data();
    memory.size = file.size();
    const TiffHandle tiff = openTiff(memory, "rc");
    if (!tiff)
        return fail(Failure::unreadable,
                    errorsOf(memory, QStringLiteral("libtiff cannot open it")));
    const auto plan = planFor(tiff.get(), &why);
    if (!plan)
        return fail(Failure::refused, why);
    const QRect whole(0, 0, int(plan->coding.width), int(plan->coding.height));
    const QRect clip = edit.storedClip.isNull() ? whole : edit.storedClip.intersected(whole);
    if (clip.isEmpty())
        return fail(Failure::unwritable, QStringLiteral("nothing is left of the picture"));

    auto decoded = plan->route == Route::rgba ? decodeRgba(tiff.get(), *plan, clip, &why)
                                              : decodeSamples(tiff.get(), *plan, clip, &why);
    if (!decoded)
        return fail(Failure::damaged, errorsOf(memory, why));
    Raster raster = transformed(std::move(*decoded), edit.operation);

    Target target = targetFor(tiff.get(), file, format, source->directory, *plan, raster);
    // About the source's bytes a pixel, with room for the new file's directory.
    const double kept = double(raster.width) * double(raster.height) /
                        (double(plan->coding.width) * double(plan->coding.height));
    const qint64 expectedSize = qint64(double(file.size()) * kept * 1.1) + 65536;
    auto coded = encode(raster, target, format, expectedSize, &why);
    if (!coded) {
        // A coding libtiff reads but cannot write (or not with these settings).
        const quint16 tried = target.compression;
        useNearestLossless(target);
        useRgbSamples(target);
        if (target.compression != tried)
            coded = encode(raster, target, format, expectedSize, &why);
    }
    if (!coded)
        return fail(Failure::unwritable, why);

    const auto codedHeader = TS::header(*coded);
    const auto codedDirectory =
        codedHeader ? TS::directory(*coded, format, codedHeader->firstDirectory, &why)
                    : std::nullopt;
    if (!codedDirectory)
        return fail(Failure::unwritable, why);

    TS::Writer writer(format);
    const QSize newSize(int(raster.width), int(raster.height));
    raster.planes.clear();
    const bool swaps = JpegLosslessTransform::swapsAxes(edit.operation);
    // The strips or tiles, and the tags that describe them, as libtiff coded them.
    const bool tiled = codedDirectory->find(tagTileOffsets) != nullptr;
    const TS::Entry* offsets = codedDirectory->find(tiled ? tagTileOffsets : tagStripOffsets);
    const TS::Entry* counts = codedDirectory->find(tiled ? tagTileByteCounts : tagStripByteCounts);
    const QList<quint64> at = offsets ? TS::numbers(*offsets, format) : QList<quint64>();
    const QList<quint64> sizes = counts ? TS::numbers(*counts, format) : QList<quint64>();
    if (at.isEmpty() || at.size() != sizes.size())
        return fail(Failure::unwritable, QStringLiteral("the coded picture has no strips"));
    QList<int> blocks;
    for (qsizetype i = 0; i < at.size(); ++i) {
        if (at[i] > quint64(coded->size()) || sizes[i] > quint64(coded->size()) - at[i])
            return fail(Failure::unwritable, QStringLiteral("a coded strip lies outside"));
        // The coded file outlives the writer: its strips are not copied twice.
        blocks.append(writer.addBlock(
            QByteArray::fromRawData(coded->constData() + at[i], qsizetype(sizes[i]))));
    }
    const quint16 offsetType = format.bigTiff ? TS::typeLong8 : TS::typeLong;
    writer.addBlockOffsets(0, tiled ? tagTileOffsets : tagStripOffsets, offsetType, blocks);
    auto countEntry = TS::Entry{
        tiled ? tagTileByteCounts : tagStripByteCounts, offsetType, quint64(sizes.size()), {}, -1};
    countEntry.value = *TS::encodeNumbers(sizes, offsetType, format);
    writer.add(0, countEntry);
    QSet<quint16> taken;
    for (const TS::Entry& entry : codedDirectory->entries) {
        // Written where the source had them or the coding needs them; the source's stand
        // otherwise.
        const bool codecSays = entry.tag == tagYCbCrSubsampling ||
                               entry.tag == tagReferenceBlackWhite || entry.tag == tagPlanarConfig;
        if (entry.tag == tagStripOffsets || entry.tag == tagStripByteCounts ||
            entry.tag == tagTileOffsets || entry.tag == tagTileByteCounts)
            continue;
        if (describesCoding(entry.tag) || codecSays) {
            writer.add(0, entry);
            taken.insert(entry.tag);
        }
    }

    // Every other entry as the file holds it.
    const bool ycbcrDropped =
        plan->coding.photometric == PHOTOMETRIC_YCBCR && target.photometric != PHOTOMETRIC_YCBCR;
    DirectoryCarrier carrier(file, format, writer, newSize, result.lostMetadata);
    for (const quint16 tag : source->skipped)
        result.lostMetadata.append(QStringLiteral("tag %1").arg(tag));
    const TS::Entry* xResolution = source->directory.find(tagXResolution);
    const TS::Entry* yResolution = source->directory.find(tagYResolution);
    for (TS::Entry entry : source->directory.entries) {
        if (taken.contains(entry.tag) || describesCoding(entry.tag) ||
            pointsIntoOldFile(entry.tag) || (ycbcrDropped && isYCbCrTag(entry.tag)))
            continue;
        if (DirectoryCarrier::linksDirectory(entry)) {
            carrier.carry(0, entry);
            continue;
        }
        if (entry.tag == tagOrientation) {
            const auto upright = TS::encodeNumbers({1}, entry.type, format);
            if (!upright)
                continue;
            entry.count = 1;
            entry.value = *upright;
        } else if (swaps && xResolution && yResolution &&
                   (entry.tag == tagXResolution || entry.tag == tagYResolution)) {
            const TS::Entry& other = entry.tag == tagXResolution ? *yResolution : *xResolution;
            entry.type = other.type;
            entry.count = other.count;
            entry.value = other.value;
        } else if (entry.tag == tagXmp) {
            entry.value = patchedXmp(entry.value, newSize, swaps);
            entry.count = quint64(entry.value.size());
        }
        entry.valueAt = -1;
        writer.add(0, entry);
    }

    auto bytes = writer.write(&why);
    if (!bytes)
        return fail(Failure::unwritable, why);
    result.file = std::move(bytes);
    return result;
}

} // namespace orv::TiffRewriter
