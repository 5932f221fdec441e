#include "platform/ImageIO.h"

#include "platform/ContentSniffer.h"
#include "platform/ContentSnifferPng.h"
#include "platform/ExifAccess.h"
#include "platform/MediaDecoders.h"
#include "platform/ScaledJpegReader.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace orv {

namespace {

const QStringList& rawExtensions()
{
    static const QStringList list = {"cr3", "cr2", "crw", "nef", "nrw", "arw", "srf", "sr2", "dng",
                                     "raf", "orf", "rw2", "raw", "srw", "pef", "ptx", "rwl", "dcs",
                                     "dcr", "k25", "kdc", "mrw", "x3f", "erf", "mef", "iiq"};
    return list;
}

QString lowerSuffix(const QString& path)
{
    return QFileInfo(path).suffix().toLower();
}

// What exiv2 finds in a file's EXIF block: the orientation and the embedded thumbnail.
struct ExifSummary {
    quint32 orientation = 1;
    QByteArray thumbnail;
};

ExifSummary readExif(const QString& path, bool wantThumbnail)
{
    ExifSummary summary;
    const std::optional<Exiv2::ExifData> exif = ExifAccess::readExif(path);
    if (!exif || exif->empty())
        return summary;
    try {
        auto it = exif->findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (it != exif->end() && it->count() > 0) {
            const long value = it->toLong();
            if (value >= 0 && value <= 0xffffffffL)
                summary.orientation = static_cast<quint32>(value);
        }
        if (wantThumbnail) {
            Exiv2::ExifThumbC thumb(*exif);
            Exiv2::DataBuf buffer = thumb.copy();
            if (buffer.size_ > 0)
                summary.thumbnail =
                    QByteArray(reinterpret_cast<const char*>(buffer.pData_), buffer.size_);
        }
    } catch (const std::exception&) {
        // A damaged EXIF block simply has no orientation or thumbnail.
    }
    return summary;
}

QImage scaledDown(const QImage& image, int maxPixelSize)
{
    const QSize target = ImageIO::fittedSize(image.size(), maxPixelSize);
    if (target == image.size())
        return image;
    return image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// libjpeg decodes at 1/2, 1/4 or 1/8 scale almost for free, while resampling a larger
// decode down to the exact limit costs as much again. When one of those scales lands
// within a tenth below the limit, that size is taken as it comes out of the decoder.
QSize jpegDecodeSize(QSize size, QSize fitted, int maxPixelSize)
{
    for (int denominator : {8, 4, 2}) {
        const QSize scaled((size.width() + denominator - 1) / denominator,
                           (size.height() + denominator - 1) / denominator);
        const int longer = std::max(scaled.width(), scaled.height());
        if (longer <= maxPixelSize && longer * 10 >= maxPixelSize * 9)
            return scaled;
    }
    return fitted;
}

void setRefusal(QString* refusal, const QString& text)
{
    if (refusal)
        *refusal = text;
}

// A file read without some of its byte spans, as if they had never been written: a PNG
// whose texts or profiles are over the budget reaches Qt's reader without them.
class SpanSkippingFile final : public QIODevice {
public:
    SpanSkippingFile(const QString& path, const QList<ContentSniffer::ByteSpan>& skipped)
        : m_file(path), m_skipped(skipped)
    {
    }

    bool open(OpenMode mode) override
    {
        if (mode != QIODevice::ReadOnly || !m_file.open(QIODevice::ReadOnly))
            return false;
        const qint64 size = m_file.size();
        qint64 physical = 0;
        const auto keep = [this](qint64 from, qint64 to) {
            if (to > from) {
                m_kept.push_back({m_size, from, to - from});
                m_size += to - from;
            }
        };
        for (const ContentSniffer::ByteSpan& span : std::as_const(m_skipped)) {
            keep(physical, std::min(span.start, size));
            physical = std::max(physical, span.end);
        }
        keep(physical, size);
        // Unbuffered, so that pos() is where readData() reads, as for QBuffer.
        return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    void close() override
    {
        m_file.close();
        QIODevice::close();
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        qint64 done = 0;
        qint64 position = pos();
        while (done < maxSize && position < m_size) {
            // The last kept piece that starts at or before the position holds it.
            auto piece = std::upper_bound(
                m_kept.cbegin(), m_kept.cend(), position,
                [](qint64 at, const Piece& candidate) { return at < candidate.logical; });
            --piece;
            const qint64 within = position - piece->logical;
            const qint64 wanted = std::min(maxSize - done, piece->length - within);
            if (!m_file.seek(piece->physical + within))
                break;
            const qint64 got = m_file.read(data + done, wanted);
            if (got <= 0)
                break;
            done += got;
            position += got;
        }
        return done;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    struct Piece {
        qint64 logical;  // where it starts as the reader sees the file
        qint64 physical; // and in the file
        qint64 length;
    };
    QFile m_file;
    QList<ContentSniffer::ByteSpan> m_skipped;
    std::vector<Piece> m_kept;
    qint64 m_size = 0;
};

// True for a regular file whose headers claim no more than it holds; a PNG's texts over
// the budget do not count, since the picture is read without them.
bool isReadable(const QString& path)
{
    return ContentSniffer::isRegularFile(path) &&
           ContentSniffer::pngChunksOverBudget(path).has_value();
}

// Where Qt's readers take a picture from: the file by its name, so that formats without a
// magic number are still found by their extension, or a PNG without its metadata chunks
// over the budget. The caller has checked isReadable().
struct PictureSource {
    QString path;
    std::unique_ptr<QIODevice> skipping;

    explicit PictureSource(const QString& file) : path(file)
    {
        const std::optional<QList<ContentSniffer::ByteSpan>> skipped =
            ContentSniffer::pngChunksOverBudget(file);
        if (skipped && !skipped->isEmpty()) {
            auto device = std::make_unique<SpanSkippingFile>(file, *skipped);
            if (device->open(QIODevice::ReadOnly))
                skipping = std::move(device);
        }
    }

    void attach(QImageReader& reader) const
    {
        if (skipping) {
            reader.setDevice(skipping.get());
            reader.setFormat("png");
        } else {
            reader.setFileName(path);
        }
    }
};

// The size a picture over the pixel limit is decoded at: fitted into `maxPixelSize`, or,
// for the whole picture (0), the largest of libjpeg's scales that holds no more than
// ImageIO::reducedPixelCount pixels, else the picture fitted into that many.
QSize reducedSize(QSize size, int maxPixelSize)
{
    if (maxPixelSize > 0)
        return ImageIO::fittedSize(size, maxPixelSize);
    for (int denominator : {2, 4, 8}) {
        const QSize scaled((size.width() + denominator - 1) / denominator,
                           (size.height() + denominator - 1) / denominator);
        if (qint64(scaled.width()) * scaled.height() <= ImageIO::reducedPixelCount)
            return scaled;
    }
    const double scale =
        std::sqrt(double(ImageIO::reducedPixelCount) / (double(size.width()) * size.height()));
    return QSize(std::max(1, int(size.width() * scale)), std::max(1, int(size.height() * scale)));
}

QString overTheLimit(QSize size)
{
    return QStringLiteral("the picture has %1x%2 pixels, more than are decoded at once")
        .arg(size.width())
        .arg(size.height());
}

// Reads with Qt at a reduced size when asked; the JPEG reader then decodes at 1/2, 1/4 or
// 1/8 scale inside libjpeg, so a large photo never exists at full size in memory. A JPEG
// file over the pixel limit goes to ScaledJpegReader, which holds no more than the picture
// it gives. `path` is empty for pictures held in memory.
std::optional<QImage> readWithQt(QImageReader& reader, const QString& path, int maxPixelSize,
                                 QString* refusal)
{
    reader.setAutoTransform(false);
    reader.setQuality(90);
    // The header is read first: a small file can claim a picture whose decode, even at a
    // reduced size, needs gigabytes (a progressive JPEG keeps every coefficient).
    const QSize size = reader.size();
    if (ImageIO::exceedsPixelLimit(size)) {
        if (reader.format() == "jpeg" && !path.isEmpty())
            return ScaledJpegReader::decode(path, reducedSize(size, maxPixelSize), refusal);
        setRefusal(refusal, overTheLimit(size));
        return std::nullopt;
    }
    if (maxPixelSize > 0) {
        if (size.isValid()) {
            QSize target = ImageIO::fittedSize(size, maxPixelSize);
            if (reader.format() == "jpeg")
                target = jpegDecodeSize(size, target, maxPixelSize);
            if (target != size && reader.supportsOption(QImageIOHandler::ScaledSize))
                reader.setScaledSize(target);
        }
    }
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;
    if (maxPixelSize > 0)
        image = scaledDown(image, maxPixelSize);
    return image;
}

std::optional<QImage> readFile(const QString& path, int maxPixelSize, QString* refusal)
{
    const PictureSource source(path);
    QImageReader reader;
    source.attach(reader);
    return readWithQt(reader, path, maxPixelSize, refusal);
}

// A picture held in memory, through the same checks as a file.
std::optional<QImage> decodeBytes(QByteArray bytes, int maxPixelSize)
{
    if (bytes.isEmpty() || ContentSniffer::isHostilePngBytes(bytes))
        return std::nullopt;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return readWithQt(reader, QString(), maxPixelSize, nullptr);
}

// The camera's preview when it has a usable one, else the raw data developed at half size.
std::optional<DecodedImage> rawThumbnail(const QString& path, int maxPixelSize)
{
    const MediaDecoders* decoders = MediaDecoders::get();
    if (!decoders)
        return std::nullopt;
    if (const std::optional<CameraRawPreview> preview = decoders->cameraRawPreview(path)) {
        if (!preview->jpeg.isEmpty()) {
            if (auto image = decodeBytes(preview->jpeg, maxPixelSize))
                return DecodedImage{*image, preview->orientation};
        } else {
            return DecodedImage{scaledDown(preview->bitmap, maxPixelSize), preview->orientation};
        }
    }
    auto image = decoders->developCameraRaw(path, RawSize::Half);
    if (!image)
        return std::nullopt;
    return DecodedImage{scaledDown(*image, maxPixelSize), 1};
}

std::optional<DecodedImage> rawFull(const QString& path)
{
    const MediaDecoders* decoders = MediaDecoders::get();
    if (!decoders)
        return std::nullopt;
    auto image = decoders->developCameraRaw(path, RawSize::Full);
    if (!image)
        return std::nullopt;
    return DecodedImage{*image, 1};
}

// libheif applies the file's rotation and mirroring itself. A thumbnail the file carries is
// enough when a reduced size is asked for.
std::optional<DecodedImage> heifDecode(const QString& path, int maxPixelSize)
{
    const MediaDecoders* decoders = MediaDecoders::get();
    if (!decoders)
        return std::nullopt;
    auto image = decoders->decodeHeif(path, maxPixelSize > 0 ? HeifPicture::ThumbnailOrPrimary
                                                             : HeifPicture::Primary);
    if (!image)
        return std::nullopt;
    return DecodedImage{maxPixelSize > 0 ? scaledDown(*image, maxPixelSize) : *image, 1};
}

} // namespace

ImageDecoderKind ImageIO::decoderFor(const QString& path)
{
    const bool rawName = rawExtensions().contains(lowerSuffix(path));
    switch (ContentSniffer::sniff(path).value_or(ContentFormat::Unknown)) {
    case ContentFormat::Heif:
        return ImageDecoderKind::Heif;
    case ContentFormat::CanonCr2:
    case ContentFormat::CanonCr3:
    case ContentFormat::OlympusRaw:
    case ContentFormat::PanasonicRaw:
    case ContentFormat::FujiRaw:
        return ImageDecoderKind::CameraRaw;
    case ContentFormat::Tiff:
        // DNG, NEF, ARW, PEF and SRW are TIFF files inside; only the name tells them from a
        // scan or an editor's TIFF.
        return rawName ? ImageDecoderKind::CameraRaw : ImageDecoderKind::Qt;
    case ContentFormat::Unknown: {
        // Raws of a layout of their own (CRW, X3F, MRW...) have no magic number known here.
        const QString suffix = lowerSuffix(path);
        if (suffix == QLatin1String("heic") || suffix == QLatin1String("heif"))
            return ImageDecoderKind::Heif;
        return rawName ? ImageDecoderKind::CameraRaw : ImageDecoderKind::Qt;
    }
    default:
        return ImageDecoderKind::Qt;
    }
}

bool ImageIO::isSafeToRead(const QString& path)
{
    return ContentSniffer::isRegularFile(path) && !ContentSniffer::isHostilePng(path);
}

PictureRefusal ImageIO::refusalOf(const QString& path)
{
    if (!isReadable(path) || decoderFor(path) != ImageDecoderKind::Qt)
        return PictureRefusal::none;
    const PictureSource source(path);
    QImageReader reader;
    source.attach(reader);
    if (!exceedsPixelLimit(reader.size()))
        return PictureRefusal::none;
    if (reader.format() != "jpeg")
        return PictureRefusal::tooManyPixels;
    return ScaledJpegReader::refusesForCoding(path) ? PictureRefusal::wholeCodingTooLarge
                                                    : PictureRefusal::none;
}

quint32 ImageIO::exifOrientation(const QString& path)
{
    return readExif(path, false).orientation;
}

quint32 ImageIO::orientationForFullDecode(const QString& path)
{
    return decoderFor(path) == ImageDecoderKind::Qt ? exifOrientation(path) : 1;
}

std::optional<QImage> ImageIO::embeddedThumbnail(const QString& path)
{
    return decodeBytes(readExif(path, true).thumbnail, 0);
}

std::optional<DecodedImage> ImageIO::decodeThumbnail(const QString& path, int maxPixelSize,
                                                     QString* refusal)
{
    if (!isReadable(path))
        return std::nullopt;
    switch (decoderFor(path)) {
    case ImageDecoderKind::Heif:
        return heifDecode(path, maxPixelSize);
    case ImageDecoderKind::CameraRaw:
        return rawThumbnail(path, maxPixelSize);
    case ImageDecoderKind::Qt:
        break;
    }
    const ExifSummary exif = readExif(path, true);
    if (auto embedded = decodeBytes(exif.thumbnail, maxPixelSize))
        return DecodedImage{*embedded, exif.orientation};
    auto image = readFile(path, maxPixelSize, refusal);
    if (!image)
        return std::nullopt;
    return DecodedImage{*image, exif.orientation};
}

std::optional<DecodedImage> ImageIO::decodeFull(const QString& path, QString* refusal)
{
    if (!isReadable(path))
        return std::nullopt;
    switch (decoderFor(path)) {
    case ImageDecoderKind::Heif:
        return heifDecode(path, 0);
    case ImageDecoderKind::CameraRaw:
        return rawFull(path);
    case ImageDecoderKind::Qt:
        break;
    }
    auto image = readFile(path, 0, refusal);
    if (!image)
        return std::nullopt;
    return DecodedImage{*image, exifOrientation(path)};
}

std::optional<DecodedImage> ImageIO::decodeForScreen(const QString& path, QSize fitInto)
{
    if (fitInto.isEmpty() || !isReadable(path) || decoderFor(path) != ImageDecoderKind::Qt)
        return std::nullopt;
    const PictureSource source(path);
    QImageReader reader;
    source.attach(reader);
    reader.setAutoTransform(false);
    reader.setQuality(90);
    const QSize size = reader.size();
    if (reader.format() != "jpeg" || !size.isValid())
        return std::nullopt;
    const quint32 orientation = exifOrientation(path);
    const bool turned = orientation >= 5 && orientation <= 8;
    // The picture's size on screen at fit, in stored orientation.
    QSize fitted = (turned ? size.transposed() : size).scaled(fitInto, Qt::KeepAspectRatio);
    if (turned)
        fitted.transpose();
    if (exceedsPixelLimit(size)) {
        // Decoded straight to the size on screen, never larger than the screen needs.
        fitted = fitted.boundedTo(size);
        auto image = ScaledJpegReader::decode(path, fitted);
        if (!image)
            return std::nullopt;
        return DecodedImage{*image, orientation};
    }
    if (!reader.supportsOption(QImageIOHandler::ScaledSize))
        return std::nullopt;
    for (int denominator : {8, 4, 2}) {
        const QSize scaled((size.width() + denominator - 1) / denominator,
                           (size.height() + denominator - 1) / denominator);
        if (scaled.width() < fitted.width() || scaled.height() < fitted.height())
            continue;
        reader.setScaledSize(scaled);
        QImage image;
        if (!reader.read(&image) || image.isNull())
            return std::nullopt;
        return DecodedImage{image, orientation};
    }
    return std::nullopt;
}

std::optional<QSize> ImageIO::storedSize(const QString& path)
{
    if (!isReadable(path))
        return std::nullopt;
    const PictureSource source(path);
    QImageReader reader;
    source.attach(reader);
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (!size.isValid())
        return std::nullopt;
    return size;
}

QByteArray ImageIO::encode(const QImage& image, const QByteArray& format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image))
        return {};
    return bytes;
}

bool ImageIO::writeFile(const QByteArray& bytes, const QString& path, QString* error,
                        Durability durability)
{
    AtomicFileWriter file(path, durability);
    if (!file.open() || !file.write(bytes) || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

bool ImageIO::writeImage(const QImage& image, const QString& path, const QByteArray& format,
                         int quality, QString* error)
{
    const QByteArray bytes = encode(image, format, quality);
    if (bytes.isEmpty()) {
        if (error)
            *error = QStringLiteral("The image could not be encoded as %1")
                         .arg(QString::fromLatin1(format));
        return false;
    }
    return writeFile(bytes, path, error);
}

QSize ImageIO::fittedSize(QSize size, int maxPixelSize)
{
    if (maxPixelSize <= 0 || size.isEmpty())
        return size;
    const int longer = std::max(size.width(), size.height());
    if (longer <= maxPixelSize)
        return size;
    const double scale = double(maxPixelSize) / double(longer);
    return QSize(std::max(1, int(size.width() * scale + 0.5)),
                 std::max(1, int(size.height() * scale + 0.5)));
}

QImage ImageIO::applyOrientation(const QImage& image, quint32 orientation)
{
    // Each orientation as the transform that takes the stored picture upright.
    QImage upright;
    switch (orientation) {
    case 2:
        upright = image.mirrored(true, false);
        break;
    case 3:
        upright = image.transformed(QTransform().rotate(180));
        break;
    case 4:
        upright = image.mirrored(false, true);
        break;
    case 5: // transpose: stored row r becomes column r
        upright = image.transformed(QTransform().rotate(90)).mirrored(true, false);
        break;
    case 6:
        upright = image.transformed(QTransform().rotate(90));
        break;
    case 7: // transverse
        upright = image.transformed(QTransform().rotate(-90)).mirrored(true, false);
        break;
    case 8:
        upright = image.transformed(QTransform().rotate(-90));
        break;
    default:
        return image;
    }
    // QImage::transformed drops the colour profile; the picture must keep its colours.
    if (upright.colorSpace() != image.colorSpace())
        upright.setColorSpace(image.colorSpace());
    return upright;
}

QRect ImageIO::storedRect(const QRect& uprightRect, QSize storedSize, quint32 orientation)
{
    // Edges, not pixels: [left, right) x [top, bottom) in the upright picture, mapped back
    // through the inverse of each orientation's turn.
    const int left = uprightRect.left(), right = left + uprightRect.width();
    const int top = uprightRect.top(), bottom = top + uprightRect.height();
    const int w = storedSize.width(), h = storedSize.height();
    const auto edges = [](int x0, int x1, int y0, int y1) {
        return QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1));
    };
    switch (orientation) {
    case 2:
        return edges(w - right, w - left, top, bottom);
    case 3:
        return edges(w - right, w - left, h - bottom, h - top);
    case 4:
        return edges(left, right, h - bottom, h - top);
    case 5:
        return edges(top, bottom, left, right);
    case 6:
        return edges(top, bottom, h - right, h - left);
    case 7:
        return edges(w - bottom, w - top, h - right, h - left);
    case 8:
        return edges(w - bottom, w - top, left, right);
    default:
        return uprightRect;
    }
}

} // namespace orv
