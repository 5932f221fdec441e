#include "platform/VideoAsset.h"

#include "platform/MediaDecoders.h"

#include <QRegularExpression>

namespace orv {

std::optional<QDateTime> VideoAsset::parseDate(const QString& text)
{
    QString value = text.trimmed();
    if (value.size() >= 19 && value.at(10) == QLatin1Char(' '))
        value[10] = QLatin1Char('T');
    // Qt reads at most milliseconds and wants the zone offset with a colon.
    static const QRegularExpression fraction(QStringLiteral("(\\.\\d{3})\\d+"));
    value.replace(fraction, QStringLiteral("\\1"));
    static const QRegularExpression offset(QStringLiteral("([+-]\\d{2})(\\d{2})$"));
    if (value.size() > 19)
        value.replace(offset, QStringLiteral("\\1:\\2"));
    if (value.size() < 19) // a bare year or day names no moment
        return std::nullopt;
    QDateTime date = QDateTime::fromString(value, Qt::ISODateWithMs);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

std::optional<VideoAsset> VideoAsset::read(const QString& path)
{
    const MediaDecoders* decoders = MediaDecoders::get();
    if (!decoders)
        return std::nullopt;
    return decoders->readVideoAsset(path);
}

} // namespace orv
