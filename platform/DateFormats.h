#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

// Dates in the styles that sit between the locale's short and long forms, built from the
// locale's own formats: the month abbreviated and no weekday ("16 Dec 2026", "Dec 16, 2026",
// "2026年12月16日"), with the time in the locale's short form or with its seconds. The date
// is shown in the local time zone. Any thread.
namespace orv {

// The abbreviated date and the short time: "16 Dec 2026, 09:24".
QString abbreviatedDateShortTime(const QDateTime& date, const QLocale& locale = QLocale());
// The medium date and the medium time, seconds included: "16 Dec 2026, 09:24:05".
QString mediumDateTime(const QDateTime& date, const QLocale& locale = QLocale());

} // namespace orv
