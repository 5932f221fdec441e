#include "LogCapture.h"
#include "StoreFixture.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <algorithm>
#include <csignal>

namespace {

// What the tests do to the database file before the store opens it again.
enum class Damage {
    TagTableLeaf,    // one 4 KB page in the middle of the tag table's pages
    RatingTableLeaf, // the same in the rating table
    ImageTableLeaf,  // the same in the image vector table
    TagIndexLeaf,    // a page of an index over the tags: every row is still in the table
    Header,          // the first page: the file no longer reads as a database
    ZeroedHeader,    // the file's header zeroed: neither page size nor tables are known
    ZeroedSchema,    // the first page after the header zeroed: the list of tables is gone
    ZeroedFirstPage, // both
    RandomBytes,     // a file of random bytes that was never a database
    TruncatedHalf,   // the file cut in the middle
};

// The tables the store keeps, each with the text that identifies one of its rows.
struct TableShape {
    const char* name;
    const char* rowText;
};
const TableShape kTables[] = {
    {"image_tags", "path || '|' || tag"},
    {"image_ratings", "path || '|' || rating"},
    {"images", "path || '|' || hex(vector) || '|' || dim || '|' || mtime"},
    {"tag_vectors", "tag || '|' || hex(vector) || '|' || dim"},
};

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAt(const QString& path, qint64 offset, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.seek(offset));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray garbage(qsizetype size)
{
    QRandomGenerator random(20261214);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = static_cast<char>(random.bounded(256));
    // Never the flag of a valid b-tree page, so the damage does not depend on luck.
    bytes[0] = char(0x5A);
    return bytes;
}

// The rowids of the rows on one leaf page of a table's tree that the destroyed pages take
// with them, read from the intact file's bytes: every row of a destroyed leaf, and the rows
// whose record runs on over a destroyed overflow page.
QSet<qint64> rowidsLost(const QByteArray& file, int page, int pageSize, const QSet<int>& destroyed)
{
    const qsizetype base = qsizetype(page - 1) * pageSize;
    const qsizetype header = base + (page == 1 ? 100 : 0);
    auto byte = [&](qsizetype at) { return static_cast<quint8>(file.at(at)); };
    auto number = [&](qsizetype at) {
        return quint32(byte(at)) << 24 | quint32(byte(at + 1)) << 16 | quint32(byte(at + 2)) << 8 |
               byte(at + 3);
    };
    auto varint = [&](qsizetype& at) {
        quint64 value = 0;
        for (int i = 0; i < 9; ++i) {
            const quint8 b = byte(at++);
            if (i == 8)
                return static_cast<qint64>((value << 8) | b);
            value = (value << 7) | (b & 0x7F);
            if (!(b & 0x80))
                break;
        }
        return static_cast<qint64>(value);
    };
    QSet<qint64> rowids;
    if (byte(header) != 0x0D)
        return rowids;
    const int cells = byte(header + 3) << 8 | byte(header + 4);
    for (int i = 0; i < cells; ++i) {
        qsizetype at = base + (byte(header + 8 + 2 * i) << 8 | byte(header + 9 + 2 * i));
        const qint64 size = varint(at);
        const qint64 rowid = varint(at);
        bool lost = destroyed.contains(page);
        // The part of the record kept on the leaf itself, as SQLite lays it out.
        const qint64 maxLocal = pageSize - 35;
        const qint64 minLocal = (pageSize - 12) * 32 / 255 - 23;
        qint64 local = size;
        if (size > maxLocal) {
            local = minLocal + (size - minLocal) % (pageSize - 4);
            if (local > maxLocal)
                local = minLocal;
        }
        for (qint64 left = size - local, next = local < size ? number(at + local) : 0;
             left > 0 && !lost; left -= pageSize - 4) {
            lost = destroyed.contains(static_cast<int>(next)) ||
                   qsizetype(next) * pageSize > file.size();
            if (!lost)
                next = number(qsizetype(next - 1) * pageSize);
        }
        if (lost)
            rowids.insert(rowid);
    }
    return rowids;
}

// Reads a database on its own connection.
class Reader {
public:
    explicit Reader(const QString& path) { m_db.open(path, nullptr); }

    QList<int> pages(const QString& name, const char* type)
    {
        QList<int> pages;
        SqliteStatement query(m_db, QString("SELECT pageno FROM dbstat WHERE name = '%1' AND "
                                            "pagetype = '%2' ORDER BY pageno")
                                        .arg(name, type));
        while (query.step() == SQLITE_ROW)
            pages << query.columnInt(0);
        return pages;
    }
    QHash<qint64, QString> rowsById(const TableShape& table)
    {
        QHash<qint64, QString> rows;
        SqliteStatement query(m_db,
                              QString("SELECT rowid, %1 FROM %2").arg(table.rowText, table.name));
        while (query.step() == SQLITE_ROW)
            rows.insert(query.columnInt64(0), query.columnText(1));
        return rows;
    }
    // The leaf pages of a tree up to `lastPage` that are only reached through a page after
    // it.
    QList<int> leavesBelowPagesAfter(const QString& name, int lastPage)
    {
        QHash<QString, int> pageByPath;
        QList<std::pair<int, QString>> leaves;
        SqliteStatement query(m_db, QString("SELECT pageno, path, pagetype FROM dbstat WHERE "
                                            "name = '%1'")
                                        .arg(name));
        while (query.step() == SQLITE_ROW) {
            pageByPath.insert(query.columnText(1), query.columnInt(0));
            if (query.columnText(2) == "leaf")
                leaves.append({query.columnInt(0), query.columnText(1)});
        }
        QList<int> found;
        for (const auto& [page, path] : leaves) {
            // The path of a page is its parent's path and one more step.
            for (qsizetype at = path.indexOf('/', 1); page <= lastPage && at > 0;
                 at = path.indexOf('/', at + 1)) {
                if (pageByPath.value(path.left(at + 1)) > lastPage) {
                    found << page;
                    break;
                }
            }
        }
        return found;
    }
    QStringList rowTexts(const TableShape& table)
    {
        QStringList rows = rowsById(table).values();
        rows.sort();
        return rows;
    }
    // The row texts of every table, by table name.
    QHash<QString, QStringList> allRowTexts()
    {
        QHash<QString, QStringList> rows;
        for (const TableShape& table : kTables)
            rows[table.name] = rowTexts(table);
        return rows;
    }
    int pageSize()
    {
        SqliteStatement query(m_db, "PRAGMA page_size");
        return query.step() == SQLITE_ROW ? query.columnInt(0) : 0;
    }

private:
    SqliteDatabase m_db;
};

// A library of a thousand tagged and rated files, in the store's own schema, in pages of
// `pageSize` bytes. In small pages the vectors run over onto overflow pages and the trees
// grow a level of inner pages; the vectors written after the tags then put new inner pages
// near the end of the file above leaves near its start.
void fillLibrary(StoreFixture& fixture, int pageSize = 4096)
{
    fixture.exec(QString("PRAGMA page_size = %1; VACUUM;").arg(pageSize));
    std::vector<float> vector(160);
    for (std::size_t i = 0; i < vector.size(); ++i)
        vector[i] = 0.01f * static_cast<float>(i);
    auto addImages = [&](int from, int to) {
        QStringList paths;
        for (int i = from; i < to; ++i)
            paths << QString("/lib/%1.jpg").arg(i, 4, 10, QChar('0'));
        fixture.insertImages(paths, vector);
    };
    addImages(0, 200);

    QStringList script{"BEGIN;"};
    for (int i = 0; i < 1000; ++i) {
        const QString path = QString("'/lib/%1.jpg'").arg(i, 4, 10, QChar('0'));
        for (const QString& tag :
             {QString("t%1").arg(i % 7), QString("u%1").arg(i % 5), QString("v%1").arg(i % 3)})
            script << QString("INSERT INTO image_tags VALUES(%1, '%2');").arg(path, tag);
        script << QString("INSERT INTO image_ratings VALUES(%1, %2);").arg(path).arg(1 + i % 5);
    }
    for (int i = 0; i < 20; ++i)
        script << QString("INSERT INTO tag_vectors VALUES('t%1', zeroblob(64), 16, 0);").arg(i);
    script << "COMMIT;";
    fixture.exec(script.join('\n'));
    addImages(200, 500);
}

// Destroys a page in the middle of the tag table of the closed fixture's database: every tag
// and rating can still be saved, the tags from the copies their indexes keep. Returns what
// each table held before, and the damaged file's bytes.
std::pair<QHash<QString, QStringList>, QByteArray> damageTagTable(StoreFixture& fixture)
{
    const QString file = fixture.databasePath();
    QHash<QString, QStringList> before;
    int pageSize = 0;
    QList<int> tagLeaves;
    {
        Reader reader(file);
        pageSize = reader.pageSize();
        before = reader.allRowTexts();
        tagLeaves = reader.pages("image_tags", "leaf");
    }
    writeAt(file, qint64(tagLeaves.at(tagLeaves.size() / 2) - 1) * pageSize, garbage(pageSize));
    return {before, readAll(file)};
}

QByteArray bytesOf(std::initializer_list<char> bytes)
{
    return QByteArray(bytes.begin(), qsizetype(bytes.size()));
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

} // namespace

Q_DECLARE_METATYPE(Damage)

class TestDamagedDatabase : public QObject {
    Q_OBJECT

private slots:
    void recoveryKeepsEveryReadableRow_data();
    void recoveryKeepsEveryReadableRow();
    void interruptedRecoveryLosesNothing_data();
    void interruptedRecoveryLosesNothing();
    void failedReplaceKeepsBothFiles();
    void emptyFileIsANewDatabase();
    void headerPageSizeIsCheckedAgainstThePages_data();
    void headerPageSizeIsCheckedAgainstThePages();
    void loopingOverflowChainsDoNotHoldUpTheSalvage();
};

void TestDamagedDatabase::recoveryKeepsEveryReadableRow_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<int>("pageSize");
    QTest::addColumn<QString>("failureLine");
    // Damage inside the tag, rating or tag vector tables is found by the check after the
    // open, before any read reaches it; damage to the image vectors by the read that meets
    // it; damage to the first page or the file's length already by the open.
    const QString checkFailed = "❌ 数据库完整性检查失败: ";
    const QString readFailed = "❌ fetchAll step error: ";
    const QString openFailed = "❌ Failed to create tables: ";
    const struct {
        const char* name;
        Damage damage;
        QString failureLine;
    } damages[] = {
        {"tag table page", Damage::TagTableLeaf, checkFailed},
        {"rating table page", Damage::RatingTableLeaf, checkFailed},
        {"image table page", Damage::ImageTableLeaf, readFailed},
        {"tag index page", Damage::TagIndexLeaf, checkFailed},
        {"header page", Damage::Header, openFailed},
        {"zeroed header", Damage::ZeroedHeader, openFailed},
        {"zeroed schema", Damage::ZeroedSchema, openFailed},
        {"zeroed first page", Damage::ZeroedFirstPage, openFailed},
        {"random bytes", Damage::RandomBytes, openFailed},
        {"cut in half", Damage::TruncatedHalf, openFailed},
    };
    for (int pageSize : {4096, 512}) {
        for (const auto& damage : damages)
            QTest::addRow("%s, %d-byte pages", damage.name, pageSize)
                << damage.damage << pageSize << damage.failureLine;
    }
}

void TestDamagedDatabase::recoveryKeepsEveryReadableRow()
{
    QFETCH(Damage, damage);
    QFETCH(int, pageSize);
    QFETCH(QString, failureLine);

    StoreFixture fixture;
    fillLibrary(fixture, pageSize);
    fixture.close();
    const QString file = fixture.databasePath();

    // What each table holds now, and the pages the damage destroys.
    QHash<QString, QHash<qint64, QString>> before;
    QHash<QString, QList<int>> leaves;
    QList<int> orphanedByCut;
    {
        Reader reader(file);
        QCOMPARE(reader.pageSize(), pageSize);
        for (const TableShape& table : kTables) {
            before[table.name] = reader.rowsById(table);
            leaves[table.name] = reader.pages(table.name, "leaf");
            QVERIFY2(leaves[table.name].size() >= 3 || QString(table.name) == "tag_vectors",
                     table.name);
        }
        for (const char* index : {"idx_image_tags_tag", "idx_image_tags_lower_tag"})
            leaves[index] = reader.pages(index, "leaf");
        orphanedByCut = reader.leavesBelowPagesAfter(
            "images", static_cast<int>(QFileInfo(file).size() / pageSize / 2));
    }
    const QByteArray intact = readAll(file);
    const int pageCount = static_cast<int>(intact.size() / pageSize);
    auto middleOf = [](const QList<int>& pages) { return pages.at(pages.size() / 2); };
    QSet<int> destroyed;
    switch (damage) {
    case Damage::TagTableLeaf:
        destroyed << middleOf(leaves["image_tags"]);
        break;
    case Damage::RatingTableLeaf:
        destroyed << middleOf(leaves["image_ratings"]);
        break;
    case Damage::ImageTableLeaf:
        destroyed << middleOf(leaves["images"]);
        break;
    case Damage::TagIndexLeaf:
        // Both indexes over the tag names, so the read meets the damage whichever it walks.
        destroyed << middleOf(leaves["idx_image_tags_tag"])
                  << middleOf(leaves["idx_image_tags_lower_tag"]);
        break;
    case Damage::Header:
    case Damage::ZeroedHeader:
    case Damage::ZeroedSchema:
    case Damage::ZeroedFirstPage:
        destroyed << 1;
        break;
    case Damage::RandomBytes:
        for (int page = 1; page <= pageCount; ++page)
            destroyed << page;
        break;
    case Damage::TruncatedHalf:
        for (int page = pageCount / 2 + 1; page <= pageCount; ++page)
            destroyed << page;
        break;
    }
    if (damage == Damage::RandomBytes) {
        QFile::remove(file);
        writeAt(file, 0, garbage(intact.size()));
    } else if (damage == Damage::TruncatedHalf) {
        QVERIFY(QFile::resize(file, qint64(pageCount / 2) * pageSize));
    } else if (damage == Damage::ZeroedHeader) {
        writeAt(file, 0, QByteArray(100, '\0'));
    } else if (damage == Damage::ZeroedSchema) {
        writeAt(file, 100, QByteArray(pageSize - 100, '\0'));
    } else if (damage == Damage::ZeroedFirstPage) {
        writeAt(file, 0, QByteArray(pageSize, '\0'));
    } else {
        for (int page : destroyed)
            writeAt(file, qint64(page - 1) * pageSize, garbage(pageSize));
    }
    const QByteArray damagedBytes = readAll(file);

    // The rows a careful recovery keeps: at least all but those on destroyed pages, since
    // a leaf page gives its rows back even when no tree leads to it any more. Tags and
    // ratings have copies in their indexes, so while those are intact none of them is
    // lost; a file cut short may keep some of those copies too. Nothing comes back that the
    // file did not hold.
    QHash<QString, QSet<QString>> atLeast;
    QHash<QString, QSet<QString>> atMost;
    for (const TableShape& table : kTables) {
        QHash<qint64, QString> rows = before[table.name];
        const QList<QString> all = rows.values();
        for (int page : leaves[table.name]) {
            for (qint64 rowid : rowidsLost(intact, page, pageSize, destroyed))
                rows.remove(rowid);
        }
        const bool indexed =
            QString(table.name) == "image_tags" || QString(table.name) == "image_ratings";
        const bool onlyTablePagesLost = damage == Damage::TagTableLeaf ||
                                        damage == Damage::RatingTableLeaf ||
                                        damage == Damage::ImageTableLeaf;
        atLeast[table.name] = QSet<QString>(rows.cbegin(), rows.cend());
        if (indexed && onlyTablePagesLost)
            atLeast[table.name] = QSet<QString>(all.cbegin(), all.cend());
        atMost[table.name] = QSet<QString>(all.cbegin(), all.cend());
    }
    if (damage == Damage::TruncatedHalf) {
        QVERIFY2(!atLeast["image_tags"].isEmpty(), "the cut should leave some tags readable");
        // Some of the vectors that are left can only be found page by page.
        if (pageSize == 512)
            QVERIFY(!orphanedByCut.isEmpty());
    }

    LogCapture log;
    fixture.reopen();
    // Found and recovered at the open, before any read or write reached the damage; the
    // image vectors are left to the first read that needs them.
    const bool foundAtOpen = damage != Damage::ImageTableLeaf;
    QVERIFY2(log.contains("✅ 数据库恢复完成") == foundAtOpen, qPrintable(log.lines().join('\n')));
    EmbeddingStore& store = fixture.store();
    // A read answers from the recovered rows.
    QStringList answer;
    QStringList expectedAnswer;
    QHash<QString, QStringList> kept;
    auto readKept = [&] { kept = Reader(file).allRowTexts(); };
    // What a read should answer, from the rows the recovered database holds.
    auto column = [&](const char* table, int field, auto keep) {
        readKept();
        QStringList values;
        for (const QString& row : kept[table]) {
            const QStringList fields = row.split('|');
            if (keep(fields))
                values << fields.at(field);
        }
        return values;
    };
    switch (damage) {
    case Damage::TagTableLeaf:
        answer = store.fetchPathsByTag("t3");
        expectedAnswer = column("image_tags", 0, [](const QStringList& f) { return f[1] == "t3"; });
        break;
    case Damage::RatingTableLeaf:
        answer = store.fetchPathsByRating(2);
        expectedAnswer =
            column("image_ratings", 0, [](const QStringList& f) { return f[1] == "2"; });
        break;
    case Damage::ImageTableLeaf: {
        // A search reads the vectors through the store's decoded block; it gets one answer.
        int answers = 0;
        store.readAllVectors([&](const VectorBlock& block) {
            ++answers;
            block.forEachRow([&](const QString& path, auto) { answer << path; });
        });
        QCOMPARE(answers, 1);
        expectedAnswer = column("images", 0, [](const QStringList&) { return true; });
        break;
    }
    default:
        answer = store.listAllTags();
        expectedAnswer = column("image_tags", 1, [](const QStringList&) { return true; });
        expectedAnswer.removeDuplicates();
        break;
    }
    QCOMPARE(sorted(answer), sorted(expectedAnswer));

    const QStringList lines = log.lines();
    const QString backup = fixture.directory() + "/embeddings_corrupt_backup.sqlite3";
    const auto at = [&](const QString& line) { return lines.indexOf(line); };
    const qsizetype failure =
        std::find_if(lines.cbegin(), lines.cend(),
                     [&](const QString& l) { return l.startsWith(failureLine); }) -
        lines.cbegin();
    QVERIFY2(failure < lines.size(), qPrintable(lines.join('\n')));
    QCOMPARE(lines.value(failure + 1), QString("🚨 检测到数据库损坏，尝试恢复..."));
    QCOMPARE(lines.value(failure + 2), QString("🔄 开始数据库恢复流程..."));
    QCOMPARE(lines.value(failure + 3), QString("📦 已备份损坏的数据库到: ") + backup);
    QCOMPARE(lines.value(failure + 4), QString("🆕 重新创建数据库..."));
    const QString saved =
        QString(
            "🩹 从损坏的数据库中救回 %1 行: 标签 %2, 评级 %3, 图片向量 %4, "
            "标签向量 %5")
            .arg(kept["image_tags"].size() + kept["image_ratings"].size() + kept["images"].size() +
                 kept["tag_vectors"].size())
            .arg(kept["image_tags"].size())
            .arg(kept["image_ratings"].size())
            .arg(kept["images"].size())
            .arg(kept["tag_vectors"].size());
    QVERIFY2(at(saved) > failure, qPrintable(lines.join('\n')));
    QVERIFY(at("✅ 数据库恢复完成") > at(saved));
    QCOMPARE(lines.filter("🔄 开始数据库恢复流程...").size(), 1);

    // The damaged file is kept as it was; the new one holds the readable rows and nothing
    // the old one did not hold.
    QCOMPARE(readAll(backup), damagedBytes);
    for (const TableShape& table : kTables) {
        const QSet<QString> rows(kept[table.name].cbegin(), kept[table.name].cend());
        QCOMPARE(rows.size(), kept[table.name].size());
        QVERIFY2(rows.contains(atLeast[table.name]), table.name);
        QVERIFY2(atMost[table.name].contains(rows), table.name);
    }

    // The new database takes writes, and opens again without any recovery.
    store.addTag("/new.jpg", "fresh");
    store.setRating("/new.jpg", 5);
    store.upsert("/new.jpg", std::nullopt, {1.0f, 0.0f}, 2, 7.0);
    log.clear();
    fixture.reopen();
    QCOMPARE(fixture.store().getTags("/new.jpg"), QStringList{"fresh"});
    QCOMPARE(fixture.store().getRating("/new.jpg"), std::optional<int>(5));
    QVERIFY(fixture.store().hasVector("/new.jpg", 7.0));
    QVERIFY2(!log.contains("🔄 开始数据库恢复流程..."), qPrintable(log.lines().join('\n')));
}

// The steps of a recovery, in order, at which the child process below is killed.
const char* const kRecoverySteps[] = {"tags salvaged", "written", "salvaged", "moved aside",
                                      "replaced"};
constexpr char kRecoverUntil[] = "--recover-until";

// In the child process: opens the store on `directory`, whose damage starts a recovery, and
// dies without any clean-up the moment the recovery reaches `step`.
int recoverUntil(const char* step, const QString& directory)
{
    const QByteArray stop(step);
    EmbeddingStore::setRecoveryStepHookForTesting([stop](const char* reached) {
        if (stop == reached)
            std::raise(SIGKILL);
    });
    EmbeddingStore store(directory);
    store.waitForStartCheckForTesting();
    return 0;
}

void TestDamagedDatabase::interruptedRecoveryLosesNothing_data()
{
    QTest::addColumn<QString>("step");
    for (const char* step : kRecoverySteps)
        QTest::newRow(step) << QString(step);
}

void TestDamagedDatabase::interruptedRecoveryLosesNothing()
{
    QFETCH(QString, step);

    StoreFixture fixture;
    fillLibrary(fixture);
    fixture.close();
    const QString file = fixture.databasePath();
    const auto [before, damagedBytes] = damageTagTable(fixture);

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.start(QCoreApplication::applicationFilePath(),
                {kRecoverUntil, step, fixture.directory()});
    QVERIFY2(child.waitForFinished(60000), "the recovering process did not end");
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    // The next start finishes the recovery, or makes it again: either way nothing is
    // lost, the damaged file is kept once as it was, and no temporary file stays behind.
    fixture.reopen();
    fixture.close();
    Reader reader(file);
    for (const TableShape& table : kTables)
        QCOMPARE(reader.rowTexts(table), before[table.name]);
    const QString backup = fixture.directory() + "/embeddings_corrupt_backup.sqlite3";
    QCOMPARE(readAll(backup), damagedBytes);
    QCOMPARE(QDir(fixture.directory()).entryList({"*.sqlite3*"}, QDir::Files),
             QStringList({"embeddings.sqlite3", "embeddings_corrupt_backup.sqlite3"}));
}

void TestDamagedDatabase::failedReplaceKeepsBothFiles()
{
    StoreFixture fixture;
    fillLibrary(fixture);
    fixture.close();
    const QString file = fixture.databasePath();
    const auto [before, damagedBytes] = damageTagTable(fixture);

    // The saved copy cannot take the damaged file's place.
    EmbeddingStore::setRenameFailureHookForTesting(
        [file](const QString&, const QString& to) { return to == file; });
    LogCapture log;
    fixture.reopen();
    EmbeddingStore::setRenameFailureHookForTesting({});

    const QStringList lines = log.lines();
    QVERIFY2(lines.contains("❌ 数据库恢复失败"), qPrintable(lines.join('\n')));
    QVERIFY2(!lines.contains("✅ 数据库恢复完成"), qPrintable(lines.join('\n')));
    QVERIFY2(linesStartingWith(lines, "🩹").isEmpty(), qPrintable(lines.join('\n')));

    // No new database takes this session's writes for the next start to put the saved
    // rows over: the store stays closed, and both files are kept.
    fixture.store().addTag("/new.jpg", "fresh");
    QVERIFY(fixture.store().getTags("/new.jpg").isEmpty());
    QVERIFY(!QFileInfo::exists(file));
    const QString backup = fixture.directory() + "/embeddings_corrupt_backup.sqlite3";
    QCOMPARE(readAll(backup), damagedBytes);
    QVERIFY(QFileInfo::exists(fixture.directory() + "/embeddings_recovered.sqlite3"));

    // The next start puts the saved rows in place.
    log.clear();
    fixture.reopen();
    QVERIFY2(log.contains("✅ 数据库恢复完成"), qPrintable(log.lines().join('\n')));
    fixture.close();
    Reader reader(file);
    for (const TableShape& table : kTables)
        QCOMPARE(reader.rowTexts(table), before[table.name]);
    QCOMPARE(readAll(backup), damagedBytes);
    QCOMPARE(QDir(fixture.directory()).entryList({"*.sqlite3*"}, QDir::Files),
             QStringList({"embeddings.sqlite3", "embeddings_corrupt_backup.sqlite3"}));
}

void TestDamagedDatabase::emptyFileIsANewDatabase()
{
    QTemporaryDir dir(StoreFixture::temporaryTemplate());
    QFile(dir.filePath("embeddings.sqlite3")).open(QIODevice::WriteOnly);
    LogCapture log;
    EmbeddingStore store(dir.path());
    store.addTag("/a.jpg", "sea");
    QCOMPARE(store.getTags("/a.jpg"), QStringList{"sea"});
    QVERIFY(log.contains("✅ 数据库表结构检查/创建完成"));
    QVERIFY(!log.contains("🔄 开始数据库恢复流程..."));
}

void TestDamagedDatabase::headerPageSizeIsCheckedAgainstThePages_data()
{
    // The two bytes of the page size, for a file of 4096-byte pages; 65536 is stored as 1.
    QTest::addColumn<int>("stored");
    QTest::newRow("512") << 512;
    QTest::newRow("16384") << 16384;
    QTest::newRow("32768") << 32768;
    QTest::newRow("65536") << 1;
}

void TestDamagedDatabase::headerPageSizeIsCheckedAgainstThePages()
{
    QFETCH(int, stored);

    StoreFixture fixture;
    fillLibrary(fixture);
    fixture.close();
    const QString file = fixture.databasePath();
    QHash<QString, QStringList> before;
    {
        Reader reader(file);
        QCOMPARE(reader.pageSize(), 4096);
        before = reader.allRowTexts();
    }
    // Every page is intact; only the header's page size is wrong.
    writeAt(file, 16, bytesOf({char(stored >> 8), char(stored & 0xFF)}));

    LogCapture log;
    fixture.reopen();
    const QStringList lines = log.lines();
    QVERIFY2(lines.contains("✅ 数据库恢复完成"), qPrintable(lines.join('\n')));
    const QString saved =
        QString(
            "🩹 从损坏的数据库中救回 %1 行: 标签 %2, 评级 %3, 图片向量 %4, "
            "标签向量 %5")
            .arg(before["image_tags"].size() + before["image_ratings"].size() +
                 before["images"].size() + before["tag_vectors"].size())
            .arg(before["image_tags"].size())
            .arg(before["image_ratings"].size())
            .arg(before["images"].size())
            .arg(before["tag_vectors"].size());
    QVERIFY2(lines.contains(saved), qPrintable(lines.join('\n')));
    fixture.close();
    Reader reader(file);
    for (const TableShape& table : kTables)
        QCOMPARE(reader.rowTexts(table), before[table.name]);
}

void TestDamagedDatabase::loopingOverflowChainsDoNotHoldUpTheSalvage()
{
    StoreFixture fixture;
    fillLibrary(fixture);
    fixture.close();
    const QString file = fixture.databasePath();
    QHash<QString, QStringList> before;
    {
        Reader reader(file);
        QCOMPARE(reader.pageSize(), 4096);
        before = reader.allRowTexts();
    }
    // The header is gone, so every row has to come from the pages. After the real pages
    // come 100 crafted leaves: on each, 1,790 cell pointers lead to one cell of almost
    // 16 MB whose overflow chain runs between two pages for ever.
    writeAt(file, 0, QByteArray(100, '\0'));
    constexpr int kPage = 4096;
    constexpr int kLeaves = 100;
    constexpr int kPointers = 1790;
    const auto firstCrafted = static_cast<quint32>(QFileInfo(file).size() / kPage) + 1;
    const quint32 loopA = firstCrafted + kLeaves;
    const quint32 loopB = loopA + 1;
    auto bigEndian = [](quint32 value, int bytes) {
        QByteArray out;
        for (int i = bytes - 1; i >= 0; --i)
            out.append(char((value >> (8 * i)) & 0xFF));
        return out;
    };
    // A payload size whose leaf part is SQLite's smallest, 489 bytes on these pages.
    const quint32 payload = 489 + 4092 * 4099;
    QVERIFY(payload <= 16u << 20);
    const int cellAt = 8 + 2 * kPointers + 2;
    QByteArray leaf(kPage, '\0');
    leaf[0] = char(0x0D);
    leaf.replace(3, 2, bigEndian(kPointers, 2));
    leaf.replace(5, 2, bigEndian(cellAt, 2));
    for (int i = 0; i < kPointers; ++i)
        leaf.replace(8 + 2 * i, 2, bigEndian(cellAt, 2));
    // The payload size and the rowid as variable-length integers, the leaf's part of the
    // record, then the first overflow page.
    const QByteArray cell =
        bytesOf({char(0x80 | (payload >> 21)), char(0x80 | ((payload >> 14) & 0x7F)),
                 char(0x80 | ((payload >> 7) & 0x7F)), char(payload & 0x7F), char(1)}) +
        QByteArray(489, '\x02') + bigEndian(loopA, 4);
    QVERIFY(cellAt + cell.size() <= kPage);
    leaf.replace(cellAt, cell.size(), cell);
    QByteArray crafted;
    for (int i = 0; i < kLeaves; ++i)
        crafted += leaf;
    crafted += bigEndian(loopB, 4) + QByteArray(kPage - 4, '\x03');
    crafted += bigEndian(loopA, 4) + QByteArray(kPage - 4, '\x03');
    writeAt(file, qint64(firstCrafted - 1) * kPage, crafted);

    // The recovery runs in a child process, so that a salvage that does not end fails the
    // test instead of holding it up.
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.start(QCoreApplication::applicationFilePath(),
                {kRecoverUntil, "never", fixture.directory()});
    const bool ended = child.waitForFinished(60000);
    if (!ended) {
        child.kill();
        child.waitForFinished();
    }
    QVERIFY2(ended, "the salvage of looping overflow chains did not end");
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);

    // Every row the real pages hold is saved; the crafted cells give none.
    Reader reader(file);
    for (const TableShape& table : kTables)
        QCOMPARE(reader.rowTexts(table), before[table.name]);
}

int main(int argc, char** argv)
{
    if (argc == 4 && qstrcmp(argv[1], kRecoverUntil) == 0)
        return recoverUntil(argv[2], QString::fromLocal8Bit(argv[3]));
    QCoreApplication app(argc, argv);
    TestDamagedDatabase test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_damageddatabase.moc"
