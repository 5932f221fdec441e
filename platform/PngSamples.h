#pragma once

#include "platform/JpegLosslessTransform.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>
#include <vector>

namespace orv {

// The picture of a PNG as the file codes it, read by libpng without any conversion: palette
// indices stay indices, grey stays grey, 16-bit samples stay 16 bits (big-endian, as the file
// holds them) and transparency stays in its tRNS chunk. Only samples of fewer than 8 bits get
// a byte each, so that a pixel is always a whole number of bytes. An edit that moves these
// samples and codes them again changes no value. Safe from any thread; prints nothing and
// never throws.
class PngSamples {
public:
    // The fields of the IHDR chunk.
    struct Header {
        quint32 width = 0;
        quint32 height = 0;
        quint8 bitDepth = 0;
        quint8 colourType = 0;
        quint8 compression = 0;
        quint8 filter = 0;
        quint8 interlace = 0;
    };

    // The header that IHDR's 13 bytes hold; none when they are not 13.
    static std::optional<Header> headerOf(QByteArrayView ihdr);
    // IHDR's 13 bytes for `header`.
    static QByteArray ihdrData(const Header& header);

    // The picture of `png`, a PNG stream of which only IHDR, PLTE, IDAT and IEND are read.
    // None, with the reason in `error`, when it cannot be decoded whole (a bad checksum, image
    // data cut short or corrupt, an unknown coding), or holds more than ImageIO::maxPixelCount
    // pixels or more samples than as many pixels of 8-bit RGBA.
    static std::optional<PngSamples> decode(QByteArrayView png, QString* error = nullptr);

    const Header& header() const { return m_header; }
    QSize size() const { return QSize(int(m_header.width), int(m_header.height)); }

    // The part `clip` of this picture (all of it when null), then `operation` applied to
    // it; the header follows the new size. None when the clip keeps nothing.
    std::optional<PngSamples> edited(QRect clip, JpegLosslessTransform::Operation operation) const;

    // A PNG of this picture alone (IHDR, for a palette picture PLTE, IDAT and IEND), coded
    // with the header's bit depth, colour type and interlace method; `palette` is the data of
    // the PLTE chunk for a palette picture. None, with the reason in `error`, when libpng
    // refuses it.
    std::optional<QByteArray> encode(QByteArrayView palette, QString* error = nullptr) const;

private:
    PngSamples() = default;
    qsizetype rowBytes() const { return qsizetype(m_header.width) * m_pixelBytes; }

    Header m_header;
    int m_pixelBytes = 0;
    std::vector<uchar> m_samples; // rows of rowBytes(), top to bottom
};

} // namespace orv
