#include "engine/predefined/PredefinedTags.h"
#include "platform/Console.h"
#include "store/EmbeddingStore.h"
#include "store/SqliteStatement.h"
#include "store/StoreSupport.h"

#include <algorithm>

using orv::logLine;
using storesupport::logStatementError;

namespace {

// Stored and predefined completions alternate, stored first; a text met before (ignoring
// case) is dropped, so each completion appears once, in the form met first.
QStringList mergeCompletions(const QStringList& stored, const QStringList& predefined, int limit)
{
    QStringList result;
    QSet<QString> taken;
    const qsizetype rounds = std::max(stored.size(), predefined.size());
    for (qsizetype i = 0; i < rounds; ++i) {
        for (const QStringList* source : {&stored, &predefined}) {
            if (i >= source->size())
                continue;
            const QString& candidate = source->at(i);
            const QString key = candidate.toLower();
            if (taken.contains(key))
                continue;
            taken.insert(key);
            result << candidate;
            if (result.size() >= limit)
                return result;
        }
    }
    return result;
}

} // namespace

QStringList EmbeddingStore::getTags(const QString& path)
{
    return m_queue.sync([&] {
        return readTexts("SELECT tag FROM image_tags WHERE path = ? ORDER BY LOWER(tag)", path,
                         "getTags");
    });
}

void EmbeddingStore::addTag(const QString& path, const QString& tag)
{
    const QString trimmed = tag.trimmed();
    if (trimmed.isEmpty())
        return;
    m_queue.sync([&] {
        SqliteStatement statement(m_db, "INSERT OR IGNORE INTO image_tags(path, tag) VALUES(?, ?)");
        if (!statement.isValid()) {
            logStatementError("addTag", "prepare", m_db.errorMessage());
            return;
        }
        statement.bindText(1, path);
        statement.bindText(2, trimmed);
        if (statement.step() != SQLITE_DONE)
            logStatementError("addTag", "step", m_db.errorMessage());
    });
}

void EmbeddingStore::removeTag(const QString& path, const QString& tag)
{
    m_queue.sync([&] {
        SqliteStatement statement(m_db, "DELETE FROM image_tags WHERE path = ? AND tag = ?");
        if (!statement.isValid()) {
            logStatementError("removeTag", "prepare", m_db.errorMessage());
            return;
        }
        statement.bindText(1, path);
        statement.bindText(2, tag);
        if (statement.step() != SQLITE_DONE)
            logStatementError("removeTag", "step", m_db.errorMessage());
    });
}

void EmbeddingStore::renameTag(const QString& path, const QString& oldTag, const QString& newTag)
{
    const QString trimmed = newTag.trimmed();
    if (trimmed.isEmpty())
        return;
    if (oldTag.compare(trimmed, Qt::CaseInsensitive) == 0)
        return;
    m_queue.sync([&] {
        // One transaction: a failed insert must not leave the file without either tag.
        QString error;
        if (!m_db.exec("BEGIN IMMEDIATE", &error)) {
            logStatementError("renameTag", "begin", error);
            return;
        }
        auto run = [&](const char* sql, const QString& tag) {
            SqliteStatement statement(m_db, sql);
            if (!statement.isValid()) {
                error = m_db.errorMessage();
                return false;
            }
            statement.bindText(1, path);
            statement.bindText(2, tag);
            if (statement.step() != SQLITE_DONE) {
                error = m_db.errorMessage();
                return false;
            }
            return true;
        };
        const bool done =
            run("DELETE FROM image_tags WHERE path = ? AND tag = ?", oldTag) &&
            run("INSERT OR IGNORE INTO image_tags(path, tag) VALUES(?, ?)", trimmed) &&
            m_db.exec("COMMIT", &error);
        if (!done) {
            logStatementError("renameTag", "step", error);
            m_db.exec("ROLLBACK", nullptr);
        }
    });
}

QStringList EmbeddingStore::listAllTags()
{
    return m_queue.sync([&] {
        QStringList tags;
        SqliteStatement statement(m_db, "SELECT DISTINCT tag FROM image_tags ORDER BY LOWER(tag)");
        if (!statement.isValid()) {
            logStatementError("listAllTags", "prepare", m_db.errorMessage());
            return tags;
        }
        while (statement.step() == SQLITE_ROW) {
            if (!statement.isNull(0))
                tags << statement.columnText(0);
        }
        return tags;
    });
}

QStringList EmbeddingStore::suggestTags(const QString& prefix, int limit,
                                        PredefinedCompletions predefined)
{
    const QString trimmed = prefix.trimmed();
    if (trimmed.isEmpty() || limit < 1)
        return {};
    const QString key = trimmed.toLower();

    const QStringList stored = m_queue.sync([&] {
        QStringList tags;
        SqliteStatement statement(m_db, "SELECT DISTINCT tag FROM image_tags WHERE LOWER(tag) "
                                        "LIKE LOWER(?) ESCAPE '\\' ORDER BY LOWER(tag) LIMIT ?");
        if (!statement.isValid()) {
            logStatementError("searchTags", "prepare", m_db.errorMessage());
            return tags;
        }
        // What the user typed matches literally; only the appended "%" is a wildcard.
        statement.bindText(1, storesupport::escapeLikePattern(trimmed) + QLatin1Char('%'));
        statement.bindInt(2, std::max(3 * limit, 20));
        while (statement.step() == SQLITE_ROW) {
            if (!statement.isNull(0))
                tags << statement.columnText(0);
        }
        return tags;
    });

    QStringList predefinedMatches;
    if (predefined == PredefinedCompletions::Include) {
        for (const QString& tag : predefinedTags()) {
            if (tag.toLower().startsWith(key))
                predefinedMatches << tag;
        }
    }
    return mergeCompletions(stored, predefinedMatches, limit);
}

int EmbeddingStore::getTagCount(const QString& tag)
{
    return m_queue.sync([&] {
        SqliteStatement statement(m_db, "SELECT COUNT(*) FROM image_tags WHERE tag = ?");
        if (!statement.isValid()) {
            logStatementError("getTagCount", "prepare", m_db.errorMessage());
            return 0;
        }
        statement.bindText(1, tag);
        return statement.step() == SQLITE_ROW ? statement.columnInt(0) : 0;
    });
}

void EmbeddingStore::deleteTagGlobally(const QString& tag)
{
    m_queue.sync([&] {
        SqliteStatement statement(m_db, "DELETE FROM image_tags WHERE tag = ?");
        if (!statement.isValid()) {
            logStatementError("deleteTagGlobally", "prepare", m_db.errorMessage());
            return;
        }
        statement.bindText(1, tag);
        if (statement.step() != SQLITE_DONE)
            logStatementError("deleteTagGlobally", "step", m_db.errorMessage());
    });
}

QStringList EmbeddingStore::fetchPathsByTag(const QString& tag)
{
    logLine(QStringLiteral("🏷️ EmbeddingStore: fetchPathsByTag called with tag: '") + tag +
            QLatin1Char('\''));
    const QStringList paths = m_queue.sync([&] {
        return readTexts("SELECT path FROM image_tags WHERE tag = ?", tag, "fetchPathsByTag");
    });
    logLine(QStringLiteral("🏷️ EmbeddingStore: fetchPathsByTag returning %1 paths for tag '")
                .arg(paths.size()) +
            tag + QLatin1Char('\''));
    return paths;
}

void EmbeddingStore::setRating(const QString& path, std::optional<int> rating)
{
    const bool valid = rating && *rating >= 1 && *rating <= 5;
    m_queue.sync([&] {
        const char* logName = valid ? "setRating" : "clearRating";
        SqliteStatement statement(m_db,
                                  valid ? "INSERT INTO image_ratings(path, rating) VALUES(?, ?) "
                                          "ON CONFLICT(path) DO UPDATE SET rating = excluded.rating"
                                        : "DELETE FROM image_ratings WHERE path = ?");
        if (!statement.isValid()) {
            logStatementError(logName, "prepare", m_db.errorMessage());
            return;
        }
        statement.bindText(1, path);
        if (valid)
            statement.bindInt(2, *rating);
        if (statement.step() != SQLITE_DONE)
            logStatementError(logName, "step", m_db.errorMessage());
    });
}

std::optional<int> EmbeddingStore::getRating(const QString& path)
{
    return m_queue.sync([&]() -> std::optional<int> {
        SqliteStatement statement(m_db, "SELECT rating FROM image_ratings WHERE path = ?");
        if (!statement.isValid()) {
            logStatementError("getRating", "prepare", m_db.errorMessage());
            return std::nullopt;
        }
        statement.bindText(1, path);
        if (statement.step() != SQLITE_ROW)
            return std::nullopt;
        return statement.columnInt(0);
    });
}

QHash<QString, int> EmbeddingStore::getRatings(const QStringList& paths)
{
    if (paths.isEmpty())
        return {};
    return m_queue.sync([&] {
        QHash<QString, int> ratings;
        for (const QStringList& chunk :
             storesupport::uniqueChunks(paths, maxParametersPerStatement())) {
            const QString sql =
                QStringLiteral("SELECT path, rating FROM image_ratings WHERE path IN (") +
                storesupport::placeholders(chunk.size()) + QLatin1Char(')');
            SqliteStatement statement(m_db, sql);
            if (!statement.isValid()) {
                logStatementError("getRatings", "prepare", m_db.errorMessage());
                return QHash<QString, int>();
            }
            for (int i = 0; i < chunk.size(); ++i)
                statement.bindText(i + 1, chunk[i]);
            while (statement.step() == SQLITE_ROW)
                if (!statement.isNull(0) && !statement.isNull(1))
                    ratings.insert(statement.columnText(0), statement.columnInt(1));
        }
        return ratings;
    });
}

QStringList EmbeddingStore::fetchPathsByRating(int rating)
{
    return m_queue.sync([&] {
        QStringList paths;
        SqliteStatement statement(m_db, "SELECT path FROM image_ratings WHERE rating = ?");
        if (!statement.isValid()) {
            logStatementError("fetchPathsByRating", "prepare", m_db.errorMessage());
            return paths;
        }
        statement.bindInt(1, rating);
        while (statement.step() == SQLITE_ROW) {
            if (!statement.isNull(0))
                paths << statement.columnText(0);
        }
        return paths;
    });
}

int EmbeddingStore::getRatingCount(int rating)
{
    return m_queue.sync([&] {
        SqliteStatement statement(m_db, "SELECT COUNT(*) FROM image_ratings WHERE rating = ?");
        if (!statement.isValid()) {
            logStatementError("getRatingCount", "prepare", m_db.errorMessage());
            return 0;
        }
        statement.bindInt(1, rating);
        return statement.step() == SQLITE_ROW ? statement.columnInt(0) : 0;
    });
}
