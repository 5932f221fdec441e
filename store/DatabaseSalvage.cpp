#include "store/DatabaseSalvage.h"

#include "store/SqliteStatement.h"
#include "store/StoreSupport.h"

#include <limits>

namespace {

constexpr qint64 kLowestRowid = std::numeric_limits<qint64>::min();
constexpr qint64 kHighestRowid = std::numeric_limits<qint64>::max();

// `from` + `distance` without passing the highest rowid.
qint64 ahead(qint64 from, quint64 distance)
{
    const quint64 room = static_cast<quint64>(kHighestRowid) - static_cast<quint64>(from);
    return distance >= room ? kHighestRowid
                            : static_cast<qint64>(static_cast<quint64>(from) + distance);
}

quint64 distanceBetween(qint64 low, qint64 high)
{
    return static_cast<quint64>(high) - static_cast<quint64>(low);
}

} // namespace

DatabaseSalvage::DatabaseSalvage(const QString& damagedFile, SqliteDatabase& target)
    : m_target(target)
{
    if (!m_source.openUntouched(damagedFile, nullptr))
        return;
    // A file cut short still has its first pages; without this SQLite refuses it whole.
    m_source.exec("PRAGMA writable_schema = ON", nullptr);
    // Garbage that happens to look like a page is refused instead of read as rows.
    m_source.exec("PRAGMA cell_size_check = ON", nullptr);
}

int DatabaseSalvage::copyTable(const char* table, const QStringList& columns)
{
    const QString columnList = columns.join(QStringLiteral(", "));
    SqliteStatement select(m_source, QStringLiteral("SELECT rowid, %1 FROM %2 WHERE rowid >= ? "
                                                    "ORDER BY rowid")
                                         .arg(columnList, QLatin1String(table)));
    SqliteStatement insert(m_target, QStringLiteral("INSERT OR IGNORE INTO %1(%2) VALUES(%3)")
                                         .arg(QLatin1String(table), columnList,
                                              storesupport::placeholders(columns.size())));
    if (!select.isValid() || !insert.isValid())
        return 0;
    if (!m_target.exec("BEGIN", nullptr))
        return 0;

    int copied = 0;
    qint64 from = kLowestRowid;
    for (;;) {
        select.reset();
        select.bindInt64(1, from);
        int rc = SQLITE_OK;
        bool reachedEnd = false;
        while ((rc = select.step()) == SQLITE_ROW) {
            const qint64 rowid = select.columnInt64(0);
            // Rows out of order can only come from a damaged page; what is behind the
            // current position was read already.
            if (rowid < from)
                continue;
            for (int column = 0; column < columns.size(); ++column)
                insert.bindColumn(column + 1, select, column + 1);
            if (insert.step() == SQLITE_DONE && m_target.changes() > 0)
                ++copied;
            insert.reset();
            if (rowid == kHighestRowid) {
                reachedEnd = true;
                break;
            }
            from = rowid + 1;
        }
        if (reachedEnd || rc == SQLITE_DONE)
            break;
        ++m_unreadableStretches;
        const std::optional<qint64> next = nextReadableRowid(select, from);
        if (!next)
            break;
        from = *next;
    }
    select.finalize();
    insert.finalize();
    if (!m_target.exec("COMMIT", nullptr)) {
        m_target.exec("ROLLBACK", nullptr);
        return 0;
    }
    return copied;
}

bool DatabaseSalvage::readsFrom(SqliteStatement& select, qint64 rowid)
{
    select.reset();
    select.bindInt64(1, rowid);
    const int rc = select.step();
    return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

std::optional<qint64> DatabaseSalvage::nextReadableRowid(SqliteStatement& select, qint64 from)
{
    // Reading from `from` fails. Probe at distances 1, 2, 4... until a start works, so a
    // damaged stretch of any width is crossed in at most 64 probes.
    qint64 failing = from;
    qint64 working = from;
    constexpr quint64 kFarthest = std::numeric_limits<quint64>::max();
    for (quint64 distance = 1;; distance = distance > kFarthest / 2 ? kFarthest : distance * 2) {
        const qint64 probe = ahead(from, distance);
        if (readsFrom(select, probe)) {
            working = probe;
            break;
        }
        if (probe == kHighestRowid)
            return std::nullopt;
        failing = probe;
    }
    // Then halve the gap back, so the rows just past the damage are not skipped too.
    while (distanceBetween(failing, working) > 1) {
        const qint64 middle = ahead(failing, distanceBetween(failing, working) / 2);
        if (readsFrom(select, middle))
            working = middle;
        else
            failing = middle;
    }
    return working;
}
