#include "store/DatabaseSalvage.h"

#include "store/SqliteStatement.h"
#include "store/StoreSupport.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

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

// Adds rows to one table of the target; rows the table's constraints refuse are skipped.
// Runs inside a transaction of its caller.
class RowInserter {
public:
    RowInserter(SqliteDatabase& target, const char* table, const QStringList& columns)
        : m_target(target),
          m_insert(target, QStringLiteral("INSERT OR IGNORE INTO %1(%2) VALUES(%3)")
                               .arg(QLatin1String(table), columns.join(QStringLiteral(", ")),
                                    storesupport::placeholders(columns.size())))
    {
    }

    bool isValid() const { return m_insert.isValid(); }
    // The statement to bind one row's values to before `add`.
    SqliteStatement& row() { return m_insert; }
    // False when the target failed to take the row (not when it refused it).
    bool add()
    {
        const bool done = m_insert.step() == SQLITE_DONE;
        if (done && m_target.changes() > 0)
            ++m_added;
        m_insert.reset();
        return done;
    }
    int added() const { return m_added; }
    void finalize() { m_insert.finalize(); }

private:
    SqliteDatabase& m_target;
    SqliteStatement m_insert;
    int m_added = 0;
};

// One transaction on the target; rolled back unless committed.
class WriteTransaction {
public:
    explicit WriteTransaction(SqliteDatabase& target)
        : m_target(target), m_open(target.exec("BEGIN", nullptr))
    {
    }
    ~WriteTransaction()
    {
        if (m_open)
            m_target.exec("ROLLBACK", nullptr);
    }
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;

    bool isOpen() const { return m_open; }
    bool commit()
    {
        if (!m_open || !m_target.exec("COMMIT", nullptr))
            return false;
        m_open = false;
        return true;
    }

private:
    SqliteDatabase& m_target;
    bool m_open;
};

// How many rows the writer added, or none (and `failed` set) when they cannot be committed.
int commitRows(WriteTransaction& transaction, RowInserter& writer, bool& failed)
{
    writer.finalize();
    if (transaction.commit())
        return writer.added();
    failed = true;
    return 0;
}

} // namespace

DatabaseSalvage::DatabaseSalvage(const QString& damagedFile, SqliteDatabase& target)
    : m_pages(damagedFile), m_target(target)
{
    // Read as SQLite reads it, no table has its rows where SQLite looks: each table then
    // finds no schema to read it by, and its rows come from its pages.
    if (m_pages.open() && m_pages.headerPageSizeRejected())
        return;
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
    if (!select.isValid()) {
        // No schema to read it by: its rows can only come from its pages.
        ++m_unreadableStretches;
        m_lost[QLatin1String(table)] = {{kLowestRowid, kHighestRowid}};
        return 0;
    }
    WriteTransaction transaction(m_target);
    RowInserter writer(m_target, table, columns);
    if (!transaction.isOpen() || !writer.isValid()) {
        m_writeFailed = true;
        return 0;
    }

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
                writer.row().bindColumn(column + 1, select, column + 1);
            if (!writer.add())
                m_writeFailed = true;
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
        m_lost[QLatin1String(table)].append({from, next ? *next - 1 : kHighestRowid});
        if (!next)
            break;
        from = *next;
    }
    return commitRows(transaction, writer, m_writeFailed);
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

bool DatabaseSalvage::isLost(const QList<RowidRange>& ranges, qint64 rowid)
{
    return std::any_of(ranges.cbegin(), ranges.cend(), [rowid](const RowidRange& range) {
        return rowid >= range.first && rowid <= range.last;
    });
}

void DatabaseSalvage::readIndex(const char* table, const IndexColumns& index,
                                QHash<qint64, QHash<QString, QVariant>>& into)
{
    // Looked up once, not for every entry the index holds.
    const QList<RowidRange> lost = m_lost.value(QLatin1String(table));
    for (const char* direction : {" ASC", " DESC"}) {
        const QString order = index.columns.join(QLatin1String(direction) + QStringLiteral(", ")) +
                              QLatin1String(direction);
        // Only the index is read: it holds the rowid and a copy of these columns.
        SqliteStatement scan(m_source,
                             QStringLiteral("SELECT rowid, %1 FROM %2 INDEXED BY %3 ORDER BY %4")
                                 .arg(index.columns.join(QStringLiteral(", ")),
                                      QLatin1String(table), QLatin1String(index.index), order));
        if (!scan.isValid())
            return;
        int rc = SQLITE_OK;
        while ((rc = scan.step()) == SQLITE_ROW) {
            const qint64 rowid = scan.columnInt64(0);
            if (!isLost(lost, rowid))
                continue;
            for (int column = 0; column < index.columns.size(); ++column) {
                const QVariant value = scan.columnValue(column + 1);
                if (!value.isNull())
                    into[rowid].insert(index.columns[column], value);
            }
        }
        if (rc == SQLITE_DONE)
            return;
    }
}

int DatabaseSalvage::copyFromIndexes(const char* table, const QStringList& columns,
                                     const QList<IndexColumns>& indexes)
{
    if (!m_lost.contains(QLatin1String(table)))
        return 0;
    QHash<qint64, QHash<QString, QVariant>> found;
    for (const IndexColumns& index : indexes)
        readIndex(table, index, found);

    WriteTransaction transaction(m_target);
    RowInserter writer(m_target, table, columns);
    if (!transaction.isOpen() || !writer.isValid()) {
        m_writeFailed = true;
        return 0;
    }
    for (const QHash<QString, QVariant>& row : std::as_const(found)) {
        if (row.size() != columns.size())
            continue;
        for (int column = 0; column < columns.size(); ++column)
            writer.row().bindValue(column + 1, row.value(columns[column]));
        if (!writer.add())
            m_writeFailed = true;
    }
    return commitRows(transaction, writer, m_writeFailed);
}

QList<int> DatabaseSalvage::copyFromPages(const QList<RowShape>& shapes)
{
    QList<int> added(shapes.size(), 0);
    QList<QList<RowidRange>> lost;
    for (const RowShape& shape : shapes)
        lost << m_lost.value(QLatin1String(shape.table));
    if (std::all_of(lost.cbegin(), lost.cend(),
                    [](const auto& ranges) { return ranges.isEmpty(); }))
        return added;

    WriteTransaction transaction(m_target);
    std::vector<std::unique_ptr<RowInserter>> writers;
    for (const RowShape& shape : shapes) {
        writers.push_back(std::make_unique<RowInserter>(m_target, shape.table, shape.columns));
        if (!writers.back()->isValid())
            m_writeFailed = true;
    }
    if (!transaction.isOpen() || m_writeFailed) {
        m_writeFailed = true;
        return added;
    }
    // Only rows the tables lost: a page that no tree leads to may also be a stale copy of
    // rows that were read.
    m_pages.forEachRow([&](const ScannedRow& row) {
        for (qsizetype table = 0; table < shapes.size(); ++table) {
            if (!isLost(lost[table], row.rowid))
                continue;
            const std::optional<QVariantList> values = shapes[table].accept(row.values);
            if (!values)
                continue;
            for (qsizetype column = 0; column < values->size(); ++column)
                writers[table]->row().bindValue(static_cast<int>(column + 1), values->at(column));
            if (!writers[table]->add())
                m_writeFailed = true;
            return;
        }
    });
    for (auto& writer : writers)
        writer->finalize();
    if (!transaction.commit()) {
        m_writeFailed = true;
        return QList<int>(shapes.size(), 0);
    }
    for (qsizetype table = 0; table < shapes.size(); ++table)
        added[table] = writers[table]->added();
    return added;
}
