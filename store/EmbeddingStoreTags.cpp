/*
 * Reads and writes per-file tags in image_tags and per-file ratings from 1 to 5 in image_ratings,
 * both keyed by file path. Each method runs its SQL inside onQueue and reports a failed prepare or
 * step through reportFailure or readFailed, returning false, an empty list, 0 or nullopt instead.
 * addTag and renameTag trim tags on the way in; lookups match them exactly, and listings sort them
 * case-insensitively. suggestTags walks the lowered names in order to find those starting with a
 * typed prefix. addTag and setRating take a FileCheck that, when set, must confirm the path before
 * anything is written.
 */
#include "platform/Console.h"
#include "store/EmbeddingStore.h"
#include "store/SqliteStatement.h"
#include "store/StoreSupport.h"

#include <algorithm>

using orv::logLine;

QStringList EmbeddingStore::getTags(const QString& path)
{
    // LOWER in SQLite folds only ASCII letters, so "apple" and "Apple" sort together but accented
    // capitals do not.
    return onQueue([&] {
        return readTexts("SELECT tag FROM image_tags WHERE path = ? ORDER BY LOWER(tag)", path,
                         "getTags");
    });
}

bool EmbeddingStore::addTag(const QString& path, const QString& tag, const FileCheck& fileIsThere)
{
    const QString trimmed = tag.trimmed();
    // A blank tag counts as success without touching the database.
    if (trimmed.isEmpty())
        return true;
    return onQueue([&] {
        // A null FileCheck skips the check; one that rejects the path gives false, and nothing is
        // written.
        if (fileIsThere && !fileIsThere(path))
            return false;
        // A row that hits a constraint is ignored, so a conflicting insert still returns true.
        SqliteStatement statement(m_db, "INSERT OR IGNORE INTO image_tags(path, tag) VALUES(?, ?)");
        if (!statement.isValid()) {
            reportFailure("addTag", "prepare");
            return false;
        }
        statement.bindText(1, path);
        statement.bindText(2, trimmed);
        if (statement.step() != SQLITE_DONE) {
            reportFailure("addTag", "step");
            return false;
        }
        return true;
    });
}

bool EmbeddingStore::removeTag(const QString& path, const QString& tag)
{
    return onQueue([&] {
        // Path and tag match exactly; deleting a pair that is not there still reaches SQLITE_DONE
        // and returns true.
        SqliteStatement statement(m_db, "DELETE FROM image_tags WHERE path = ? AND tag = ?");
        if (!statement.isValid()) {
            reportFailure("removeTag", "prepare");
            return false;
        }
        statement.bindText(1, path);
        statement.bindText(2, tag);
        if (statement.step() != SQLITE_DONE) {
            reportFailure("removeTag", "step");
            return false;
        }
        return true;
    });
}

bool EmbeddingStore::renameTag(const QString& path, const QString& oldTag, const QString& newTag)
{
    const QString trimmed = newTag.trimmed();
    // Only the new name is trimmed; oldTag is matched exactly as given.
    if (trimmed.isEmpty())
        return true;
    // A change of case only, such as "cat" to "Cat", returns true and changes nothing, because
    // this comparison ignores case.
    if (oldTag.compare(trimmed, Qt::CaseInsensitive) == 0)
        return true;
    return onQueue([&] {
        // One transaction: a failed insert must not leave the file without either tag.
        if (!m_db.exec("BEGIN IMMEDIATE", nullptr)) {
            reportFailure("renameTag", "begin");
            return false;
        }
        // Runs one statement with path as ?1 and the given tag as ?2, and is true only if it ends
        // in SQLITE_DONE.
        auto run = [&](const char* sql, const QString& tag) {
            SqliteStatement statement(m_db, sql);
            if (!statement.isValid())
                return false;
            statement.bindText(1, path);
            statement.bindText(2, tag);
            return statement.step() == SQLITE_DONE;
        };
        // The && chain stops at the first failure, so COMMIT runs only after both the delete and
        // the insert succeeded. When the file already has the new tag, the insert is ignored and
        // the two tags merge into one.
        const bool done =
            run("DELETE FROM image_tags WHERE path = ? AND tag = ?", oldTag) &&
            run("INSERT OR IGNORE INTO image_tags(path, tag) VALUES(?, ?)", trimmed) &&
            m_db.exec("COMMIT", nullptr);
        // Any failure, including a failed COMMIT, rolls back, and the old tag stays.
        if (!done) {
            reportFailure("renameTag", "step");
            m_db.exec("ROLLBACK", nullptr);
        }
        return done;
    });
}

QStringList EmbeddingStore::listAllTags()
{
    return onQueue([&] {
        QStringList tags;
        // DISTINCT compares exactly, so "Cat" and "cat" both appear, next to each other.
        SqliteStatement statement(m_db, "SELECT DISTINCT tag FROM image_tags ORDER BY LOWER(tag)");
        if (!statement.isValid()) {
            reportFailure("listAllTags", "prepare");
            return tags;
        }
        int rc = SQLITE_OK;
        while ((rc = statement.step()) == SQLITE_ROW) {
            if (!statement.isNull(0))
                tags << statement.columnText(0);
        }
        readFailed(rc, "listAllTags");
        return tags;
    });
}

QStringList EmbeddingStore::suggestTags(const QString& prefix, int limit)
{
    const QString trimmed = prefix.trimmed();
    // A blank prefix or a limit under 1 returns an empty list without a query.
    if (trimmed.isEmpty() || limit < 1)
        return {};

    return onQueue([&] {
        QStringList tags;
        // The distinct lower-cased names in the prefix's range are walked one index seek at
        // a time, so a keystroke costs the same in a library of a hundred tagged files as
        // in one of a hundred thousand. The range holds exactly the names that start with
        // the prefix ignoring ASCII case, as LIKE would match it, with no wildcards.
        SqliteStatement statement(
            m_db, "WITH RECURSIVE keys(k) AS ("
                  " SELECT (SELECT LOWER(tag) FROM image_tags WHERE LOWER(tag) >= LOWER(?1)"
                  "   AND LOWER(tag) < LOWER(?1) || char(1114111) ORDER BY LOWER(tag) LIMIT 1)"
                  " UNION ALL"
                  " SELECT (SELECT LOWER(tag) FROM image_tags WHERE LOWER(tag) > keys.k"
                  "   AND LOWER(tag) < LOWER(?1) || char(1114111) ORDER BY LOWER(tag) LIMIT 1)"
                  " FROM keys WHERE keys.k IS NOT NULL LIMIT ?2 + 1)"
                  " SELECT DISTINCT image_tags.tag FROM keys"
                  " JOIN image_tags ON LOWER(image_tags.tag) = keys.k"
                  " ORDER BY keys.k, image_tags.tag LIMIT ?2");
        if (!statement.isValid()) {
            reportFailure("searchTags", "prepare");
            return tags;
        }
        // The prefix is lowered in SQL. Appending char(1114111), code point U+10FFFF, gives an
        // upper bound that every name starting with the prefix sorts below.
        statement.bindText(1, trimmed);
        // The bound is the larger of three times limit and 20, so limit 5 allows up to 20 names,
        // not 5. The keys walk allows one more row than the bound, for the NULL that ends the
        // recursion. Names come in lowered order, and names that share a lowered form come in
        // binary order, so "Cat" comes before "cat".
        statement.bindInt(2, std::max(3 * limit, 20));
        int rc = SQLITE_OK;
        while ((rc = statement.step()) == SQLITE_ROW) {
            if (!statement.isNull(0))
                tags << statement.columnText(0);
        }
        readFailed(rc, "searchTags");
        return tags;
    });
}

int EmbeddingStore::getTagCount(const QString& tag)
{
    return onQueue([&] {
        // Counts only files carrying this exact tag; other casings are not counted.
        SqliteStatement statement(m_db, "SELECT COUNT(*) FROM image_tags WHERE tag = ?");
        if (!statement.isValid()) {
            reportFailure("getTagCount", "prepare");
            return 0;
        }
        statement.bindText(1, tag);
        const int rc = statement.step();
        readFailed(rc, "getTagCount");
        return rc == SQLITE_ROW ? statement.columnInt(0) : 0;
    });
}

bool EmbeddingStore::deleteTagGlobally(const QString& tag)
{
    return onQueue([&] {
        // Removes the tag from every file; tag_vectors is not touched here.
        SqliteStatement statement(m_db, "DELETE FROM image_tags WHERE tag = ?");
        if (!statement.isValid()) {
            reportFailure("deleteTagGlobally", "prepare");
            return false;
        }
        statement.bindText(1, tag);
        if (statement.step() != SQLITE_DONE) {
            reportFailure("deleteTagGlobally", "step");
            return false;
        }
        return true;
    });
}

QStringList EmbeddingStore::fetchPathsByTag(const QString& tag)
{
    // The call and the number of paths found are both logged.
    logLine(QStringLiteral("🏷️ EmbeddingStore: fetchPathsByTag called with tag: '") + tag +
            QLatin1Char('\''));
    const QStringList paths = onQueue([&] {
        return readTexts("SELECT path FROM image_tags WHERE tag = ?", tag, "fetchPathsByTag");
    });
    logLine(QStringLiteral("🏷️ EmbeddingStore: fetchPathsByTag returning %1 paths for tag '")
                .arg(paths.size()) +
            tag + QLatin1Char('\''));
    return paths;
}

bool EmbeddingStore::setRating(const QString& path, std::optional<int> rating,
                               const FileCheck& fileIsThere)
{
    // Only 1 to 5 counts as a rating; nullopt or any other value, such as 0 or 6, clears the
    // file's rating.
    const bool valid = rating && *rating >= 1 && *rating <= 5;
    return onQueue([&] {
        if (fileIsThere && !fileIsThere(path))
            return false;
        const char* logName = valid ? "setRating" : "clearRating";
        // Upsert: a path that is already rated has its value replaced.
        SqliteStatement statement(m_db,
                                  valid ? "INSERT INTO image_ratings(path, rating) VALUES(?, ?) "
                                          "ON CONFLICT(path) DO UPDATE SET rating = excluded.rating"
                                        : "DELETE FROM image_ratings WHERE path = ?");
        if (!statement.isValid()) {
            reportFailure(logName, "prepare");
            return false;
        }
        statement.bindText(1, path);
        if (valid)
            statement.bindInt(2, *rating);
        if (statement.step() != SQLITE_DONE) {
            reportFailure(logName, "step");
            return false;
        }
        return true;
    });
}

std::optional<int> EmbeddingStore::getRating(const QString& path)
{
    return onQueue([&]() -> std::optional<int> {
        SqliteStatement statement(m_db, "SELECT rating FROM image_ratings WHERE path = ?");
        if (!statement.isValid()) {
            reportFailure("getRating", "prepare");
            return std::nullopt;
        }
        statement.bindText(1, path);
        // An unrated path steps to SQLITE_DONE and gives nullopt, the same as a failed read.
        if (const int rc = statement.step(); rc != SQLITE_ROW) {
            readFailed(rc, "getRating");
            return std::nullopt;
        }
        return statement.columnInt(0);
    });
}

QHash<QString, int> EmbeddingStore::getRatings(const QStringList& paths)
{
    if (paths.isEmpty())
        return {};
    return onQueue([&] {
        QHash<QString, int> ratings;
        // storesupport::uniqueChunks splits the paths into lists sized by
        // maxParametersPerStatement(), and each list gets one IN (...) query. Paths with no rating
        // are left out of the hash.
        for (const QStringList& chunk :
             storesupport::uniqueChunks(paths, maxParametersPerStatement())) {
            const QString sql =
                QStringLiteral("SELECT path, rating FROM image_ratings WHERE path IN (") +
                storesupport::placeholders(chunk.size()) + QLatin1Char(')');
            SqliteStatement statement(m_db, sql);
            if (!statement.isValid()) {
                reportFailure("getRatings", "prepare");
                // A failed prepare discards the ratings from earlier chunks and returns an empty
                // hash.
                return QHash<QString, int>();
            }
            for (int i = 0; i < chunk.size(); ++i)
                statement.bindText(i + 1, chunk[i]);
            int rc = SQLITE_OK;
            while ((rc = statement.step()) == SQLITE_ROW)
                if (!statement.isNull(0) && !statement.isNull(1))
                    ratings.insert(statement.columnText(0), statement.columnInt(1));
            // A failed read keeps what has been gathered so far and skips the remaining chunks.
            if (readFailed(rc, "getRatings"))
                break;
        }
        return ratings;
    });
}

QStringList EmbeddingStore::fetchPathsByRating(int rating)
{
    return onQueue([&] {
        QStringList paths;
        SqliteStatement statement(m_db, "SELECT path FROM image_ratings WHERE rating = ?");
        if (!statement.isValid()) {
            reportFailure("fetchPathsByRating", "prepare");
            return paths;
        }
        statement.bindInt(1, rating);
        int rc = SQLITE_OK;
        while ((rc = statement.step()) == SQLITE_ROW) {
            if (!statement.isNull(0))
                paths << statement.columnText(0);
        }
        readFailed(rc, "fetchPathsByRating");
        return paths;
    });
}

int EmbeddingStore::getRatingCount(int rating)
{
    return onQueue([&] {
        SqliteStatement statement(m_db, "SELECT COUNT(*) FROM image_ratings WHERE rating = ?");
        if (!statement.isValid()) {
            reportFailure("getRatingCount", "prepare");
            return 0;
        }
        statement.bindInt(1, rating);
        const int rc = statement.step();
        readFailed(rc, "getRatingCount");
        // A failed prepare or step counts as 0.
        return rc == SQLITE_ROW ? statement.columnInt(0) : 0;
    });
}
