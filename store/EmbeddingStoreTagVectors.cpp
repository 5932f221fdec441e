/*
 * Keeps one embedding vector per tag in the tag_vectors table, with its dimension and a creation
 * time in seconds since 2001-01-01. Writers bind the floats as a BLOB through SqliteStatement.
 * Readers turn rows back into vectors with decodeTagVector, which drops any row that cannot hold a
 * full vector, so callers see that tag as absent. Every public method runs its SQL inside onQueue,
 * except countTagVectors, which tagVectorCount wraps. Batch writes and the cleanup of tags no
 * longer kept group their rows in one transaction when BEGIN succeeds.
 */
#include "platform/Console.h"
#include "store/EmbeddingStore.h"
#include "store/SqliteStatement.h"
#include "store/StoreSupport.h"

#include <QDateTime>

using orv::logLine;

namespace {

// Seconds from 1970-01-01 to 2001-01-01 UTC, the epoch of `created_time`.
constexpr double kReferenceDateOffset = 978307200.0;

// A usable row has a non-empty BLOB, a `dim` of at least 1 and at least `dim` whole floats;
// anything else reads as absent so the engine computes the vector again.
std::optional<std::vector<float>> decodeTagVector(const SqliteStatement& row, int vectorColumn,
                                                  int dimColumn)
{
    if (row.isNull(vectorColumn) || row.columnBytes(vectorColumn) < 1)
        return std::nullopt;
    const int dim = row.columnInt(dimColumn);
    if (dim < 1)
        return std::nullopt;
    std::vector<float> vector = row.columnVector(vectorColumn, dim);
    if (vector.empty())
        return std::nullopt;
    return vector;
}

} // namespace

void EmbeddingStore::storeTagVector(const QString& tag, const std::vector<float>& vector)
{
    // An empty vector is never written, so no row with dim 0 comes from here.
    if (vector.empty())
        return;
    onQueue([&] {
        SqliteStatement statement(m_db, "INSERT OR REPLACE INTO tag_vectors(tag, vector, dim, "
                                        "created_time) VALUES(?, ?, ?, ?)");
        if (!statement.isValid()) {
            reportFailure("storeTagVector", "prepare");
            return;
        }
        statement.bindText(1, tag);
        statement.bindVector(2, vector);
        statement.bindInt(3, static_cast<int>(vector.size()));
        // Example: a clock reading of 978307260000 ms becomes 978307260.0 s, and after the offset
        // is taken away, 60 seconds past the 2001 epoch.
        statement.bindDouble(4, static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0 -
                                    kReferenceDateOffset);
        // A failed step is reported and nothing more; the caller gets no result.
        if (statement.step() != SQLITE_DONE)
            reportFailure("storeTagVector", "step");
    });
}

void EmbeddingStore::storeTagVectors(const QList<std::pair<QString, std::vector<float>>>& vectors)
{
    // All rows of one call share a single timestamp and, when BEGIN succeeds, a single
    // transaction.
    onQueue([&] {
        // Without the transaction every row would wait for its own disk sync.
        const bool inTransaction = m_db.exec("BEGIN IMMEDIATE", nullptr);
        // When BEGIN fails but reportIfDamaged returns false, the rows are still written, each
        // committing on its own.
        if (!inTransaction && reportIfDamaged("storeTagVector", "begin"))
            return;
        SqliteStatement statement(m_db, "INSERT OR REPLACE INTO tag_vectors(tag, vector, dim, "
                                        "created_time) VALUES(?, ?, ?, ?)");
        bool damaged = false;
        if (!statement.isValid()) {
            damaged = reportFailure("storeTagVector", "prepare");
        } else {
            const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0 -
                               kReferenceDateOffset;
            for (const auto& [tag, vector] : vectors) {
                if (vector.empty())
                    continue;
                statement.bindText(1, tag);
                statement.bindVector(2, vector);
                statement.bindInt(3, static_cast<int>(vector.size()));
                statement.bindDouble(4, now);
                // A failed step stops the batch only when reportFailure returns true; otherwise
                // the loop goes on with the next row.
                if (statement.step() != SQLITE_DONE && reportFailure("storeTagVector", "step")) {
                    damaged = true;
                    break;
                }
                // Reset lets the same prepared statement run again with the next row's bindings.
                statement.reset();
            }
        }
        // The statement is finalized before COMMIT or ROLLBACK, so it is no longer active when the
        // transaction ends.
        statement.finalize();
        if (inTransaction) {
            // Damage or a failed COMMIT rolls back the whole batch; only the failed COMMIT is
            // reported here, because damage was already reported in the loop.
            if (damaged || !m_db.exec("COMMIT", nullptr)) {
                if (!damaged)
                    reportFailure("storeTagVector", "step");
                m_db.exec("ROLLBACK", nullptr);
            }
        }
    });
}

std::optional<std::vector<float>> EmbeddingStore::loadTagVector(const QString& tag)
{
    return onQueue([&]() -> std::optional<std::vector<float>> {
        // The tag is matched exactly, with SQLite's default comparison.
        SqliteStatement statement(m_db, "SELECT vector, dim FROM tag_vectors WHERE tag = ?");
        if (!statement.isValid()) {
            reportFailure("loadTagVector", "prepare");
            return std::nullopt;
        }
        statement.bindText(1, tag);
        // A tag with no row steps to SQLITE_DONE; that and a failed read both give nullopt, and
        // readFailed receives the code either way.
        if (const int rc = statement.step(); rc != SQLITE_ROW) {
            readFailed(rc, "loadTagVector");
            return std::nullopt;
        }
        return decodeTagVector(statement, 0, 1);
    });
}

QHash<QString, std::vector<float>> EmbeddingStore::loadAllTagVectors()
{
    return onQueue([&] {
        QHash<QString, std::vector<float>> vectors;
        SqliteStatement statement(m_db, "SELECT tag, vector, dim FROM tag_vectors ORDER BY tag");
        if (!statement.isValid()) {
            reportFailure("loadAllTagVectors", "prepare");
            return vectors;
        }
        int rc = SQLITE_OK;
        // Rows with a NULL tag, or a vector that decodeTagVector rejects, are skipped without
        // ending the read.
        while ((rc = statement.step()) == SQLITE_ROW) {
            if (statement.isNull(0))
                continue;
            if (std::optional<std::vector<float>> vector = decodeTagVector(statement, 1, 2))
                vectors.insert(statement.columnText(0), std::move(*vector));
        }
        // rc is SQLITE_DONE after a full read, or the code that cut it short; the rows gathered so
        // far are returned either way.
        readFailed(rc, "loadAllTagVectors");
        return vectors;
    });
}

// Runs its SQL outside onQueue, so it suits code already on the queue; tagVectorCount is the
// wrapper for other callers.
int EmbeddingStore::countTagVectors()
{
    SqliteStatement statement(m_db, "SELECT COUNT(*) FROM tag_vectors");
    if (!statement.isValid()) {
        reportIfDamaged("tagVectorCount", "prepare");
        return 0;
    }
    const int rc = statement.step();
    readFailed(rc, "tagVectorCount");
    // A failed prepare or step counts as 0 rows.
    return rc == SQLITE_ROW ? statement.columnInt(0) : 0;
}

int EmbeddingStore::tagVectorCount()
{
    return onQueue([&] { return countTagVectors(); });
}

void EmbeddingStore::cleanupObsoleteTagVectors(const QSet<QString>& tagsToKeep)
{
    // All tags are read first and deleted afterwards, so the SELECT never runs while its table is
    // changing.
    onQueue([&] {
        QStringList obsolete;
        {
            // The braces end this statement before the DELETE is prepared and before the
            // transaction begins.
            SqliteStatement select(m_db, "SELECT tag FROM tag_vectors");
            if (!select.isValid()) {
                reportFailure("cleanupObsoleteTagVectors", "select");
                return;
            }
            int rc = SQLITE_OK;
            while ((rc = select.step()) == SQLITE_ROW) {
                if (select.isNull(0))
                    continue;
                const QString tag = select.columnText(0);
                if (!tagsToKeep.contains(tag))
                    obsolete << tag;
            }
            // A list cut short by a failed read is not acted on.
            if (readFailed(rc, "cleanupObsoleteTagVectors"))
                return;
        }
        if (obsolete.isEmpty())
            return;
        SqliteStatement remove(m_db, "DELETE FROM tag_vectors WHERE tag = ?");
        if (!remove.isValid()) {
            reportIfDamaged("cleanupObsoleteTagVectors", "prepare");
            return;
        }
        // One transaction for all deletions: after a change of language there are about a
        // thousand, and one disk sync each would hold the store queue for many seconds.
        const bool inTransaction = m_db.exec("BEGIN IMMEDIATE", nullptr);
        for (const QString& tag : obsolete) {
            remove.bindText(1, tag);
            const int rc = remove.step();
            // A failed delete that reportIfDamaged does not call damage is skipped. Damage stops
            // the loop, and the deletions made before it are still committed.
            if (rc == SQLITE_DONE)
                logLine(QStringLiteral("🗑️ 删除过时标签向量: '") + tag +
                        QLatin1Char('\''));
            else if (reportIfDamaged("cleanupObsoleteTagVectors", "step"))
                break;
            remove.reset();
        }
        remove.finalize();
        // If BEGIN failed, each delete has already committed on its own and there is no
        // transaction to end.
        if (inTransaction && !m_db.exec("COMMIT", nullptr)) {
            reportIfDamaged("cleanupObsoleteTagVectors", "step");
            m_db.exec("ROLLBACK", nullptr);
        }
    });
}
