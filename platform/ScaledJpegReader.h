#pragma once

#include <QByteArrayView>
#include <QImage>
#include <QSize>
#include <QString>
#include <optional>

namespace orv {

// Decodes a JPEG of any size the format allows into a small picture, with memory bounded by
// the picture it gives rather than by the stored one: libjpeg decodes at 1/2, 1/4 or 1/8
// scale through its DCT, one row at a time, and the rows are averaged down to the size asked
// for as they come, so neither the stored picture nor the scaled one is ever held whole.
// A JPEG that needs every coefficient of the picture at once (progressive, or with its
// components in separate scans) is decoded only when that fits under ImageIO's pixel limit.
// Safe from any thread; prints nothing and never throws.
namespace ScaledJpegReader {

// The picture at exactly `target` (at most the stored size, in stored orientation): colour
// as Format_RGB32, grey as Format_Grayscale8, with the file's colour profile. None when the
// file cannot be decoded within the bounds above or its data ends before the picture does;
// `refusal` then says why.
std::optional<QImage> decode(const QString& path, QSize target, QString* refusal = nullptr);
// The same for a JPEG held in memory.
std::optional<QImage> decode(QByteArrayView jpeg, QSize target, QString* refusal = nullptr);

// Whether decode() refuses the file at every size for its coding alone: a picture over the
// pixel limit that needs all of its coefficients at once. Reads only the headers.
bool refusesForCoding(const QString& path);

} // namespace ScaledJpegReader

} // namespace orv
