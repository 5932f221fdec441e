/*
 * Writes small single-colour JPEGs for tests, each file's hue 37 degrees past the last and
 * wrapping at 360, so index 10 has hue 10.
 */
#pragma once

#include <QColor>
#include <QDir>
#include <QImage>
#include <QList>
#include <QString>
#include <QUrl>

// Small coloured JPEG files named <prefix>NN.jpg in `folder`; their file URLs in order.
inline QList<QUrl> writeSampleJpegs(const QString& folder, int count,
                                    const QString& prefix = QStringLiteral("photo"))
{
    QDir().mkpath(folder);
    QList<QUrl> urls;
    for (int i = 0; i < count; ++i) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((i * 37) % 360, 200, 220));
        const QString path =
            QDir(folder).filePath(QStringLiteral("%1%2.jpg").arg(prefix).arg(i, 2, 10, QChar('0')));
        // A file that fails to save is left out, so the list can hold fewer than count URLs.
        if (image.save(path, "JPEG"))
            urls.append(QUrl::fromLocalFile(path));
    }
    return urls;
}
