/*
 * Text helpers the store's statements use to match folders by range, size their parameter lists
 * and log failures; they keep no state and may be called in any order.
 */
#include "store/StoreSupport.h"

#include "platform/Console.h"

#include <QSet>

namespace storesupport {

FolderRange folderRange(const QString& folderPath)
{
    QString lower = folderPath;
    if (!lower.endsWith(QLatin1Char('/')))
        lower += QLatin1Char('/');
    QString upper = lower;
    // '0' follows '/' in code order, so "/a" gives ["/a/", "/a0"): "/a/b/c" falls inside, while
    // "/ab" and "/a" itself do not.
    upper.back() = QLatin1Char('0');
    return {lower, upper};
}

QString placeholders(qsizetype count)
{
    QString text;
    // Count 3 gives "?,?,?"; count 0 gives an empty string.
    text.reserve(count * 2);
    for (qsizetype i = 0; i < count; ++i) {
        if (i > 0)
            text += QLatin1Char(',');
        text += QLatin1Char('?');
    }
    return text;
}

QList<QStringList> uniqueChunks(const QStringList& items, int chunkSize)
{
    QList<QStringList> chunks;
    QSet<QString> seen;
    seen.reserve(items.size());
    QStringList current;
    for (const QString& item : items) {
        if (seen.contains(item))
            continue;
        seen.insert(item);
        current << item;
        // With chunkSize 2, [a, b, a, c] gives [a, b] then [c].
        if (current.size() >= chunkSize) {
            chunks << current;
            current.clear();
        }
    }
    if (!current.isEmpty())
        chunks << current;
    return chunks;
}

void logStatementError(const char* operation, const char* stage, const QString& message)
{
    orv::logLine(QStringLiteral("❌ ") + QString::fromUtf8(operation) + QLatin1Char(' ') +
                 QString::fromUtf8(stage) + QStringLiteral(" error: ") + message);
}

} // namespace storesupport
