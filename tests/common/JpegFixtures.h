#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <optional>
#include <vector>

// JPEG files of every coding a camera or an editor writes, made with libjpeg directly
// (Qt writes only baseline 4:2:0 colour), and their DCT coefficients read back, so that a
// test can tell whether an edit moved the compressed blocks or coded the picture again.
namespace JpegFixtures {

enum class Colour { YCbCr, Grey, Cmyk };

struct Coding {
    Colour colour = Colour::YCbCr;
    int lumaH = 2; // luma sampling factors: 2x2 is 4:2:0, 2x1 4:2:2, 1x1 4:4:4, 1x2 4:4:0
    int lumaV = 2;
    bool progressive = false;
    int restartRows = 0;     // a restart marker every so many block rows; 0 for none
    bool arithmetic = false; // arithmetic coding instead of Huffman coding
};

// A picture with detail in every block: gradients, texture and four differently coloured
// quadrants, so that a block out of place or an edge pixel lost changes what is decoded.
QImage detailedImage(QSize size);

// `image` encoded at quality 90 with `coding`; empty on failure.
QByteArray encode(const QImage& image, const Coding& coding);

// What a JPEG holds: the frame's layout and every quantised coefficient of every block,
// component by component in stored order.
struct Blocks {
    QSize size;
    bool progressive = false;
    std::vector<int> samplingFactors; // h, v of each component
    std::vector<std::vector<short>> coefficients;
    bool operator==(const Blocks&) const = default;
};
std::optional<Blocks> readBlocks(const QByteArray& jpeg);

// How a JPEG is coded, as its header says.
struct Header {
    int colourSpace = 0;              // libjpeg's J_COLOR_SPACE of the stored components
    std::vector<int> samplingFactors; // h, v of each component
    bool progressive = false;
    unsigned restartInterval = 0;
    bool adobeSegment = false;
    std::vector<std::vector<quint16>> quantTables; // of each component, in natural order
    bool operator==(const Header&) const = default;
};
std::optional<Header> readHeader(const QByteArray& jpeg);

// A baseline 4:2:0 JPEG of one flat colour (a pale orange) at any size the format allows,
// written block by block without an encoder: two bits a block after the first, so that a
// picture of hundreds of megapixels is a file of a few megabytes, made in a moment.
// `cutAfterRows` > 0 ends the data after that many rows of blocks (16 pixels each), as a
// file cut short.
QByteArray flatBaseline(QSize size, int cutAfterRows = 0);

// What writers leave in files whose pictures are sound, made by byte surgery (empty when the
// JPEG has no such marker): `bytes` right before the first `marker` segment of the header,
// before the end-of-image marker, or a JFIF segment that claims revision major.minor.
QByteArray withBytesBeforeMarker(const QByteArray& jpeg, uchar marker, const QByteArray& bytes);
QByteArray withBytesBeforeEnd(const QByteArray& jpeg, const QByteArray& bytes);
QByteArray withJfifRevision(const QByteArray& jpeg, int major, int minor);
// The JFIF segment replaced by an Adobe one with colour transform code `transform` (a code
// other than 0-2 is unknown to libjpeg, which then reads three components as YCbCr).
QByteArray withAdobeTransform(const QByteArray& jpeg, int transform);
// An ICC profile segment after the JFIF one whose sequence number is 0, which libjpeg's
// profile reader calls a bad ICC marker.
QByteArray withBadIccMarker(const QByteArray& jpeg);

// Codings that libjpeg here cannot decode, made by byte surgery on the frame header (empty
// when the JPEG has no frame): its marker made `sofMarker` (0xC1 extended, 0xC3 lossless,
// 0xC5 differential...) and its sample precision `precision` bits; or, for a hierarchical
// file, a DHP segment (the frame header under marker 0xDE) put before its first frame.
QByteArray withFrame(const QByteArray& jpeg, uchar sofMarker, int precision);
QByteArray withHierarchy(const QByteArray& jpeg);

} // namespace JpegFixtures
