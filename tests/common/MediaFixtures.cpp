/*
 * Makes test media with known content. Pictures split into red, green, blue and yellow quadrants
 * are saved as JPEG, PNG or HEIC, and exiv2 can then add an EXIF orientation or thumbnail.
 * quadrantColors names the colour at the centre of each quadrant, and a test compares that with
 * expectedUprightColors for an orientation to see how a reader turned the picture. The clip
 * writers run the ffmpeg executable found on the path, so a test can ask hasFfmpeg first.
 * setTrackRotation patches the track header of a clip that ffmpeg has already written.
 */
#include "MediaFixtures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>
#include <cstring>
#include <exception>
#include <exiv2/exiv2.hpp>
#include <libheif/heif.h>
#include <memory>

// exiv2 0.27 hands its images out as std::auto_ptr.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace MediaFixtures {

namespace {

// Sums the absolute RGB differences to each reference and returns the first name under 120, else
// "?". The references are at least 255 apart, so no sample lies within 120 of two of them. For
// example, a JPEG red of (250, 5, 3) is 13 from red and gives "red".
QString colorName(QColor color)
{
    struct Named {
        const char* name;
        QColor color;
    };
    const Named names[] = {
        {"red", Qt::red}, {"green", Qt::green}, {"blue", Qt::blue}, {"yellow", Qt::yellow}};
    for (const Named& n : names) {
        const int d = std::abs(color.red() - n.color.red()) +
                      std::abs(color.green() - n.color.green()) +
                      std::abs(color.blue() - n.color.blue());
        if (d < 120)
            return QString::fromLatin1(n.name);
    }
    return QStringLiteral("?");
}

// Rewrites the file's metadata in place. Any exiv2 exception, from an unreadable file or a failed
// write, becomes false.
bool setOrientation(const QString& path, quint32 orientation)
{
    try {
        auto image = Exiv2::ImageFactory::open(std::string(QFile::encodeName(path).constData()));
        image->readMetadata();
        Exiv2::ExifData exif = image->exifData();
        // Assigning a uint16_t makes exiv2 store the tag as an unsigned short, the EXIF type of
        // Orientation.
        exif["Exif.Image.Orientation"] = uint16_t(orientation);
        image->setExifData(exif);
        image->writeMetadata();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

// The right and bottom parts take the remainder, so odd sizes are fully covered: a width of 5
// gives 2 red columns and 3 green ones.
QImage quadrantImage(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    const int halfW = size.width() / 2;
    const int halfH = size.height() / 2;
    painter.fillRect(0, 0, halfW, halfH, Qt::red);
    painter.fillRect(halfW, 0, size.width() - halfW, halfH, Qt::green);
    painter.fillRect(0, halfH, halfW, size.height() - halfH, Qt::blue);
    painter.fillRect(halfW, halfH, size.width() - halfW, size.height() - halfH, Qt::yellow);
    return image;
}

// Samples the quarter points in the order top-left, top-right, bottom-left, bottom-right. A
// 100-wide picture is sampled at x 25 and 75, well inside each quadrant.
QStringList quadrantColors(const QImage& image)
{
    const int w = image.width();
    const int h = image.height();
    return {colorName(image.pixelColor(w / 4, h / 4)),
            colorName(image.pixelColor(3 * w / 4, h / 4)),
            colorName(image.pixelColor(w / 4, 3 * h / 4)),
            colorName(image.pixelColor(3 * w / 4, 3 * h / 4))};
}

// Gives the quadrant colours in quadrantColors order once a quadrantImage is shown upright per the
// orientation. For 6 (turn clockwise), the new top-left is the stored bottom-left, blue, and the
// new top-right is the stored top-left, red. Values 1 and outside 2-8 keep the stored order.
QStringList expectedUprightColors(quint32 orientation)
{
    switch (orientation) {
    case 2:
        return {"green", "red", "yellow", "blue"};
    case 3:
        return {"yellow", "blue", "green", "red"};
    case 4:
        return {"blue", "yellow", "red", "green"};
    case 5:
        return {"red", "blue", "green", "yellow"};
    case 6:
        return {"blue", "red", "yellow", "green"};
    case 7:
        return {"yellow", "green", "blue", "red"};
    case 8:
        return {"green", "yellow", "red", "blue"};
    default:
        return {"red", "green", "blue", "yellow"};
    }
}

bool writeJpeg(const QString& path, const QImage& image)
{
    // Parent folders are created first, because QImageWriter does not make them.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImageWriter writer(path, "jpeg");
    writer.setQuality(95);
    return writer.write(image);
}

bool writeJpeg(const QString& path, QSize storedSize, std::optional<quint32> orientation)
{
    if (!writeJpeg(path, quadrantImage(storedSize)))
        return false;
    // Without an orientation the file stays as Qt wrote it, with no orientation tag added.
    return !orientation || setOrientation(path, *orientation);
}

bool embedExifThumbnail(const QString& path, const QImage& thumbnail)
{
    // The thumbnail is encoded into memory first, so a failed encode returns false before the file
    // is opened.
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (!thumbnail.save(&buffer, "JPEG", 90))
            return false;
    }
    try {
        auto image = Exiv2::ImageFactory::open(std::string(QFile::encodeName(path).constData()));
        image->readMetadata();
        Exiv2::ExifData exif = image->exifData();
        // ExifThumb edits the local copy of the data, which is then set back on the image and
        // written.
        Exiv2::ExifThumb thumb(exif);
        thumb.setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(bytes.constData()),
                               long(bytes.size()));
        image->setExifData(exif);
        image->writeMetadata();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool writePng(const QString& path, QSize size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return quadrantImage(size).save(path, "PNG");
}

// Each libheif object is held with its release function, so every early return frees what was made
// so far. The orientation goes in as an encoding option, and EXIF is attached only when given.
bool writeHeic(const QString& path, QSize storedSize, quint32 orientation, const QByteArray& exif)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // RGB888 makes each QImage row 3 bytes a pixel, the layout of libheif's interleaved RGB plane.
    const QImage source = quadrantImage(storedSize).convertToFormat(QImage::Format_RGB888);
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(),
                                                                        &heif_context_free);
    heif_encoder* rawEncoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder)
            .code != heif_error_Ok)
        return false;
    std::unique_ptr<heif_encoder, decltype(&heif_encoder_release)> encoder(rawEncoder,
                                                                           &heif_encoder_release);
    heif_encoder_set_lossy_quality(encoder.get(), 90);
    heif_image* rawImage = nullptr;
    if (heif_image_create(source.width(), source.height(), heif_colorspace_RGB,
                          heif_chroma_interleaved_RGB, &rawImage)
            .code != heif_error_Ok)
        return false;
    std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, &heif_image_release);
    heif_image_add_plane(image.get(), heif_channel_interleaved, source.width(), source.height(), 8);
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    // Rows are copied one by one because both the plane stride and the QImage row length may
    // exceed the width times 3.
    for (int y = 0; y < source.height(); ++y)
        memcpy(plane + y * stride, source.constScanLine(y), size_t(source.width()) * 3);
    std::unique_ptr<heif_encoding_options, decltype(&heif_encoding_options_free)> options(
        heif_encoding_options_alloc(), &heif_encoding_options_free);
    options->image_orientation = heif_orientation(orientation);
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(),
                                  &rawHandle)
            .code != heif_error_Ok)
        return false;
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(
        rawHandle, &heif_image_handle_release);
    if (!exif.isEmpty() && heif_context_add_exif_metadata(context.get(), handle.get(),
                                                          exif.constData(), int(exif.size()))
                                   .code != heif_error_Ok)
        return false;
    return heif_context_write_to_file(context.get(), QFile::encodeName(path).constData()).code ==
           heif_error_Ok;
}

bool hasFfmpeg()
{
    return !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
}

// Output is merged and quieted to errors, and -y overwrites an existing file. Returns false on a
// two-minute timeout, a crash or a non-zero exit code.
bool runFfmpeg(const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("ffmpeg"),
                  QStringList{"-hide_banner", "-loglevel", "error", "-y"} + arguments);
    if (!process.waitForFinished(120000))
        return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Each entry names a container, a file name and the encoder and muxer arguments. The h264 helper
// forces the muxer format, so .m4v uses the mp4 muxer and .mts uses mpegts in m2ts mode.
QList<ContainerClip> containerClips()
{
    const auto h264 = [](const char* format) {
        return QStringList{"-c:v", "libx264", "-preset", "ultrafast", "-f", format};
    };
    return {
        {"MP4", "clip.mp4", h264("mp4")},
        {"QuickTime", "clip.mov", h264("mov")},
        {"M4V", "clip.m4v", h264("mp4")},
        {"3GP", "clip.3gp", h264("3gp")},
        {"3G2", "clip.3g2", h264("3g2")},
        {"F4V", "clip.f4v", h264("f4v")},
        {"Matroska", "clip.mkv", h264("matroska")},
        {"WebM", "clip.webm", {"-c:v", "libvpx-vp9", "-f", "webm"}},
        {"AVI", "clip.avi", {"-c:v", "mpeg4", "-f", "avi"}},
        {"MPEG-TS", "clip.ts", h264("mpegts")},
        {"MPEG-TS with time codes (AVCHD)", "clip.mts",
         h264("mpegts") + QStringList{"-mpegts_m2ts_mode", "1"}},
        {"MPEG-PS", "clip.mpg", {"-c:v", "mpeg2video", "-f", "mpeg"}},
        {"FLV", "clip.flv", {"-c:v", "flv", "-f", "flv"}},
        {"ASF", "clip.wmv", {"-c:v", "wmv2", "-f", "asf"}},
        {"ASF named .asf", "clip.asf", {"-c:v", "wmv2", "-f", "asf"}},
        {"Ogg", "clip.ogv", {"-c:v", "libtheora", "-f", "ogg"}},
        {"MXF", "clip.mxf", {"-c:v", "mpeg2video", "-f", "mxf"}},
        {"raw HEVC",
         "clip.hevc",
         {"-c:v", "libx265", "-x265-params", "log-level=error", "-f", "hevc"}},
        {"raw HEVC named .h265",
         "clip.h265",
         {"-c:v", "libx265", "-x265-params", "log-level=error", "-f", "hevc"}},
        {"QuickTime named .qt", "clip.qt", h264("mov")},
    };
}

// Encodes a flat colour clip at 25 frames a second. Unlike the other writers it does not create
// the folder, so the parent must already exist.
bool writeContainerClip(const QString& path, const QStringList& encoding, QSize size,
                        double seconds)
{
    return runFfmpeg(QStringList{"-f", "lavfi", "-i",
                                 QStringLiteral("color=c=0x3366CC:s=%1x%2:r=25:d=%3")
                                     .arg(size.width())
                                     .arg(size.height())
                                     .arg(seconds),
                                 "-pix_fmt", "yuv420p"} +
                     encoding + QStringList{path});
}

bool writeClip(const QString& path, double seconds, QSize size, int fps, int rotationDegrees,
               Sound sound, int keyframeInterval)
{
    // With no interval given, a keyframe comes every two seconds: 25 fps gives -g 50.
    const QString interval = QString::number(keyframeInterval > 0 ? keyframeInterval : fps * 2);
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int w = size.width(), h = size.height(), halfW = w / 2, halfH = h / 2;
    // The quadrants of quadrantImage(), drawn by ffmpeg's own filters.
    const QString source = QStringLiteral("color=c=0xFF0000:s=%1x%2:r=%3:d=%4,"
                                          "drawbox=x=%5:y=0:w=%6:h=%7:color=0x00FF00:t=fill,"
                                          "drawbox=x=0:y=%7:w=%5:h=%8:color=0x0000FF:t=fill,"
                                          "drawbox=x=%5:y=%7:w=%6:h=%8:color=0xFFFF00:t=fill")
                               .arg(w)
                               .arg(h)
                               .arg(fps)
                               .arg(seconds)
                               .arg(halfW)
                               .arg(w - halfW)
                               .arg(halfH)
                               .arg(h - halfH);
    // Probed once per process by encoding a single 16x16 frame with libx264 to the null muxer.
    // When that fails, clips fall back to mpeg4.
    static const bool h264 = runFfmpeg({"-f", "lavfi", "-i", "color=size=16x16:duration=0.04",
                                        "-c:v", "libx264", "-f", "null", "-"});
    // The colour source works in 4:2:0 and would round an odd size down unless told otherwise.
    const bool even = w % 2 == 0 && h % 2 == 0;
    // Odd sizes such as 15x9 add format=yuv444p to the filter chain and use yuv444p output, so no
    // row or column is dropped.
    QStringList arguments = {"-f", "lavfi", "-i",
                             even ? source : source + QStringLiteral(",format=yuv444p")};
    // The sine tone is the second input, and -shortest ends the file with the shorter stream.
    if (sound == Sound::Aac)
        arguments << "-f"
                  << "lavfi"
                  << "-i" << QStringLiteral("sine=frequency=440:duration=%1").arg(seconds);
    arguments << "-pix_fmt" << (even ? "yuv420p" : "yuv444p") << "-c:v";
    if (h264)
        arguments << "libx264"
                  << "-preset"
                  << "ultrafast"
                  << "-g" << interval;
    else if (keyframeInterval > 0)
        arguments << "mpeg4"
                  << "-g" << interval;
    else
        arguments << "mpeg4";
    if (sound == Sound::Aac)
        arguments << "-c:a"
                  << "aac"
                  << "-shortest";
    arguments << path;
    if (!runFfmpeg(arguments))
        return false;
    // Rotation is applied after encoding by patching the written file's track header.
    return rotationDegrees == 0 || setTrackRotation(path, rotationDegrees);
}

bool setTrackRotation(const QString& path, int clockwiseDegrees)
{
    // The track header's display matrix (a b u / c d v / x y w, 16.16 and 2.30 fixed point)
    // as a phone writes it for a picture to be turned clockwise when shown.
    qint32 a = 0x10000, b = 0, c = 0, d = 0x10000;
    // Normalises the angle first, so -90 becomes 270. Any angle that is not a multiple of 90
    // leaves the identity matrix.
    switch (((clockwiseDegrees % 360) + 360) % 360) {
    case 90:
        a = 0, b = 0x10000, c = -0x10000, d = 0;
        break;
    case 180:
        a = -0x10000, b = 0, c = 0, d = -0x10000;
        break;
    case 270:
        a = 0, b = -0x10000, c = 0x10000, d = 0;
        break;
    default:
        break;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    QByteArray bytes = file.readAll();
    // Takes the first "tkhd" bytes anywhere in the file. The index must be at least 4 so that a
    // box size can precede it.
    const qsizetype type = bytes.indexOf("tkhd");
    if (type < 4)
        return false;
    // Version 0 header: version/flags, two times, track id, reserved, duration, 8 reserved,
    // layer, group, volume, reserved; version 1 has 64-bit times and duration.
    const bool version1 = bytes.at(type + 4) == 1;
    // For version 0 the matrix starts 44 bytes after the box type: 4 + 24 + 16. For version 1 it
    // starts 56 bytes after.
    const qsizetype matrix =
        type + 4 + (version1 ? 4 + 8 + 8 + 4 + 4 + 8 : 4 + 4 + 4 + 4 + 4 + 4) + 8 + 2 + 2 + 2 + 2;
    // The matrix is nine 32-bit values, 36 bytes.
    if (matrix + 36 > bytes.size())
        return false;
    // The order is a b u c d v x y w. The translation is zero, and w is 1.0 in 2.30 fixed point.
    const qint32 values[9] = {a, b, 0, c, d, 0, 0, 0, 0x40000000};
    for (int i = 0; i < 9; ++i)
        qToBigEndian(values[i], bytes.data() + matrix + 4 * i);
    // The patched bytes have the original length, so rewriting from the start needs no truncation.
    return file.seek(0) && file.write(bytes) == bytes.size();
}

// Uses ffmpeg's test pattern rather than the quadrants, with an AAC tone, cut to the shorter
// stream.
bool writeClipWithSound(const QString& path, double seconds, QSize size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return runFfmpeg({"-f", "lavfi", "-i",
                      QStringLiteral("testsrc=size=%1x%2:rate=25:duration=%3")
                          .arg(size.width())
                          .arg(size.height())
                          .arg(seconds),
                      "-f", "lavfi", "-i",
                      QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), "-pix_fmt",
                      "yuv420p", "-c:a", "aac", "-shortest", path});
}

bool writeAudioOnly(const QString& path, double seconds)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Forces the mp4 muxer for a file holding only an AAC stream.
    return runFfmpeg({"-f", "lavfi", "-i",
                      QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), "-c:a", "aac",
                      "-f", "mp4", path});
}

} // namespace MediaFixtures
