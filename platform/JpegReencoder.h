#pragma once

#include "platform/JpegLosslessTransform.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QRect>
#include <QString>
#include <array>
#include <optional>
#include <vector>

namespace orv {

// Decodes a JPEG and codes its edited pixels again the way the file was coded: the same
// colour model (colour, grey, CMYK or YCCK with its Adobe segment), chroma sampling,
// progressive or sequential scans, restart interval and quantisation tables, so that an
// edit that cannot move the compressed blocks loses as little as the format allows and the
// file keeps its size. Safe from any thread; prints nothing and never throws.
class JpegReencoder {
public:
    using Operation = JpegLosslessTransform::Operation;

    // How a JPEG is coded, read from its header.
    struct Coding {
        int colourSpace = 0;     // libjpeg's J_COLOR_SPACE of the stored components
        int pixelComponents = 0; // samples a pixel of the decoded picture: 1, 3 or 4
        std::vector<std::array<int, 3>> components; // h and v sampling, quantisation table
        std::array<std::optional<std::array<quint16, 64>>, 4> quantTables; // natural order
        bool progressive = false;
        bool arithmetic = false;
        unsigned restartInterval = 0;
        bool jfif = false;
        int densityUnit = 0;
        int xDensity = 1;
        int yDensity = 1;
        // APPn and COM segments in file order, each as marker, then its data; the JFIF and
        // Adobe segments are not among them, since the encoder writes its own.
        std::vector<std::pair<int, QByteArray>> segments;
    };

    // A picture decoded in its own colour model: RGB888 for colour, Grayscale8 for grey, and
    // for CMYK and YCCK the C, M, Y and K samples of each pixel in an RGBA8888 image (the
    // four bytes in that order; they are moved, never read as colour).
    struct Decoded {
        QImage pixels;
        Coding coding;
    };

    // The picture's stored width and height; none when it is no JPEG libjpeg reads.
    static std::optional<QSize> storedSize(QByteArrayView jpeg);

    // The JPEG's picture, or only its part `storedClip` (in stored pixels) when not null.
    // None when it is no JPEG that libjpeg decodes, is larger than the decoders' limit, or
    // is cut short or corrupt; `damage` then says so in the library's words.
    static std::optional<Decoded> decode(QByteArrayView jpeg, const QRect& storedClip = {},
                                         QString* damage = nullptr);

    // Which of the source's segments go into the new file: only its colour profile (the
    // caller carries the rest over itself), or every one of them as it stands.
    enum class Segments { colourProfile, all };

    // `pixels` (in the layout decode() gives for `coding`; colour and grey pictures of
    // other formats are converted) coded as `coding` says. None when libjpeg fails.
    static std::optional<QByteArray> encode(const QImage& pixels, const Coding& coding,
                                            Segments segments);

    // `pixels` with `operation` applied, moved pixel for pixel.
    static QImage transformed(const QImage& pixels, Operation operation);
};

} // namespace orv
