#include "library/JpegPhotoEdit.h"

#include "library/ImageTransformer.h"
#include "library/LosslessJpegEdit.h"
#include "library/PhotoWriter.h"
#include "platform/ImageIO.h"
#include "platform/JpegLosslessTransform.h"
#include "platform/JpegReencoder.h"
#include "platform/MultiPictureJpeg.h"
#include "platform/PictureDamage.h"
#include "platform/PictureTrailer.h"

#include <QFile>
#include <cmath>

using Operation = orv::JpegLosslessTransform::Operation;
using orv::JpegReencoder;
namespace MultiPictureJpeg = orv::MultiPictureJpeg;

namespace {

struct Edited {
    QByteArray jpeg;
    QSize size;
    QImage pixels; // the edited picture, where it was decoded
};

std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// One picture turned or mirrored: on its compressed blocks where its size allows, otherwise
// decoded and coded again as it was coded.
std::optional<Edited> turned(QByteArrayView jpeg, Operation operation,
                             JpegReencoder::Segments segments, QString* damage)
{
    QString found;
    if (auto lossless = orv::JpegLosslessTransform::apply(jpeg.toByteArray(), operation, &found)) {
        if (segments == JpegReencoder::Segments::all)
            lossless->jpeg = MultiPictureJpeg::withSegmentsOf(lossless->jpeg, jpeg);
        return Edited{std::move(lossless->jpeg), lossless->size, {}};
    }
    // Some damage leaves the decoder silent; a picture whose blocks stay where they are is
    // checked as every picture that is decoded for an edit.
    if (found.isEmpty())
        found = orv::PictureDamage::ofBytes(jpeg.toByteArray()).value_or(QString());
    if (found.isEmpty()) {
        if (const auto decoded = JpegReencoder::decode(jpeg, {}, &found)) {
            QImage pixels = JpegReencoder::transformed(decoded->pixels, operation);
            if (auto bytes = JpegReencoder::encode(pixels, decoded->coding, segments))
                return Edited{std::move(*bytes), pixels.size(), std::move(pixels)};
        }
    }
    if (damage)
        *damage = found;
    return std::nullopt;
}

// The part `storedClip` of one picture, turned upright by `upright`.
std::optional<Edited> cropped(QByteArrayView jpeg, const QRect& storedClip, Operation upright,
                              JpegReencoder::Segments segments, QString* damage)
{
    const auto decoded = JpegReencoder::decode(jpeg, storedClip, damage);
    if (!decoded)
        return std::nullopt;
    QImage pixels = JpegReencoder::transformed(decoded->pixels, upright);
    auto bytes = JpegReencoder::encode(pixels, decoded->coding, segments);
    if (!bytes)
        return std::nullopt;
    return Edited{std::move(*bytes), pixels.size(), std::move(pixels)};
}

// `rect`, a part of a picture of `from`, as the same part of a picture of `to`: a gain map
// or depth map is cut at its own scale. Never empty.
QRect scaledRect(const QRect& rect, QSize from, QSize to)
{
    const auto edge = [](int value, int fromSize, int toSize) {
        return int(std::lround(double(value) * toSize / fromSize));
    };
    const int left = qBound(0, edge(rect.left(), from.width(), to.width()), to.width() - 1);
    const int top = qBound(0, edge(rect.top(), from.height(), to.height()), to.height() - 1);
    const int right =
        qBound(left + 1, edge(rect.x() + rect.width(), from.width(), to.width()), to.width());
    const int bottom =
        qBound(top + 1, edge(rect.y() + rect.height(), from.height(), to.height()), to.height());
    return QRect(left, top, right - left, bottom - top);
}

// A camera's preview made again from the cropped picture, as large as the old one along its
// longer side (never larger than the crop), coded as the old one was.
std::optional<Edited> remadePreview(QByteArrayView preview, const QImage& picture)
{
    const auto old = JpegReencoder::decode(preview);
    if (!old || picture.isNull())
        return std::nullopt;
    const int side = qMax(old->pixels.width(), old->pixels.height());
    QSize size = picture.size();
    if (qMax(size.width(), size.height()) > side)
        size.scale(side, side, Qt::KeepAspectRatio);
    size = size.expandedTo(QSize(1, 1));
    // CMYK samples scale as they are; a preview of another colour model cannot take them.
    if ((picture.format() == QImage::Format_RGBA8888) != (old->coding.pixelComponents == 4))
        return std::nullopt;
    const QImage pixels = picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    auto bytes = JpegReencoder::encode(pixels, old->coding, JpegReencoder::Segments::all);
    if (!bytes)
        return std::nullopt;
    return Edited{std::move(*bytes), pixels.size(), {}};
}

} // namespace

std::optional<QString> JpegPhotoEdit::refusal(const QString& photoPath, bool* damaged)
{
    const auto bytes = readFile(photoPath);
    if (!bytes || orv::PictureTrailer::indexedPictures(*bytes) == 0)
        return std::nullopt;
    QString why;
    if (MultiPictureJpeg::read(*bytes, &why, damaged))
        return std::nullopt;
    return why.isEmpty() ? QStringLiteral("its multi-picture index cannot be followed") : why;
}

std::optional<QByteArray> JpegPhotoEdit::editedFile(const QString& photoPath,
                                                    const ImageTransform& transform,
                                                    QString* damage)
{
    const auto file = readFile(photoPath);
    if (!file || !file->startsWith("\xFF\xD8"))
        return std::nullopt;
    const auto end = orv::PictureTrailer::pictureEnd(*file);
    if (!end)
        return std::nullopt;
    std::optional<MultiPictureJpeg::Index> index;
    if (orv::PictureTrailer::indexedPictures(*file) > 0) {
        index = MultiPictureJpeg::read(*file);
        if (!index)
            return std::nullopt;
    }
    const QByteArrayView primary = QByteArrayView(*file).first(*end);
    // A JPEG is shown turned by its EXIF orientation, whatever the file is named; the
    // further pictures are stored the way the primary is.
    const quint32 orientation = orv::ImageIO::exifOrientation(photoPath);
    const Operation upright = LosslessJpegEdit::uprightingOperation(orientation);
    const auto operation = LosslessJpegEdit::operationFor(orientation, transform);

    std::optional<Edited> edited;
    QRect storedClip;
    QSize storedSize;
    if (operation) {
        edited = turned(primary, *operation, JpegReencoder::Segments::colourProfile, damage);
    } else {
        const auto size = JpegReencoder::storedSize(primary);
        if (!size || size->isEmpty())
            return std::nullopt;
        storedSize = *size;
        const QSize uprightSize =
            orientation >= 5 && orientation <= 8 ? storedSize.transposed() : storedSize;
        const QRect keep = ImageTransformer::cropPixelRect(transform.cropRect(), uprightSize);
        if (keep.isEmpty())
            return std::nullopt;
        storedClip = orv::ImageIO::storedRect(keep, storedSize, orientation);
        edited =
            cropped(primary, storedClip, upright, JpegReencoder::Segments::colourProfile, damage);
    }
    if (!edited)
        return std::nullopt;
    PhotoWriter::carryOverMetadata(photoPath, edited->jpeg, edited->size);
    if (!index) {
        // What follows the picture (the video of a motion photo, padding) goes back after it
        // byte for byte: its readers find it from the end of the file.
        edited->jpeg.append(QByteArrayView(*file).sliced(*end));
        return std::move(edited->jpeg);
    }

    QList<QByteArray> pictures;
    for (const MultiPictureJpeg::Picture& picture : index->pictures) {
        const QByteArrayView bytes = QByteArrayView(*file).sliced(picture.offset, picture.size);
        std::optional<Edited> other;
        if (operation) {
            other = turned(bytes, *operation, JpegReencoder::Segments::all, damage);
        } else if (picture.kind == MultiPictureJpeg::Kind::preview) {
            other = remadePreview(bytes, edited->pixels);
        } else if (const auto found = orv::PictureDamage::ofBytes(bytes.toByteArray())) {
            if (damage)
                *damage = *found;
        } else if (const auto size = JpegReencoder::storedSize(bytes)) {
            other = cropped(bytes, scaledRect(storedClip, storedSize, *size), upright,
                            JpegReencoder::Segments::all, damage);
        }
        if (!other)
            return std::nullopt;
        pictures << MultiPictureJpeg::withUprightExif(std::move(other->jpeg), other->size);
    }
    return MultiPictureJpeg::assemble(*file, *index, edited->jpeg, pictures);
}
