/*
 * Sends console output through one process-wide mutex, copies each line to an optional test sink,
 * and turns numbers and lists into text. Both writers write, flush and call the sink while they
 * hold the lock, and the sink setter takes the same lock to replace it. Float text starts from the
 * shortest scientific digits that std::to_chars gives, which are then rewritten in fixed or
 * exponent form.
 */
#include "platform/Console.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>

namespace orv {

namespace {

// Function-local statics are built on first use, so logging works whatever the order of static
// initialisation.
std::mutex& consoleMutex()
{
    static std::mutex m;
    return m;
}

std::function<void(const QString&)>& logSink()
{
    static std::function<void(const QString&)> sink;
    return sink;
}

// Formats the shortest round-trip digits the way the rest of the program's output
// expects: fixed notation with at least one decimal, exponent form at the extremes.
template <typename T> QString shortestText(T value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    if (value == 0)
        return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");

    char buf[64];
    // to_chars with no precision gives the shortest digits that read back exactly, and 64 bytes
    // hold any double in scientific form.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    // sci looks like "-1.2345e+02"
    const auto ePos = sci.find('e');
    std::string mantissa = sci.substr(0, ePos);
    const int exponent = std::stoi(sci.substr(ePos + 1));
    const bool negative = mantissa[0] == '-';
    if (negative)
        mantissa.erase(0, 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.')
            digits += c;

    std::string out;
    // Example: 1e-5 gives digits "1" and exponent -5, which takes this branch and yields "1e-05".
    if (exponent < -4 || exponent >= 16) {
        out = digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        char expBuf[16];
        std::snprintf(expBuf, sizeof expBuf, "e%c%02d", exponent < 0 ? '-' : '+',
                      std::abs(exponent));
        out += expBuf;
    } else if (exponent < 0) {
        // Example: 0.00123 has exponent -3, so two zeros go after the point, giving "0.00123".
        out = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    } else {
        const size_t intLen = static_cast<size_t>(exponent) + 1;
        if (digits.size() <= intLen) {
            // Example: 100.0 gives digits "1" and intLen 3, so two zeros pad it to "100" and ".0"
            // is added.
            out = digits + std::string(intLen - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, intLen) + "." + digits.substr(intLen);
        }
    }
    if (negative)
        out.insert(out.begin(), '-');
    return QString::fromStdString(out);
}

} // namespace

void logLine(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::lock_guard<std::mutex> lock(consoleMutex());
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    // The sink is called with the mutex still held, so it sees lines in stdout order and must not
    // log itself.
    if (logSink())
        logSink()(text);
}

void logUtf8Lines(const QByteArray& lines)
{
    std::lock_guard<std::mutex> lock(consoleMutex());
    std::fwrite(lines.constData(), 1, static_cast<size_t>(lines.size()), stdout);
    std::fflush(stdout);
    if (logSink()) {
        qsizetype start = 0;
        while (start < lines.size()) {
            // When the input ends in '\n', start lands exactly on size and the loop stops, so the
            // sink gets no empty extra line.
            qsizetype end = lines.indexOf('\n', start);
            if (end < 0)
                end = lines.size();
            logSink()(QString::fromUtf8(lines.constData() + start, end - start));
            start = end + 1;
        }
    }
}

void setLogSinkForTesting(std::function<void(const QString&)> sink)
{
    std::lock_guard<std::mutex> lock(consoleMutex());
    logSink() = std::move(sink);
}

QString floatText(float value)
{
    return shortestText(value);
}
QString doubleText(double value)
{
    return shortestText(value);
}

QString fixedText(double value, int decimals)
{
    return QString::asprintf("%.*f", decimals, value);
}

QString listText(const QStringList& items)
{
    return "[" + items.join(", ") + "]";
}

QString quotedListText(const QStringList& items)
{
    QStringList quoted;
    quoted.reserve(items.size());
    for (const QString& item : items)
        quoted << '"' + item + '"';
    return listText(quoted);
}

} // namespace orv
