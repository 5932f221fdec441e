/*
 * Turns an ImageTransform into an edit of a TIFF file and returns the whole rewritten file as
 * bytes; nothing is written to disk here. The file is read at once, TiffRewriter::picture supplies
 * its stored size and Orientation, a crop given for the picture as shown is mapped back to stored
 * pixels, and the rewriter's failures are translated into this class's Failure values. refusal
 * only forwards to TiffRewriter.
 */
#include "library/TiffPhotoEdit.h"

#include "library/ImageTransformer.h"
#include "library/LosslessJpegEdit.h"
#include "platform/Console.h"
#include "platform/ImageIO.h"
#include "platform/TiffRewriter.h"

#include <QFile>

namespace TiffRewriter = orv::TiffRewriter;

std::optional<QString> TiffPhotoEdit::refusal(const QString& photoPath)
{
    return TiffRewriter::refusal(photoPath);
}

std::optional<QByteArray> TiffPhotoEdit::editedFile(const QString& photoPath,
                                                    const ImageTransform& transform,
                                                    Failure* failure, QString* reason)
{
    // Both out-parameters are dereferenced without a check, so callers must pass non-null
    // `failure` and `reason`; the returned nullopt converts to the function's empty optional.
    const auto fail = [failure, reason](Failure kind, const QString& why) {
        *failure = kind;
        *reason = why;
        return std::nullopt;
    };
    QFile file(photoPath);
    if (!file.open(QIODevice::ReadOnly))
        return fail(Failure::unreadable, file.errorString());
    const QByteArray bytes = file.readAll();
    const auto picture = TiffRewriter::picture(bytes);
    if (!picture)
        return fail(Failure::unreadable, QStringLiteral("no TIFF directory"));

    // A TIFF is shown turned by its Orientation tag; the edit refers to the picture as shown.
    const quint32 orientation = picture->orientation;
    TiffRewriter::Edit edit;
    if (transform.isCrop()) {
        const QSize stored = picture->storedSize;
        // Orientations 5 to 8 swap the sides: a stored 4000 × 3000 picture with orientation 6 is
        // shown as 3000 × 4000, and the crop fraction is measured against that.
        const QSize upright = orientation >= 5 && orientation <= 8 ? stored.transposed() : stored;
        const QRect keep = ImageTransformer::cropPixelRect(transform.cropRect(), upright);
        if (keep.isEmpty())
            return fail(Failure::transform, QStringLiteral("nothing is left of the picture"));
        // The clip is expressed in stored pixels, and the uprighting operation is added so that
        // the cropped file comes out upright, matching a picture shown by its tag.
        edit.storedClip = orv::ImageIO::storedRect(keep, stored, orientation);
        edit.operation = LosslessJpegEdit::uprightingOperation(orientation);
    } else if (const auto operation = LosslessJpegEdit::operationFor(orientation, transform)) {
        edit.operation = *operation;
    } else {
        return fail(Failure::transform, QStringLiteral("no such turn"));
    }

    TiffRewriter::Result result = TiffRewriter::rewritten(bytes, edit);
    switch (result.failure) {
    case TiffRewriter::Failure::none:
        break;
    case TiffRewriter::Failure::unreadable:
        return fail(Failure::unreadable, result.reason);
    case TiffRewriter::Failure::damaged:
        return fail(Failure::damaged, result.reason);
    case TiffRewriter::Failure::refused:
    // A refusal by the rewriter and a coding failure both reach the caller as unwritable.
    case TiffRewriter::Failure::unwritable:
        return fail(Failure::unwritable, result.reason);
    }
    // Metadata that could not be carried over only produces a log line; the edit still succeeds.
    if (!result.lostMetadata.isEmpty())
        orv::logLine(QStringLiteral("⚠️ 无法保留图片元数据: ") +
                     result.lostMetadata.join(QStringLiteral(", ")));
    *failure = Failure::none;
    return std::move(result.file);
}
