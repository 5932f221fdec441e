#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QMap>
#include <QSize>
#include <QString>
#include <string>

// Photos for the edit, export and deletion tests, generated on the fly.
namespace EditFixtures {

// A picture of four flat quadrants: red top left, green top right, blue bottom left, white
// bottom right. quadrantCode() of it reads "RGBW".
QImage quadrantImage(QSize size);

// The quadrant colours of a picture, read at the quadrant centres in the order top left,
// top right, bottom left, bottom right: R, G, B, W, K (black) or ? for anything else.
QString quadrantCode(const QImage& image);

// Four quadrants of falling brightness (white, light, dark, black: "3210"), which survive
// any colour handling; brightnessCode() reads them back as digits 3 to 0.
QImage brightnessImage(QSize size);
QString brightnessCode(const QImage& image);

// The stored pixels of a photo that is shown as `upright` under EXIF orientation 1-8.
QImage storedForOrientation(const QImage& upright, quint32 orientation);

// Writes `image` with Qt ("jpeg", "png", "tiff"); JPEG at quality 95.
bool writeImage(const QString& path, const QImage& image, const QByteArray& format);
// A PNG of `image` made animated by an animation control chunk after its header: a file of
// an editable format whose content an edit would not keep.
bool writeAnimatedPng(const QString& path, const QImage& image);

// Sets EXIF tags (key -> text value, e.g. "Exif.Image.Make" -> "Orvanta") with exiv2;
// "Exif.Image.Orientation" is written as a SHORT.
bool setExif(const QString& path, const QMap<std::string, std::string>& tags);
// Embeds a small JPEG thumbnail in the EXIF block.
bool addExifThumbnail(const QString& path);
// One EXIF value as text; empty when absent.
std::string exifValue(const QString& path, const std::string& key);
bool hasExifThumbnail(const QString& path);

// "jpeg", "png", "tiff", "bmp", "gif", "webp", "heic" or "" by the file's first bytes.
QString magicFormat(const QString& path);

// A linear (demosaiced) DNG of 16-bit samples that camera-raw developers read, showing
// `upright` (its brightness) under EXIF orientation `orientation`.
bool writeLinearDng(const QString& path, const QImage& upright, quint16 orientation);

QByteArray readAll(const QString& path);
// The tooltip of an edit the menus turn off because the user may not write the photo, or
// its folder when `folder`.
QString writeRefusalReason(bool folder);
bool writeBytes(const QString& path, const QByteArray& bytes);

// A picture of seeded noise over a gradient: its JPEG, PNG and WebP files carry plenty of
// picture data to damage.
QImage texturedImage(QSize size);
// Damaged copies of a whole picture file, as a full disk, a broken transfer or a bad sector
// leave them.
QByteArray cutShort(const QByteArray& file, double keep = 0.6);
// The middle third of the JPEG's first scan overwritten with seeded noise (no marker bytes).
QByteArray withCorruptJpegScan(const QByteArray& jpeg);
// One byte of the PNG's image data changed, its checksum left as it was.
QByteArray withBadPngChecksum(const QByteArray& png);
// The PNG's compressed image data garbled in its middle, with a checksum that matches.
QByteArray withCorruptPngData(const QByteArray& png);

// Sets the immutable attribute (chattr +i) while it lives, so that even root cannot
// change, delete or create entries; ok() is false where the file system does not allow it.
class Immutable {
public:
    explicit Immutable(QString path);
    ~Immutable();
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;
    bool ok() const { return m_ok; }

private:
    QString m_path;
    bool m_ok = false;
};

} // namespace EditFixtures
