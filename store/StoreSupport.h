#pragma once

#include <QString>
#include <QStringList>

// Helpers shared by the store's operations.
namespace storesupport {

// The path strings strictly inside a folder, at any depth, as the half-open range
// [lower, upper) in SQLite's binary text order: lower is the folder with one trailing
// "/", upper the same text with that "/" raised to "0". Matching by range compares the
// folder's name exactly (letter case, "%" and "_" included) and uses the primary keys.
struct FolderRange {
    QString lower;
    QString upper;
};
FolderRange folderRange(const QString& folderPath);

// "?,?,?" for `count` parameters.
QString placeholders(qsizetype count);

// The list without repeats, in first-seen order, cut into pieces of at most `chunkSize`.
QList<QStringList> uniqueChunks(const QStringList& items, int chunkSize);

// "❌ <operation> <stage> error: <message>"
void logStatementError(const char* operation, const char* stage, const QString& message);

} // namespace storesupport
