#include "LogCapture.h"
#include "StoreFixture.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <algorithm>

namespace {

// What the tests do to the database file before the store opens it again.
enum class Damage {
    TagTableLeaf,    // one 4 KB page in the middle of the tag table's pages
    RatingTableLeaf, // the same in the rating table
    ImageTableLeaf,  // the same in the image vector table
    TagIndexLeaf,    // a page of an index over the tags: every row is still in the table
    Header,          // the first page: the file no longer reads as a database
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

// The rowids stored on one leaf page of a table's tree, read from the file's bytes.
QSet<qint64> rowidsOnLeaf(const QByteArray& file, int page, int pageSize)
{
    const qsizetype base = qsizetype(page - 1) * pageSize;
    const qsizetype header = base + (page == 1 ? 100 : 0);
    auto byte = [&](qsizetype at) { return static_cast<quint8>(file.at(at)); };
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
        varint(at); // payload size
        rowids.insert(varint(at));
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
    QStringList rowTexts(const TableShape& table)
    {
        QStringList rows = rowsById(table).values();
        rows.sort();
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

// A library of a thousand tagged and rated files, in the store's own schema.
void fillLibrary(StoreFixture& fixture)
{
    QStringList paths;
    for (int i = 0; i < 300; ++i)
        paths << QString("/lib/%1.jpg").arg(i, 4, 10, QChar('0'));
    std::vector<float> vector(64);
    for (std::size_t i = 0; i < vector.size(); ++i)
        vector[i] = 0.01f * static_cast<float>(i);
    fixture.insertImages(paths, vector);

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
    void emptyFileIsANewDatabase();
};

void TestDamagedDatabase::recoveryKeepsEveryReadableRow_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<QString>("failureLine");
    QTest::newRow("tag table page") << Damage::TagTableLeaf << "❌ fetchPathsByTag step error: ";
    QTest::newRow("rating table page")
        << Damage::RatingTableLeaf << "❌ fetchPathsByRating step error: ";
    QTest::newRow("image table page") << Damage::ImageTableLeaf << "❌ fetchAll step error: ";
    QTest::newRow("tag index page") << Damage::TagIndexLeaf << "❌ listAllTags step error: ";
    QTest::newRow("header page") << Damage::Header << "❌ Failed to create tables: ";
    QTest::newRow("random bytes") << Damage::RandomBytes << "❌ Failed to create tables: ";
    QTest::newRow("cut in half") << Damage::TruncatedHalf << "❌ Failed to create tables: ";
}

void TestDamagedDatabase::recoveryKeepsEveryReadableRow()
{
    QFETCH(Damage, damage);
    QFETCH(QString, failureLine);

    StoreFixture fixture;
    fillLibrary(fixture);
    fixture.close();
    const QString file = fixture.databasePath();

    // What each table holds now, and the pages the damage destroys.
    QHash<QString, QHash<qint64, QString>> before;
    QHash<QString, QList<int>> leaves;
    QHash<QString, QList<int>> innerPages;
    int pageSize = 0;
    {
        Reader reader(file);
        pageSize = reader.pageSize();
        for (const TableShape& table : kTables) {
            before[table.name] = reader.rowsById(table);
            leaves[table.name] = reader.pages(table.name, "leaf");
            innerPages[table.name] = reader.pages(table.name, "internal");
            QVERIFY2(leaves[table.name].size() >= 3 || QString(table.name) == "tag_vectors",
                     table.name);
        }
        for (const char* index : {"idx_image_tags_tag", "idx_image_tags_lower_tag"})
            leaves[index] = reader.pages(index, "leaf");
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
    case Damage::RandomBytes:
        destroyed << 1;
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
    } else {
        for (int page : destroyed)
            writeAt(file, qint64(page - 1) * pageSize, garbage(pageSize));
    }
    const QByteArray damagedBytes = readAll(file);

    // The rows a careful recovery keeps: at least all but those on destroyed pages (the
    // first page holds the schema; without it nothing can be found). Tags and ratings have
    // copies in their indexes, so while those are intact none of them is lost; a file cut
    // short may keep some of those copies too.
    QHash<QString, QSet<QString>> atLeast;
    QHash<QString, QSet<QString>> atMost;
    for (const TableShape& table : kTables) {
        QHash<qint64, QString> rows = before[table.name];
        const QList<QString> all = rows.values();
        const bool reachable =
            !destroyed.contains(1) &&
            std::none_of(innerPages[table.name].cbegin(), innerPages[table.name].cend(),
                         [&](int page) { return destroyed.contains(page); });
        if (!reachable)
            rows.clear();
        for (int page : leaves[table.name]) {
            if (destroyed.contains(page)) {
                for (qint64 rowid : rowidsOnLeaf(intact, page, pageSize))
                    rows.remove(rowid);
            }
        }
        const bool indexed =
            QString(table.name) == "image_tags" || QString(table.name) == "image_ratings";
        const bool onlyTablePagesLost = damage == Damage::TagTableLeaf ||
                                        damage == Damage::RatingTableLeaf ||
                                        damage == Damage::ImageTableLeaf;
        atLeast[table.name] = QSet<QString>(rows.cbegin(), rows.cend());
        if (indexed && onlyTablePagesLost)
            atLeast[table.name] = QSet<QString>(all.cbegin(), all.cend());
        atMost[table.name] = atLeast[table.name];
        if (indexed && damage == Damage::TruncatedHalf)
            atMost[table.name] = QSet<QString>(all.cbegin(), all.cend());
    }
    if (damage == Damage::TruncatedHalf)
        QVERIFY2(!atLeast["image_tags"].isEmpty(), "the cut should leave some tags readable");

    LogCapture log;
    fixture.reopen();
    EmbeddingStore& store = fixture.store();
    // A read that meets the damage reports it and answers from the recovered rows.
    QStringList answer;
    QStringList expectedAnswer;
    QHash<QString, QStringList> kept;
    auto readKept = [&] {
        Reader reader(file);
        for (const TableShape& table : kTables)
            kept[table.name] = reader.rowTexts(table);
    };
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
    const QString saved = QString("🩹 从损坏的数据库中救回 %1 行: 标签 %2, 评级 %3, 图片向量 %4, "
                                  "标签向量 %5")
                              .arg(kept["image_tags"].size() + kept["image_ratings"].size() +
                                   kept["images"].size() + kept["tag_vectors"].size())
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

QTEST_GUILESS_MAIN(TestDamagedDatabase)
#include "tst_damageddatabase.moc"
