#pragma once

#include <QByteArray>
#include <QRectF>
#include <QString>
#include <optional>

// A crop of a HEIC photo that keeps what the file holds. The primary picture is cut and coded
// again by libheif at the depth and chroma it had and for no more bytes a pixel; its
// thumbnails are made again from the cut at their sizes; every auxiliary picture (HDR gain
// map, depth, alpha, matte) is cut at the same place at its own scale and tied to the new
// primary with its own type and metadata; EXIF (orientation 1, the new size), XMP, ICC and
// nclx are carried. The pixels cut away are gone from the file. A file holding anything
// else that a crop could not carry is refused as it stands. Blocking; prints nothing.
class HeifCrop {
public:
    // Why the HEIF photo at `photoPath` cannot be cropped with everything it holds; none when
    // it can, and when it cannot be read (the crop says so).
    static std::optional<QString> refusal(const QString& photoPath);

    struct Result {
        std::optional<QByteArray> file; // the new file
        QString refusal;                // why the crop was refused, as refusal() says
        QString failure;                // why it failed otherwise
        bool unreadable = false;        // libheif could not read the photo
    };
    // The new file of the photo at `photoPath` keeping `normalisedRect` of its upright
    // picture.
    static Result croppedFile(const QString& photoPath, const QRectF& normalisedRect);
};
