/*
 * Rotates, flips or crops a PNG file without decoding it to display pixels. It reads the whole
 * file and gets its stored size from PngRewriter. From the transform and the EXIF orientation it
 * builds a clip and an operation, which PngRewriter applies as it recodes the samples and carries
 * the chunks. Any failure becomes one of the Result's Failure kinds, and metadata problems are
 * only logged.
 */
#include "library/PngPhotoEdit.h"

#include "library/ImageTransformer.h"
#include "library/LosslessJpegEdit.h"
#include "platform/Console.h"
#include "platform/ImageIO.h"
#include "platform/PngRewriter.h"

#include <QFile>

PngPhotoEdit::Result PngPhotoEdit::editedFile(const QString& photoPath,
                                              const ImageTransform& transform)
{
    const auto failed = [](Failure failure) { return Result{std::nullopt, failure}; };
    if (!orv::ImageIO::isSafeToRead(photoPath))
        return failed(Failure::unreadable);
    QFile file(photoPath);
    if (!file.open(QIODevice::ReadOnly))
        return failed(Failure::unreadable);
    const QByteArray png = file.readAll();
    const std::optional<QSize> storedSize = orv::PngRewriter::storedSize(png);
    if (!storedSize)
        return failed(Failure::unreadable);

    // Shown upright by its EXIF orientation, as a JPEG is.
    const quint32 orientation = orv::ImageIO::exifOrientation(photoPath);
    orv::PngRewriter::Edit edit;
    if (transform.isCrop()) {
        // Orientations 5 to 8 swap width and height when shown, and the crop rect is in shown
        // coordinates, so it is resolved against the transposed size: a 4000x3000 stored picture
        // with orientation 6 is cropped as 3000x4000, and storedRect maps the kept part back.
        const bool turned = orientation >= 5 && orientation <= 8;
        const QRect keep = ImageTransformer::cropPixelRect(
            transform.cropRect(), turned ? storedSize->transposed() : *storedSize);
        if (keep.isEmpty())
            return failed(Failure::keepsNothing);
        edit.clip = orv::ImageIO::storedRect(keep, *storedSize, orientation);
        edit.operation = LosslessJpegEdit::uprightingOperation(orientation);
    } else if (const auto operation = LosslessJpegEdit::operationFor(orientation, transform)) {
        edit.operation = *operation;
    }

    orv::PngRewriter::Result result = orv::PngRewriter::rewritten(png, edit);
    // Metadata problems are warnings only; they are logged whether or not a picture was coded.
    for (const QString& problem : result.metadataProblems)
        orv::logLine(QStringLiteral("⚠️ 无法保留图片元数据: ") + problem);
    // With no PNG, the rewriter's unreadable flag decides whether the input or the new coding is
    // blamed.
    if (!result.png)
        return failed(result.unreadable ? Failure::unreadable : Failure::notCoded);
    return {std::move(result.png), Failure::none};
}
