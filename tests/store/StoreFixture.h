#pragma once

#include "store/EmbeddingStore.h"
#include "store/SqliteDatabase.h"
#include "store/SqliteStatement.h"
#include "store/VectorBlock.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// A store on a fresh temporary folder, plus a second, independent connection to the same
// file for arranging rows the store's own operations would refuse to write and for
// checking what really landed in the file.
class StoreFixture {
public:
    StoreFixture() : m_dir(temporaryTemplate()) { reopen(); }

    // Every write of the store commits on its own and syncs the disk; on a memory file
    // system those syncs cost nothing, which keeps the tests fast on a busy machine.
    static QString temporaryTemplate()
    {
        const QFileInfo shm(QStringLiteral("/dev/shm"));
        const QString base = shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
        return base + QStringLiteral("/orvanta-store-XXXXXX");
    }

    EmbeddingStore& store() { return *m_store; }
    QString directory() const { return m_dir.path(); }
    QString databasePath() const { return QDir(m_dir.path()).filePath("embeddings.sqlite3"); }

    // Opens the store again, and waits for the check it runs after the open: the separate
    // connection must not find the file locked by it.
    void reopen()
    {
        m_store.reset();
        m_store = std::make_unique<EmbeddingStore>(m_dir.path());
        m_store->waitForStartCheckForTesting();
    }
    void close() { m_store.reset(); }

    // Runs SQL on a separate connection; fails the test when it does not succeed.
    void exec(const QString& sql)
    {
        SqliteDatabase db;
        QString error;
        QVERIFY2(db.open(databasePath(), &error), qPrintable(error));
        QVERIFY2(db.exec(sql.toUtf8().constData(), &error), qPrintable(error));
    }

    // Inserts image rows in one transaction, far faster than one upsert per row.
    void insertImages(const QStringList& paths, const std::vector<float>& vector)
    {
        SqliteDatabase db;
        QString error;
        QVERIFY2(db.open(databasePath(), &error), qPrintable(error));
        QVERIFY(db.exec("BEGIN", &error));
        SqliteStatement insert(db, "INSERT INTO images(path, thumbnail_path, vector, dim, mtime) "
                                   "VALUES(?, NULL, ?, ?, 0)");
        QVERIFY(insert.isValid());
        for (const QString& path : paths) {
            insert.bindText(1, path);
            insert.bindVector(2, vector);
            insert.bindInt(3, static_cast<int>(vector.size()));
            if (insert.step() != SQLITE_DONE)
                QFAIL("insert failed");
            insert.reset();
        }
        insert.finalize();
        QVERIFY(db.exec("COMMIT", &error));
    }

    // The first column of every row of a query on a separate connection.
    QStringList column(const QString& sql)
    {
        SqliteDatabase db;
        QString error;
        QStringList values;
        if (!db.open(databasePath(), &error))
            return values;
        SqliteStatement query(db, sql);
        while (query.isValid() && query.step() == SQLITE_ROW)
            values << query.columnText(0);
        return values;
    }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<EmbeddingStore> m_store;
};

// The rows of a vector block, in its order, without the dim the block does not keep.
inline QList<StoredVector> rowsOf(const VectorBlock& block)
{
    QList<StoredVector> rows;
    block.forEachRow([&](const QString& path, std::span<const float> vector) {
        rows.append({path, std::vector<float>(vector.begin(), vector.end()), 0});
    });
    return rows;
}

// fetchAll's rows without the stored dim, to compare with rowsOf().
inline QList<StoredVector> fromTheFile(EmbeddingStore& store)
{
    QList<StoredVector> rows = store.fetchAll();
    for (StoredVector& row : rows)
        row.dim = 0;
    return rows;
}
