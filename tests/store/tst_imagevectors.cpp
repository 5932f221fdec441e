/*
 * Tests the embedding store's image-vector table together with its tag and rating tables. It
 * covers upserts, exact modification-time checks, fetching by path lists, deleting paths and
 * folders, renaming folders, and the log lines these calls write. Each test builds a fresh
 * StoreFixture and writes through the EmbeddingStore it owns. It then checks the results either
 * through the store's own reads or through raw SQL run by the fixture. A LogCapture is created
 * just before the call under test, so only that call's lines are compared.
 */
#include "LogCapture.h"
#include "StoreFixture.h"

#include <algorithm>
#include <functional>

namespace {

// Takes the list by value and sorts the copy, so callers can compare path sets without caring
// about the order a query returned them in.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Keeps only the paths and sorts them, so a comparison ignores vectors and row order but still
// shows a path that came back twice.
QStringList pathsOf(const QList<StoredVector>& rows)
{
    QStringList paths;
    for (const StoredVector& row : rows)
        paths << row.path;
    return sorted(paths);
}

// Rows in and around the folder /a/b whose names differ only in letter case, in a
// LIKE wildcard, or in what follows the folder's name.
const QStringList kFolderRows = {
    "/a/b",        "/a/b/x.jpg",  "/a/b/c/y.jpg", "/a/bc/z.jpg",  "/a/B/x.jpg",
    "/a/b_/1.jpg", "/a/bX/2.jpg", "/a/b%/3.jpg",  "/a/bYY/4.jpg", "/a/b\\/5.jpg",
    "/a/b.jpg",    "/a/b0/6.jpg", "/A/b/7.jpg",
};

} // namespace

// Each slot runs on its own fixture, so no test sees rows written by another.
class TestImageVectors : public QObject {
    Q_OBJECT

private slots:
    void upsertReplacesAndHasVectorIsExact();
    void emptyVectorIsStoredButNotReturned();
    void blobLengthDecidesTheElementCount();
    void fetchReturnsEachStoredPathOnce();
    void pathListsLongerThanOneStatementAllows();
    void deletePathsClearsTagsAndRatings();
    void folderMatchIsExact_data();
    void folderMatchIsExact();
    void deleteFolderLines();
    void verifyFolderDeletionLines();
    void renameFolderPathsMovesAllTables();
    void renameFolderPathsIsAllOrNothing();
    void printDatabaseStatisticsGroupsByFolder();
    void vectorsInMemoryFollowEveryWrite_data();
    void vectorsInMemoryFollowEveryWrite();
};

namespace {

// The rows the store keeps in memory, in their order.
QList<StoredVector> inMemory(EmbeddingStore& store)
{
    QList<StoredVector> rows;
    // The callback assigns rather than appends, so the result is whatever the last block handed
    // over holds.
    store.readAllVectors([&](const VectorBlock& block) { rows = rowsOf(block); });
    return rows;
}

using StoreStep = std::function<void(StoreFixture&)>;

} // namespace

void TestImageVectors::upsertReplacesAndHasVectorIsExact()
{
    StoreFixture fixture;
    EmbeddingStore& store = fixture.store();
    // The fractional part down to microseconds lets the checks below show that hasVector matches
    // the stored time exactly, not rounded.
    const double mtime = 1700000000.123456;
    store.upsert("/p/a.jpg", QString("/t/1.jpg"), {1, 2, 3}, 3, mtime - 5);
    // Same path again: the row count stays 1, and the thumbnail, vector, dimension and time all
    // come from this second call.
    store.upsert("/p/a.jpg", QString("/t/2.jpg"), {4, 5}, 2, mtime);

    QCOMPARE(store.getImageCount(), 1);
    QVERIFY(store.hasVector("/p/a.jpg", mtime));
    // A difference of one microsecond already counts as a different time.
    QVERIFY(!store.hasVector("/p/a.jpg", mtime + 1e-6));
    QVERIFY(!store.hasVector("/p/a.jpg", mtime - 5));
    // Paths are compared with letter case, so /p/A.jpg is a different image.
    QVERIFY(!store.hasVector("/p/A.jpg", mtime));
    QCOMPARE(store.fetch({"/p/a.jpg"}), QList<StoredVector>({{"/p/a.jpg", {4, 5}, 2}}));
    QCOMPARE(fixture.column("SELECT thumbnail_path FROM images"), QStringList{"/t/2.jpg"});
}

void TestImageVectors::emptyVectorIsStoredButNotReturned()
{
    StoreFixture fixture;
    // Captured before the writes, so the check below proves that storing an empty vector logs
    // nothing.
    LogCapture log;
    fixture.store().upsert("/p/empty.jpg", std::nullopt, {}, 0, 7.0);
    fixture.store().upsert("/p/full.jpg", std::nullopt, {1}, 1, 7.0);
    QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join('\n')));
    QVERIFY(fixture.store().hasVector("/p/empty.jpg", 7.0));
    // SQLite's length() of the blob is its byte count, and the fixture returns it as text, hence
    // "0".
    QCOMPARE(fixture.column("SELECT length(vector) FROM images WHERE path = '/p/empty.jpg'"),
             QStringList{"0"});
    // The empty row exists and passes hasVector, but both fetch and fetchAll leave it out.
    QCOMPARE(pathsOf(fixture.store().fetch({"/p/empty.jpg", "/p/full.jpg"})),
             QStringList{"/p/full.jpg"});
    QCOMPARE(pathsOf(fixture.store().fetchAll()), QStringList{"/p/full.jpg"});
}

void TestImageVectors::blobLengthDecidesTheElementCount()
{
    StoreFixture fixture;
    // 10 bytes: two whole floats (1.0 and 2.0) and two stray bytes; dim says 7.
    fixture.exec("INSERT INTO images VALUES('/p/odd.jpg', NULL, x'0000803F00000040AAAA', 7, 0)");
    // The dimension column comes back as stored (7) even though only two floats were read, so the
    // element count follows the blob and not dim.
    QCOMPARE(fixture.store().fetchAll(), QList<StoredVector>({{"/p/odd.jpg", {1.0f, 2.0f}, 7}}));
}

void TestImageVectors::fetchReturnsEachStoredPathOnce()
{
    StoreFixture fixture;
    fixture.store().upsert("/p/a.jpg", std::nullopt, {1}, 1, 0);
    fixture.store().upsert("/p/b.jpg", std::nullopt, {2}, 1, 0);
    LogCapture log;
    // Asked for b twice, a once and a missing path, the store returns each existing row once, so
    // pathsOf yields exactly a and b.
    QCOMPARE(pathsOf(fixture.store().fetch({"/p/b.jpg", "/p/a.jpg", "/p/b.jpg", "/p/none.jpg"})),
             QStringList({"/p/a.jpg", "/p/b.jpg"}));
    QCOMPARE(fixture.store().fetch({"/p/none.jpg"}), QList<StoredVector>());
    QCOMPARE(fixture.store().fetch({}), QList<StoredVector>());
    // Neither duplicates, missing paths nor an empty list write any log line.
    QVERIFY(log.lines().isEmpty());
}

void TestImageVectors::pathListsLongerThanOneStatementAllows()
{
    // Lists go to SQLite in pieces of at most 500 paths: 1,234 paths need three statements
    // per table, and a repeat that lands in another piece must still come back once.
    StoreFixture fixture;
    QStringList paths;
    // 1,234 paths split as 500, 500 and 234.
    for (int i = 0; i < 1234; ++i)
        paths << QString("/lib/%1.jpg").arg(i);
    // The fixture writes these rows itself with one shared vector, so only the reads and deletes
    // below go through the store.
    fixture.insertImages(paths, {0.5f});
    // Tags and a rating on the first and last paths put related rows in the first and the last
    // piece.
    fixture.store().addTag(paths.last(), "last");
    fixture.store().setRating(paths.last(), 3);
    fixture.store().addTag(paths.first(), "first");

    LogCapture log;
    // The repeated first path is entry 1,234, so it falls in the third piece while its original
    // sits in the first, yet the result still has 1,234 rows.
    const QList<StoredVector> rows = fixture.store().fetch(paths + QStringList{paths.first()});
    QCOMPARE(rows.size(), paths.size());
    QCOMPARE(pathsOf(rows), sorted(paths));

    // Everything but the first path, with the last path repeated: 1,234 entries that still remove
    // 1,233 rows.
    fixture.store().deletePaths(paths.mid(1) + QStringList{paths.last()});
    QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join('\n')));
    QCOMPARE(pathsOf(fixture.store().fetchAll()), QStringList{paths.first()});
    QCOMPARE(fixture.store().getTagCount("last"), 0);
    QCOMPARE(fixture.store().getRatingCount(3), 0);
    // The kept image keeps its tag, so deletion only touches the listed paths.
    QCOMPARE(fixture.store().getTagCount("first"), 1);
}

void TestImageVectors::deletePathsClearsTagsAndRatings()
{
    StoreFixture fixture;
    EmbeddingStore& store = fixture.store();
    for (const QString& path : QStringList{"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"}) {
        store.upsert(path, std::nullopt, {1}, 1, 0);
        store.addTag(path, "t");
        store.setRating(path, 5);
    }
    // Each path had an image row, a tag and a rating; deleting two must clear all three kinds for
    // those two and leave b whole.
    store.deletePaths({"/p/a.jpg", "/p/c.jpg"});
    QCOMPARE(pathsOf(store.fetchAll()), QStringList{"/p/b.jpg"});
    QCOMPARE(store.fetchPathsByTag("t"), QStringList{"/p/b.jpg"});
    QCOMPARE(store.fetchPathsByRating(5), QStringList{"/p/b.jpg"});
}

void TestImageVectors::folderMatchIsExact_data()
{
    // Each row gives a folder to query and the rows from kFolderRows expected to lie below it.
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("inside");
    QTest::newRow("plain") << "/a/b" << QStringList({"/a/b/c/y.jpg", "/a/b/x.jpg"});
    // A trailing slash gives the same result as the plain name.
    QTest::newRow("trailing slash") << "/a/b/" << QStringList({"/a/b/c/y.jpg", "/a/b/x.jpg"});
    // Only the upper-case folder matches; /A/b/7.jpg never does, since the match is by case.
    QTest::newRow("upper case") << "/a/B" << QStringList({"/a/B/x.jpg"});
    // As a LIKE pattern, "_" would also match /a/bX/2.jpg, and "%" would match most rows; both
    // must match only themselves.
    QTest::newRow("underscore") << "/a/b_" << QStringList({"/a/b_/1.jpg"});
    QTest::newRow("percent") << "/a/b%" << QStringList({"/a/b%/3.jpg"});
    // The C++ literal is /a/b followed by one backslash, a common LIKE escape character, which
    // must still match literally.
    QTest::newRow("backslash") << "/a/b\\" << QStringList({"/a/b\\/5.jpg"});
    QTest::newRow("no rows") << "/a/q" << QStringList();
}

void TestImageVectors::folderMatchIsExact()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, inside);
    StoreFixture fixture;
    EmbeddingStore& store = fixture.store();
    for (const QString& path : kFolderRows) {
        store.upsert(path, std::nullopt, {1}, 1, 0);
        store.addTag(path, "t");
        store.setRating(path, 2);
    }
    // The folder's own row "/a/b" and siblings like "/a/bc/z.jpg" or "/a/b.jpg" are never inside,
    // since only paths below the folder count.
    QCOMPARE(sorted(store.fetchPathsWithPrefix(folder)), sorted(inside));

    store.deleteFolder(folder);
    // Whatever was not inside must survive the delete in all three tables.
    QStringList outside = kFolderRows;
    for (const QString& path : inside)
        outside.removeAll(path);
    QCOMPARE(pathsOf(store.fetchAll()), sorted(outside));
    QCOMPARE(sorted(store.fetchPathsByTag("t")), sorted(outside));
    QCOMPARE(sorted(store.fetchPathsByRating(2)), sorted(outside));
}

void TestImageVectors::deleteFolderLines()
{
    StoreFixture fixture;
    EmbeddingStore& store = fixture.store();
    store.upsert("/a/b/1.jpg", std::nullopt, {1}, 1, 0);
    store.upsert("/a/b/2.jpg", std::nullopt, {1}, 1, 0);
    store.addTag("/a/b/1.jpg", "x");
    store.addTag("/a/b/1.jpg", "y");
    // A tag on a path without an image row, so the tag count (3) exceeds the image count (2).
    store.addTag("/a/b/3.jpg", "z");
    store.setRating("/a/b/2.jpg", 1);

    LogCapture log;
    store.deleteFolder("/a/b");
    // The image rows found (2), images deleted (2), tags (x, y on 1.jpg and z on 3.jpg, 3) and the
    // rating on 2.jpg (1), in that order.
    QCOMPARE(log.lines(), QStringList({"🗑️ 开始删除文件夹记录: /a/b",
                                       "📊 找到 2 条记录需要删除", "✅ 成功删除 2 条记录",
                                       "✅ 成功删除 3 条标签记录", "✅ 成功删除 1 条评级记录"}));
    log.clear();
    // No image row is left, yet this orphan tag is still deleted, so tags and ratings are cleared
    // even when the image table has nothing to remove.
    store.addTag("/a/b/9.jpg", "left");
    store.deleteFolder("/a/b");
    QCOMPARE(log.lines(),
             QStringList({"🗑️ 开始删除文件夹记录: /a/b", "📊 找到 0 条记录需要删除",
                          "ℹ️ 没有找到需要删除的记录", "✅ 成功删除 1 条标签记录",
                          "✅ 成功删除 0 条评级记录"}));
}

void TestImageVectors::verifyFolderDeletionLines()
{
    StoreFixture fixture;
    EmbeddingStore& store = fixture.store();
    for (int i = 0; i < 12; ++i)
        store.upsert(QString("/a/b/%1.jpg").arg(i, 2, 10, QChar('0')), std::nullopt, {1}, 1, 0);
    LogCapture log;
    store.verifyFolderDeletion("/a/b");
    const QStringList lines = log.lines();
    QCOMPARE(lines.value(0),
             QString("⚠️ 验证失败：文件夹 /a/b 下仍有 12 条记录"));
    QCOMPARE(lines.value(1), QString("📋 剩余记录示例（最多10条）:"));
    // One warning, one header and ten sample lines: twelve rows leave two unlisted, so the samples
    // stop at ten.
    QCOMPARE(lines.size(), 12);
    QVERIFY(lines.value(2).startsWith("   • /a/b/"));

    store.deleteFolder("/a/b");
    log.clear();
    store.verifyFolderDeletion("/a/b");
    QCOMPARE(log.lines(), QStringList{"✅ 验证成功：文件夹 /a/b 下的所有记录已完全删除"});
}

void TestImageVectors::renameFolderPathsMovesAllTables()
{
    StoreFixture fixture;
    EmbeddingStore& store = fixture.store();
    for (const QString& path :
         QStringList{"/a/b/1.jpg", "/a/b/sub/2.jpg", "/a/bc/3.jpg", "/a/新/4.jpg"}) {
        store.upsert(path, std::nullopt, {1}, 1, 0);
        store.addTag(path, "t");
        store.setRating(path, 4);
    }
    store.upsert("/a/renamed/1.jpg", std::nullopt, {9}, 1, 0); // a stale row at the target

    // The target's trailing slash still yields /a/renamed/1.jpg with a single slash.
    QVERIFY(store.renameFolderPaths("/a/b", "/a/renamed/"));
    QVERIFY(store.renameFolderPaths("/a/新", "/a/舊名"));
    const QStringList expected = {"/a/bc/3.jpg", "/a/renamed/1.jpg", "/a/renamed/sub/2.jpg",
                                  "/a/舊名/4.jpg"};
    QCOMPARE(pathsOf(store.fetchAll()), sorted(expected));
    QCOMPARE(sorted(store.fetchPathsByTag("t")), sorted(expected));
    QCOMPARE(sorted(store.fetchPathsByRating(4)), sorted(expected));
    // The moved row's vector {1} wins over the stale {9} that already held the target path.
    QCOMPARE(store.fetch({"/a/renamed/1.jpg"}).value(0).vector, std::vector<float>{1});
}

void TestImageVectors::renameFolderPathsIsAllOrNothing()
{
    StoreFixture fixture;
    EmbeddingStore& store = fixture.store();
    store.upsert("/a/b/1.jpg", std::nullopt, {1}, 1, 0);
    store.addTag("/a/b/1.jpg", "t");
    store.setRating("/a/b/1.jpg", 4);
    // The last of the three tables refuses the change.
    fixture.exec("CREATE TRIGGER refuse BEFORE UPDATE ON image_ratings "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    LogCapture log;
    // The trigger fails the third update, and everything must roll back: false is returned and the
    // error text is logged.
    QVERIFY(!store.renameFolderPaths("/a/b", "/a/c"));
    QVERIFY(log.contains("❌ renameFolderPaths step error: refused"));
    // Images and tags, already updated before the failure, are back at the old path.
    QCOMPARE(pathsOf(store.fetchAll()), QStringList{"/a/b/1.jpg"});
    QCOMPARE(store.getTags("/a/b/1.jpg"), QStringList{"t"});
    QCOMPARE(store.getRating("/a/b/1.jpg"), std::optional<int>(4));
}

void TestImageVectors::printDatabaseStatisticsGroupsByFolder()
{
    StoreFixture fixture;
    EmbeddingStore& store = fixture.store();
    for (const QString& path :
         QStringList{"/x/1.jpg", "/x/2.jpg", "/x/y/3.jpg", "/z/4.jpg", "/x/5.jpg"})
        store.upsert(path, std::nullopt, {1}, 1, 0);
    LogCapture log;
    store.printDatabaseStatistics();
    // Rows are grouped by parent folder: /x holds 1, 2 and 5, so 3; /x/y and /z hold one each.
    QCOMPARE(log.lines(), QStringList({"📊 数据库统计信息:", "   总记录数: 5",
                                       "   按文件夹分组的记录数（前10）:", "     /x: 3 条",
                                       "     /x/y: 1 条", "     /z: 1 条"}));
}

void TestImageVectors::vectorsInMemoryFollowEveryWrite_data()
{
    // Each row is a write applied after the common setup in vectorsInMemoryFollowEveryWrite.
    QTest::addColumn<StoreStep>("step");
    // Upserting /z before /a checks that new rows are appended in write order, not sorted by path.
    QTest::newRow("new rows go last") << StoreStep([](StoreFixture& f) {
        f.store().upsert("/z/new.jpg", std::nullopt, {7, 7}, 2, 1);
        f.store().upsert("/a/first.jpg", std::nullopt, {8, 8}, 2, 1);
    });
    QTest::newRow("replaced in place") << StoreStep([](StoreFixture& f) {
        f.store().upsert("/p/2.jpg", std::nullopt, {9, 9}, 2, 2);
    });
    QTest::newRow("replaced by another length") << StoreStep([](StoreFixture& f) {
        f.store().upsert("/p/1.jpg", std::nullopt, {1, 2, 3, 4}, 4, 2);
    });
    // Empty vectors are not returned by reads, so this row must vanish from memory.
    QTest::newRow("replaced by an empty vector")
        << StoreStep([](StoreFixture& f) { f.store().upsert("/p/3.jpg", std::nullopt, {}, 0, 2); });
    QTest::newRow("paths deleted") << StoreStep([](StoreFixture& f) {
        // Two existing paths and one unknown path; the unknown one must change nothing.
        f.store().deletePaths({"/p/1.jpg", "/q/9.jpg", "/nowhere.jpg"});
    });
    QTest::newRow("most rows deleted") << StoreStep([](StoreFixture& f) {
        QStringList paths;
        // Removes 150 of the 160 bulk rows the setup writes.
        for (int i = 0; i < 150; ++i)
            paths << QStringLiteral("/bulk/%1.jpg").arg(i);
        f.store().deletePaths(paths);
    });
    QTest::newRow("folder deleted")
        << StoreStep([](StoreFixture& f) { f.store().deleteFolder("/q"); });
    QTest::newRow("folder renamed")
        << StoreStep([](StoreFixture& f) { QVERIFY(f.store().renameFolderPaths("/q", "/r")); });
    QTest::newRow("written by another connection") << StoreStep([](StoreFixture& f) {
        // These writes go through the fixture and not the store, so the store must notice them on
        // its own.
        f.insertImages({"/other/1.jpg", "/other/2.jpg"}, {5, 6});
        f.exec("DELETE FROM images WHERE path = '/p/2.jpg'");
    });
    // Read again, every later row takes another place than before.
    QTest::newRow("moved to the end by another connection") << StoreStep([](StoreFixture& f) {
        f.exec("DELETE FROM images WHERE path = '/p/1.jpg'");
        f.insertImages({"/p/1.jpg"}, {4, 4});
    });
}

// A whole-library search reads the rows from memory; they must be the rows, in the order,
// that reading the file gives after any write.
void TestImageVectors::vectorsInMemoryFollowEveryWrite()
{
    QFETCH(StoreStep, step);
    StoreFixture fixture;
    EmbeddingStore& store = fixture.store();
    // Three /p rows with two-element vectors, then 160 bulk rows written by the fixture, then two
    // /q rows for the folder steps.
    for (int i = 1; i <= 3; ++i)
        store.upsert(QStringLiteral("/p/%1.jpg").arg(i), std::nullopt, {float(i), 1}, 2, 1);
    QStringList bulk;
    for (int i = 0; i < 160; ++i)
        bulk << QStringLiteral("/bulk/%1.jpg").arg(i);
    fixture.insertImages(bulk, {3, 4});
    store.upsert("/q/9.jpg", std::nullopt, {0, 1}, 2, 1);
    store.upsert("/q/8.jpg", std::nullopt, {1, 0}, 2, 1);
    // Before any step, the rows in memory must already equal what fromTheFile reads.
    QCOMPARE(inMemory(store), fromTheFile(store));

    step(fixture);
    QCOMPARE(inMemory(store), fromTheFile(store));
    // Another upsert after the step checks that the in-memory copy is still usable for later
    // writes.
    store.upsert("/p/after.jpg", std::nullopt, {2, 2}, 2, 3);
    QCOMPARE(inMemory(store), fromTheFile(store));
    // Rows read again are found by their paths: replaced, removed, and read once more.
    store.upsert("/q/8.jpg", std::nullopt, {5, 5}, 2, 4);
    store.upsert("/p/1.jpg", std::nullopt, {6, 6, 6}, 3, 4);
    store.deletePaths({"/p/3.jpg", "/bulk/7.jpg"});
    QCOMPARE(inMemory(store), fromTheFile(store));
    // A delete through the fixture, which the store must pick up on its next read.
    fixture.exec("DELETE FROM images WHERE path = '/bulk/0.jpg'");
    QCOMPARE(inMemory(store), fromTheFile(store));
    store.deletePaths({"/bulk/1.jpg", "/q/8.jpg"});
    QCOMPARE(inMemory(store), fromTheFile(store));
}

// Runs the tests under a QCoreApplication, since no widget is used, and the moc include provides
// the Q_OBJECT code for a class declared in this .cpp file.
QTEST_GUILESS_MAIN(TestImageVectors)
#include "tst_imagevectors.moc"
