#pragma once

#include "store/SqliteDatabase.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <optional>

class SqliteStatement;

// Copies the rows that can still be read from a damaged database file into a healthy
// database with the same tables. Rows are read in rowid order straight from each table's
// own tree, so a damaged index costs nothing and a damaged page costs only the rows
// stored on (or only reachable through) that page: reading resumes at the first rowid
// beyond it. Those rows can then still come back from the copies of their columns that
// intact index pages keep. The damaged file is never written. Runs on the thread of its
// caller.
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

    // How many unreadable stretches of rows were skipped so far.
    int unreadableStretches() const { return m_unreadableStretches; }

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

    SqliteDatabase m_source;
    SqliteDatabase& m_target;
    int m_unreadableStretches = 0;
    // The rowids of each table that reading the table itself skipped.
    QHash<QString, QList<RowidRange>> m_lost;
};
