#pragma once

#include "engine/SearchRanking.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <cstddef>
#include <functional>

// The console lines of a ranking: a header, then one line per candidate in rank order.
// logRanking formats them as it prints them, so a search builds no line it does not print;
// rankingBlock and rankingLine give the same text for checks. Long rankings are formatted in
// parallel; the numbers are those of printf's "%.4f" and "%.3f" without its cost.
namespace SearchRanking {

// The file name of a candidate for its ranking line: a view of the caller's own text, or
// of `storage` after filling it. Called from several threads at once for long rankings.
using NameOf = std::function<QStringView(std::size_t candidate, QString& storage)>;

// Prints the ranking's header and every candidate's ranking line in one write. After
// `softmax`; orders the candidates first if `order` has not.
void logRanking(Workspace& ranking, QStringView prefix, const NameOf& nameOf);

// Every candidate's ranking line in rank order, rank counted from 1, as one UTF-8 block
// with a '\n' after each line. After `softmax`; orders the candidates first if `order` has
// not.
QByteArray rankingBlock(Workspace& ranking, QStringView prefix, const NameOf& nameOf);

// The similarity x 100 in 32-bit floats truncated toward zero ("29" for 0.2999, "-12" for
// -0.123); a non-finite similarity prints as its float text.
QString percentText(float similarity);

// One ranking line: prefix + rank + " sim=%.4f (" + percent + "%) p=%.3f -> " + fileName.
QString rankingLine(QStringView prefix, std::size_t rank, float similarity, float probability,
                    const QString& fileName);

} // namespace SearchRanking
