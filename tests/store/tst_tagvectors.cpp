/*
 * Checks how EmbeddingStore stores, reads and prunes per-tag float vectors in the tag_vectors
 * table, through the store's calls and through raw SQL on a fresh StoreFixture. Tags keep their
 * case as keys, and storing a vector again for the same tag replaces the earlier one. Rows whose
 * stored data cannot give a vector of the recorded dim read as absent, yet still count as rows.
 */
#include "LogCapture.h"
#include "StoreFixture.h"

#include <QDateTime>

using Vector = std::vector<float>;

class TestTagVectors : public QObject {
    Q_OBJECT

private slots:
    void storeAndLoad();
    void emptyVectorIsNotStored();
    void createdTimeCountsFrom2001();
    void unusableRowsReadAsAbsent_data();
    void unusableRowsReadAsAbsent();
    void cleanupObsoleteTagVectors_data();
    void cleanupObsoleteTagVectors();
};

void TestTagVectors::storeAndLoad()
{
    StoreFixture fixture;
    EmbeddingStore& store = fixture.store();
    store.storeTagVector("Cat", {1, 2, 3});
    store.storeTagVector("cat", {4});
    // 'Cat' and 'cat' are separate keys, and this second store for 'cat' replaces {4}, so two rows
    // remain.
    store.storeTagVector("cat", {5, 6});
    QCOMPARE(store.tagVectorCount(), 2);
    QCOMPARE(store.loadTagVector("Cat"), std::optional<Vector>(Vector{1, 2, 3}));
    QCOMPARE(store.loadTagVector("cat"), std::optional<Vector>(Vector{5, 6}));
    QCOMPARE(store.loadTagVector("dog"), std::optional<Vector>());
    const QHash<QString, Vector> all = store.loadAllTagVectors();
    QCOMPARE(all.size(), 2);
    QCOMPARE(all.value("Cat"), Vector({1, 2, 3}));
    QCOMPARE(all.value("cat"), Vector({5, 6}));
    // dim holds each vector's length. SQLite's default binary ordering puts 'Cat' before 'cat',
    // giving 3 then 2.
    QCOMPARE(fixture.column("SELECT dim FROM tag_vectors ORDER BY tag"), QStringList({"3", "2"}));
}

void TestTagVectors::emptyVectorIsNotStored()
{
    StoreFixture fixture;
    // An empty vector is dropped and leaves no row behind.
    fixture.store().storeTagVector("sea", {});
    QCOMPARE(fixture.store().tagVectorCount(), 0);
}

void TestTagVectors::createdTimeCountsFrom2001()
{
    StoreFixture fixture;
    fixture.store().storeTagVector("sea", {1});
    // created_time holds seconds since the fixed reference instant below, as a double; up to a
    // minute of difference from the clock reading taken afterwards is allowed.
    const double stored =
        fixture.column("SELECT created_time FROM tag_vectors").value(0).toDouble();
    const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    const double expected = reference.msecsTo(QDateTime::currentDateTimeUtc()) / 1000.0;
    QVERIFY2(qAbs(stored - expected) < 60, qPrintable(QString::number(stored, 'f', 3)));
}

void TestTagVectors::unusableRowsReadAsAbsent_data()
{
    // Each row writes the table directly, bypassing storeTagVector, to see how reads treat rows
    // that it would not write.
    QTest::addColumn<QString>("blob");
    QTest::addColumn<int>("dim");
    QTest::addColumn<std::optional<Vector>>("expected");
    QTest::newRow("usable") << "x'0000803F00000040'" << 2 << std::optional<Vector>(Vector{1, 2});
    // Only dim elements are read, so a blob longer than dim yields a shorter vector.
    QTest::newRow("dim decides the length")
        << "x'0000803F00000040'" << 1 << std::optional<Vector>(Vector{1});
    // A dim of 0, an empty blob, or a blob shorter than dim elements each read as no vector.
    QTest::newRow("dim 0") << "x'0000803F'" << 0 << std::optional<Vector>();
    QTest::newRow("empty blob") << "x''" << 1 << std::optional<Vector>();
    QTest::newRow("shorter than dim") << "x'0000803F00000040'" << 4 << std::optional<Vector>();
}

void TestTagVectors::unusableRowsReadAsAbsent()
{
    QFETCH(QString, blob);
    QFETCH(int, dim);
    QFETCH(std::optional<Vector>, expected);
    StoreFixture fixture;
    // The blob and dim are spliced into the SQL text as literals.
    fixture.exec(QString("INSERT INTO tag_vectors VALUES('t', %1, %2, 0)").arg(blob).arg(dim));
    QCOMPARE(fixture.store().loadTagVector("t"), expected);
    QCOMPARE(fixture.store().loadAllTagVectors().contains("t"), expected.has_value());
    // tagVectorCount still counts the row when it reads as absent.
    QCOMPARE(fixture.store().tagVectorCount(), 1);
}

void TestTagVectors::cleanupObsoleteTagVectors_data()
{
    QTest::addColumn<QStringList>("keep");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("left");
    // Each deleted tag logs one line. The log is sorted before the comparison, because these rows
    // do not fix the deletion order.
    QTest::newRow("keep nothing") << QStringList()
                                  << QStringList({"🗑️ 删除过时标签向量: 'Cat'",
                                                  "🗑️ 删除过时标签向量: 'cat'",
                                                  "🗑️ 删除过时标签向量: 'sea'"})
                                  << QStringList();
    QTest::newRow("keep all") << QStringList({"Cat", "cat", "sea"}) << QStringList()
                              << QStringList({"Cat", "cat", "sea"});
    // Keep-matching uses the exact case: keeping 'Cat' does not save 'cat', and 'other', which has
    // no vector, changes nothing.
    QTest::newRow("case counts") << QStringList({"Cat", "sea", "other"})
                                 << QStringList({"🗑️ 删除过时标签向量: 'cat'"})
                                 << QStringList({"Cat", "sea"});
}

void TestTagVectors::cleanupObsoleteTagVectors()
{
    QFETCH(QStringList, keep);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, left);
    StoreFixture fixture;
    for (const char* tag : {"sea", "Cat", "cat"})
        fixture.store().storeTagVector(tag, {1});
    LogCapture log;
    fixture.store().cleanupObsoleteTagVectors(QSet<QString>(keep.begin(), keep.end()));
    QStringList logged = log.lines();
    logged.sort();
    QCOMPARE(logged, lines);
    QCOMPARE(fixture.column("SELECT tag FROM tag_vectors ORDER BY tag"), left);
}

QTEST_GUILESS_MAIN(TestTagVectors)
#include "tst_tagvectors.moc"
