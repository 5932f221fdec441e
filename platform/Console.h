#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace orv {

// Writes one diagnostic line to standard output and flushes it. Safe from any thread;
// lines from different threads never interleave.
void logLine(const QString& text);

// Writes several lines in one go: one write and one flush, never interleaved with lines
// from other threads. For long listings such as a search's ranking.
// The same for lines already encoded as UTF-8, each ending in '\n'.
void logUtf8Lines(const QByteArray& lines);

// Tests capture the lines: while a sink is set, each line also goes to it (from the
// thread that logs). Pass an empty function to remove it.
void setLogSinkForTesting(std::function<void(const QString&)> sink);

// The shortest decimal text that reads back as the same float: "100.00296", "0.0",
// "1.0", "1e-05". Exponent form for magnitudes below 1e-4 or from 1e16 on.
QString floatText(float value);
QString doubleText(double value);

// printf-style "%.Nf".
QString fixedText(double value, int decimals);

// "[a, b]": elements as they stand.
QString listText(const QStringList& items);
// "[\"a\", \"b\"]": text elements in double quotes.
QString quotedListText(const QStringList& items);

} // namespace orv
