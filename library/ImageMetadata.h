#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>
#include <optional>

// Camera details of one photo, already formatted for display. Read from the file's
// metadata only; the pixels are never decoded.
struct ImageMetadata {
    QString fileName;
    QString cameraModel;
    QString creationDate;
    QString iso;
    QString shutterSpeed;
    QString aperture;
    // The EXIF orientation value as stored; 1 (up) when missing.
    quint32 orientation = 1;

    friend bool operator==(const ImageMetadata&, const ImageMetadata&) = default;

    // The record of a file; none when the file is not an image whose metadata can be read.
    // What the file holds is told from its bytes, not its name: exiv2 reads JPEG, PNG, WebP
    // and TIFF-based files, libheif the EXIF block of HEIF files, LibRaw the shot details of
    // the camera raws exiv2 is kept away from (CR3, RAF...). A movie, whatever its name,
    // has no record. Only regular files are opened.
    // Blocking: call it off the GUI thread.
    static std::optional<ImageMetadata> load(const QUrl& url);

    // The formatting rules, exposed for the inspector and for tests.
    static std::optional<QDateTime> parseExifDate(const QString& text);
    static QString formatDisplayDate(const QDateTime& date);
    static QString formatShutterSpeed(double exposureSeconds);
    static QString formatAperture(double fNumber);
};
