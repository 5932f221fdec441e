#include "store/ParallelImageRead.h"

#include "platform/Dispatch.h"
#include "store/SqliteDatabase.h"
#include "store/SqliteStatement.h"
#include "store/VectorBlock.h"

#include <QFuture>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace {

// The rows with rowids first...last, inclusive, which take the places from firstPlace on.
struct Stretch {
    sqlite3_int64 first = 0;
    sqlite3_int64 last = 0;
    std::size_t firstPlace = 0;
    std::size_t rows = 0;
};

// Holds a read transaction on the connection until it goes away.
class ReadTransaction {
public:
    explicit ReadTransaction(SqliteDatabase& db) : m_db(db), m_open(db.exec("BEGIN", nullptr)) {}
    ~ReadTransaction()
    {
        if (m_open)
            m_db.exec("COMMIT", nullptr);
    }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;
    bool isOpen() const { return m_open; }

private:
    SqliteDatabase& m_db;
    bool m_open;
};

std::optional<sqlite3_int64> singleInteger(const SqliteDatabase& db, const char* sql)
{
    SqliteStatement statement(db, sql);
    if (!statement.isValid() || statement.step() != SQLITE_ROW || statement.isNull(0))
        return std::nullopt;
    return statement.columnInt64(0);
}

bool inWalMode(const SqliteDatabase& db)
{
    SqliteStatement statement(db, "PRAGMA journal_mode");
    return !statement.isValid() || statement.step() != SQLITE_ROW ||
           statement.columnText(0).compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0;
}

// The stretches of `rows` rows whose rowids run from `firstRowid` to `lastRowid`. Where
// the rowids have gaps they are read, sorted, from the smallest index that holds them all;
// the stretches still cover every possible rowid, so a row the index does not know about
// is read anyway and shows up as a stretch with more rows than planned.
std::optional<std::vector<Stretch>> planStretches(const SqliteDatabase& db, std::size_t rows,
                                                  sqlite3_int64 firstRowid, sqlite3_int64 lastRowid,
                                                  std::size_t rowsPerStretch)
{
    std::vector<sqlite3_int64> rowids;
    const bool dense =
        lastRowid >= firstRowid && std::uint64_t(lastRowid) - std::uint64_t(firstRowid) + 1 == rows;
    if (!dense) {
        SqliteStatement statement(db, "SELECT rowid FROM images");
        if (!statement.isValid())
            return std::nullopt;
        rowids.reserve(rows);
        int rc = SQLITE_OK;
        while ((rc = statement.step()) == SQLITE_ROW)
            rowids.push_back(statement.columnInt64(0));
        if (rc != SQLITE_DONE || rowids.size() != rows)
            return std::nullopt;
        std::sort(rowids.begin(), rowids.end());
    }
    auto rowidAt = [&](std::size_t place) {
        return dense ? firstRowid + sqlite3_int64(place) : rowids[place];
    };
    std::vector<Stretch> stretches;
    for (std::size_t place = 0; place < rows; place += rowsPerStretch) {
        Stretch stretch;
        stretch.firstPlace = place;
        stretch.rows = std::min(rowsPerStretch, rows - place);
        stretch.first = place == 0 ? std::numeric_limits<sqlite3_int64>::min() : rowidAt(place);
        const std::size_t next = place + stretch.rows;
        stretch.last = next == rows ? std::numeric_limits<sqlite3_int64>::max() : rowidAt(next) - 1;
        stretches.push_back(stretch);
    }
    return stretches;
}

// Reads stretches until none is left, or until a read anywhere failed.
class StretchReader {
public:
    StretchReader(const std::vector<Stretch>& stretches, std::size_t width, VectorBlock& block)
        : m_stretches(stretches), m_width(width), m_block(block)
    {
    }

    void drain(const SqliteDatabase& db)
    {
        SqliteStatement statement(db,
                                  "SELECT path, vector FROM images WHERE rowid BETWEEN ? AND ?");
        if (!statement.isValid()) {
            m_failed = true;
            return;
        }
        for (std::size_t i = m_next++; i < m_stretches.size() && !m_failed; i = m_next++) {
            if (!read(statement, m_stretches[i]))
                m_failed = true;
            statement.reset();
        }
    }
    bool failed() const { return m_failed; }

private:
    bool read(SqliteStatement& statement, const Stretch& stretch)
    {
        statement.bindInt64(1, stretch.first);
        statement.bindInt64(2, stretch.last);
        std::size_t place = stretch.firstPlace;
        const std::size_t end = stretch.firstPlace + stretch.rows;
        int rc = SQLITE_OK;
        while ((rc = statement.step()) == SQLITE_ROW) {
            if (place == end)
                return false;
            const void* blob = statement.isNull(1) ? nullptr : statement.columnBlob(1);
            const std::size_t count = blob ? std::size_t(statement.columnBytes(1)) / 4 : 0;
            if (statement.isNull(0) || count == 0)
                m_block.leavePlaceEmpty(place);
            else if (count == m_width)
                m_block.placeRow(place, statement.columnUtf8(0), blob);
            else
                return false;
            ++place;
        }
        return rc == SQLITE_DONE && place == end;
    }

    const std::vector<Stretch>& m_stretches;
    const std::size_t m_width;
    VectorBlock& m_block;
    std::atomic<std::size_t> m_next{0};
    std::atomic<bool> m_failed{false};
};

} // namespace

bool readImagesInParallel(SqliteDatabase& db, VectorBlock& block, std::size_t rowsPerStretch)
{
    const int threads = orv::globalPool(orv::Qos::UserInitiated)->maxThreadCount();
    const char* file = db ? sqlite3_db_filename(db.get(), "main") : nullptr;
    if (threads < 2 || rowsPerStretch == 0 || !file || !*file || !sqlite3_get_autocommit(db.get()))
        return false;
    ReadTransaction transaction(db);
    if (!transaction.isOpen())
        return false;
    // The journal mode is known for sure once the transaction has read the file.
    const auto rows = singleInteger(db, "SELECT COUNT(*) FROM images");
    if (!rows || *rows < sqlite3_int64(2 * rowsPerStretch) || inWalMode(db))
        return false;
    // Every row is planned at the width of the first row the serial read keeps; a row of
    // another width ends the plan. An oversized row of a damaged file must not size the block.
    const auto firstRowid = singleInteger(db, "SELECT min(rowid) FROM images");
    const auto lastRowid = singleInteger(db, "SELECT max(rowid) FROM images");
    const auto bytes = singleInteger(db, "SELECT length(vector) FROM images "
                                         "WHERE length(vector) >= 4 ORDER BY rowid LIMIT 1");
    const std::size_t width = bytes ? std::size_t(*bytes) / 4 : 0;
    if (!firstRowid || !lastRowid || width == 0 || width > 4096)
        return false;
    const auto stretches =
        planStretches(db, std::size_t(*rows), *firstRowid, *lastRowid, rowsPerStretch);
    if (!stretches)
        return false;

    block.beginPlacedRefill(std::size_t(*rows), width);
    StretchReader reader(*stretches, width, block);
    const QString path = QString::fromUtf8(file);
    std::vector<QFuture<void>> helpers;
    const std::size_t helperCount = std::min(std::size_t(threads), stretches->size()) - 1;
    for (std::size_t h = 0; h < helperCount; ++h) {
        helpers.push_back(orv::runAsync(orv::Qos::UserInitiated, [&reader, path] {
            SqliteDatabase own;
            if (!own.openForReading(path, nullptr))
                return;
            ReadTransaction helperTransaction(own);
            // A writer waiting to commit turns away new readers: a helper that cannot start
            // its read leaves the stretches to the others.
            if (!helperTransaction.isOpen() || !singleInteger(own, "PRAGMA schema_version"))
                return;
            reader.drain(own);
        }));
    }
    reader.drain(db);
    // A helper no pool thread has started yet runs here and finds nothing left to read.
    for (QFuture<void>& helper : helpers)
        helper.waitForFinished();
    if (reader.failed()) {
        block.abandonPlacedRefill();
        return false;
    }
    return block.endPlacedRefill();
}
