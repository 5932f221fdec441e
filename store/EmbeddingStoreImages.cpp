/*
 * The image-vector operations of the store. Each public method hands its statements to onQueue, so
 * they run on the store's serial queue with its recovery and lock retries. Reads go through
 * readFailed after their loop and answer with the rows gathered before a failure. Writes either
 * keep the in-memory VectorBlock in step row by row (put, remove) or mark it not current, so that
 * the next readAllVectors reads the table again. Folder operations select rows by a text range
 * bound as two parameters, from storesupport::folderRange.
 */
#include "platform/Console.h"
#include "store/EmbeddingStore.h"
#include "store/ParallelImageRead.h"
#include "store/SqliteStatement.h"
#include "store/StoreSupport.h"

using orv::logLine;

namespace {

// ON CONFLICT(path) ... DO UPDATE changes the existing row in place instead of deleting and
// inserting it again; it requires path to carry a unique key in the images table.
const char* const kUpsertSql = "INSERT INTO images(path, thumbnail_path, vector, dim, mtime)\n"
                               "VALUES(?, ?, ?, ?, ?)\n"
                               "ON CONFLICT(path) DO UPDATE SET\n"
                               "  thumbnail_path = excluded.thumbnail_path,\n"
                               "  vector = excluded.vector,\n"
                               "  dim = excluded.dim,\n"
                               "  mtime = excluded.mtime";

// Appends the row (path, vector, dim) unless its path is NULL or its BLOB is NULL or empty.
void appendStoredVector(const SqliteStatement& row, QList<StoredVector>& into)
{
    // A NULL path, a NULL vector or a zero-length BLOB is dropped, so fetch and fetchAll never
    // return a row with an empty vector.
    if (row.isNull(0) || row.isNull(1) || row.columnBytes(1) == 0)
        return;
    into.append(StoredVector{row.columnText(0), row.columnVector(1), row.columnInt(2)});
}

// Rows per stretch of a whole-library read shared between threads: a few megabytes of
// pages, so that a thread held up by other programs delays the end by little; libraries of
// fewer than two stretches are read on one thread.
constexpr std::size_t kRowsPerStretch = 1024;

// Half-open text range: path >= lower AND path < upper. Every statement built from it must take
// the range as parameters 1 and 2, which bindFolderRange fills and renameFolderPaths reuses as ?1
// and ?2.
QString inFolderCondition()
{
    return QStringLiteral("path >= ? AND path < ?");
}

void bindFolderRange(SqliteStatement& statement, const storesupport::FolderRange& range)
{
    statement.bindText(1, range.lower);
    statement.bindText(2, range.upper);
}

} // namespace

void EmbeddingStore::upsert(const QString& path, const std::optional<QString>& thumbnailPath,
                            const std::vector<float>& vector, int dim, double mtime)
{
    onQueue([&] {
        // The statement is prepared again on each call; a prepare failure writes nothing and
        // leaves the block as it was.
        SqliteStatement statement(m_db, kUpsertSql);
        if (!statement.isValid()) {
            reportFailure("upsert", "prepare");
            return;
        }
        statement.bindText(1, path);
        if (thumbnailPath)
            statement.bindText(2, *thumbnailPath);
        else
            statement.bindNull(2);
        statement.bindVector(3, vector);
        statement.bindInt(4, dim);
        statement.bindDouble(5, mtime);
        // After a failed step it is unknown whether the row changed, so the block is marked not
        // current and the next whole-library read refills it from the table.
        if (statement.step() != SQLITE_DONE) {
            dropVectorBlock();
            reportFailure("upsert", "step");
        } else if (m_vectorBlockCurrent) {
            m_vectorBlock.put(path, vector);
        }
    });
}

// Compares mtime with exact double equality, so a caller must pass the same value it stored. Any
// answer other than a row, whether a failure or no match, gives false.
bool EmbeddingStore::hasVector(const QString& path, double mtime)
{
    return onQueue([&] {
        SqliteStatement statement(m_db,
                                  "SELECT 1 FROM images WHERE path = ? AND mtime = ? LIMIT 1");
        if (!statement.isValid()) {
            reportIfDamaged("hasVector", "prepare");
            return false;
        }
        statement.bindText(1, path);
        statement.bindDouble(2, mtime);
        const int rc = statement.step();
        // Called for its console line only; a failure then answers false like a missing row.
        readFailed(rc, "hasVector");
        return rc == SQLITE_ROW;
    });
}

QList<StoredVector> EmbeddingStore::fetch(const QStringList& paths)
{
    // An empty list answers at once without waiting for the queue.
    if (paths.isEmpty())
        return {};
    return onQueue([&] {
        QList<StoredVector> rows;
        // A list longer than one statement may carry goes in several statements; repeats
        // are dropped first so that no row comes back twice across them.
        const QList<QStringList> chunks =
            storesupport::uniqueChunks(paths, maxParametersPerStatement());
        for (const QStringList& chunk : chunks) {
            const QString sql =
                QStringLiteral("SELECT path, vector, dim FROM images WHERE path IN (") +
                storesupport::placeholders(chunk.size()) + QLatin1Char(')');
            SqliteStatement statement(m_db, sql);
            // A prepare failure discards the rows of the chunks already read and answers an empty
            // list.
            if (!statement.isValid()) {
                reportFailure("fetch", "prepare");
                return QList<StoredVector>();
            }
            for (int i = 0; i < chunk.size(); ++i)
                statement.bindText(i + 1, chunk[i]);
            int rc = SQLITE_OK;
            while ((rc = statement.step()) == SQLITE_ROW)
                appendStoredVector(statement, rows);
            // A failed step keeps the rows read so far, and the remaining chunks are skipped.
            if (readFailed(rc, "fetch"))
                break;
        }
        return rows;
    });
}

int EmbeddingStore::dataVersion()
{
    SqliteStatement statement(m_db, "PRAGMA data_version");
    return statement.isValid() && statement.step() == SQLITE_ROW ? statement.columnInt(0) : -1;
}

void EmbeddingStore::readAllVectors(const std::function<void(const VectorBlock&)>& use)
{
    onQueue([&] {
        const int version = dataVersion();
        if (!m_vectorBlockCurrent || version != m_vectorBlockVersion || version < 0) {
            // Marked not current before the refill begins, so a refill that fails part-way never
            // counts as current.
            m_vectorBlockCurrent = false;
            // Tried first; when it returns false, the same table is read on this thread below.
            if (readImagesInParallel(m_db, m_vectorBlock, kRowsPerStretch)) {
                m_vectorBlockCurrent = true;
                m_vectorBlockVersion = version;
                use(m_vectorBlock);
                return;
            }
            SqliteStatement statement(m_db, "SELECT path, vector FROM images");
            if (!statement.isValid()) {
                reportFailure("fetchAll", "prepare");
                // After damage the block runs again on the recovered database and answers
                // from there; after a lock, once more.
                if (answersFailedRead())
                    use(VectorBlock());
                return;
            }
            // The row count (from the path index, so cheap) sizes the block once the first
            // vector gives the width; a failed count only costs the growing.
            const std::size_t rows = [&]() -> std::size_t {
                SqliteStatement count(m_db, "SELECT COUNT(*) FROM images");
                if (!count.isValid() || count.step() != SQLITE_ROW)
                    return 0;
                return std::size_t(std::max<qint64>(0, count.columnInt64(0)));
            }();
            // Read straight from SQLite's row into the block's own memory.
            m_vectorBlock.beginRefill();
            int rc = SQLITE_OK;
            while ((rc = statement.step()) == SQLITE_ROW) {
                if (statement.isNull(0) || statement.isNull(1))
                    continue;
                const void* blob = statement.columnBlob(1);
                // Four bytes per float. Trailing bytes that do not make a whole float are left
                // out: 2050 bytes give 512 values.
                const std::size_t count = std::size_t(statement.columnBytes(1)) / 4;
                if (count == 0 || !blob)
                    continue;
                // Sized by a sane width only: one oversized first row in a damaged file
                // must not make the reservation fail.
                if (m_vectorBlock.rowCount() == 0)
                    m_vectorBlock.reserve(rows, rows * std::min<std::size_t>(count, 4096));
                m_vectorBlock.refillRow(statement.columnUtf8(0), blob, count);
            }
            // Ended even when the loop stopped on a failure, so the block holds a complete set of
            // the rows read so far.
            m_vectorBlock.endRefill();
            if (readFailed(rc, "fetchAll")) {
                // Not current: a block read in part would hide rows from every later search.
                if (answersFailedRead())
                    use(m_vectorBlock);
                return;
            }
            m_vectorBlockCurrent = true;
            m_vectorBlockVersion = version;
        }
        use(m_vectorBlock);
    });
}

// Reads the table every time rather than the block, and unlike the block it carries each row's
// dim.
QList<StoredVector> EmbeddingStore::fetchAll()
{
    return onQueue([&] {
        QList<StoredVector> rows;
        SqliteStatement statement(m_db, "SELECT path, vector, dim FROM images");
        if (!statement.isValid()) {
            reportFailure("fetchAll", "prepare");
            return rows;
        }
        int rc = SQLITE_OK;
        while ((rc = statement.step()) == SQLITE_ROW)
            appendStoredVector(statement, rows);
        readFailed(rc, "fetchAll");
        return rows;
    });
}

// Runs no queue of its own: it is called from inside blocks already on the queue. Failure answers
// 0.
int EmbeddingStore::countImages()
{
    SqliteStatement statement(m_db, "SELECT COUNT(*) FROM images");
    if (!statement.isValid()) {
        reportFailure("getImageCount", "prepare");
        return 0;
    }
    const int rc = statement.step();
    readFailed(rc, "getImageCount");
    return rc == SQLITE_ROW ? statement.columnInt(0) : 0;
}

int EmbeddingStore::getImageCount()
{
    return onQueue([&] { return countImages(); });
}

void EmbeddingStore::deletePaths(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    struct Target {
        const char* table;
        const char* logName;
    };
    // Rows are deleted table by table, each over all chunks; the images entry comes first and is
    // the only one whose deletes reach the block.
    static constexpr Target targets[] = {
        {"images", "delete"}, {"image_tags", "delete tags"}, {"image_ratings", "delete ratings"}};
    onQueue([&] {
        const QList<QStringList> chunks =
            storesupport::uniqueChunks(paths, maxParametersPerStatement());
        for (const Target& target : targets) {
            for (const QStringList& chunk : chunks) {
                const QString sql = QStringLiteral("DELETE FROM ") + QLatin1String(target.table) +
                                    QStringLiteral(" WHERE path IN (") +
                                    storesupport::placeholders(chunk.size()) + QLatin1Char(')');
                SqliteStatement statement(m_db, sql);
                if (!statement.isValid()) {
                    // A prepare failure ends the whole deletion, leaving the later tables
                    // untouched.
                    reportFailure(target.logName, "prepare", DamageNotice::Silent);
                    return;
                }
                for (int i = 0; i < chunk.size(); ++i)
                    statement.bindText(i + 1, chunk[i]);
                // A failed chunk drops the block. A failure that is neither damage nor a held lock
                // goes on with the next chunk.
                if (statement.step() != SQLITE_DONE) {
                    dropVectorBlock();
                    // After damage the whole deletion runs again on the recovered database,
                    // whose copied rows include the ones to delete.
                    if (reportFailure(target.logName, "step", DamageNotice::Silent))
                        return;
                } else if (m_vectorBlockCurrent && target.table == targets[0].table) {
                    for (const QString& path : chunk)
                        m_vectorBlock.remove(path);
                }
            }
        }
    });
}

void EmbeddingStore::deleteFolder(const QString& folderPath)
{
    logLine(QStringLiteral("🗑️ 开始删除文件夹记录: ") + folderPath);
    const storesupport::FolderRange range = storesupport::folderRange(folderPath);
    // The block is dropped before anything else, so even a deletion that stops early leaves it not
    // current.
    onQueue([&] {
        // Rows of a whole folder go at once; the block is read again on the next search.
        dropVectorBlock();
        int count = 0;
        {
            SqliteStatement statement(m_db,
                                      "SELECT COUNT(*) FROM images WHERE " + inFolderCondition());
            // A prepare failure that is not damage goes on with count 0.
            if (!statement.isValid()) {
                if (reportIfDamaged("deleteFolder", "prepare"))
                    return;
            } else {
                bindFolderRange(statement, range);
                const int rc = statement.step();
                // When the count cannot be read, count stays 0: the images delete below is skipped
                // and only the tag and rating rows are deleted.
                if (rc == SQLITE_ROW)
                    count = statement.columnInt(0);
                else if (rc != SQLITE_DONE && reportFailure("deleteFolder", "step"))
                    return;
            }
        }
        logLine(QStringLiteral("📊 找到 %1 条记录需要删除").arg(count));

        if (count < 1) {
            logLine(QStringLiteral("ℹ️ 没有找到需要删除的记录"));
        } else {
            SqliteStatement statement(m_db, "DELETE FROM images WHERE " + inFolderCondition());
            if (!statement.isValid()) {
                reportFailure("deleteFolder", "prepare");
                return;
            }
            bindFolderRange(statement, range);
            if (statement.step() != SQLITE_DONE) {
                if (reportFailure("deleteFolder", "step"))
                    return;
            } else {
                // changes() counts the rows removed by this DELETE; it can differ from the count
                // when the table changed in between.
                const int changes = m_db.changes();
                logLine(QStringLiteral("✅ 成功删除 %1 条记录").arg(changes));
                if (changes != count)
                    logLine(
                        QStringLiteral("⚠️ 警告：预期删除 %1 条，实际删除 %2 条")
                            .arg(count)
                            .arg(changes));
            }
        }

        struct Companion {
            const char* table;
            const char* logName;
            const char* noun;
        };
        static constexpr Companion companions[] = {{"image_tags", "delete tags", "标签记录"},
                                                   {"image_ratings", "delete ratings", "评级记录"}};
        for (const Companion& companion : companions) {
            SqliteStatement statement(m_db, QStringLiteral("DELETE FROM ") +
                                                QLatin1String(companion.table) +
                                                QStringLiteral(" WHERE ") + inFolderCondition());
            // A prepare failure that is not damage skips this table and goes on with the next one.
            if (!statement.isValid()) {
                if (reportIfDamaged(companion.logName, "prepare", DamageNotice::Silent))
                    return;
                continue;
            }
            bindFolderRange(statement, range);
            if (statement.step() == SQLITE_DONE) {
                logLine(QStringLiteral("✅ 成功删除 %1 条").arg(m_db.changes()) +
                        QString::fromUtf8(companion.noun));
            } else if (reportFailure(companion.logName, "step", DamageNotice::Silent)) {
                return;
            }
        }
    });
}

// Reads only the images table; paths that have only tags or ratings inside the folder are not
// listed.
QStringList EmbeddingStore::fetchPathsWithPrefix(const QString& folderPath)
{
    const storesupport::FolderRange range = storesupport::folderRange(folderPath);
    return onQueue([&] {
        QStringList paths;
        SqliteStatement statement(m_db, "SELECT path FROM images WHERE " + inFolderCondition());
        if (!statement.isValid()) {
            reportFailure("fetchPathsWithPrefix", "prepare");
            return paths;
        }
        bindFolderRange(statement, range);
        int rc = SQLITE_OK;
        while ((rc = statement.step()) == SQLITE_ROW) {
            if (!statement.isNull(0))
                paths << statement.columnText(0);
        }
        readFailed(rc, "fetchPathsWithPrefix");
        return paths;
    });
}

void EmbeddingStore::verifyFolderDeletion(const QString& folderPath)
{
    const storesupport::FolderRange range = storesupport::folderRange(folderPath);
    onQueue([&] {
        SqliteStatement count(m_db, "SELECT COUNT(*) FROM images WHERE " + inFolderCondition());
        if (!count.isValid()) {
            reportFailure("verifyFolderDeletion", "prepare");
            return;
        }
        bindFolderRange(count, range);
        if (const int rc = count.step(); rc != SQLITE_ROW) {
            readFailed(rc, "verifyFolderDeletion");
            return;
        }
        const int remaining = count.columnInt(0);
        // Finalized before the sample statement is prepared, so only one statement of this check
        // is open at a time.
        count.finalize();
        if (remaining == 0) {
            logLine(QStringLiteral("✅ 验证成功：文件夹 ") + folderPath +
                    QStringLiteral(" 下的所有记录已完全删除"));
            return;
        }
        logLine(QStringLiteral("⚠️ 验证失败：文件夹 ") + folderPath +
                QStringLiteral(" 下仍有 ") + QString::number(remaining) +
                QStringLiteral(" 条记录"));
        SqliteStatement sample(m_db, "SELECT path FROM images WHERE " + inFolderCondition() +
                                         " LIMIT 10");
        if (!sample.isValid()) {
            reportIfDamaged("verifyFolderDeletion", "prepare");
            return;
        }
        bindFolderRange(sample, range);
        logLine(QStringLiteral("📋 剩余记录示例（最多10条）:"));
        int rc = SQLITE_OK;
        while ((rc = sample.step()) == SQLITE_ROW) {
            if (!sample.isNull(0))
                logLine(QStringLiteral("   • ") + sample.columnText(0));
        }
        readFailed(rc, "verifyFolderDeletion");
    });
}

void EmbeddingStore::printDatabaseStatistics()
{
    onQueue([&] {
        logLine(QStringLiteral("📊 数据库统计信息:"));
        {
            SqliteStatement total(m_db, "SELECT COUNT(*) FROM images");
            if (!total.isValid()) {
                if (reportIfDamaged("printDatabaseStatistics", "prepare"))
                    return;
            } else if (const int rc = total.step(); rc == SQLITE_ROW) {
                logLine(QStringLiteral("   总记录数: ") + QString::number(total.columnInt(0)));
            } else if (readFailed(rc, "printDatabaseStatistics")) {
                return;
            }
        }
        // A file's group is the folder that holds it: its path up to the last "/".
        SqliteStatement groups(m_db, "SELECT rtrim(path, replace(path, '/', '')) AS folder, "
                                     "COUNT(*) AS n FROM images GROUP BY folder "
                                     "ORDER BY n DESC, folder LIMIT 10");
        if (!groups.isValid()) {
            reportIfDamaged("printDatabaseStatistics", "prepare");
            return;
        }
        logLine(QStringLiteral("   按文件夹分组的记录数（前10）:"));
        int rc = SQLITE_OK;
        while ((rc = groups.step()) == SQLITE_ROW) {
            if (groups.isNull(0) || groups.isNull(1))
                continue;
            QString folder = groups.columnText(0);
            // Drops the trailing '/' ("/a/b/" gives "/a/b") but keeps a lone "/" for files at the
            // root.
            if (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
                folder.chop(1);
            logLine(QStringLiteral("     ") + folder + QStringLiteral(": ") +
                    QString::number(groups.columnInt(1)) + QStringLiteral(" 条"));
        }
        readFailed(rc, "printDatabaseStatistics");
    });
}

bool EmbeddingStore::renameFolderPaths(const QString& fromFolder, const QString& toFolder)
{
    const storesupport::FolderRange from = storesupport::folderRange(fromFolder);
    const QString toPrefix = storesupport::folderRange(toFolder).lower;
    // Identical prefixes move nothing, so the call answers true without touching the queue.
    if (from.lower == toPrefix)
        return true;
    return onQueue([&] {
        // Every path inside the folder changes at once, which the block cannot follow row by row.
        dropVectorBlock();
        // IMMEDIATE takes the write lock at the start, so another connection cannot commit between
        // the table updates. When BEGIN fails, no transaction is open and nothing is rolled back.
        if (!m_db.exec("BEGIN IMMEDIATE", nullptr)) {
            reportFailure("renameFolderPaths", "begin");
            return false;
        }
        auto rollBack = [this](const char* stage) {
            reportFailure("renameFolderPaths", stage);
            m_db.exec("ROLLBACK", nullptr);
            return false;
        };
        // UPDATE OR REPLACE deletes any row that already holds a new path, so the moved row takes
        // its place.
        for (const char* table : {"images", "image_tags", "image_ratings"}) {
            // Lengths and substrings count characters on both sides, so any text moves whole.
            SqliteStatement statement(m_db, QStringLiteral("UPDATE OR REPLACE ") +
                                                QLatin1String(table) +
                                                QStringLiteral(" SET path = ?3 || substr(path, "
                                                               "length(?1) + 1) WHERE path >= ?1 "
                                                               "AND path < ?2"));
            if (!statement.isValid())
                return rollBack("prepare");
            bindFolderRange(statement, from);
            statement.bindText(3, toPrefix);
            if (statement.step() != SQLITE_DONE) {
                reportFailure("renameFolderPaths", "step");
                // Finalized first, so the failed statement is no longer open when the transaction
                // is rolled back.
                statement.finalize();
                m_db.exec("ROLLBACK", nullptr);
                return false;
            }
        }
        // A failed COMMIT is rolled back as well, so none of the three tables keeps a moved row.
        if (!m_db.exec("COMMIT", nullptr))
            return rollBack("commit");
        return true;
    });
}
