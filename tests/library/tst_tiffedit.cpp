// Edits of TIFF photos: the picture written back with the coding it had (compression,
// predictor, bits and sample format, samples and extra samples, planes, strips or tiles, fill
// order, byte order), every tag carried byte for byte but those that follow the new picture,
// the EXIF directory and its maker note read back tag for tag, and the samples exact after a
// turn and a crop.

#include "LogCapture.h"
#include "library/ImageTransformer.h"
#include "library/PhotoEditor.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <cstring>
#include <functional>
#include <memory>
#include <tiffio.h>

namespace {

// How a fixture is coded; 0 leaves a tag out.
struct Coding {
    // Values are libtiff's tag constants, passed to TIFFSetField as they stand. writeTiff always
    // sets compression, bits, samples, photometric and planar, but sets predictor, sample format,
    // fill order and orientation only when they are non-zero.
    quint16 compression = COMPRESSION_NONE;
    quint16 predictor = 0;
    quint16 bits = 8;
    quint16 samples = 3;
    quint16 sampleFormat = 0;
    quint16 photometric = PHOTOMETRIC_RGB;
    quint16 planar = PLANARCONFIG_CONTIG;
    quint16 extraSample = 0; // the kind of the last sample, when it is an extra one
    quint16 fillOrder = 0;
    quint32 tile = 0; // the side of a square tile; strips when 0
    // Used only when tile is 0, and the last strip takes whatever rows remain: 64 rows at 8 a
    // strip make 8 strips.
    quint32 rowsPerStrip = 8;
    // Both flags become letters of the mode string that writeTiff gives TIFFOpen.
    bool bigEndian = false;
    bool bigTiff = false;
    quint16 orientation = 0;
    QSize size{96, 64}; // stored
};

// Every sample of a picture as its raw bits, pixel by pixel.
struct Samples {
    int width = 0;
    int height = 0;
    int count = 0; // samples a pixel
    // Each sample is held in 64 bits whatever its depth: integers as they are and 32-bit floats as
    // their bit pattern, so pictures compare by exact bits.
    QList<quint64> values;

    // Samples are stored row after row, pixel after pixel: in a 96-wide, 3-sample picture, sample
    // 1 of pixel (2, 1) is element (96 + 2)·3 + 1 = 295.
    quint64 at(int x, int y, int s) const { return values[(qsizetype(y) * width + x) * count + s]; }
    void set(int x, int y, int s, quint64 v) { values[(qsizetype(y) * width + x) * count + s] = v; }
    // Returns a picture of w by h pixels with n samples each and every value zero, which the
    // caller then fills.
    static Samples sized(int w, int h, int n)
    {
        Samples made{w, h, n, {}};
        made.values.resize(qsizetype(w) * h * n);
        return made;
    }
};

// Deleter for TiffHandle: TIFFClose runs when the handle leaves scope, on every return path of the
// functions below.
struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// Seeded noise, so that the picture compresses alike whichever way it is turned.
quint32 noise(int x, int y, int s)
{
    // Mixes the three coordinates into one hash. Callers keep only its low bits with %, so each
    // sample gets a small offset that is the same for the same x, y and s in every run.
    quint32 h = quint32(x) * 73856093u ^ quint32(y) * 19349663u ^ quint32(s) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return h ^ (h >> 15);
}

// Builds the fixture's stored picture, choosing each sample by the coding: float bit patterns, a
// 1-bit checkerboard, palette indices, a gentle ramp for JPEG, or a ramp over the full range plus
// noise. The integer branches other than JPEG reduce modulo the range, so every value fits its
// bits.
Samples pattern(const Coding& c)
{
    Samples made = Samples::sized(c.size.width(), c.size.height(), c.samples);
    const bool jpeg = c.compression == COMPRESSION_JPEG;
    for (int y = 0; y < made.height; ++y) {
        for (int x = 0; x < made.width; ++x) {
            for (int s = 0; s < c.samples; ++s) {
                quint64 v = 0;
                if (c.sampleFormat == SAMPLEFORMAT_IEEEFP) {
                    // For example, x 2, y 4, s 1 gives 1 + 1 + 1 plus a noise part of at most
                    // 0.099. The float's bits are copied with memcpy, so its IEEE pattern is kept
                    // as an integer.
                    const float f = float(x) * 0.5f + float(y) * 0.25f + float(s) +
                                    float(noise(x, y, s) % 100) / 1000.0f;
                    quint32 bits = 0;
                    std::memcpy(&bits, &f, 4);
                    v = bits;
                } else if (c.bits == 1) {
                    // Blocks 3 pixels wide and 2 high alternate, so the 61-wide fax fixture ends
                    // part way through a block.
                    v = ((x / 3) ^ (y / 2)) & 1;
                } else if (c.photometric == PHOTOMETRIC_PALETTE) {
                    // For 4 bits, pixel (9, 7) gets index (2 + 2) % 16 = 4.
                    v = (x / 4 + y / 3) % (1u << c.bits);
                } else if (jpeg) {
                    // Smooth, but not flat: JPEG keeps it close, in a fair number of bytes.
                    v = quint64(40 + x / 4 + y / 4 + s * 30 + noise(x, y, s) % 4);
                } else {
                    // range/256 scales the ramp to the depth. At 8 bits a sample is (3x + 2y + 32s
                    // + noise%16) % 256; at 16 bits it is (768x + 512y + 8192s + noise%16) %
                    // 65536.
                    const quint64 range = quint64(1) << c.bits;
                    v = (quint64(x) * (range / 256) * 3 + quint64(y) * (range / 256) * 2 +
                         quint64(s) * (range / 8) + noise(x, y, s) % 16) %
                        range;
                }
                made.set(x, y, s, v);
            }
        }
    }
    return made;
}

// Packs or unpacks one sample at a bit offset of a decoded row: native byte order for whole
// bytes, as libtiff hands samples out; from the high bit for fewer bits.
void putSample(uchar* row, qint64 bit, int bits, quint64 value)
{
    // Whole-byte depths are stored at byte bit/8 in the host's byte order; 8, 16 and 32 bits
    // narrow the value first, and the remaining branch writes all 64 bits.
    if (bits % 8 == 0) {
        if (bits == 8)
            row[bit / 8] = uchar(value);
        else if (bits == 16)
            qToUnaligned(quint16(value), row + bit / 8);
        else if (bits == 32)
            qToUnaligned(quint32(value), row + bit / 8);
        else
            qToUnaligned(value, row + bit / 8);
        return;
    }
    // Other depths go bit by bit, most significant first, counting from each byte's high bit:
    // value 0xA at bit 4 with 4 bits sets the low nibble of byte 0 to 1010 and leaves its high
    // nibble alone.
    for (int i = 0; i < bits; ++i) {
        const qint64 b = bit + i;
        const bool on = (value >> (bits - 1 - i)) & 1;
        const uchar mask = uchar(0x80 >> (b & 7));
        // Clear bits are actively cleared, so the result does not depend on what the buffer held
        // before.
        row[b >> 3] = on ? uchar(row[b >> 3] | mask) : uchar(row[b >> 3] & ~mask);
    }
}

// Reverses putSample: 8, 16, 32 or 64 bits are read in host byte order, and any other depth is
// gathered from the high bit. For example, bits 4 to 7 of the byte 0x5A give 0xA.
quint64 getSample(const uchar* row, qint64 bit, int bits)
{
    if (bits == 8)
        return row[bit / 8];
    if (bits == 16)
        return qFromUnaligned<quint16>(row + bit / 8);
    if (bits == 32)
        return qFromUnaligned<quint32>(row + bit / 8);
    if (bits == 64)
        return qFromUnaligned<quint64>(row + bit / 8);
    quint64 value = 0;
    for (int i = 0; i < bits; ++i) {
        const qint64 b = bit + i;
        value = (value << 1) | ((row[b >> 3] >> (7 - (b & 7))) & 1);
    }
    return value;
}

// Writes `c` with libtiff; `tags` sets the fixture's other tags.
bool writeTiff(const QString& path, const Coding& c, const std::function<void(TIFF*)>& tags)
{
    // In libtiff's mode string, 'w' creates the file, 'b' or 'l' picks big- or little-endian, and
    // '8' asks for BigTIFF; a default Coding gives "wl".
    QByteArray mode = "w";
    mode += c.bigEndian ? "b" : "l";
    if (c.bigTiff)
        mode += "8";
    TiffHandle tiff(TIFFOpen(QFile::encodeName(path).constData(), mode.constData()));
    // On a false return after this point, the handle still closes what was opened.
    if (!tiff)
        return false;
    TIFF* t = tiff.get();
    const Samples samples = pattern(c);
    const int w = samples.width;
    const int h = samples.height;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, quint32(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, quint32(h));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, c.samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, c.planar);
    TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
    // At quality 70 the YCbCr JPEG row of the test allows a difference of 4. JPEGCOLORMODE_RGB
    // lets this function hand over RGB samples, which libtiff converts to YCbCr itself.
    if (c.compression == COMPRESSION_JPEG) {
        TIFFSetField(t, TIFFTAG_JPEGQUALITY, 70);
        TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    if (c.predictor)
        TIFFSetField(t, TIFFTAG_PREDICTOR, c.predictor);
    if (c.sampleFormat)
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, c.sampleFormat);
    if (c.fillOrder)
        TIFFSetField(t, TIFFTAG_FILLORDER, c.fillOrder);
    if (c.orientation)
        TIFFSetField(t, TIFFTAG_ORIENTATION, c.orientation);
    if (c.extraSample) {
        const quint16 kind = c.extraSample;
        // TIFFTAG_EXTRASAMPLES takes a count and an array; a count of 1 marks only the last sample
        // as extra.
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    if (c.photometric == PHOTOMETRIC_PALETTE) {
        // The three curves of 2^bits entries each lie one after another in one vector. At 4 bits
        // that is 48 entries of i·4099 cut to 16 bits, with green starting at entry 16 and blue at
        // 32.
        std::vector<quint16> map(3u << c.bits);
        for (size_t i = 0; i < map.size(); ++i)
            map[i] = quint16(i * 4099);
        const size_t n = size_t(1) << c.bits;
        TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
    // Tiles are square, with the same side both ways; without tiles, rowsPerStrip sets the strips.
    if (c.tile) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, c.tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, c.tile);
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, c.rowsPerStrip);
    }
    // The caller's tags are set after every coding and layout tag and before any picture data is
    // written.
    tags(t);

    // With separate planes, each plane holds one sample a pixel and is written in turn; contiguous
    // data is a single plane holding every sample.
    const bool separate = c.planar == PLANARCONFIG_SEPARATE;
    const int planes = separate ? c.samples : 1;
    const int perPixel = separate ? 1 : c.samples;
    // Rows are rounded up to whole bytes: the 61-wide bilevel fixture takes (61 + 7) / 8 = 8 bytes
    // a row, and the 320-wide 16-bit RGB one takes 320·3·2 = 1920.
    const qint64 rowBytes = (qint64(w) * perPixel * c.bits + 7) / 8;
    for (int plane = 0; plane < planes; ++plane) {
        // A whole plane is packed into rows first and only then cut into tiles or strips.
        std::vector<uchar> rows(size_t(rowBytes * h));
        // Sample s of pixel x starts at bit (x·perPixel + s)·bits of its row, so in the 4-bit
        // palette fixture pixel 3 starts at bit 12, the low half of byte 1. With separate planes,
        // the sample taken is the plane's own.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int s = 0; s < perPixel; ++s)
                    putSample(rows.data() + y * rowBytes, (qint64(x) * perPixel + s) * c.bits,
                              c.bits, samples.at(x, y, separate ? plane : s));
        if (c.tile) {
            // Whole bytes a pixel only.
            const qint64 pixelBytes = perPixel * c.bits / 8;
            // One buffer of TIFFTileSize bytes is reused and zeroed before each tile, so any part
            // of an edge tile that lies past the picture is written as zeros.
            std::vector<uchar> tile(size_t(TIFFTileSize(t)));
            // The 80×56 fixture with 32-pixel tiles has 3 columns by 2 rows of tiles in each
            // plane. The last column holds 16 pixels of each row, the last tile row holds 24 rows,
            // and its 4 planes make 24 tiles in all.
            for (quint32 y0 = 0; y0 < quint32(h); y0 += c.tile)
                for (quint32 x0 = 0; x0 < quint32(w); x0 += c.tile) {
                    std::fill(tile.begin(), tile.end(), 0);
                    // Picture row y0 + r goes to offset r·tile·pixelBytes of the tile. The min
                    // limits the copy to the w - x0 pixels the picture still has.
                    for (quint32 r = 0; r < c.tile && y0 + r < quint32(h); ++r)
                        std::memcpy(tile.data() + r * c.tile * pixelBytes,
                                    rows.data() + (y0 + r) * rowBytes + x0 * pixelBytes,
                                    std::min<quint32>(c.tile, w - x0) * pixelBytes);
                    // TIFFComputeTile turns the tile's corner and plane into its index, and a
                    // negative write result aborts with false.
                    if (TIFFWriteEncodedTile(t, TIFFComputeTile(t, x0, y0, 0, quint16(plane)),
                                             tile.data(), tmsize_t(tile.size())) < 0)
                        return false;
                }
        } else {
            // Within the strip index, each plane's strips follow the previous plane's, so strip s
            // of plane p is p·strips + s. For example, 45 rows at 8 a strip make 6 strips, the
            // last of 5 rows.
            const quint32 strips = (quint32(h) + c.rowsPerStrip - 1) / c.rowsPerStrip;
            for (quint32 s = 0; s < strips; ++s) {
                const quint32 rows0 = s * c.rowsPerStrip;
                const quint32 count = std::min(c.rowsPerStrip, quint32(h) - rows0);
                // Holds just this strip's count·rowBytes bytes, copied out of the plane's rows.
                std::vector<uchar> strip(rows.data() + rows0 * rowBytes,
                                         rows.data() + (rows0 + count) * rowBytes);
                if (TIFFWriteEncodedStrip(t, plane * strips + s, strip.data(),
                                          tmsize_t(strip.size())) < 0)
                    return false;
            }
        }
    }
    // The directory is written only after all the data, and its success is the result.
    return TIFFWriteDirectory(t);
}

// Decodes the file's first directory through libtiff back into a Samples of its stored size,
// unpacking the way writeTiff packs. A lossless coding therefore returns exactly pattern()'s
// values, and any failed read gives nullopt.
std::optional<Samples> readSamples(const QString& path)
{
    TiffHandle tiff(TIFFOpen(QFile::encodeName(path).constData(), "r"));
    if (!tiff)
        return std::nullopt;
    TIFF* t = tiff.get();
    quint32 w = 0, h = 0;
    // These are starting values for the fields read below; TIFFGetFieldDefaulted fills in
    // libtiff's defaults, while width and height stay 0 if absent.
    quint16 bits = 1, count = 1, planar = 1, photometric = 0, compression = 1;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &count);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    // Asking for RGB makes the JPEG codec convert back from YCbCr, so the samples compare with the
    // RGB that writeTiff handed it. This must come before the first read.
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    Samples read = Samples::sized(int(w), int(h), count);
    const bool separate = planar == PLANARCONFIG_SEPARATE;
    const int planes = separate ? count : 1;
    const int perPixel = separate ? 1 : count;
    // Stores n pixels of a decoded row on picture row y, starting at column x0. With separate
    // planes each pixel has one sample, and it goes to slot plane.
    const auto take = [&](int plane, quint32 y, quint32 x0, quint32 n, const uchar* row) {
        for (quint32 i = 0; i < n; ++i)
            for (int s = 0; s < perPixel; ++s)
                read.set(int(x0 + i), int(y), separate ? plane : s,
                         getSample(row, (qint64(i) * perPixel + s) * bits, bits));
    };
    if (TIFFIsTiled(t)) {
        quint32 tw = 0, tl = 0;
        TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
        TIFFGetField(t, TIFFTAG_TILELENGTH, &tl);
        std::vector<uchar> tile(size_t(TIFFTileSize(t)));
        // Rows within a tile are a full tile row apart, even in edge tiles, which is why only
        // min(tw, w - x0) pixels of each row are taken.
        const qint64 tileRow = qint64(TIFFTileRowSize64(t));
        for (int plane = 0; plane < planes; ++plane)
            for (quint32 y0 = 0; y0 < h; y0 += tl)
                for (quint32 x0 = 0; x0 < w; x0 += tw) {
                    if (TIFFReadEncodedTile(t, TIFFComputeTile(t, x0, y0, 0, quint16(plane)),
                                            tile.data(), tmsize_t(tile.size())) < 0)
                        return std::nullopt;
                    // Tile rows that lie past the bottom of the picture are skipped.
                    for (quint32 r = 0; r < tl && y0 + r < h; ++r)
                        take(plane, y0 + r, x0, std::min(tw, w - x0), tile.data() + r * tileRow);
                }
        return read;
    }
    quint32 rowsPerStrip = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // The count may be larger than the height when the file omits it, so it is capped at h, which
    // gives one strip.
    rowsPerStrip = std::min(rowsPerStrip, h);
    const qint64 rowBytes = qint64(TIFFScanlineSize64(t));
    // For example, 64 rows at 16 a strip make 4 strips. The buffer holds a full strip, and the
    // size -1 lets each read fill it.
    const quint32 strips = (h + rowsPerStrip - 1) / rowsPerStrip;
    std::vector<uchar> strip(size_t(rowBytes * rowsPerStrip));
    for (int plane = 0; plane < planes; ++plane)
        for (quint32 s = 0; s < strips; ++s) {
            if (TIFFReadEncodedStrip(t, plane * strips + s, strip.data(), -1) < 0)
                return std::nullopt;
            // The last strip may hold fewer rows; the test on h stops there.
            for (quint32 r = 0; r < rowsPerStrip && s * rowsPerStrip + r < h; ++r)
                take(plane, s * rowsPerStrip + r, 0, w, strip.data() + r * rowBytes);
        }
    return read;
}

// The picture turned a quarter clockwise.
Samples turnedRight(const Samples& in)
{
    // Width and height swap, and output pixel (x, y) takes stored pixel (y, H-1-x). For a 96×64
    // picture, output (0, 0) is stored (0, 63), the bottom-left corner, which a clockwise quarter
    // turn brings to the top left.
    Samples out = Samples::sized(in.height, in.width, in.count);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            for (int s = 0; s < in.count; ++s)
                out.set(x, y, s, in.at(y, in.height - 1 - x, s));
    return out;
}

Samples cut(const Samples& in, const QRect& keep)
{
    // keep must lie inside in, and each output sample is copied from (keep.x + x, keep.y + y).
    Samples out = Samples::sized(keep.width(), keep.height(), in.count);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            for (int s = 0; s < in.count; ++s)
                out.set(x, y, s, in.at(keep.x() + x, keep.y() + y, s));
    return out;
}

// The largest difference between two pictures' samples; -1 when their sizes differ.
qint64 largestDifference(const Samples& a, const Samples& b)
{
    // Samples compare as signed 64-bit numbers, so floats compare by their bit patterns: a
    // tolerance of 0 demands identical bits.
    if (a.width != b.width || a.height != b.height || a.count != b.count)
        return -1;
    qint64 largest = 0;
    for (qsizetype i = 0; i < a.values.size(); ++i)
        largest = std::max(largest, std::abs(qint64(a.values[i]) - qint64(b.values[i])));
    return largest;
}

// The entries of a directory as the file holds them, read without libtiff.
struct RawEntry {
    // type is the TIFF field type and count its number of values. value holds all their bytes in
    // file order, whether they sat inline or elsewhere.
    quint16 type = 0;
    quint64 count = 0;
    QByteArray value;
    // The file offset of the value when it lies outside the entry, and -1 when it is inline.
    qint64 valueAt = -1;
    // valueAt is left out of the comparison, so an entry whose value an edit moved still matches
    // when its type, count and bytes match.
    bool operator==(const RawEntry& o) const
    {
        return type == o.type && count == o.count && value == o.value;
    }
};
using RawDirectory = QMap<quint16, RawEntry>;

// Holds a whole file's bytes plus the byte order and header kind that rawFile saw. Its methods
// read directories straight from the bytes, so tests see entries exactly as the file stores them.
struct RawFile {
    bool bigEndian = false;
    bool bigTiff = false;
    QByteArray bytes;

    // Reads an unsigned number of size bytes at offset at, in the file's byte order; little-endian
    // bytes 34 12 with size 2 give 0x1234. The offset and size must lie within bytes.
    quint64 number(qsizetype at, int size) const
    {
        quint64 v = 0;
        for (int i = 0; i < size; ++i) {
            const quint64 byte = quint8(bytes[at + (bigEndian ? i : size - 1 - i)]);
            v = (v << 8) | byte;
        }
        return v;
    }
    // The first-directory offset in the header: 4 bytes at offset 4 in a classic file, or 8 bytes
    // at offset 8 in BigTIFF.
    quint64 firstDirectory() const { return bigTiff ? number(8, 8) : number(4, 4); }

    // Maps the directory at offset at by tag, so keys come back sorted and a repeated tag keeps
    // its last entry. A classic entry is 12 bytes with 4 bytes of room for a value, a BigTIFF
    // entry 20 with 8. An offset past the end gives an empty map, and the next-directory offset is
    // not followed.
    RawDirectory directory(quint64 at) const
    {
        RawDirectory found;
        const int countSize = bigTiff ? 8 : 2;
        const int entrySize = bigTiff ? 20 : 12;
        const int inlineSize = bigTiff ? 8 : 4;
        if (at + countSize > quint64(bytes.size()))
            return found;
        const quint64 n = number(qsizetype(at), countSize);
        for (quint64 i = 0; i < n; ++i) {
            const qsizetype e = qsizetype(at + countSize + i * entrySize);
            RawEntry entry;
            const quint16 tag = quint16(number(e, 2));
            entry.type = quint16(number(e + 2, 2));
            entry.count = number(e + 4, bigTiff ? 8 : 4);
            // The bytes one value of each field type takes. A type not listed counts 0, so its
            // value comes back empty.
            static const QMap<int, int> unit{{1, 1},  {2, 1},  {3, 2},  {4, 4},  {5, 8},
                                             {6, 1},  {7, 1},  {8, 2},  {9, 4},  {10, 8},
                                             {11, 4}, {12, 8}, {13, 4}, {16, 8}, {18, 8}};
            const qint64 length = qint64(entry.count) * unit.value(entry.type);
            const qsizetype field = e + (bigTiff ? 12 : 8);
            // A value that fits the room is read from the entry itself: two type-3 values take 4
            // bytes and fit a classic entry, while a 16-byte value is read at the offset stored
            // there.
            if (length <= inlineSize) {
                entry.value = bytes.mid(field, length);
            } else {
                entry.valueAt = qint64(number(field, inlineSize));
                entry.value = bytes.mid(entry.valueAt, length);
            }
            found.insert(tag, entry);
        }
        return found;
    }

    // Reads value number index of an entry, taking type 3 as 2 bytes, types 16 and 18 as 8, and
    // every other type as 4. It does so by wrapping the entry's bytes in a RawFile of the same
    // byte order.
    quint64 numberOf(const RawEntry& entry, int index = 0) const
    {
        const int size = entry.type == 3 ? 2 : entry.type == 16 || entry.type == 18 ? 8 : 4;
        RawFile value{bigEndian, bigTiff, entry.value};
        return value.number(index * size, size);
    }
};

// Reads the whole file; one that does not open reads as empty. "MM" means big-endian and anything
// else is taken as little-endian. A version of 43 in byte 2 or byte 3 marks BigTIFF.
RawFile rawFile(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    RawFile raw;
    raw.bytes = file.readAll();
    raw.bigEndian = raw.bytes.startsWith("MM");
    raw.bigTiff = raw.bytes.size() > 4 && (raw.bytes[2] == 43 || raw.bytes[3] == 43);
    return raw;
}

// Registered in setCommonTags so that libtiff writes it; the test then expects its bytes back
// unchanged.
constexpr quint16 kPrivateTag = 65000;
// The 200 spaces of padding before the packet's end leave room, because the edited packet must
// keep exactly this size while its orientation and dimensions change.
const QByteArray kXmp =
    "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
    "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
    "<rdf:Description rdf:about='' xmlns:tiff='http://ns.adobe.com/tiff/1.0/' "
    "xmlns:exif='http://ns.adobe.com/exif/1.0/' xmlns:dc='http://purl.org/dc/elements/1.1/' "
    "tiff:Orientation='6' exif:PixelXDimension='96' exif:PixelYDimension='64'>\n"
    "<dc:creator><rdf:Seq><rdf:li>Tester</rdf:li></rdf:Seq></dc:creator>\n"
    "</rdf:Description></rdf:RDF></x:xmpmeta>\n" +
    QByteArray(200, ' ') + "\n<?xpacket end='w'?>";

// The tags a photo's TIFF carries besides its coding: colorimetry, page, resolution,
// descriptions, a colour profile, XMP and a private tag nothing here knows.
void setCommonTags(TIFF* t, const Coding& c)
{
    // Describes a field of variable count, passed together with its value and stored as undefined
    // bytes. Merging it lets libtiff accept and write the tag, which the TIFFSetField at the end
    // relies on.
    static const TIFFFieldInfo privateField{kPrivateTag,  -1, -1, TIFF_UNDEFINED,
                                            FIELD_CUSTOM, 1,  1,  const_cast<char*>("Private")};
    TIFFMergeFieldInfo(t, &privateField, 1);
    // Six chromaticities and two white-point values are handed over as float arrays.
    float chromaticities[6] = {0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f};
    float white[2] = {0.3127f, 0.329f};
    TIFFSetField(t, TIFFTAG_PRIMARYCHROMATICITIES, chromaticities);
    TIFFSetField(t, TIFFTAG_WHITEPOINT, white);
    TIFFSetField(t, TIFFTAG_PAGENUMBER, quint16(0), quint16(1));
    // X and Y resolutions differ, so the test can tell whether a quarter turn swapped them.
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 150.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_SOFTWARE, "Scanner Suite 7");
    TIFFSetField(t, TIFFTAG_ARTIST, "Tester");
    TIFFSetField(t, TIFFTAG_DATETIME, "2024:05:01 10:11:12");
    TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, "A test picture");
    // XMLPACKET, like ICCPROFILE below, takes a byte count and then the bytes.
    TIFFSetField(t, TIFFTAG_XMLPACKET, quint32(kXmp.size()), kXmp.constData());
    // Only RGB and YCbCr fixtures carry the RGB colour profile.
    if (c.photometric == PHOTOMETRIC_RGB || c.photometric == PHOTOMETRIC_YCBCR) {
        const QByteArray icc = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
        TIFFSetField(t, TIFFTAG_ICCPROFILE, quint32(icc.size()), icc.constData());
    }
    static const char privateBytes[] = "private bytes of a scanner";
    // sizeof counts the string's closing NUL, so it is written too.
    TIFFSetField(t, kPrivateTag, quint32(sizeof privateBytes), privateBytes);
}

QString exiftoolPath()
{
    // Empty when exiftool is not on the PATH, which makes the EXIF test skip.
    return QStandardPaths::findExecutable(QStringLiteral("exiftool"));
}

// exiftool's reading of a file: one "[group] name : value" line a tag.
QStringList exiftoolLines(const QString& path)
{
    QProcess process;
    // -a keeps duplicate tags, -G1 names each tag's group, -s gives tag names, -n prints raw
    // numbers and -u adds unknown tags. The wait is at most 60 seconds.
    process.start(exiftoolPath(), {"-a", "-G1", "-s", "-n", "-u", path});
    process.waitForFinished(60000);
    QStringList lines;
    for (const QString& line :
         QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
        lines << line.simplified();
    return lines;
}

// Keeps only lines whose bracketed group is exactly group, in exiftool's order.
QStringList linesOfGroup(const QStringList& lines, const QString& group)
{
    QStringList found;
    for (const QString& line : lines)
        if (line.startsWith('[' + group + ']'))
            found << line;
    return found;
}

QStringList warnings(const QStringList& lines)
{
    QStringList found;
    for (const QString& line : lines)
        if (line.startsWith("[ExifTool]") && line.contains("Warning"))
            found << line;
    return found;
}

// A maker note laid out as Canon's: a directory whose values stand at offsets counted from
// the TIFF header, for a maker note that starts at `at`.
QByteArray canonMakerNote(quint32 at, bool bigEndian)
{
    // Numbers are written in the file's byte order, since the note must match the file it sits in.
    const auto u16 = [bigEndian](quint16 v) {
        QByteArray b(2, '\0');
        bigEndian ? qToBigEndian(v, b.data()) : qToLittleEndian(v, b.data());
        return b;
    };
    const auto u32 = [bigEndian](quint32 v) {
        QByteArray b(4, '\0');
        bigEndian ? qToBigEndian(v, b.data()) : qToLittleEndian(v, b.data());
        return b;
    };
    // Eight 16-bit values make 16 bytes, too many to fit in an entry.
    QByteArray settings;
    for (const quint16 v : {quint16(16), quint16(1), quint16(0), quint16(3), quint16(4), quint16(0),
                            quint16(1), quint16(5)})
        settings += u16(v);
    const QList<std::tuple<quint16, quint16, QByteArray>> entries{
        {0x0001, 3, settings},
        {0x0006, 2, QByteArray("Canon EOS 5D Test", 18)},
        {0x0007, 2, QByteArray("Firmware Version 1.1.1", 23)},
        {0x0009, 2, QByteArray("Orvanta Tester").leftJustified(32, '\0')},
        {0x0010, 4, u32(0x80000213)},
    };
    // The layout is a 2-byte count, then 12-byte entries, then a 4-byte zero next-directory
    // offset, then the values too long for an entry.
    QByteArray table = u16(quint16(entries.size()));
    QByteArray values;
    // With 5 entries, the values start 2 + 60 + 4 = 66 bytes into the note.
    const quint32 valuesAt = quint32(2 + 12 * entries.size() + 4);
    for (const auto& [tag, type, value] : entries) {
        // The count is the value's bytes divided by the size of one value of its type.
        const int unit = type == 3 ? 2 : type == 4 ? 4 : 1;
        table += u16(tag) + u16(type) + u32(quint32(value.size() / unit));
        // Values of up to 4 bytes sit in the entry, padded with NULs. Longer ones store at + 66 +
        // their place among the values: the 16-byte settings go at at + 66, the next string at at
        // + 82, then at + 100, and after a pad byte at + 124.
        if (value.size() <= 4) {
            table += value.leftJustified(4, '\0');
        } else {
            table += u32(at + valuesAt + quint32(values.size()));
            values += value;
            // Each value starts at an even offset, so an odd length gets a NUL after it.
            if (values.size() % 2)
                values += '\0';
        }
    }
    // The length depends only on the entries and never on at, so a note built for offset 0 and one
    // built for its real place are the same size.
    return table + u32(0) + values;
}

// An 8-bit RGB photo with an EXIF directory that holds a Canon maker note, made in two
// passes: libtiff places the note, then its offsets are made to count from where it stands.
bool writeCameraTiff(const QString& path, const Coding& c)
{
    const auto tags = [](TIFF* t) {
        TIFFSetField(t, TIFFTAG_MAKE, "Canon");
        TIFFSetField(t, TIFFTAG_MODEL, "Canon EOS 5D Test");
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 72.0f);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 72.0f);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        // A placeholder 0, because the EXIF directory's offset is known only after the second pass
        // writes it.
        TIFFSetField(t, TIFFTAG_EXIFIFD, quint64(0));
    };
    if (!writeTiff(path, c, tags))
        return false;
    {
        // The file is reopened for update. The EXIF directory is written as a custom directory,
        // and its offset is stored in the first directory, which TIFFRewriteDirectory then writes
        // anew.
        TiffHandle tiff(TIFFOpen(QFile::encodeName(path).constData(), "r+"));
        if (!tiff)
            return false;
        TIFF* t = tiff.get();
        TIFFCreateEXIFDirectory(t);
        // Built for offset 0: only its size matters here, since libtiff decides where the note
        // lands.
        const QByteArray note = canonMakerNote(0, c.bigEndian);
        TIFFSetField(t, EXIFTAG_MAKERNOTE, quint32(note.size()), note.constData());
        TIFFSetField(t, EXIFTAG_DATETIMEORIGINAL, "2024:05:01 10:11:12");
        TIFFSetField(t, EXIFTAG_EXIFVERSION, "0230");
        TIFFSetField(t, EXIFTAG_PIXELXDIMENSION, quint32(c.size.width()));
        TIFFSetField(t, EXIFTAG_PIXELYDIMENSION, quint32(c.size.height()));
        uint64_t exifAt = 0;
        // TIFFSetDirectory(t, 0) goes back to the main directory before it is changed.
        if (!TIFFWriteCustomDirectory(t, &exifAt) || !TIFFSetDirectory(t, 0))
            return false;
        TIFFSetField(t, TIFFTAG_EXIFIFD, exifAt);
        if (!TIFFRewriteDirectory(t))
            return false;
    }
    // Once the file is closed, the raw bytes show where the note landed: IFD0's entry 34665 leads
    // to the EXIF directory, and that directory's entry 0x927C leads to the note.
    RawFile raw = rawFile(path);
    const RawDirectory ifd0 = raw.directory(raw.firstDirectory());
    const RawDirectory exif = raw.directory(raw.numberOf(ifd0.value(34665)));
    const RawEntry note = exif.value(0x927C);
    // valueAt is -1 for a missing or inline entry, and a note of 66 or more bytes is never inline.
    if (note.valueAt <= 0)
        return false;
    // Replaced in place with the same length, so no other offset in the file moves.
    raw.bytes.replace(note.valueAt, note.value.size(),
                      canonMakerNote(quint32(note.valueAt), c.bigEndian));
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(raw.bytes) == raw.bytes.size();
}

// The picture as libtiff's RGBA reader gives it, as 8-bit R, G and B samples.
std::optional<Samples> readRgb(const QString& path)
{
    TiffHandle tiff(TIFFOpen(QFile::encodeName(path).constData(), "r"));
    quint32 w = 0, h = 0;
    if (!tiff || !TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &w) ||
        !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &h))
        return std::nullopt;
    std::vector<quint32> pixels(size_t(w) * h);
    // Decodes any coding libtiff can read into packed 8-bit RGBA with the first row on top; a last
    // argument of 0 keeps going past decode errors.
    if (!TIFFReadRGBAImageOriented(tiff.get(), w, h, pixels.data(), ORIENTATION_TOPLEFT, 0))
        return std::nullopt;
    Samples read = Samples::sized(int(w), int(h), 3);
    for (quint32 y = 0; y < h; ++y)
        for (quint32 x = 0; x < w; ++x) {
            // Alpha is dropped and only R, G and B are kept.
            const quint32 p = pixels[size_t(y) * w + x];
            read.set(int(x), int(y), 0, TIFFGetR(p));
            read.set(int(x), int(y), 1, TIFFGetG(p));
            read.set(int(x), int(y), 2, TIFFGetB(p));
        }
    return read;
}

// A TIFF of old-style JPEG compression, as old scanners wrote them: the strip holds a whole
// JPEG stream. libtiff writes no such file, so it is written uncompressed with the stream as
// its strip, and its Compression entry is changed to 6.
bool writeOldStyleJpeg(const QString& path, QSize size)
{
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QImage image(size, QImage::Format_RGB32);
        // At the test's 64×48, red x·4 and green y·5 stay within 255, reaching at most 252 and
        // 235.
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                image.setPixel(x, y, qRgb(x * 4, y * 5, 128));
        // Qt's writer subsamples chroma 2 by 2 below quality 100.
        if (!QImageWriter(&buffer, "jpeg").write(image))
            return false;
    }
    {
        TiffHandle tiff(TIFFOpen(QFile::encodeName(path).constData(), "wl"));
        if (!tiff)
            return false;
        TIFF* t = tiff.get();
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, quint32(size.width()));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, quint32(size.height()));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        // These tags describe the stream's colour: YCbCr with 2 by 2 subsampling.
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        // One strip of all the rows, so that it holds the whole stream.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, quint32(size.height()));
        TIFFSetField(t, TIFFTAG_SOFTWARE, "Old Scanner 2.0");
        // Since the compression is still none, TIFFWriteRawStrip stores the JPEG bytes unchanged.
        if (TIFFWriteRawStrip(t, 0, jpeg.data(), tmsize_t(jpeg.size())) < 0 ||
            !TIFFWriteDirectory(t))
            return false;
    }
    // Compression is patched in the raw bytes. Classic entries are 12 bytes after a 2-byte count,
    // and in this little-endian file the value's low byte comes first, at entry + 8; 6 fits in it,
    // and the other byte was already 0 for compression 1.
    RawFile raw = rawFile(path);
    const quint64 at = raw.firstDirectory();
    const quint64 count = raw.number(qsizetype(at), 2);
    for (quint64 i = 0; i < count; ++i) {
        const qsizetype entry = qsizetype(at + 2 + 12 * i);
        if (raw.number(entry, 2) == TIFFTAG_COMPRESSION)
            raw.bytes[entry + 8] = char(COMPRESSION_OJPEG);
    }
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(raw.bytes) == raw.bytes.size();
}

} // namespace

// Lets a Coding travel in a QTest data column.
Q_DECLARE_METATYPE(Coding)

class TestTiffEdit : public QObject {
    Q_OBJECT

private slots:
    void keepsCodingAndTags_data();
    void keepsCodingAndTags();
    void keepsExifAndMakerNote_data();
    void keepsExifAndMakerNote();
    void writesOldStyleJpegLosslessly();
    void refusesLogLuv();

private:
    // Shared by every test and data row, so each row first removes the file and backup it will
    // use.
    QTemporaryDir m_dir;
};

namespace {

// Any name other than "crop" means a quarter turn right; "crop" keeps the middle half each way.
ImageTransform transformNamed(const QString& name)
{
    return name == "crop" ? ImageTransform::crop(QRectF(0.25, 0.25, 0.5, 0.5))
                          : ImageTransform::rotateRight();
}

// The picture as shown after the edit, from the stored one.
Samples expectedAfter(const Samples& stored, quint16 orientation, const QString& transform)
{
    // Orientation 6 is taken to mean the stored picture shows after a quarter turn right; any
    // other value is shown as stored.
    const Samples upright = orientation == 6 ? turnedRight(stored) : stored;
    // The crop rectangle comes from ImageTransformer::cropPixelRect on the upright size rather
    // than being worked out here.
    if (transform == "crop")
        return cut(upright, ImageTransformer::cropPixelRect(QRectF(0.25, 0.25, 0.5, 0.5),
                                                            QSize(upright.width, upright.height)));
    return turnedRight(upright);
}

} // namespace

void TestTiffEdit::keepsCodingAndTags_data()
{
    QTest::addColumn<Coding>("coding");
    QTest::addColumn<QString>("transform");
    QTest::addColumn<qint64>("tolerance"); // of a sample; 0 for lossless codings
    QTest::addColumn<bool>("sizeKept");    // bytes a pixel within 10%

    // This and the next fixture are 320×240; this one keeps fill order 2 and a predictor through
    // the edit.
    Coding lzw16;
    lzw16.compression = COMPRESSION_LZW;
    lzw16.predictor = PREDICTOR_HORIZONTAL;
    lzw16.bits = 16;
    lzw16.fillOrder = FILLORDER_LSB2MSB;
    lzw16.size = QSize(320, 240);
    Coding deflate8;
    deflate8.compression = COMPRESSION_ADOBE_DEFLATE;
    deflate8.size = QSize(320, 240);
    // Combines separate planes, 32-pixel tiles and big-endian order, and 80×56 leaves partial
    // tiles at the right and bottom.
    Coding tiledAlpha;
    tiledAlpha.compression = COMPRESSION_ADOBE_DEFLATE;
    tiledAlpha.predictor = PREDICTOR_HORIZONTAL;
    tiledAlpha.samples = 4;
    tiledAlpha.extraSample = EXTRASAMPLE_UNASSALPHA;
    tiledAlpha.planar = PLANARCONFIG_SEPARATE;
    tiledAlpha.tile = 32;
    tiledAlpha.bigEndian = true;
    tiledAlpha.size = QSize(80, 56);
    Coding floatGrey;
    floatGrey.compression = COMPRESSION_ADOBE_DEFLATE;
    floatGrey.predictor = PREDICTOR_FLOATINGPOINT;
    floatGrey.bits = 32;
    floatGrey.samples = 1;
    floatGrey.sampleFormat = SAMPLEFORMAT_IEEEFP;
    floatGrey.photometric = PHOTOMETRIC_MINISBLACK;
    // 61×45 in one strip of 45 rows, where 61 bits fill 8 bytes a row with 3 bits to spare.
    Coding fax;
    fax.compression = COMPRESSION_CCITTFAX4;
    fax.bits = 1;
    fax.samples = 1;
    fax.photometric = PHOTOMETRIC_MINISWHITE;
    fax.size = QSize(61, 45);
    fax.rowsPerStrip = 45;
    Coding palette;
    palette.compression = COMPRESSION_PACKBITS;
    palette.bits = 4;
    palette.samples = 1;
    palette.photometric = PHOTOMETRIC_PALETTE;
    palette.size = QSize(37, 22);
    // deflate8 at 320×240, stored on its side with orientation 6.
    Coding upright6 = deflate8;
    upright6.orientation = 6;
    Coding jpeg;
    jpeg.compression = COMPRESSION_JPEG;
    jpeg.photometric = PHOTOMETRIC_YCBCR;
    jpeg.rowsPerStrip = 16;

    // Tolerance is 0 for every row except JPEG, which may move a sample by 4. The size check runs
    // only for the two 320×240 fixtures without orientation.
    const QList<std::tuple<const char*, Coding, qint64, bool>> codings{
        {"16-bit LZW, predictor, fill order 2", lzw16, 0, true},
        {"8-bit Deflate RGB", deflate8, 0, true},
        {"RGBA in planes and tiles, big-endian", tiledAlpha, 0, false},
        {"32-bit float grey, floating-point predictor", floatGrey, 0, false},
        {"bilevel CCITT Group 4, odd width", fax, 0, false},
        {"4-bit palette PackBits", palette, 0, false},
        {"orientation 6", upright6, 0, false},
        {"YCbCr JPEG", jpeg, 4, false},
    };
    // Each coding runs with both transforms, giving 16 rows named like "8-bit Deflate RGB, crop".
    for (const auto& [name, coding, tolerance, sizeKept] : codings)
        for (const char* transform : {"rotateRight", "crop"})
            QTest::addRow("%s, %s", name, transform)
                << coding << QString(transform) << tolerance << sizeKept;
}

void TestTiffEdit::keepsCodingAndTags()
{
    QFETCH(Coding, coding);
    QFETCH(QString, transform);
    QFETCH(qint64, tolerance);
    QFETCH(bool, sizeKept);

    // The directory is shared across rows, so a file and backup left by an earlier row are removed
    // first.
    const QString file = m_dir.filePath("photo.tif");
    QFile::remove(file);
    QFile::remove(PhotoEditor::backupPath(file));
    QVERIFY(writeTiff(file, coding, [&coding](TIFF* t) { setCommonTags(t, coding); }));
    // The fixture's own directory and samples, read before the edit, are the reference.
    const RawFile before = rawFile(file);
    const RawDirectory tagsBefore = before.directory(before.firstDirectory());
    const auto stored = readSamples(file);
    QVERIFY(stored);

    // The captured log is printed on failure, and a line starting with the warning sign fails even
    // a written result.
    LogCapture log;
    QVERIFY2(PhotoEditor::transformFile(file, transformNamed(transform)).outcome ==
                 PhotoEditor::Outcome::written,
             qPrintable(log.lines().join('\n')));
    QVERIFY2(!log.containsPrefix("⚠️"), qPrintable(log.lines().join('\n')));

    const RawFile after = rawFile(file);
    // The edit must keep the byte order and the header kind.
    QCOMPARE(after.bigEndian, before.bigEndian);
    QCOMPARE(after.bigTiff, before.bigTiff);
    const RawDirectory tagsAfter = after.directory(after.firstDirectory());
    // The same tags, no more and no fewer.
    QCOMPARE(tagsAfter.keys(), tagsBefore.keys());
    // Those that follow the new picture and its layout; every other one byte for byte,
    // the coding's among them (a JPEG's tables too: it is coded again as finely as it was).
    const QSet<quint16> follow{256, 257, 273, 274, 278, 279, 282, 283, 324, 325, 700};
    // The failure message names the tag that changed.
    for (auto it = tagsBefore.cbegin(); it != tagsBefore.cend(); ++it)
        if (!follow.contains(it.key()))
            QVERIFY2(tagsAfter.value(it.key()) == it.value(),
                     qPrintable(QString::number(it.key())));

    const Samples expected = expectedAfter(*stored, coding.orientation, transform);
    // The new width and height are read from the first values of entries 256 and 257.
    QCOMPARE(after.numberOf(tagsAfter.value(256)), quint64(expected.width));
    QCOMPARE(after.numberOf(tagsAfter.value(257)), quint64(expected.height));
    // Upright now: a quarter turn of the stored picture swaps its resolutions.
    const bool quarterTurn = (coding.orientation == 6) != (transform == "rotateRight");
    QVERIFY(tagsAfter.value(282) == tagsBefore.value(quarterTurn ? 283 : 282));
    QVERIFY(tagsAfter.value(283) == tagsBefore.value(quarterTurn ? 282 : 283));
    // Where the fixture had an orientation, the edited file must mark itself upright with 1.
    if (coding.orientation)
        QCOMPARE(after.numberOf(tagsAfter.value(274)), quint64(1));
    // The XMP packet says so too, in a packet of the same size.
    const QByteArray xmp = tagsAfter.value(700).value;
    QCOMPARE(xmp.size(), kXmp.size());
    QVERIFY(xmp.contains("tiff:Orientation='1'"));
    QVERIFY(xmp.contains("exif:PixelXDimension='" + QByteArray::number(expected.width) + "'"));
    QVERIFY(xmp.contains("exif:PixelYDimension='" + QByteArray::number(expected.height) + "'"));
    QVERIFY(xmp.contains("<rdf:li>Tester</rdf:li>"));

    const auto edited = readSamples(file);
    QVERIFY(edited);
    const qint64 difference = largestDifference(*edited, expected);
    // difference >= 0 also catches a size mismatch, which largestDifference reports as -1.
    QVERIFY2(difference >= 0 && difference <= tolerance, qPrintable(QString::number(difference)));

    // Compares bytes a pixel after with bytes a pixel before, counting the whole file: 1.8 against
    // 2.0 gives 0.9, which fails, as the bounds are strict.
    if (sizeKept) {
        const double pixelsBefore = double(stored->width) * stored->height;
        const double pixelsAfter = double(expected.width) * expected.height;
        const double ratio = (double(after.bytes.size()) / pixelsAfter) /
                             (double(before.bytes.size()) / pixelsBefore);
        QVERIFY2(ratio > 0.9 && ratio < 1.1, qPrintable(QString::number(ratio)));
    }
}

void TestTiffEdit::keepsExifAndMakerNote_data()
{
    QTest::addColumn<bool>("bigEndian");
    QTest::addColumn<QString>("transform");
    for (const bool bigEndian : {false, true})
        for (const char* transform : {"rotateRight", "crop"})
            QTest::addRow("%s, %s", bigEndian ? "big-endian" : "little-endian", transform)
                << bigEndian << QString(transform);
}

void TestTiffEdit::keepsExifAndMakerNote()
{
    QFETCH(bool, bigEndian);
    QFETCH(QString, transform);
    // Every row is skipped without exiftool, since the maker note is checked through its reading.
    if (exiftoolPath().isEmpty())
        QSKIP("exiftool is not installed");
    const QString file = m_dir.filePath("camera.tif");
    QFile::remove(file);
    QFile::remove(PhotoEditor::backupPath(file));
    // The fixture is LZW, 96×64 RGB in 8 strips, in the byte order the row gives.
    Coding coding;
    coding.compression = COMPRESSION_LZW;
    coding.bigEndian = bigEndian;
    QVERIFY(writeCameraTiff(file, coding));
    const QStringList read = exiftoolLines(file);
    // The fixture is what it should be: a Canon maker note read without complaint.
    QVERIFY2(read.contains("[Canon] OwnerName : Orvanta Tester"), qPrintable(read.join('\n')));
    // Five or more lines must fall in the maker note's group.
    QVERIFY2(linesOfGroup(read, "Canon").size() >= 5, qPrintable(read.join('\n')));
    const RawFile before = rawFile(file);
    // The EXIF directory is found through IFD0's entry 34665 and read raw before the edit.
    const RawDirectory exifBefore =
        before.directory(before.numberOf(before.directory(before.firstDirectory()).value(34665)));

    QCOMPARE(PhotoEditor::transformFile(file, transformNamed(transform)),
             PhotoEditor::Outcome::written);

    const QStringList reread = exiftoolLines(file);
    // exiftool must read the maker note line for line as before.
    QCOMPARE(linesOfGroup(reread, "Canon"), linesOfGroup(read, "Canon"));
    // A warning may remain, but only one the fixture already drew.
    for (const QString& warning : warnings(reread))
        QVERIFY2(warnings(read).contains(warning), qPrintable(warning));
    const RawFile after = rawFile(file);
    const RawDirectory exifAfter =
        after.directory(after.numberOf(after.directory(after.firstDirectory()).value(34665)));
    QCOMPARE(exifAfter.keys(), exifBefore.keys());
    // Every EXIF entry must match byte for byte except 0xA002 and 0xA003, which must give the new
    // width and height.
    for (const quint16 tag : exifBefore.keys())
        if (tag != 0xA002 && tag != 0xA003)
            QVERIFY2(exifAfter.value(tag) == exifBefore.value(tag),
                     qPrintable(QString::number(tag)));
    // Where it stood, so that offsets counted from the header still find its values.
    QCOMPARE(exifAfter.value(0x927C).valueAt, exifBefore.value(0x927C).valueAt);
    // Cropping halves 96×64 to 48×32, and a quarter turn gives 64×96.
    const QSize size = transform == "crop" ? QSize(48, 32) : QSize(64, 96);
    QCOMPARE(after.numberOf(exifAfter.value(0xA002)), quint64(size.width()));
    QCOMPARE(after.numberOf(exifAfter.value(0xA003)), quint64(size.height()));
    QVERIFY(reread.contains("[IFD0] Make : Canon"));
}

void TestTiffEdit::writesOldStyleJpegLosslessly()
{
    // libtiff reads old-style JPEG but cannot write it: the turned picture is coded with
    // Deflate, as RGB, and keeps every sample the old coding gave.
    const QString file = m_dir.filePath("scan.tif");
    QVERIFY(writeOldStyleJpeg(file, QSize(64, 48)));
    // The reference is what libtiff's RGBA reader decodes from the stream, not the colours first
    // drawn, since JPEG changed those.
    const auto stored = readRgb(file);
    QVERIFY(stored);
    const RawFile before = rawFile(file);
    // Confirms the patch took before the edit runs.
    QCOMPARE(before.numberOf(before.directory(before.firstDirectory()).value(259)),
             quint64(COMPRESSION_OJPEG));

    QCOMPARE(PhotoEditor::transformFile(file, ImageTransform::rotateRight()),
             PhotoEditor::Outcome::written);

    const RawFile after = rawFile(file);
    const RawDirectory tags = after.directory(after.firstDirectory());
    QCOMPARE(after.numberOf(tags.value(259)), quint64(COMPRESSION_ADOBE_DEFLATE));
    QCOMPARE(after.numberOf(tags.value(262)), quint64(PHOTOMETRIC_RGB));
    // No subsampling entry remains once the samples are RGB.
    QVERIFY(!tags.contains(530));
    // Software is kept with its closing NUL, 16 bytes.
    QCOMPARE(tags.value(305).value, QByteArray("Old Scanner 2.0", 16));
    const auto edited = readSamples(file);
    QVERIFY(edited);
    // Every decoded sample, turned, must come back with no difference at all.
    QCOMPARE(largestDifference(*edited, turnedRight(*stored)), 0);
}

void TestTiffEdit::refusesLogLuv()
{
    // LogLuv's codec hands out and takes its samples only in converted forms: the picture
    // could not come back as it was coded, so it is left alone, before any backup is made.
    const QString file = m_dir.filePath("light.tif");
    {
        TiffHandle tiff(TIFFOpen(QFile::encodeName(file).constData(), "w"));
        QVERIFY(tiff);
        TIFF* t = tiff.get();
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 32);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 16);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_LOGLUV);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_SGILOG);
        // SGILOGDATAFMT_FLOAT lets the strip be handed over as floats, three a pixel, for the
        // codec to convert.
        TIFFSetField(t, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
        // 32·16·3 floats, with values from 0.1 to 0.4 in steps of 0.05.
        std::vector<float> light(32 * 16 * 3);
        for (size_t i = 0; i < light.size(); ++i)
            light[i] = 0.1f + float(i % 7) * 0.05f;
        // The byte count is 4 a float, 6144 bytes in all.
        QVERIFY(TIFFWriteEncodedStrip(t, 0, light.data(), tmsize_t(light.size() * 4)) > 0);
        QVERIFY(TIFFWriteDirectory(t));
    }
    // Kept whole to show the refusal left every byte as it was.
    const QByteArray before = rawFile(file).bytes;

    LogCapture log;
    QCOMPARE(PhotoEditor::transformFile(file, ImageTransform::crop(QRectF(0, 0, 0.5, 0.5))),
             PhotoEditor::Outcome::refused);
    // The message must name the file.
    QVERIFY(log.contains("❌ 此格式无法原样写回，未修改文件: " + file));
    QCOMPARE(rawFile(file).bytes, before);
    // Checked at PhotoEditor::backupPath, the same path the other tests clear before they run.
    QVERIFY(!QFile::exists(PhotoEditor::backupPath(file)));
}

QTEST_MAIN(TestTiffEdit)
#include "tst_tiffedit.moc"
