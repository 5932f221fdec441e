// Speed of photo edits and export: one quarter turn of a 24-megapixel JPEG written back in
// place (on its compressed blocks, against `jpegtran -rotate 90 -copy all` on the same file,
// and by decoding and encoding when its size does not allow that), a quarter turn of a
// 12-megapixel Ultra HDR photo against jpegtran on its primary and its gain map, the export
// of 50 24-megapixel photos at 2048 pixels; what four turns of a photo whose sides are
// not whole blocks cost in picture quality, beside ImageMagick at the photo's own quality;
// and a quarter turn of a 12-megapixel phone HEIC against writing its bytes as they are.

#include "EditFixtures.h"
#include "HeifFixtures.h"
#include "JpegFixtures.h"
#include "MultiPictureFixtures.h"
#include "library/Exporter.h"
#include "library/LosslessJpegEdit.h"
#include "library/PhotoEditor.h"
#include "library/PhotoWriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cmath>
#include <unistd.h>

namespace {

// A photo-like picture of `size`: smooth gradients with fine texture, so the JPEG has a
// realistic size (several megabytes at 24 megapixels), with camera data and an embedded
// thumbnail as a camera writes them.
QString makeLargeJpeg(const QString& path, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    quint32 seed = 12345;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = int(seed >> 28) - 8;
            line[x] =
                qRgb(qBound(0, x * 255 / 6000 + noise, 255), qBound(0, y * 255 / 4000 + noise, 255),
                     qBound(0, ((x + y) / 40) % 256 + noise, 255));
        }
    }
    QImageWriter writer(path, "jpeg");
    writer.setQuality(92);
    if (!writer.write(image))
        return {};
    EditFixtures::setExif(path, {{"Exif.Image.Make", "Orvanta"},
                                 {"Exif.Image.Model", "Bench Camera"},
                                 {"Exif.Photo.DateTimeOriginal", "2024:05:01 10:11:12"}});
    EditFixtures::addExifThumbnail(path);
    return path;
}

struct Sandbox {
    QTemporaryDir dir;
    QString photo;
    Sandbox() { photo = makeLargeJpeg(dir.filePath("large.jpg"), QSize(6000, 4000)); }
};

Sandbox& sandbox()
{
    static Sandbox s;
    return s;
}

void BM_RotateJpeg24MP(benchmark::State& state)
{
    const QString photo = sandbox().photo;
    const QImage before = QImage(photo);
    for (auto _ : state) {
        const auto outcome = PhotoEditor::transformFile(photo, ImageTransform::rotateRight());
        if (outcome != PhotoEditor::Outcome::written)
            state.SkipWithError("the edit failed");
    }
    state.counters["megapixels"] = 24;
    // Four turns (the iterations below) bring the photo back exactly as it was.
    state.counters["pixelsUnchanged"] = QImage(photo) == before ? 1 : 0;
}
BENCHMARK(BM_RotateJpeg24MP)->Unit(benchmark::kMillisecond)->Iterations(4);

// The turn above without writing the file: what the durable write (flushed to the disk
// before the rename, which jpegtran does not do) adds to it.
void BM_LosslessTurnInMemory24MP(benchmark::State& state)
{
    const QString photo = sandbox().photo;
    for (auto _ : state) {
        const auto bytes = LosslessJpegEdit::transformedFile(photo, ImageTransform::rotateRight());
        if (!bytes)
            state.SkipWithError("no lossless turn");
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(BM_LosslessTurnInMemory24MP)->Unit(benchmark::kMillisecond)->Iterations(4);

// The same turn by libjpeg-turbo's own tool, a whole process as a user would run it.
void BM_JpegtranRotate90_24MP(benchmark::State& state)
{
    const QString jpegtran = QStandardPaths::findExecutable(QStringLiteral("jpegtran"));
    if (jpegtran.isEmpty()) {
        state.SkipWithError("jpegtran is not installed (libjpeg-turbo-progs)");
        return;
    }
    const QString photo = sandbox().photo;
    const QString output = sandbox().dir.filePath(QStringLiteral("jpegtran.jpg"));
    for (auto _ : state) {
        const int status = QProcess::execute(
            jpegtran, {QStringLiteral("-rotate"), QStringLiteral("90"), QStringLiteral("-copy"),
                       QStringLiteral("all"), QStringLiteral("-outfile"), output, photo});
        if (status != 0)
            state.SkipWithError("jpegtran failed");
    }
}
BENCHMARK(BM_JpegtranRotate90_24MP)->Unit(benchmark::kMillisecond)->Iterations(4);

// A crop of the middle 80% of each side written back in place, with the backup of the
// unedited photo made first, as the viewer's crop editor does. Each round starts from the
// unedited photo and no backup.
void BM_CropJpeg24MP(benchmark::State& state)
{
    Sandbox& s = sandbox();
    const QString photo = s.dir.filePath(QStringLiteral("crop.jpg"));
    const ImageTransform crop = ImageTransform::crop(QRectF(0.1, 0.1, 0.8, 0.8));
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(photo);
        QFile::remove(PhotoEditor::backupPath(photo));
        QFile::copy(s.photo, photo);
        state.ResumeTiming();
        if (PhotoEditor::transformFile(photo, crop) != PhotoEditor::Outcome::written)
            state.SkipWithError("the crop failed");
    }
    state.counters["megapixels"] = 24;
}
BENCHMARK(BM_CropJpeg24MP)->Unit(benchmark::kMillisecond)->Iterations(4);

// The same crop by libvips, a whole process as a user would run it, at the quality the
// program writes (95); it keeps no backup and does not flush the file to the disk.
void BM_VipsCrop24MP(benchmark::State& state)
{
    const QString vips = QStandardPaths::findExecutable(QStringLiteral("vips"));
    if (vips.isEmpty()) {
        state.SkipWithError("vips is not installed (libvips-tools)");
        return;
    }
    Sandbox& s = sandbox();
    const QString output = s.dir.filePath(QStringLiteral("vips-crop.jpg"));
    for (auto _ : state) {
        const int status = QProcess::execute(
            vips, {QStringLiteral("crop"), s.photo, output + QStringLiteral("[Q=95]"),
                   QStringLiteral("600"), QStringLiteral("400"), QStringLiteral("4800"),
                   QStringLiteral("3200")});
        if (status != 0)
            state.SkipWithError("vips failed");
    }
}
BENCHMARK(BM_VipsCrop24MP)->Unit(benchmark::kMillisecond)->Iterations(4);

// Sides that are not whole numbers of blocks: the turn decodes and encodes.
void BM_RotateRaggedJpeg24MP(benchmark::State& state)
{
    static const QString photo =
        makeLargeJpeg(sandbox().dir.filePath("ragged.jpg"), QSize(6004, 4004));
    for (auto _ : state) {
        const auto outcome = PhotoEditor::transformFile(photo, ImageTransform::rotateRight());
        if (outcome != PhotoEditor::Outcome::written)
            state.SkipWithError("the edit failed");
    }
    state.counters["megapixels"] = 24;
}
BENCHMARK(BM_RotateRaggedJpeg24MP)->Unit(benchmark::kMillisecond)->Iterations(4);

// Reference points for the turn above: its decode, and its encode with the metadata copy.
void BM_ReadUpright24MP(benchmark::State& state)
{
    const QString photo = sandbox().photo;
    for (auto _ : state)
        benchmark::DoNotOptimize(PhotoEditor::readUpright(photo));
}
BENCHMARK(BM_ReadUpright24MP)->Unit(benchmark::kMillisecond)->Iterations(4);

void BM_EncodeForWriteBack24MP(benchmark::State& state)
{
    const QString photo = sandbox().photo;
    const QImage image = *PhotoEditor::readUpright(photo);
    for (auto _ : state)
        benchmark::DoNotOptimize(PhotoWriter::encode(image, photo));
}
BENCHMARK(BM_EncodeForWriteBack24MP)->Unit(benchmark::kMillisecond)->Iterations(4);

// A photo-like picture of `size` with the gradients and noise of makeLargeJpeg().
QImage photoLike(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    quint32 seed = 777;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = int(seed >> 28) - 8;
            line[x] = qRgb(qBound(0, x * 255 / size.width() + noise, 255),
                           qBound(0, y * 255 / size.height() + noise, 255),
                           qBound(0, ((x + y) / 40) % 256 + noise, 255));
        }
    }
    return image;
}

// A 12-megapixel Ultra HDR photo as a phone writes it: a 4032x3024 primary, a quarter-size
// grey gain map with its hdrgm: XMP, the MPF index and the XMP container directory.
struct UltraHdr {
    QString photo;
    QString primary; // the primary alone and the gain map alone, for jpegtran
    QString gainMap;
    UltraHdr()
    {
        using namespace MultiPictureFixtures;
        const QImage picture = photoLike(QSize(4032, 3024));
        JpegFixtures::Coding grey;
        grey.colour = JpegFixtures::Colour::Grey;
        const QByteArray gain = withSegments(
            JpegFixtures::encode(picture.scaled(QSize(1008, 756)), grey), xmpSegment(gainMapXmp()));
        const QByteArray first =
            withSegments(JpegFixtures::encode(picture, {}),
                         exifSegment(1) + xmpSegment(ultraHdrPrimaryXmp(gain.size())));
        photo = sandbox().dir.filePath(QStringLiteral("ultrahdr.jpg"));
        primary = sandbox().dir.filePath(QStringLiteral("ultrahdr-primary.jpg"));
        gainMap = sandbox().dir.filePath(QStringLiteral("ultrahdr-gainmap.jpg"));
        const QByteArray file = withIndex(first, {Further{gain, kUndefined}});
        EditFixtures::writeBytes(photo, file);
        EditFixtures::writeBytes(primary, file.first(file.size() - gain.size()));
        EditFixtures::writeBytes(gainMap, gain);
    }
};

UltraHdr& ultraHdr()
{
    static UltraHdr u;
    return u;
}

// A quarter turn of the whole file: primary on its blocks, gain map (whose height is no
// whole number of blocks) coded again, index and container directory rewritten.
void BM_RotateUltraHdr12MP(benchmark::State& state)
{
    const QString photo = ultraHdr().photo;
    for (auto _ : state) {
        if (PhotoEditor::transformFile(photo, ImageTransform::rotateRight()) !=
            PhotoEditor::Outcome::written)
            state.SkipWithError("the edit failed");
    }
    state.counters["megapixels"] = 12;
}
BENCHMARK(BM_RotateUltraHdr12MP)->Unit(benchmark::kMillisecond)->Iterations(4);

// jpegtran on the same file's primary and then on its gain map, two processes as a user
// would run them; it trims the gain map's ragged edge and rewrites no index.
void BM_JpegtranUltraHdr12MP(benchmark::State& state)
{
    const QString jpegtran = QStandardPaths::findExecutable(QStringLiteral("jpegtran"));
    if (jpegtran.isEmpty()) {
        state.SkipWithError("jpegtran is not installed (libjpeg-turbo-progs)");
        return;
    }
    const UltraHdr& u = ultraHdr();
    const QString output = sandbox().dir.filePath(QStringLiteral("jpegtran-uhdr.jpg"));
    for (auto _ : state) {
        for (const QString& input : {u.primary, u.gainMap}) {
            if (QProcess::execute(jpegtran, {QStringLiteral("-rotate"), QStringLiteral("90"),
                                             QStringLiteral("-copy"), QStringLiteral("all"),
                                             QStringLiteral("-outfile"), output, input}) != 0)
                state.SkipWithError("jpegtran failed");
        }
    }
}
BENCHMARK(BM_JpegtranUltraHdr12MP)->Unit(benchmark::kMillisecond)->Iterations(4);

// A 12-megapixel HEIC as a phone writes it: a 4032x3024 picture in 48 tiles of 512x512
// turned upright by its irot, a thumbnail, a gain map of about a quarter of its pixels, an
// EXIF block with the orientation that the irot amounts to, and XMP; about as many bytes as
// a phone spends on it.
struct PhoneHeic {
    QString photo;
    QString copy; // for the plain write of the same bytes
    QByteArray bytes;
    PhoneHeic()
    {
        HeifFixtures::PhoneHeic phone;
        phone.picture = photoLike(QSize(4032, 3024));
        phone.tile = QSize(512, 512);
        phone.thumbnail = QSize(384, 256);
        phone.gainMap = QSize(2048, 1536);
        phone.rotation = 3;
        phone.quality = 50;
        // A big-endian TIFF block with one entry: Orientation 6.
        phone.exif =
            QByteArray("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 26);
        bytes = HeifFixtures::build(phone);
        photo = sandbox().dir.filePath(QStringLiteral("phone.heic"));
        copy = sandbox().dir.filePath(QStringLiteral("phone-copy.heic"));
        EditFixtures::writeBytes(photo, bytes);
        EditFixtures::writeBytes(copy, bytes);
        // The decoder module is loaded once in a program's life, at its first HEIF picture,
        // not with each edit; and the disk is left with nothing of the fixtures to write, so
        // that the first timed sync does not pay for them.
        PhotoEditor::canEditInPlace(photo);
        ::sync();
    }
};

PhoneHeic& phoneHeic()
{
    static PhoneHeic p;
    return p;
}

// A quarter turn written as transform properties: the file is read, its boxes rewritten and
// the whole file written back atomically, with the refusals, the lock and the backup record
// that come with every edit. Four turns bring it back as it was.
void BM_RotateHeic12MP(benchmark::State& state)
{
    const PhoneHeic& p = phoneHeic();
    if (p.bytes.isEmpty()) {
        state.SkipWithError("libheif here has no HEVC encoder");
        return;
    }
    for (auto _ : state) {
        if (PhotoEditor::transformFile(p.photo, ImageTransform::rotateRight()) !=
            PhotoEditor::Outcome::written)
            state.SkipWithError("the edit failed");
    }
    state.counters["megapixels"] = 12;
    state.counters["bytes"] = double(p.bytes.size());
}
BENCHMARK(BM_RotateHeic12MP)->Unit(benchmark::kMillisecond)->Iterations(4);

// The same file's bytes written through the program's own atomic writer, with its syncs:
// what the turn cannot go below.
void BM_AtomicWriteHeic12MP(benchmark::State& state)
{
    const PhoneHeic& p = phoneHeic();
    if (p.bytes.isEmpty()) {
        state.SkipWithError("libheif here has no HEVC encoder");
        return;
    }
    for (auto _ : state) {
        if (!PhotoWriter::replaceFile(p.bytes, p.copy))
            state.SkipWithError("the write failed");
    }
}
BENCHMARK(BM_AtomicWriteHeic12MP)->Unit(benchmark::kMillisecond)->Iterations(4);

double psnr(const QImage& a, const QImage& b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    if (x.size() != y.size())
        return 0;
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const int dr = qRed(p[col]) - qRed(q[col]);
            const int dg = qGreen(p[col]) - qGreen(q[col]);
            const int db = qBlue(p[col]) - qBlue(q[col]);
            sum += dr * dr + dg * dg + db * db;
        }
    }
    const double mse = sum / (3.0 * x.width() * x.height());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The off-grid 4:4:4 progressive photos whose four turns are measured: the small one of the
// bug report and a photo-sized one. Made at quality 90 (JpegFixtures' quality).
QString offGridPhoto(int which)
{
    const QSize size = which == 0 ? QSize(121, 81) : QSize(2001, 1501);
    const QString path = sandbox().dir.filePath(QStringLiteral("offgrid-%1.jpg").arg(which));
    JpegFixtures::Coding coding;
    coding.lumaH = coding.lumaV = 1;
    coding.progressive = true;
    const QImage picture = which == 0 ? JpegFixtures::detailedImage(size) : photoLike(size);
    EditFixtures::writeBytes(path, JpegFixtures::encode(picture, coding));
    return path;
}

// Four quarter turns written back in place; PSNR of the result against the photo before.
void BM_FourTurnsOffGrid444(benchmark::State& state)
{
    const QString source = offGridPhoto(int(state.range(0)));
    const QString photo = source + QStringLiteral(".turned.jpg");
    const QImage before(source);
    double quality = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(photo);
        QFile::copy(source, photo);
        state.ResumeTiming();
        for (int turn = 0; turn < 4; ++turn)
            if (PhotoEditor::transformFile(photo, ImageTransform::rotateRight()) !=
                PhotoEditor::Outcome::written)
                state.SkipWithError("the edit failed");
        state.PauseTiming();
        quality = psnr(before, QImage(photo));
        state.ResumeTiming();
    }
    state.counters["psnr_dB"] = quality;
    state.counters["bytesBefore"] = double(QFileInfo(source).size());
    state.counters["bytesAfter"] = double(QFileInfo(photo).size());
}
BENCHMARK(BM_FourTurnsOffGrid444)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

// The same four turns by ImageMagick at the photo's quality and sampling, keeping it
// progressive: `convert -rotate 90 -quality 90 -sampling-factor 1x1 -interlace JPEG`.
void BM_ImageMagickFourTurnsOffGrid444(benchmark::State& state)
{
    QString convert = QStandardPaths::findExecutable(QStringLiteral("convert-im6.q16"));
    if (convert.isEmpty())
        convert = QStandardPaths::findExecutable(QStringLiteral("convert"));
    if (convert.isEmpty()) {
        state.SkipWithError("ImageMagick is not installed");
        return;
    }
    const QString source = offGridPhoto(int(state.range(0)));
    const QString photo = source + QStringLiteral(".magick.jpg");
    const QImage before(source);
    double quality = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(photo);
        QFile::copy(source, photo);
        state.ResumeTiming();
        for (int turn = 0; turn < 4; ++turn)
            if (QProcess::execute(convert, {photo, QStringLiteral("-rotate"), QStringLiteral("90"),
                                            QStringLiteral("-quality"), QStringLiteral("90"),
                                            QStringLiteral("-sampling-factor"),
                                            QStringLiteral("1x1"), QStringLiteral("-interlace"),
                                            QStringLiteral("JPEG"), photo}) != 0)
                state.SkipWithError("convert failed");
        state.PauseTiming();
        quality = psnr(before, QImage(photo));
        state.ResumeTiming();
    }
    state.counters["psnr_dB"] = quality;
    state.counters["bytesBefore"] = double(QFileInfo(source).size());
    state.counters["bytesAfter"] = double(QFileInfo(photo).size());
}
BENCHMARK(BM_ImageMagickFourTurnsOffGrid444)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

void BM_Export50Jpeg24MPAt2048(benchmark::State& state)
{
    Sandbox& s = sandbox();
    const QString sources = s.dir.filePath("sources");
    QDir().mkpath(sources);
    QList<QUrl> files;
    for (int i = 0; i < 50; ++i) {
        const QString copy = sources + QStringLiteral("/photo_%1.jpg").arg(i);
        if (!QFile::exists(copy))
            QFile::copy(s.photo, copy);
        files << QUrl::fromLocalFile(copy);
    }
    int round = 0;
    for (auto _ : state) {
        const QString target = s.dir.filePath(QStringLiteral("export_%1").arg(round++));
        int exported = 0;
        Exporter::exportImages(files, QUrl::fromLocalFile(target), 2048, 0.9,
                               [&exported](int done, int) { exported = done; });
        if (exported != files.size())
            state.SkipWithError("not every file was exported");
        state.PauseTiming();
        QDir(target).removeRecursively();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * files.size());
}
BENCHMARK(BM_Export50Jpeg24MPAt2048)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
