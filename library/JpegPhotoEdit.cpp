#include "library/JpegPhotoEdit.h"

#include "library/ImageTransformer.h"
#include "library/LosslessJpegEdit.h"
#include "platform/Console.h"
#include "platform/ImageIO.h"
#include "platform/JpegLosslessTransform.h"
#include "platform/JpegReencoder.h"
#include "platform/JpegSegments.h"
#include "platform/MultiPictureJpeg.h"
#include "platform/PictureDamage.h"
#include "platform/PictureTrailer.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <cmath>

using Operation = orv::JpegLosslessTransform::Operation;
using orv::JpegReencoder;
namespace MultiPictureJpeg = orv::MultiPictureJpeg;

namespace {

// A new coding of one picture, without the segments that describe it.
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

const QByteArrayView kPngSignature("\x89PNG\r\n\x1a\n");

// One picture turned or mirrored: on its compressed blocks where its size allows, otherwise
// decoded and coded again as it was coded, unless `blocksOnly`.
std::optional<Edited> turned(QByteArrayView jpeg, Operation operation, QString* damage,
                             bool blocksOnly = false)
{
    QString found;
    if (auto lossless = orv::JpegLosslessTransform::apply(jpeg.toByteArray(), operation, &found))
        return Edited{std::move(lossless->jpeg), lossless->size, {}};
    if (blocksOnly && found.isEmpty())
        return std::nullopt;
    // Some damage leaves the decoder silent; a picture whose blocks stay where they are is
    // checked as every picture that is decoded for an edit.
    if (found.isEmpty())
        found = orv::PictureDamage::ofBytes(jpeg.toByteArray()).value_or(QString());
    if (found.isEmpty()) {
        if (const auto decoded = JpegReencoder::decode(jpeg, {}, &found)) {
            QImage pixels = JpegReencoder::transformed(decoded->pixels, operation);
            if (auto bytes = JpegReencoder::encode(pixels, decoded->coding,
                                                   JpegReencoder::Segments::colourProfile))
                return Edited{std::move(*bytes), pixels.size(), std::move(pixels)};
        }
    }
    if (damage)
        *damage = found;
    return std::nullopt;
}

// The part `storedClip` of one picture, turned upright by `upright`.
std::optional<Edited> cropped(QByteArrayView jpeg, const QRect& storedClip, Operation upright,
                              QString* damage)
{
    const auto decoded = JpegReencoder::decode(jpeg, storedClip, damage);
    if (!decoded)
        return std::nullopt;
    QImage pixels = JpegReencoder::transformed(decoded->pixels, upright);
    auto bytes =
        JpegReencoder::encode(pixels, decoded->coding, JpegReencoder::Segments::colourProfile);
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
    auto bytes = JpegReencoder::encode(pixels, old->coding, JpegReencoder::Segments::colourProfile);
    if (!bytes)
        return std::nullopt;
    return Edited{std::move(*bytes), pixels.size(), {}};
}

// What an edit does to every picture of the file, each at its own scale: a turn or mirror
// of the stored picture, or the part of it that a crop keeps, turned upright.
struct PictureEdit {
    std::optional<Operation> operation;
    QRect storedClip; // in the primary's stored pixels
    QSize storedSize; // of the primary
    Operation upright = Operation::none;

    std::optional<Edited> apply(QByteArrayView jpeg, QString* damage) const
    {
        if (operation)
            return turned(jpeg, *operation, damage);
        if (const auto found = orv::PictureDamage::ofBytes(jpeg.toByteArray())) {
            if (damage)
                *damage = *found;
            return std::nullopt;
        }
        const auto size = JpegReencoder::storedSize(jpeg);
        if (!size || size->isEmpty())
            return std::nullopt;
        return cropped(jpeg, scaledRect(storedClip, storedSize, *size), upright, damage);
    }

    QImage apply(const QImage& picture) const
    {
        if (operation)
            return JpegReencoder::transformed(picture, *operation);
        return JpegReencoder::transformed(
            picture.copy(scaledRect(storedClip, storedSize, picture.size())), upright);
    }
};

std::optional<QByteArray> carried(QByteArrayView source, const Edited& edited,
                                  const PictureEdit& edit, QString* refusal);

// A picture that an XMP packet holds, edited with the photo in its own format.
std::optional<QByteArray> editedXmpPicture(const orv::JpegSegments::XmpPicture& picture,
                                           const PictureEdit& edit)
{
    if (picture.bytes.startsWith("\xFF\xD8")) {
        const auto edited = edit.apply(picture.bytes, nullptr);
        if (!edited)
            return std::nullopt;
        return carried(picture.bytes, *edited, edit, nullptr);
    }
    if (!picture.bytes.startsWith(kPngSignature))
        return std::nullopt;
    // A depth map keeps its depth: 16-bit grey comes back as 16-bit grey.
    QImage image = QImage::fromData(picture.bytes, "png");
    if (image.isNull())
        return std::nullopt;
    const QImage pixels = edit.apply(image);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (pixels.isNull() || !QImageWriter(&buffer, "png").write(pixels))
        return std::nullopt;
    return png;
}

// The new file of one picture: its new coding with what describes it carried over.
std::optional<QByteArray> carried(QByteArrayView source, const Edited& edited,
                                  const PictureEdit& edit, QString* refusal)
{
    orv::JpegSegments::Changes changes;
    changes.size = edited.size;
    changes.xmpPicture = [&edit](const orv::JpegSegments::XmpPicture& picture) {
        return editedXmpPicture(picture, edit);
    };
    QString warning;
    auto file = orv::JpegSegments::carried(source, edited.jpeg, changes, refusal, &warning);
    if (!warning.isEmpty())
        orv::logLine(QStringLiteral("⚠️ 无法保留图片元数据: ") + warning);
    return file;
}

// Why a picture that an XMP packet holds cannot be edited; none when it can.
std::optional<QString> xmpPictureRefusal(const orv::JpegSegments::XmpPicture& picture)
{
    bool readable = false;
    if (picture.bytes.startsWith("\xFF\xD8"))
        readable = !orv::PictureDamage::ofBytes(picture.bytes) &&
                   JpegReencoder::storedSize(picture.bytes).has_value();
    else if (picture.bytes.startsWith(kPngSignature))
        readable = !orv::PictureDamage::ofBytes(picture.bytes) &&
                   !QImage::fromData(picture.bytes, "png").isNull();
    if (readable)
        return std::nullopt;
    return QStringLiteral("its XMP holds a picture (%1) that Orvanta cannot read to edit with it")
        .arg(picture.property);
}

} // namespace

std::optional<QString> JpegPhotoEdit::refusal(const QString& photoPath, bool* damaged)
{
    QFile handle(photoPath);
    if (!handle.open(QIODevice::ReadOnly) || handle.peek(2) != QByteArrayView("\xFF\xD8"))
        return std::nullopt;
    const QByteArray bytes = handle.readAll();
    if (orv::PictureTrailer::indexedPictures(bytes) > 0) {
        QString why;
        if (!MultiPictureJpeg::read(bytes, &why, damaged))
            return why.isEmpty() ? QStringLiteral("its multi-picture index cannot be followed")
                                 : why;
    }
    const auto end = orv::PictureTrailer::pictureEnd(bytes);
    for (const auto& picture :
         orv::JpegSegments::xmpPictures(QByteArrayView(bytes).first(end.value_or(bytes.size()))))
        if (auto why = xmpPictureRefusal(picture))
            return why;
    return std::nullopt;
}

std::optional<QByteArray> JpegPhotoEdit::editedFile(const QString& photoPath,
                                                    const ImageTransform& transform,
                                                    QString* damage, Coding coding)
{
    const auto file = readFile(photoPath);
    if (!file || !file->startsWith("\xFF\xD8"))
        return std::nullopt;
    // A picture whose data ends before its end marker is edited all the same, so that the
    // decoder finds the damage and says so.
    const qsizetype end = orv::PictureTrailer::pictureEnd(*file).value_or(file->size());
    std::optional<MultiPictureJpeg::Index> index;
    if (orv::PictureTrailer::indexedPictures(*file) > 0) {
        index = MultiPictureJpeg::read(*file);
        if (!index)
            return std::nullopt;
    }
    const QByteArrayView primary = QByteArrayView(*file).first(end);
    // A JPEG is shown turned by its EXIF orientation, whatever the file is named; the
    // further pictures, and those its XMP holds, are stored the way the primary is.
    const quint32 orientation = orv::ImageIO::exifOrientation(photoPath);
    PictureEdit edit;
    edit.upright = LosslessJpegEdit::uprightingOperation(orientation);
    edit.operation = LosslessJpegEdit::operationFor(orientation, transform);

    std::optional<Edited> edited;
    if (edit.operation) {
        edited = turned(primary, *edit.operation, damage, coding == Coding::blocksOnly);
    } else if (coding == Coding::asNeeded) {
        const auto size = JpegReencoder::storedSize(primary);
        if (!size || size->isEmpty())
            return std::nullopt;
        edit.storedSize = *size;
        const QSize uprightSize = orientation >= 5 && orientation <= 8 ? size->transposed() : *size;
        const QRect keep = ImageTransformer::cropPixelRect(transform.cropRect(), uprightSize);
        if (keep.isEmpty())
            return std::nullopt;
        edit.storedClip = orv::ImageIO::storedRect(keep, edit.storedSize, orientation);
        edited = cropped(primary, edit.storedClip, edit.upright, damage);
    }
    if (!edited)
        return std::nullopt;
    auto newPrimary = carried(primary, *edited, edit, nullptr);
    if (!newPrimary)
        return std::nullopt;
    if (!index) {
        // What follows the picture (the video of a motion photo, padding) goes back after it
        // byte for byte: its readers find it from the end of the file.
        newPrimary->append(QByteArrayView(*file).sliced(end));
        return newPrimary;
    }

    QList<QByteArray> pictures;
    for (const MultiPictureJpeg::Picture& picture : index->pictures) {
        const QByteArrayView bytes = QByteArrayView(*file).sliced(picture.offset, picture.size);
        const auto other = !edit.operation && picture.kind == MultiPictureJpeg::Kind::preview
                               ? remadePreview(bytes, edited->pixels)
                               : edit.apply(bytes, damage);
        if (!other)
            return std::nullopt;
        auto newPicture = carried(bytes, *other, edit, nullptr);
        if (!newPicture)
            return std::nullopt;
        pictures << std::move(*newPicture);
    }
    return MultiPictureJpeg::assemble(*file, *index, *newPrimary, pictures);
}
