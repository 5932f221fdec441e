#include "library/Exporter.h"

#include "library/AtomicFileCopy.h"
#include "library/LibraryPaths.h"
#include "library/ThumbnailCache.h"
#include "platform/AtomicFileWriter.h"
#include "platform/Console.h"
#include "platform/ContentSniffer.h"
#include "platform/ImageIO.h"
#include "platform/MediaDecoders.h"
#include "platform/PictureDamage.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace {

bool pathTaken(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// The size whose longer side is `maxPixelSize`, shorter side rounded; `size` itself when it
// is no larger already.
QSize limitedSize(QSize size, int maxPixelSize)
{
    const int longSide = std::max(size.width(), size.height());
    if (maxPixelSize <= 0 || longSide <= maxPixelSize)
        return size;
    const double scale = double(maxPixelSize) / longSide;
    return QSize(std::max(1, qRound(size.width() * scale)),
                 std::max(1, qRound(size.height() * scale)));
}

// Creates `folder` with its missing parents; the reason on failure.
std::optional<QString> createFolder(const QString& folder, FailureCause* cause = nullptr)
{
    std::error_code error;
    std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), error);
    if (!error)
        return std::nullopt;
    if (cause)
        *cause = FailureCause::fromErrno(error.value());
    return QString::fromStdString(error.message());
}

// A camera-raw file developed in full (at half size when that still covers the limit).
// The camera's orientation is applied by the developer, so the result is upright.
std::optional<QImage> developRaw(const QString& path, int maxPixelSize)
{
    if (!orv::ImageIO::isSafeToRead(path))
        return std::nullopt;
    const orv::MediaDecoders* decoders = orv::MediaDecoders::get();
    if (!decoders)
        return std::nullopt;
    const std::optional<QImage> developed = decoders->developCameraRaw(
        path, maxPixelSize > 0 ? orv::RawSize::HalfIfItCovers : orv::RawSize::Full, maxPixelSize);
    if (!developed)
        return std::nullopt;
    const QSize target = limitedSize(developed->size(), maxPixelSize);
    QImage image = target == developed->size()
                       ? *developed
                       : developed->scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (image.isNull())
        return std::nullopt;
    return image;
}

// libheif turns the picture by the file's transform boxes itself.
std::optional<QImage> decodeHeifScaled(const QString& path, int maxPixelSize)
{
    if (!orv::ImageIO::isSafeToRead(path))
        return std::nullopt;
    const orv::MediaDecoders* decoders = orv::MediaDecoders::get();
    if (!decoders)
        return std::nullopt;
    const std::optional<QImage> decoded = decoders->decodeHeif(path, orv::HeifPicture::Primary);
    if (!decoded || decoded->isNull())
        return std::nullopt;
    const QSize target = limitedSize(decoded->size(), maxPixelSize);
    if (target == decoded->size())
        return decoded;
    return decoded->scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

std::optional<QImage> decodeScaled(const QString& path, int maxPixelSize)
{
    if (!orv::ImageIO::isSafeToRead(path))
        return std::nullopt;
    QImageReader reader(path);
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    // Even a scaled decode of a progressive JPEG holds every coefficient of the full size.
    if (orv::ImageIO::exceedsPixelLimit(size))
        return std::nullopt;
    if (size.isValid()) {
        const QSize target = limitedSize(size, maxPixelSize);
        if (target != size)
            reader.setScaledSize(target);
    }
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;
    // Decoders that cannot scale while reading return the full picture.
    const QSize target = limitedSize(image.size(), maxPixelSize);
    if (target != image.size())
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const quint32 orientation = ThumbnailCache::imageOrientation(path);
    return orientation == 1 ? image : ThumbnailCache::orientedImage(image, orientation);
}

// Why the picture of a file is cut short or corrupt, when it is: its JPEG data read to the
// end, or the structure of the PNG, WebP or HEIF it holds.
std::optional<QString> damageOf(const QString& path)
{
    if (const auto damage = orv::PictureDamage::ofFile(path))
        return damage;
    // A JPEG whose headers no decoder can read is as corrupt, and a copy of it no export.
    if (orv::ContentSniffer::sniff(path) == orv::ContentFormat::Jpeg &&
        orv::ImageIO::refusalOf(path) == orv::PictureRefusal::none &&
        !orv::ImageIO::storedSize(path))
        return QStringLiteral("its headers cannot be read");
    return std::nullopt;
}

enum class FileKind { raw, jpeg, other };

FileKind kindOf(const QString& path)
{
    const QString ext = pathExtension(path);
    if (Exporter::rawExtensions().contains(ext))
        return FileKind::raw;
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))
        return FileKind::jpeg;
    return FileKind::other;
}

// "<base> (n).<ext>" beside `candidate`, or `candidate` itself for n = 0.
QString numberedName(const QString& candidate, qint64 n)
{
    if (n == 0)
        return candidate;
    const QFileInfo info(candidate);
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    return info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(" (") +
           QString::number(n) + QLatin1Char(')') + suffix;
}

// Writes `image` as a JPEG file at `targetPath`, replacing what is there, or, `asNew`, at the
// first free name from `targetPath` on; the file appears only once complete. Encoded whole
// first: the picture is bounded by the export's size limit, and the writer then checks every
// write and the sync, so a failing or full disk is not taken for a finished file.
std::optional<ExportError> writeJpegFile(const QImage& image, const QString& targetPath,
                                         double quality, bool asNew, FailureCause* cause)
{
    const QString folder = QFileInfo(targetPath).path();
    if (!QFileInfo(folder).isDir()) {
        if (const auto reason = createFolder(folder, cause))
            return ExportError{QStringLiteral("file"), 0, *reason};
    }
    // Errors name the file as it would have been named.
    const auto named = [&] {
        return asNew ? Exporter::uniqueDestinationURL(targetPath) : targetPath;
    };
    orv::AtomicFileWriter file(targetPath, orv::AtomicFileWriter::Durability::Synced,
                               asNew ? orv::AtomicFileWriter::Placement::NewFile
                                     : orv::AtomicFileWriter::Placement::ReplaceTarget);
    const auto noteCause = [&file, cause] {
        if (cause && file.systemError() != 0)
            *cause = FailureCause::fromErrno(file.systemError());
    };
    if (!file.open()) {
        noteCause();
        return ExportError{QString::fromLatin1(ExportError::exportDomain),
                           ExportError::cannotCreateDestination,
                           QStringLiteral("Cannot create image destination for ") + named()};
    }
    QByteArray bytes;
    bool encoded = false;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "jpeg");
        writer.setQuality(qRound(quality * 100));
        encoded = writer.write(image);
    }
    bool written = encoded && file.write(bytes);
    if (written && asNew)
        written = file.commitAsNew([&targetPath](qint64 n) { return numberedName(targetPath, n); })
                      .has_value();
    else if (written)
        written = file.commit();
    if (!written) {
        noteCause();
        return ExportError{QString::fromLatin1(ExportError::exportDomain),
                           ExportError::cannotFinalize,
                           QStringLiteral("Failed to finalize JPEG for ") + named()};
    }
    return std::nullopt;
}

bool copyFile(const QString& source, const QString& folder, FailureCause* cause)
{
    const QString name = lastPathComponent(source);
    // A FIFO or a device under a media name would block the copy or never end it.
    if (!orv::ContentSniffer::isRegularFile(source)) {
        orv::logLine(QStringLiteral("Error exporting ") + name +
                     QStringLiteral(": not a regular file"));
        *cause = pathTaken(source) ? FailureCause{FailureCause::Kind::notAFile,
                                                  QStringLiteral("not a regular file")}
                                   : FailureCause::fromErrno(ENOENT);
        return false;
    }
    // The copy takes the first free name only once it is complete, so that an export that is
    // killed or fails leaves nothing in the folder; it keeps the original's permissions, so a
    // private photo stays private.
    const QString candidate = folder + QLatin1Char('/') + name;
    QString error;
    if (AtomicFileCopy::copyAsNew(
            source, [&candidate](qint64 n) { return numberedName(candidate, n); }, &error, cause))
        return true;
    orv::logLine(QStringLiteral("Error exporting ") + name + QStringLiteral(": ") + error);
    return false;
}

bool writeConverted(const QImage& image, const QString& source, const QString& folder,
                    double quality, FailureCause* cause)
{
    const QString name = lastPathComponent(source);
    const QString base = QFileInfo(name).completeBaseName();
    const QString candidate = folder + QLatin1Char('/') + base + QStringLiteral(".jpg");
    if (const auto error = writeJpegFile(image, candidate, quality, true, cause)) {
        orv::logLine(QStringLiteral("Error exporting ") + name + QStringLiteral(": ") +
                     error->localizedDescription);
        return false;
    }
    return true;
}

} // namespace

const QStringList& Exporter::rawExtensions()
{
    static const QStringList extensions{
        QStringLiteral("cr3"), QStringLiteral("cr2"), QStringLiteral("nef"), QStringLiteral("arw"),
        QStringLiteral("dng"), QStringLiteral("raf"), QStringLiteral("orf"), QStringLiteral("rw2"),
        QStringLiteral("srw"), QStringLiteral("pef")};
    return extensions;
}

double Exporter::clampedQuality(double quality)
{
    return std::max(std::min(quality, 1.0), 0.1);
}

QString Exporter::uniqueDestinationURL(const QString& candidate)
{
    for (qint64 n = 0;; ++n) {
        const QString path = numberedName(candidate, n);
        if (!pathTaken(path))
            return path;
    }
}

std::optional<QImage> Exporter::exportSourceImage(const QString& path, int maxPixelSize)
{
    // By what the file holds: a HEIC saved as .jpg is still a HEIC.
    switch (orv::ImageIO::decoderFor(path)) {
    case orv::ImageDecoderKind::CameraRaw:
        return developRaw(path, maxPixelSize);
    case orv::ImageDecoderKind::Heif:
        return decodeHeifScaled(path, maxPixelSize);
    case orv::ImageDecoderKind::Qt:
        break;
    }
    return decodeScaled(path, maxPixelSize);
}

std::optional<ExportError> Exporter::writeJPEG(const QImage& image, const QString& targetPath,
                                               double quality, FailureCause* cause)
{
    return writeJpegFile(image, targetPath, quality, false, cause);
}

void Exporter::exportImages(const QList<QUrl>& files, const QUrl& folderUrl, int maxPixelSize,
                            double quality, const Completion& completion, const Progress& progress,
                            QList<FailureCause>* causes)
{
    if (files.isEmpty())
        return;
    const QString folder = urlPath(folderUrl);
    if (!pathTaken(folder)) {
        FailureCause cause;
        if (const auto reason = createFolder(folder, &cause)) {
            orv::logLine(QStringLiteral("Error creating destination directory: ") + *reason);
            for (qsizetype i = 0; causes && i < files.size(); ++i)
                causes->append(cause);
            if (completion)
                completion(0, int(files.size()));
            return;
        }
    }
    // What an export killed here before left behind, where it can be proved to be its own.
    orv::AtomicFileWriter::removeStaleTemporaries(folder);
    const double clamped = clampedQuality(quality);
    int exported = 0;
    int failed = 0;
    for (const QUrl& url : files) {
        const QString path = urlPath(url);
        bool ok = false;
        FailureCause cause;
        switch (kindOf(path)) {
        case FileKind::raw:
            if (const auto image = exportSourceImage(path, maxPixelSize))
                ok = writeConverted(*image, path, folder, clamped, &cause);
            else
                orv::logLine(QStringLiteral("Failed to generate JPEG for RAW: ") +
                             lastPathComponent(path));
            break;
        case FileKind::jpeg:
            // The decoder fills what a damaged picture lacks with grey and reports success;
            // such a file is no export of the photo.
            if (const auto damage = damageOf(path)) {
                orv::logLine(QStringLiteral("Error exporting ") + lastPathComponent(path) +
                             QStringLiteral(": the picture is damaged (") + *damage +
                             QLatin1Char(')'));
                cause = {FailureCause::Kind::damaged, *damage};
            } else if (const auto image = exportSourceImage(path, maxPixelSize)) {
                ok = writeConverted(*image, path, folder, clamped, &cause);
            } else {
                // No picture to convert (one too large to decode here, a movie or anything
                // else saved under a JPEG name): the file goes as it is.
                ok = copyFile(path, folder, &cause);
            }
            break;
        case FileKind::other:
            ok = copyFile(path, folder, &cause);
            break;
        }
        ++(ok ? exported : failed);
        if (!ok && cause && causes)
            causes->append(cause);
        if (progress && !progress(exported + failed, int(files.size())))
            return;
    }
    if (completion)
        completion(exported, failed);
}
