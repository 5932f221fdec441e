#include "platform/DateFormats.h"

#include <QRegularExpression>

namespace orv {

namespace {

// What separates a removed part from its neighbours: spaces and commas, in either script.
const QString kSeparators = QStringLiteral(" ,，\u00a0");

QString trimmedOf(QString format)
{
    while (!format.isEmpty() && kSeparators.contains(format.front()))
        format.remove(0, 1);
    while (!format.isEmpty() && kSeparators.contains(format.back()))
        format.chop(1);
    return format;
}

// The locale's long date without the weekday and with the month's abbreviated name.
QString mediumDateFormat(const QLocale& locale)
{
    QString format = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("dddd[ ,，\u00a0]*"));
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return trimmedOf(format);
}

// The locale's long time without its time zone: hours, minutes and seconds.
QString mediumTimeFormat(const QLocale& locale)
{
    QString format = locale.timeFormat(QLocale::LongFormat);
    static const QRegularExpression zone(QStringLiteral("[ \u00a0]*\\(?\\bt+\\b\\)?[ \u00a0]*"));
    format.replace(zone, QStringLiteral(" "));
    return trimmedOf(format);
}

// Chinese and Japanese write the time after the date with a space alone; other languages put
// a comma between them.
QString joined(const QLocale& locale, const QString& date, const QString& time)
{
    const bool spaceAlone =
        locale.language() == QLocale::Chinese || locale.language() == QLocale::Japanese;
    const QString separator = spaceAlone ? QStringLiteral(" ") : QStringLiteral(", ");
    return date + separator + time;
}

} // namespace

QString abbreviatedDateShortTime(const QDateTime& date, const QLocale& locale)
{
    const QDateTime local = date.toLocalTime();
    return joined(locale, locale.toString(local, mediumDateFormat(locale)),
                  locale.toString(local, locale.timeFormat(QLocale::ShortFormat)));
}

QString mediumDateTime(const QDateTime& date, const QLocale& locale)
{
    const QDateTime local = date.toLocalTime();
    return joined(locale, locale.toString(local, mediumDateFormat(locale)),
                  locale.toString(local, mediumTimeFormat(locale)));
}

} // namespace orv
