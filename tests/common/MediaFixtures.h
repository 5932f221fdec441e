#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <optional>

// Media files for tests, generated on the fly into a folder the test owns: JPEGs with any
// EXIF orientation or an embedded EXIF thumbnail (written with the exiv2 library), PNGs,
// and short video clips and audio-only files made by the `ffmpeg` command.
//
// Pictures show four flat quadrants so that a test can tell how they were turned:
// quadrantColors() reads them back in the order top left, top right, bottom left, bottom
// right.
namespace MediaFixtures {

// Red top left, green top right, blue bottom left, yellow bottom right.
QImage quadrantImage(QSize size);

// The colour names ("red", "green", "blue", "yellow", or "?") of the four quadrants,
// sampled at their centres; tolerant of JPEG noise.
QStringList quadrantColors(const QImage& image);

// The quadrants an upright picture shows when quadrantImage() is stored with EXIF
// `orientation` (1-8) and turned upright correctly.
QStringList expectedUprightColors(quint32 orientation);

// Writes quadrantImage(storedSize) as a JPEG (quality 95) and, when `orientation` is given,
// sets Exif.Image.Orientation to it. Returns false when writing failed.
bool writeJpeg(const QString& path, QSize storedSize, std::optional<quint32> orientation = {});

// Writes any picture as a JPEG at quality 95.
bool writeJpeg(const QString& path, const QImage& image);

// Embeds `thumbnail` as the file's EXIF thumbnail (the file must be a JPEG).
bool embedExifThumbnail(const QString& path, const QImage& thumbnail);

// Writes quadrantImage(size) as a PNG, without EXIF data.
bool writePng(const QString& path, QSize size);

// Writes quadrantImage(storedSize) as a HEIC file (HEVC) through libheif; an
// `orientation` other than 1 is recorded in the file's transform boxes, so that readers
// show the picture turned as that EXIF orientation says. `exif`, EXIF data starting with
// its TIFF header, is attached to the picture when given. False when no encoder exists.
bool writeHeic(const QString& path, QSize storedSize, quint32 orientation = 1,
               const QByteArray& exif = {});

// Whether the `ffmpeg` command can be run; video tests skip without it.
bool hasFfmpeg();

// A clip of `seconds` at `fps` frames per second, `size` large, encoded as H.264 (MPEG-4
// Part 2 when H.264 is missing) in the container the extension names (.mp4, .mov, .mkv).
// A `rotationDegrees` of 90, 180 or 270 records in the track header (MP4/MOV only) that
// players must turn the picture clockwise by that much, as phones do for portrait clips. Frames
// show the quadrants, so orientation can be checked. Odd sizes are encoded in 4:4:4, which
// H.264 allows at any size. With `Sound::Aac` the clip carries a 440 Hz tone as well. A keyframe
// comes every `keyframeInterval` frames (every two seconds when 0); a clip shorter than the
// interval has its first frame as its only keyframe.
enum class Sound { None, Aac };
bool writeClip(const QString& path, double seconds, QSize size, int fps = 25,
               int rotationDegrees = 0, Sound sound = Sound::None, int keyframeInterval = 0);

// Rewrites the first track header of an MP4/MOV file so that players turn its picture
// clockwise by 90, 180 or 270 degrees.
bool setTrackRotation(const QString& path, int clockwiseDegrees);

// A clip of `seconds` with a test picture of `size` and a 440 Hz AAC sound track, in the
// container and the default video codec the extension names.
bool writeClipWithSound(const QString& path, double seconds, QSize size);

// An AAC sound of `seconds` with no video track, under whatever extension `path` has.
bool writeAudioOnly(const QString& path, double seconds);

// Runs ffmpeg with `arguments` (never through a shell); false when it fails.
bool runFfmpeg(const QStringList& arguments);

// One clip per movie container the readers open: a row name, a file name whose extension is
// the usual one for the container (some, such as .ts, are not ones the library lists), and
// the ffmpeg arguments that pick the codec and the container.
struct ContainerClip {
    const char* row;
    QString name;
    QStringList encoding;
};
QList<ContainerClip> containerClips();

// Writes a clip of a flat colour, `size` large and `seconds` long at 25 frames per second,
// with the codec and container `encoding` names.
bool writeContainerClip(const QString& path, const QStringList& encoding, QSize size,
                        double seconds);

} // namespace MediaFixtures
