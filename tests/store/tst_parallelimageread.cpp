#include "StoreFixture.h"
#include "platform/Dispatch.h"
#include "store/ParallelImageRead.h"
#include "store/VectorBlock.h"

#include <atomic>
#include <functional>
#include <limits>
#include <thread>

namespace {

constexpr std::size_t kRowsPerStretch = 16;
constexpr sqlite3_int64 kMinRowid = std::numeric_limits<sqlite3_int64>::min();
constexpr sqlite3_int64 kMaxRowid = std::numeric_limits<sqlite3_int64>::max();

// A row's vector tells its rowid apart from every other row's.
std::vector<float> vectorOf(sqlite3_int64 rowid, std::size_t width = 3)
{
    std::vector<float> vector(width, 0.5f);
    vector[0] = float(rowid % 1000003);
    vector[1] = float(rowid / 1000003 % 1000003);
    return vector;
}

QString pathOf(sqlite3_int64 rowid)
{
    return QStringLiteral("/lib/%1.jpg").arg(rowid);
}

// Writes rows on a connection of its own, in one transaction.
class RowWriter {
public:
    explicit RowWriter(const QString& file)
    {
        QVERIFY(m_db.open(file, nullptr));
        QVERIFY(m_db.exec("PRAGMA busy_timeout = 10000", nullptr));
    }
    void begin() { QVERIFY(m_db.exec("BEGIN IMMEDIATE", nullptr)); }
    void commit() { QVERIFY(m_db.exec("COMMIT", nullptr)); }
    void exec(const char* sql) { QVERIFY2(m_db.exec(sql, nullptr), sql); }
    void insert(sqlite3_int64 rowid, const std::optional<QString>& path,
                const std::vector<float>& vector)
    {
        SqliteStatement insert(m_db, "INSERT INTO images(rowid, path, vector, dim, mtime) "
                                     "VALUES(?, ?, ?, ?, 0)");
        insert.bindInt64(1, rowid);
        if (path)
            insert.bindText(2, *path);
        else
            insert.bindNull(2);
        insert.bindVector(3, vector);
        insert.bindInt(4, int(vector.size()));
        QCOMPARE(insert.step(), SQLITE_DONE);
    }
    void insertRows(const std::vector<sqlite3_int64>& rowids, std::size_t width = 3)
    {
        begin();
        for (sqlite3_int64 rowid : rowids)
            insert(rowid, pathOf(rowid), vectorOf(rowid, width));
        commit();
    }

private:
    SqliteDatabase m_db;
};

std::vector<sqlite3_int64> rowidRange(sqlite3_int64 first, sqlite3_int64 count,
                                      sqlite3_int64 step = 1)
{
    std::vector<sqlite3_int64> rowids;
    for (sqlite3_int64 i = 0; i < count; ++i)
        rowids.push_back(first + i * step);
    return rowids;
}

// The store's serial read into the block.
void readInOrder(const SqliteDatabase& db, VectorBlock& block)
{
    SqliteStatement statement(db, "SELECT path, vector FROM images");
    block.beginRefill();
    while (statement.step() == SQLITE_ROW) {
        const std::size_t count = std::size_t(statement.columnBytes(1)) / 4;
        if (!statement.isNull(0) && count > 0)
            block.refillRow(statement.columnUtf8(0), statement.columnBlob(1), count);
    }
    block.endRefill();
}

using Arrange = std::function<void(RowWriter&)>;

} // namespace

class TestParallelImageRead : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void readsTheRowsOfTheSerialRead_data();
    void readsTheRowsOfTheSerialRead();
    void leavesRowsItCannotPlaceToTheSerialRead_data();
    void leavesRowsItCannotPlaceToTheSerialRead();
    void placedRefillRefusesAPathTwice();
    void readAgainKeepsFindingRowsByPath();
    void readDuringWritesSeesWholeTransactions();
};

void TestParallelImageRead::initTestCase()
{
    // The read shares its stretches with the user-initiated pool, however few cores run it.
    orv::globalPool(orv::Qos::UserInitiated)
        ->setMaxThreadCount(
            std::max(4, orv::globalPool(orv::Qos::UserInitiated)->maxThreadCount()));
}

void TestParallelImageRead::readsTheRowsOfTheSerialRead_data()
{
    QTest::addColumn<Arrange>("arrange");
    QTest::newRow("rowids without gaps")
        << Arrange([](RowWriter& w) { w.insertRows(rowidRange(1, 200)); });
    QTest::newRow("gaps between rowids") << Arrange([](RowWriter& w) {
        std::vector<sqlite3_int64> rowids;
        for (sqlite3_int64 i = 0; i < 300; ++i)
            rowids.push_back(5 + i * 7 + i % 3 + (i > 150 ? 100000 : 0));
        w.insertRows(rowids);
    });
    QTest::newRow("a deleted range") << Arrange([](RowWriter& w) {
        w.insertRows(rowidRange(1, 400));
        w.exec("DELETE FROM images WHERE rowid BETWEEN 37 AND 290");
    });
    QTest::newRow("rowids at both ends of their range") << Arrange([](RowWriter& w) {
        std::vector<sqlite3_int64> rowids = rowidRange(-40, 80);
        rowids.insert(rowids.end(), {kMinRowid, kMinRowid + 1, kMaxRowid - 1, kMaxRowid});
        w.insertRows(rowids);
    });
    QTest::newRow("rows without a path or a vector") << Arrange([](RowWriter& w) {
        w.insertRows(rowidRange(1, 100));
        w.begin();
        w.insert(101, std::nullopt, vectorOf(101));
        w.insert(102, pathOf(102), {});
        w.insert(103, QString(""), vectorOf(103));
        w.commit();
        w.insertRows(rowidRange(104, 30));
        w.exec("UPDATE images SET vector = x'' WHERE rowid IN (1, 17, 18, 133)");
    });
    QTest::newRow("paths against the rowid order") << Arrange([](RowWriter& w) {
        w.begin();
        for (sqlite3_int64 rowid = 1; rowid <= 100; ++rowid)
            w.insert(rowid, pathOf(1000 - rowid), vectorOf(rowid));
        w.commit();
    });
}

// The rows and order of the serial read, whatever the rowids; rows the serial read skips
// are left out.
void TestParallelImageRead::readsTheRowsOfTheSerialRead()
{
    QFETCH(Arrange, arrange);
    StoreFixture fixture;
    {
        RowWriter writer(fixture.databasePath());
        arrange(writer);
    }
    SqliteDatabase db;
    QVERIFY(db.open(fixture.databasePath(), nullptr));
    VectorBlock block;
    QVERIFY(readImagesInParallel(db, block, kRowsPerStretch));
    const QList<StoredVector> expected = fromTheFile(fixture.store());
    QVERIFY(expected.size() > int(2 * kRowsPerStretch));
    QCOMPARE(rowsOf(block), expected);
    QCOMPARE(block.rowCount(), std::size_t(expected.size()));
    // The read leaves the connection outside any transaction, so writers can commit.
    QVERIFY(sqlite3_get_autocommit(db.get()));
}

void TestParallelImageRead::leavesRowsItCannotPlaceToTheSerialRead_data()
{
    QTest::addColumn<Arrange>("change");
    QTest::newRow("a row of another width") << Arrange([](RowWriter& w) { w.insertRows({70}, 4); });
    QTest::newRow("fewer rows than two stretches")
        << Arrange([](RowWriter& w) { w.exec("DELETE FROM images WHERE rowid > 20"); });
    QTest::newRow("WAL mode") << Arrange([](RowWriter& w) {
        w.exec("PRAGMA journal_mode = WAL");
        w.exec("DELETE FROM images WHERE rowid % 3 = 0");
    });
}

// Rows the read was not planned for make it give up; the block, read in order then, holds
// the rows of the file and finds them by path.
void TestParallelImageRead::leavesRowsItCannotPlaceToTheSerialRead()
{
    QFETCH(Arrange, change);
    StoreFixture fixture;
    RowWriter writer(fixture.databasePath());
    writer.insertRows(rowidRange(1, 50));
    writer.insertRows(rowidRange(100, 50));
    SqliteDatabase db;
    QVERIFY(db.open(fixture.databasePath(), nullptr));
    VectorBlock block;
    QVERIFY(readImagesInParallel(db, block, kRowsPerStretch));

    change(writer);
    QVERIFY(!readImagesInParallel(db, block, kRowsPerStretch));
    QVERIFY(sqlite3_get_autocommit(db.get()));
    readInOrder(db, block);
    QList<StoredVector> expected = fromTheFile(fixture.store());
    QCOMPARE(rowsOf(block), expected);
    block.put("/lib/1.jpg", std::vector<float>{9, 9, 9});
    block.remove("/lib/2.jpg");
    expected.front().vector = {9, 9, 9};
    expected.removeIf([](const StoredVector& row) { return row.path == "/lib/2.jpg"; });
    QCOMPARE(rowsOf(block), expected);
}

// Two rows of one path are only in a damaged file, whose unique index is gone: the first
// one is kept by the read in order, which the placed read leaves it to.
void TestParallelImageRead::placedRefillRefusesAPathTwice()
{
    VectorBlock block;
    const float one[] = {1, 1};
    const float two[] = {2, 2};
    block.beginPlacedRefill(3, 2);
    block.placeRow(2, u8"/a.jpg", one);
    block.placeRow(0, u8"/b.jpg", one);
    block.placeRow(1, u8"/a.jpg", two);
    QVERIFY(!block.endPlacedRefill());
    block.beginRefill();
    block.refillRow(u8"/b.jpg", one, 2);
    block.refillRow(u8"/a.jpg", two, 2);
    block.refillRow(u8"/a.jpg", one, 2);
    block.endRefill();
    QCOMPARE(rowsOf(block), QList<StoredVector>({{"/b.jpg", {1, 1}, 0}, {"/a.jpg", {2, 2}, 0}}));
    block.remove("/a.jpg");
    QCOMPARE(rowsOf(block), QList<StoredVector>({{"/b.jpg", {1, 1}, 0}}));
}

// A block read again keeps its rows findable by path: moved, removed and new rows alike.
void TestParallelImageRead::readAgainKeepsFindingRowsByPath()
{
    StoreFixture fixture;
    RowWriter writer(fixture.databasePath());
    writer.insertRows(rowidRange(1, 200));
    SqliteDatabase db;
    QVERIFY(db.open(fixture.databasePath(), nullptr));
    VectorBlock block;
    QVERIFY(readImagesInParallel(db, block, kRowsPerStretch));

    // Every row from rowid 50 on moves to a place before its own; /lib/10.jpg moves to the
    // end under a new rowid, and /lib/3.jpg takes the place of /lib/4.jpg.
    writer.begin();
    writer.exec("DELETE FROM images WHERE rowid IN (4, 49) OR rowid BETWEEN 120 AND 139");
    writer.exec("UPDATE images SET rowid = 4 WHERE rowid = 3");
    writer.exec("UPDATE images SET rowid = 1000 WHERE rowid = 10");
    writer.insert(3, QStringLiteral("/new/3.jpg"), vectorOf(3));
    writer.commit();
    QVERIFY(readImagesInParallel(db, block, kRowsPerStretch));
    QCOMPARE(rowsOf(block), fromTheFile(fixture.store()));

    // The path index must name each row's new place: replaced and removed rows are the
    // rows of those paths.
    QList<StoredVector> expected = fromTheFile(fixture.store());
    for (const char* path : {"/lib/10.jpg", "/lib/3.jpg", "/lib/199.jpg", "/new/3.jpg"}) {
        block.put(path, std::vector<float>{7, 7, 7});
        for (StoredVector& row : expected)
            if (row.path == QLatin1String(path))
                row.vector = {7, 7, 7};
    }
    for (const char* path : {"/lib/50.jpg", "/lib/2.jpg"}) {
        block.remove(path);
        expected.removeIf([&](const StoredVector& row) { return row.path == QLatin1String(path); });
    }
    block.remove("/lib/4.jpg");
    block.remove("/lib/130.jpg");
    QCOMPARE(rowsOf(block), expected);
}

// Another connection commits whole transactions while the block is read: every read that
// starts holds some of them whole and none in part, in rowid order.
void TestParallelImageRead::readDuringWritesSeesWholeTransactions()
{
    StoreFixture fixture;
    constexpr sqlite3_int64 batch = 100;
    constexpr sqlite3_int64 rows = 3000;
    RowWriter(fixture.databasePath()).insertRows(rowidRange(1, rows));
    std::atomic<bool> stop = false;
    std::atomic<int> committed = 0;
    std::atomic<bool> writeFailed = false;
    const QByteArray file = fixture.databasePath().toUtf8();
    // Each transaction adds a batch at the end and removes one from the start.
    std::thread writer([&] {
        sqlite3* db = nullptr;
        bool ok = sqlite3_open(file.constData(), &db) == SQLITE_OK &&
                  sqlite3_busy_timeout(db, 10000) == SQLITE_OK;
        for (sqlite3_int64 b = 0; ok && !stop && b < rows / batch; ++b) {
            const QByteArray sql =
                QStringLiteral(
                    "BEGIN IMMEDIATE; "
                    "INSERT INTO images(rowid, path, vector, dim, mtime) SELECT rowid + %1, "
                    "path || '.moved', vector, dim, mtime FROM images WHERE rowid BETWEEN %2 AND "
                    "%3; "
                    "DELETE FROM images WHERE rowid BETWEEN %2 AND %3; COMMIT")
                    .arg(100000 - 1)
                    .arg(1 + b * batch)
                    .arg((b + 1) * batch)
                    .toUtf8();
            ok = sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
            ++committed;
        }
        writeFailed = !ok;
        sqlite3_close(db);
    });
    SqliteDatabase db;
    QVERIFY(db.open(fixture.databasePath(), nullptr));
    VectorBlock block;
    int reads = 0;
    QString failure;
    while (failure.isEmpty() && !writeFailed && (committed < rows / batch || reads < 3)) {
        // A read that meets a commit under way gives up at its start.
        if (!readImagesInParallel(db, block, kRowsPerStretch))
            continue;
        ++reads;
        const QList<StoredVector> read = rowsOf(block);
        if (read.size() != rows) {
            failure = QStringLiteral("%1 rows").arg(read.size());
            break;
        }
        // Rows 1...rows move batch by batch to 100000...: the read must find the first k
        // batches moved and the others not.
        const sqlite3_int64 moved =
            read.front().path.endsWith(".moved") ? rows : sqlite3_int64(read.front().vector[0]) - 1;
        if (moved % batch != 0)
            failure = QStringLiteral("starts at %1").arg(read.front().path);
        for (qsizetype i = 0; i < read.size() && failure.isEmpty(); ++i) {
            const sqlite3_int64 original = (moved + i) % rows + 1;
            const QString path = pathOf(original) + (moved + i >= rows ? ".moved" : "");
            if (read[i].path != path || read[i].vector != vectorOf(original))
                failure = QStringLiteral("row %1 is %2, not %3").arg(i).arg(read[i].path, path);
        }
    }
    stop = true;
    writer.join();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(!writeFailed);
    QVERIFY(reads > 0);
}

QTEST_GUILESS_MAIN(TestParallelImageRead)
#include "tst_parallelimageread.moc"
