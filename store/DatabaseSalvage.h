#pragma once

#include "store/BtreeLeafScan.h"
#include "store/SqliteDatabase.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>

class SqliteStatement;

// Copies the rows that can still be read from a damaged database file into a healthy
// database with the same tables. Rows are read in rowid order straight from each table's
// own tree, so a damaged index costs nothing and a damaged page costs only the rows
// stored on (or only reachable through) that page: reading resumes at the first rowid
// beyond it. Those rows can then still come back from the copies of their columns that
// intact index pages keep, or from the table's leaf pages read without SQLite when no
// tree leads to them any more (or the list of tables itself is gone). When the header's
// page size does not fit the pages, SQLite would read every page at the wrong place (and
// take one table's rows for another's): then every row comes from the pages. The damaged
// file is never written. Runs on the thread of its caller.
class DatabaseSalvage {
public:
    // `target` must stay open while the salvage lives.
    DatabaseSalvage(const QString& damagedFile, SqliteDatabase& target);

    // Copies the readable rows of `table` (the named columns) into the same table of the
    // target, in one transaction, and returns how many rows were added. Rows the target's
    // constraints refuse are skipped.
    int copyTable(const char* table, const QStringList& columns);

    // An index of a table and the table's columns it keeps a copy of, in index order.
    struct IndexColumns {
        const char* index;
        QStringList columns;
    };
    // Fills in, from copies the indexes keep, the rows of `table` that `copyTable` could
    // not read; a row comes back when the indexes together hold every one of `columns`.
    // Returns how many rows were added.
    int copyFromIndexes(const char* table, const QStringList& columns,
                        const QList<IndexColumns>& indexes);

    // What the rows of one table look like, for telling them apart among the records read
    // from the file's pages: `accept` gives the values of `columns` for a record of this
    // table, or none when the record is not one of its rows.
    struct RowShape {
        const char* table;
        QStringList columns;
        std::function<std::optional<QVariantList>(const QList<ScannedValue>&)> accept;
    };
    // Adds the rows of the given tables that `copyTable` could not read (by their rowids)
    // from the leaf pages of the file read without SQLite, in one transaction. Returns how
    // many rows each table got, in the order of `shapes`. Reads nothing when no row was lost.
    QList<int> copyFromPages(const QList<RowShape>& shapes);

    // How many unreadable stretches of rows were skipped so far.
    int unreadableStretches() const { return m_unreadableStretches; }
    // Whether writing to the target failed, so that it may lack rows that were read.
    bool writeFailed() const { return m_writeFailed; }

private:
    // The smallest rowid above `from` at which reading the table works again, found by
    // probing ever further ahead and then halving back; none when nothing beyond works.
    std::optional<qint64> nextReadableRowid(SqliteStatement& select, qint64 from);
    static bool readsFrom(SqliteStatement& select, qint64 rowid);

    struct RowidRange {
        qint64 first;
        qint64 last;
    };
    static bool isLost(const QList<RowidRange>& ranges, qint64 rowid);
    // Reads an index from its start until it fails, then from its end, keeping the
    // column values of lost rows by rowid.
    void readIndex(const char* table, const IndexColumns& index,
                   QHash<qint64, QHash<QString, QVariant>>& into);

    BtreeLeafScan m_pages;
    SqliteDatabase m_source;
    SqliteDatabase& m_target;
    int m_unreadableStretches = 0;
    bool m_writeFailed = false;
    // The rowids of each table that reading the table itself skipped.
    QHash<QString, QList<RowidRange>> m_lost;
};
