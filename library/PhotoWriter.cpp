#include "library/PhotoWriter.h"

#include "platform/Console.h"
#include "platform/ExifCopy.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>

namespace {

// JPEG written back at quality 0.95.
constexpr int kJpegQuality = 95;

} // namespace

std::optional<QByteArray> PhotoWriter::writeBackFormat(const QString& path)
{
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg"))
        return QByteArrayLiteral("jpeg");
    if (ext == QLatin1String("png"))
        return QByteArrayLiteral("png");
    if (ext == QLatin1String("tif") || ext == QLatin1String("tiff"))
        return QByteArrayLiteral("tiff");
    // Written back in full as long as it has no transparency (see PhotoEditor).
    if (ext == QLatin1String("bmp"))
        return QByteArrayLiteral("bmp");
    return std::nullopt;
}

std::optional<QByteArray> PhotoWriter::encode(const QImage& image, const QString& targetPath)
{
    const auto format = writeBackFormat(targetPath);
    if (!format || image.isNull())
        return std::nullopt;
    QByteArray data;
    {
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, *format);
        if (*format == "jpeg")
            writer.setQuality(kJpegQuality);
        if (!writer.write(image))
            return std::nullopt;
    }
    if (data.isEmpty())
        return std::nullopt;
    carryOverMetadata(targetPath, data, image.size());
    return data;
}

void PhotoWriter::carryOverMetadata(const QString& sourcePath, QByteArray& encoded, QSize pixelSize)
{
    QString error;
    if (!orv::ExifCopy::copyMetadata(sourcePath, encoded, pixelSize, &error))
        orv::logLine(QStringLiteral("⚠️ 无法保留图片元数据: ") + error);
}

bool PhotoWriter::save(const QImage& image, const QString& targetPath)
{
    const auto data = encode(image, targetPath);
    return data && replaceFile(*data, targetPath);
}

bool PhotoWriter::replaceFile(const QByteArray& bytes, const QString& targetPath)
{
    QSaveFile file(targetPath);
    if (!file.open(QIODevice::WriteOnly)) {
        orv::logLine(QStringLiteral("❌ 保存图片失败: ") + file.errorString());
        return false;
    }
    // The last bytes may still sit in the file's buffer; only a flush shows whether they
    // reached the disk.
    if (file.write(bytes) != bytes.size() || !file.flush() || !file.commit()) {
        orv::logLine(QStringLiteral("❌ 保存图片失败: ") + file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
}
