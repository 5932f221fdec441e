#include "engine/RankingLog.h"

#include "engine/RankingChunks.h"
#include "platform/Console.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

namespace SearchRanking {

namespace {

const QString rankingHeader = QStringLiteral("🔍 搜索结果按排名显示:");

// Ranking lines per chunk of parallel formatting.
constexpr std::size_t linesPerChunk = 4096;

// printf's "%.Nf" of a float for N = 3 or 4. The float times 10^N is exact in a double, so
// rounding it to an integer (ties to even, as printf rounds an exact tie) gives printf's
// digits without its cost; std::to_chars, which matches printf, takes the rare rest.
char* fixedDigits(char* p, char* end, float value, int decimals)
{
    const double scale = decimals == 3 ? 1e3 : 1e4;
    const double scaled = static_cast<double>(value) * scale;
    if (!(std::abs(scaled) < 1e15))
        return std::to_chars(p, end, static_cast<double>(value), std::chars_format::fixed, decimals)
            .ptr;
    const auto units = static_cast<std::uint64_t>(std::abs(std::nearbyint(scaled)));
    if (std::signbit(value))
        *p++ = '-';
    const auto unit = static_cast<std::uint64_t>(scale);
    p = std::to_chars(p, end, units / unit).ptr;
    *p++ = '.';
    std::uint64_t fraction = units % unit;
    for (int i = decimals - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    return p + decimals;
}

// Copies an ASCII text into [p, end) as bytes; null when it does not fit or is not ASCII.
char* asciiInto(char* p, char* end, QStringView text)
{
    const qsizetype size = text.size();
    if (size > end - p)
        return nullptr;
    const char16_t* chars = text.utf16();
    for (qsizetype i = 0; i < size; ++i) {
        if (chars[i] >= 0x80)
            return nullptr;
        p[i] = static_cast<char>(chars[i]);
    }
    return p + size;
}

// One ranking line, built in one buffer and appended at once; a file name that is not
// ASCII, or too long for the buffer, goes through Qt's encoder.
void appendRankingLine(QByteArray& out, const QByteArray& prefix, std::size_t rank,
                       float similarity, float probability, QStringView fileName)
{
    char buffer[512];
    char* const end = buffer + sizeof buffer;
    char* p = buffer;
    auto text = [&](std::string_view part) { p = std::copy(part.begin(), part.end(), p); };
    out += prefix;
    p = std::to_chars(p, end, rank).ptr;
    text(" sim=");
    p = fixedDigits(p, end, similarity, 4);
    text(" (");
    const float percent = similarity * 100.0f;
    if (std::isfinite(percent))
        p = std::to_chars(p, end, static_cast<long long>(std::trunc(percent))).ptr;
    else
        text(orv::floatText(percent).toStdString());
    text("%) p=");
    p = fixedDigits(p, end, probability, 3);
    text(" -> ");
    if (char* const named = asciiInto(p, end - 1, fileName)) {
        *named = '\n';
        out.append(buffer, named + 1 - buffer);
        return;
    }
    out.append(buffer, p - buffer);
    out += fileName.toUtf8();
    out += '\n';
}

} // namespace

QByteArray rankingBlock(Workspace& ranking, QStringView prefix, const NameOf& nameOf)
{
    if (!ranking.isOrdered())
        ranking.order();
    const QByteArray prefixUtf8 = prefix.toUtf8();
    const Chunks chunks(ranking.candidateCount(), linesPerChunk);
    std::vector<QByteArray> pieces(chunks.number);
    runChunks(chunks, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
        QByteArray& out = pieces[chunk];
        out.reserve(static_cast<qsizetype>((end - begin) * 72));
        QString storage;
        for (std::size_t place = begin; place < end; ++place) {
            const Ranked r = ranking.rankedAt(place);
            appendRankingLine(out, prefixUtf8, place + 1, r.similarity, r.probability,
                              nameOf(r.candidate, storage));
        }
    });
    if (pieces.size() == 1)
        return pieces.front();
    QByteArray block;
    qsizetype total = 0;
    for (const QByteArray& piece : pieces)
        total += piece.size();
    block.reserve(total);
    for (const QByteArray& piece : pieces)
        block += piece;
    return block;
}

void logRanking(Workspace& ranking, QStringView prefix, const NameOf& nameOf)
{
    QByteArray block = rankingHeader.toUtf8() + '\n';
    block += rankingBlock(ranking, prefix, nameOf);
    orv::logUtf8Lines(block);
}

QString percentText(float similarity)
{
    const float percent = similarity * 100.0f;
    if (!std::isfinite(percent))
        return orv::floatText(percent);
    return QString::number(static_cast<qint64>(std::trunc(percent)));
}

QString rankingLine(QStringView prefix, std::size_t rank, float similarity, float probability,
                    const QString& fileName)
{
    QByteArray line;
    appendRankingLine(line, prefix.toUtf8(), rank, similarity, probability, fileName);
    line.chop(1);
    return QString::fromUtf8(line);
}

} // namespace SearchRanking
