/*
 * Tests the embedding store's life cycle: first start, reopening, the byte layout of stored
 * vectors, which SQLite result codes count as damage, recovery from a damaged file, soft failure
 * when no file can be opened, and the shared instance. The recovery tests build on
 * damageImagesTable, which breaks the images table's top page inside a store that is still open,
 * so the next operation meets the damage and starts recovery. Those tests then check the log lines
 * in order, compare the backup's SHA-256 with the damaged file's, and query the new database. A
 * LogCapture is made just before the calls whose messages a test checks, so the lines it holds
 * start there.
 */
#include "LogCapture.h"
#include "StoreFixture.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFuture>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <QtEndian>
#include <cerrno>
#include <set>

namespace {

// Hashes the file's whole content with SHA-256, so two hashes are equal only if the files match
// byte for byte.
QByteArray fileHash(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives an empty array, which never equals a 32-byte hash, so a
    // backup that was never written fails the comparison.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Overwrites one whole page of the images table's tree with bytes no b-tree page can
// start with, the way a torn write or a bad sector would. The store stays open: the check
// after its open found nothing, so the damage is first met by an operation. The file's
// change counter moves on, so that the store reads the page again instead of using the
// copy it still holds in memory.
void damageImagesTable(StoreFixture& fixture)
{
    // rootpage is the 1-based page number of the images table's tree in the file.
    const QStringList root =
        fixture.column("SELECT rootpage FROM sqlite_master WHERE name = 'images'");
    const QStringList pageSize = fixture.column("PRAGMA page_size");
    QCOMPARE(root.size(), 1);
    QFile file(fixture.databasePath());
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Page N starts at byte (N - 1) times the page size; for example, root page 3 with 4096-byte
    // pages starts at byte 8192.
    QVERIFY(file.seek((root[0].toLongLong() - 1) * pageSize.value(0).toLongLong()));
    file.write(QByteArray(pageSize.value(0).toInt(), char(0x5A)));
    // Bytes 24 to 27 of the SQLite header hold the file change counter as a big-endian 32-bit
    // integer. It is read, raised by one and written back in the same place, so a counter of 7
    // becomes 8, and 0xFFFFFFFF wraps to 0, which still differs.
    QVERIFY(file.seek(24));
    const QByteArray counter = file.read(4);
    QVERIFY(file.seek(24));
    const quint32 next = qFromBigEndian<quint32>(counter.constData()) + 1;
    char bytes[4];
    qToBigEndian(next, bytes);
    file.write(bytes, 4);
}

// All dim components are 0.125, so a fetched vector can be compared with a freshly built one of
// the same dim.
std::vector<float> unitVector(int dim)
{
    return std::vector<float>(static_cast<std::size_t>(dim), 0.125f);
}

} // namespace

// Each private slot is one test run by QtTest; a slot with a _data twin runs once for each row
// that twin adds.
class TestStoreCore : public QObject {
    Q_OBJECT

private slots:
    void firstStartCreatesFileAndSchema();
    void secondStartKeepsRows();
    void vectorsAreLittleEndianFloats();
    void damageResultCodes_data();
    void damageResultCodes();
    void damagedPageTriggersRecovery();
    void recoveryNeverOverwritesEarlierBackup();
    void recoveryWithoutFreeBackupNameStaysClosed();
    void fileThatIsNotADatabaseIsMovedAside();
    void noLocationFailsSoftly();
    void uncreatableFolderFailsSoftly();
    void unusableStoreSaysWhy_data();
    void unusableStoreSaysWhy();
    void sharedInstanceOpensOnceUnderConcurrentFirstUse();
};

// The folder and its missing parent are created by the store. The first six log lines must come in
// this order: path, open, file size in MB, schema, then both counts at zero.
void TestStoreCore::firstStartCreatesFileAndSchema()
{
    QTemporaryDir parent(StoreFixture::temporaryTemplate());
    const QString folder = parent.filePath("Orvanta/nested");
    LogCapture log;
    {
        EmbeddingStore store(folder);
        QCOMPARE(store.getImageCount(), 0);
    }
    const QString file = folder + "/embeddings.sqlite3";
    QVERIFY(QFile::exists(file));
    const QStringList lines = log.lines();
    QCOMPARE(lines.value(0), QString("🗄️ SQLite 数据库路径: ") + file);
    QCOMPARE(lines.value(1), QString("✅ SQLite 数据库打开成功"));
    QVERIFY(lines.value(2).startsWith("📊 数据库文件大小: "));
    QVERIFY(lines.value(2).endsWith(" MB"));
    QCOMPARE(lines.value(3), QString("✅ 数据库表结构检查/创建完成"));
    QCOMPARE(lines.value(4), QString("📈 当前数据库中的图片记录数: 0"));
    QCOMPARE(lines.value(5), QString("🏷️ 当前数据库中的标签向量数: 0"));

    SqliteDatabase db;
    QVERIFY(db.open(file, nullptr));
    // Names starting with sqlite_ belong to SQLite itself and are left out; sorting by type puts
    // every index before every table.
    SqliteStatement names(db, "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
                              "ORDER BY type, name");
    QStringList found;
    while (names.step() == SQLITE_ROW)
        found << names.columnText(0) + ":" + names.columnText(1);
    QCOMPARE(found, QStringList({"index:idx_image_ratings_rating", "index:idx_image_tags_lower_tag",
                                 "index:idx_image_tags_path", "index:idx_image_tags_tag",
                                 "index:idx_images_mtime", "index:idx_tag_vectors_created_time",
                                 "table:image_ratings", "table:image_tags", "table:images",
                                 "table:tag_vectors"}));
}

// A reopen must keep the image row with its thumbnail path and mtime, and the tag, rating and tag
// vector. The reopen's log counts one image and one tag vector.
void TestStoreCore::secondStartKeepsRows()
{
    StoreFixture fixture;
    fixture.store().upsert("/p/a.jpg", QString("/t/a.jpg"), unitVector(4), 4, 10.5);
    fixture.store().addTag("/p/a.jpg", "sea");
    fixture.store().setRating("/p/a.jpg", 4);
    fixture.store().storeTagVector("sea", unitVector(3));

    LogCapture log;
    fixture.reopen();
    QVERIFY(log.contains("📈 当前数据库中的图片记录数: 1"));
    QVERIFY(log.contains("🏷️ 当前数据库中的标签向量数: 1"));
    QVERIFY(fixture.store().hasVector("/p/a.jpg", 10.5));
    QCOMPARE(fixture.store().getTags("/p/a.jpg"), QStringList{"sea"});
    QCOMPARE(fixture.store().getRating("/p/a.jpg"), std::optional<int>(4));
    QCOMPARE(fixture.column("SELECT thumbnail_path FROM images"), QStringList{"/t/a.jpg"});
}

// 1.0f is 0x3F800000 and -2.0f is 0xC0000000; stored least significant byte first they read as
// 0000803F and 000000C0. A missing thumbnail is stored as SQL NULL.
void TestStoreCore::vectorsAreLittleEndianFloats()
{
    StoreFixture fixture;
    fixture.store().upsert("/p/a.jpg", std::nullopt, {1.0f, -2.0f}, 2, 0);
    fixture.store().storeTagVector("t", {1.0f});
    QCOMPARE(fixture.column("SELECT hex(vector) FROM images"), QStringList{"0000803F000000C0"});
    QCOMPARE(fixture.column("SELECT dim FROM images"), QStringList{"2"});
    QCOMPARE(fixture.column("SELECT thumbnail_path IS NULL FROM images"), QStringList{"1"});
    QCOMPARE(fixture.column("SELECT hex(vector) FROM tag_vectors"), QStringList{"0000803F"});
}

// Only the corrupt and not-a-database codes count as damage; busy, I/O, full, cannot-open and
// constraint codes do not, since those failures do not show a damaged file.
void TestStoreCore::damageResultCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("damaged");
    QTest::newRow("corrupt") << SQLITE_CORRUPT << true;
    // SQLITE_CORRUPT_INDEX is an extended code, so isDamage must also accept extended codes whose
    // primary code is SQLITE_CORRUPT. SQLITE_IOERR_READ, whose primary code is an I/O error, stays
    // false.
    QTest::newRow("corrupt index") << SQLITE_CORRUPT_INDEX << true;
    QTest::newRow("not a database") << SQLITE_NOTADB << true;
    QTest::newRow("busy") << SQLITE_BUSY << false;
    QTest::newRow("disk I/O") << SQLITE_IOERR_READ << false;
    QTest::newRow("full") << SQLITE_FULL << false;
    QTest::newRow("cannot open") << SQLITE_CANTOPEN << false;
    QTest::newRow("constraint") << SQLITE_CONSTRAINT_CHECK << false;
}

void TestStoreCore::damageResultCodes()
{
    QFETCH(int, code);
    QFETCH(bool, damaged);
    QCOMPARE(SqliteDatabase::isDamage(code), damaged);
}

// 200 images and one tag are written before the damage, so the salvage below has known counts to
// match.
void TestStoreCore::damagedPageTriggersRecovery()
{
    StoreFixture fixture;
    QStringList paths;
    for (int i = 0; i < 200; ++i)
        paths << QString("/lib/%1.jpg").arg(i);
    fixture.insertImages(paths, unitVector(64));
    fixture.store().addTag("/lib/1.jpg", "kept?");
    damageImagesTable(fixture);
    const QByteArray damagedHash = fileHash(fixture.databasePath());

    LogCapture log;
    // The upsert is the first operation to read the broken page; its error starts recovery.
    fixture.store().upsert("/lib/new.jpg", std::nullopt, unitVector(64), 64, 1.0);

    // The first backup takes the name with no number because no earlier backup exists here.
    const QString backup = fixture.directory() + "/embeddings_corrupt_backup.sqlite3";
    const QStringList lines = log.lines();
    QVERIFY2(lines.value(0).startsWith("❌ upsert step error: ") &&
                 lines.value(0).contains("malformed"),
             qPrintable(lines.join('\n')));
    QCOMPARE(lines.value(1), QString("🚨 检测到数据库损坏，尝试恢复..."));
    QCOMPARE(lines.value(2), QString("🔄 开始数据库恢复流程..."));
    QCOMPARE(lines.value(3), QString("📦 已备份损坏的数据库到: ") + backup);
    QCOMPARE(lines.value(4), QString("🆕 重新创建数据库..."));
    QVERIFY(lines.contains("✅ 数据库表结构检查/创建完成"));
    // The damaged page was the top of the vectors' tree: their leaf pages, which no tree
    // leads to any more, still give every one of them back.
    QVERIFY2(
        lines.contains(
            "🩹 从损坏的数据库中救回 201 行: 标签 1, 评级 0, 图片向量 200, "
            "标签向量 0"),
        qPrintable(lines.join('\n')));
    // The salvaged count of 201 is 1 tag, 0 ratings, 200 image vectors and 0 tag vectors.
    QCOMPARE(lines.last(), QString("✅ 数据库恢复完成"));

    // The damaged file survives byte for byte; the new database holds what could be read,
    // and the write that met the damage was made again on it.
    QCOMPARE(fileHash(backup), damagedHash);
    QCOMPARE(fixture.store().listAllTags(), QStringList{"kept?"});
    // 201 images: the 200 salvaged rows plus /lib/new.jpg, which was written again after recovery.
    QCOMPARE(fixture.store().getImageCount(), 201);
    QCOMPARE(fixture.store().fetch({"/lib/7.jpg"}).value(0).vector, unitVector(64));
    QVERIFY(fixture.store().hasVector("/lib/new.jpg", 1.0));
}

void TestStoreCore::recoveryNeverOverwritesEarlierBackup()
{
    StoreFixture fixture;
    // An earlier backup already takes the plain name, so this recovery must choose the next free
    // name, the one ending in -2.
    const QString earlier = fixture.directory() + "/embeddings_corrupt_backup.sqlite3";
    {
        QFile file(earlier);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("an earlier backup");
    }
    fixture.insertImages({"/lib/a.jpg", "/lib/b.jpg"}, unitVector(8));
    damageImagesTable(fixture);
    const QByteArray damagedHash = fileHash(fixture.databasePath());

    LogCapture log;
    fixture.store().deletePaths({"/lib/a.jpg"});

    const QString second = fixture.directory() + "/embeddings_corrupt_backup-2.sqlite3";
    QVERIFY2(log.contains(QString("📦 已备份损坏的数据库到: ") + second),
             qPrintable(log.lines().join('\n')));
    // Recovery here starts from deletePaths without the detection line that the upsert logs, and
    // it finishes exactly once.
    QVERIFY(!log.contains("🚨 检测到数据库损坏，尝试恢复..."));
    QCOMPARE(log.lines().filter("✅ 数据库恢复完成").size(), 1);
    QCOMPARE(fileHash(second), damagedHash);
    QFile file(earlier);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("an earlier backup"));
    // The operation went on with its later statements on the new connection.
    QVERIFY(!log.containsPrefix("❌ delete tags"));
    // A count of 0 shows that /lib/b.jpg did not come back either, and that the deletion of
    // /lib/a.jpg was not repeated against a salvaged row.
    QCOMPARE(fixture.store().getImageCount(), 0);
}

void TestStoreCore::recoveryWithoutFreeBackupNameStaysClosed()
{
    StoreFixture fixture;
    fixture.insertImages({"/lib/a.jpg"}, unitVector(8));
    damageImagesTable(fixture);
    const QByteArray damagedHash = fileHash(fixture.databasePath());
    // Every backup name is taken, so the damaged file cannot be moved aside.
    QFile(fixture.directory() + "/embeddings_corrupt_backup.sqlite3").open(QIODevice::WriteOnly);
    // The plain name and -2 through -1000 make 1000 taken names. The backup fails only if the
    // store's search for a free name stops within these.
    for (int i = 2; i <= 1000; ++i)
        QFile(fixture.directory() + QString("/embeddings_corrupt_backup-%1.sqlite3").arg(i))
            .open(QIODevice::WriteOnly);

    LogCapture log;
    fixture.store().upsert("/lib/b.jpg", std::nullopt, unitVector(8), 8, 0);
    QVERIFY(log.containsPrefix("⚠️ 备份损坏数据库失败: "));
    QVERIFY(!log.contains("✅ 数据库恢复完成"));
    QVERIFY(!log.contains("🆕 重新创建数据库..."));
    QVERIFY(!log.contains("✅ SQLite 数据库打开成功"));

    // The damaged file stays untouched and is not reopened; later calls fail softly.
    log.clear();
    QVERIFY(!fixture.store().hasVector("/lib/a.jpg", 0));
    QCOMPARE(fixture.store().fetchAll(), QList<StoredVector>());
    // The log was cleared first, so this prefix belongs to the calls after the failed recovery,
    // which find no open connection.
    QVERIFY(log.containsPrefix("❌ fetchAll prepare error: "));
    fixture.close();
    // The store is closed before hashing, so the hash shows the file as the failed recovery left
    // it.
    QCOMPARE(fileHash(fixture.databasePath()), damagedHash);
    // Nor does the copy of its rows stay behind to replace it at the next start.
    QVERIFY(!QFileInfo::exists(fixture.directory() + "/embeddings_recovered.sqlite3"));
    QVERIFY(!QFileInfo::exists(fixture.directory() + "/embeddings_recovering.sqlite3"));
}

void TestStoreCore::fileThatIsNotADatabaseIsMovedAside()
{
    QTemporaryDir dir(StoreFixture::temporaryTemplate());
    const QString path = dir.filePath("embeddings.sqlite3");
    // 200 copies of a line of text, so the file is plainly not a SQLite file.
    const QByteArray content = QByteArray("these are my notes, not a database\n").repeated(200);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        QFile earlier(dir.filePath("embeddings_corrupt_backup.sqlite3"));
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("an earlier backup");
    }
    LogCapture log;
    {
        EmbeddingStore store(dir.path());
        store.upsert("/a.jpg", std::nullopt, unitVector(4), 4, 0);
        store.addTag("/a.jpg", "sea");
        QCOMPARE(store.getImageCount(), 1);
        QCOMPARE(store.getTags("/a.jpg"), QStringList{"sea"});
    }
    // The file is replaced at open, before any operation could fail on it.
    const QString moved = dir.filePath("embeddings_corrupt_backup-2.sqlite3");
    const QStringList lines = log.lines();
    // The damage shows at open, when the table creation fails, rather than in a later operation.
    const qsizetype failed = lines.indexOf("❌ Failed to create tables: file is not a database");
    QVERIFY2(failed >= 0, qPrintable(lines.join('\n')));
    QCOMPARE(lines.value(failed + 1), QString("🚨 检测到数据库损坏，尝试恢复..."));
    // The backup line comes three lines after the failure, leaving one line between it and the
    // detection line. It uses -2 because an earlier backup takes the plain name.
    QCOMPARE(lines.value(failed + 3), QString("📦 已备份损坏的数据库到: ") + moved);
    QVERIFY(lines.contains(
        "🩹 从损坏的数据库中救回 0 行: 标签 0, 评级 0, 图片向量 0, "
        "标签向量 "
        "0"));
    QVERIFY(lines.contains("✅ 数据库恢复完成"));
    QVERIFY(!log.containsPrefix("❌ upsert"));
    QFile file(moved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The moved file still holds the original text unchanged, and the earlier backup below is
    // untouched.
    QCOMPARE(file.readAll(), content);
    QFile earlier(dir.filePath("embeddings_corrupt_backup.sqlite3"));
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    QCOMPARE(earlier.readAll(), QByteArray("an earlier backup"));
}

void TestStoreCore::noLocationFailsSoftly()
{
    LogCapture log;
    EmbeddingStore store{QString()};
    // The open and table check run on the store's queue; waiting here makes the one logged line
    // certain before the operations below.
    store.waitForStartCheckForTesting();
    QCOMPARE(log.lines().value(0),
             QString("❌ Failed to create tables: unable to open database file"));
    QCOMPARE(log.lines().size(), 1);
    store.upsert("/a.jpg", std::nullopt, unitVector(4), 4, 0);
    QVERIFY(!store.hasVector("/a.jpg", 0));
    QCOMPARE(store.getImageCount(), 0);
    // Each read returns an empty or zero result instead of failing the test, and each logs its
    // prepare error.
    QCOMPARE(store.suggestTags("Bea", 3), QStringList());
    QCOMPARE(store.getTagCount("sea"), 0);
    QCOMPARE(store.getRatingCount(3), 0);
    QVERIFY(log.contains("❌ upsert prepare error: unable to open database file"));
    QVERIFY(log.contains("❌ getTagCount prepare error: unable to open database file"));
    QVERIFY(log.contains("❌ getRatingCount prepare error: unable to open database file"));
    QVERIFY(log.contains("❌ getImageCount prepare error: unable to open database file"));
}

void TestStoreCore::uncreatableFolderFailsSoftly()
{
    // A folder below a plain file can never be created, whoever runs the test.
    QTemporaryDir dir(StoreFixture::temporaryTemplate());
    QFile blocker(dir.filePath("file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    LogCapture log;
    // The folder lies below a plain file, so both the open and the table creation log failures.
    EmbeddingStore store(dir.filePath("file/Orvanta"));
    store.waitForStartCheckForTesting();
    QVERIFY(log.containsPrefix("❌ Failed to open embeddings DB: "));
    QVERIFY(log.containsPrefix("❌ Failed to create tables: "));
    // The write fails softly, so a later read of the same path finds no tags.
    store.addTag("/a.jpg", "x");
    QCOMPARE(store.getTags("/a.jpg"), QStringList());
}

void TestStoreCore::unusableStoreSaysWhy_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("usable");
    QTest::newRow("usable") << "usable" << true;
    QTest::newRow("folder below a plain file") << "belowFile" << false;
    // For the damaged setup, the store meets the damage and fails to move the file aside before
    // any write below is made.
    QTest::newRow("damaged, no name to move it to") << "damaged" << false;
}

void TestStoreCore::unusableStoreSaysWhy()
{
    QFETCH(QString, setup);
    QFETCH(bool, usable);
    StoreFixture fixture;
    QString databaseFile = fixture.databasePath();
    std::unique_ptr<EmbeddingStore> blocked;
    EmbeddingStore* store = &fixture.store();
    if (setup == "belowFile") {
        QFile blocker(fixture.directory() + "/file");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The would-be database file inside the folder that cannot be created is the path that
        // unavailability must name.
        blocked = std::make_unique<EmbeddingStore>(fixture.directory() + "/file/Orvanta");
        store = blocked.get();
        databaseFile = fixture.directory() + "/file/Orvanta/embeddings.sqlite3";
    } else if (setup == "damaged") {
        fixture.insertImages({"/lib/a.jpg"}, unitVector(8));
        damageImagesTable(fixture);
        QFile(fixture.directory() + "/embeddings_corrupt_backup.sqlite3")
            .open(QIODevice::WriteOnly);
        for (int i = 2; i <= 1000; ++i)
            QFile(fixture.directory() + QString("/embeddings_corrupt_backup-%1.sqlite3").arg(i))
                .open(QIODevice::WriteOnly);
        // This upsert meets the damage; every backup name is taken, so the store stays closed.
        fixture.store().upsert("/lib/b.jpg", std::nullopt, unitVector(8), 8, 0);
    }

    // Every write says whether it was stored.
    QCOMPARE(store->addTag("/a.jpg", "sea"), usable);
    QCOMPARE(store->renameTag("/a.jpg", "sea", "lake"), usable);
    QCOMPARE(store->removeTag("/a.jpg", "lake"), usable);
    QCOMPARE(store->setRating("/a.jpg", 4), usable);
    QCOMPARE(store->setRating("/a.jpg", std::nullopt), usable);
    QCOMPARE(store->deleteTagGlobally("sea"), usable);
    // A change with nothing to do is no failure.
    QVERIFY(store->addTag("/a.jpg", "  "));

    const std::optional<EmbeddingStore::Unavailable> why = store->unavailability();
    QCOMPARE(why.has_value(), !usable);
    if (usable)
        return;
    QCOMPARE(why->databaseFile, databaseFile);
    if (setup == "belowFile") {
        QCOMPARE(why->reason, EmbeddingStore::Unavailable::Reason::cannotOpen);
        // The folder below a plain file fails with ENOTDIR, which the store reports as the system
        // error.
        QCOMPARE(why->systemError, ENOTDIR);
    } else {
        QCOMPARE(why->reason, EmbeddingStore::Unavailable::Reason::damaged);
    }
}

void TestStoreCore::sharedInstanceOpensOnceUnderConcurrentFirstUse()
{
    QTemporaryDir home(StoreFixture::temporaryTemplate());
    // XDG_DATA_HOME points the shared store's data location into a temporary folder, so the file
    // goes to home/Orvanta/embeddings.sqlite3.
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    LogCapture log;
    QList<QFuture<EmbeddingStore*>> users;
    // Eight threads ask for the shared store at about the same time; all of them must get one
    // address, and one open must be logged.
    for (int i = 0; i < 8; ++i)
        users << QtConcurrent::run([] { return &EmbeddingStore::shared(); });
    std::set<EmbeddingStore*> instances;
    for (auto& user : users)
        instances.insert(user.result());
    QCOMPARE(instances.size(), std::size_t(1));
    // The open runs on the store's queue: its first users do not wait for it.
    (*instances.begin())->waitForStartCheckForTesting();
    QCOMPARE(log.lines().filter("✅ SQLite 数据库打开成功").size(), 1);
    QVERIFY(QFile::exists(home.path() + "/Orvanta/embeddings.sqlite3"));
    EmbeddingStore::shared().upsert("/x.jpg", std::nullopt, unitVector(2), 2, 0);
    QCOMPARE(EmbeddingStore::shared().getImageCount(), 1);
}

// QTEST_GUILESS_MAIN builds main with a QCoreApplication. The moc include is needed because a
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestStoreCore)
#include "tst_storecore.moc"
