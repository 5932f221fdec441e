#include "engine/TagRecommender.h"

#include <QtTest>
#include <limits>

using namespace TagRecommender;

class TestTagRecommender : public QObject {
    Q_OBJECT

private slots:
    void candidatesAreDistinctAndInCodePointOrder();
    void canonicallyEquivalentSpellingsStayApartButSortTogether();
    void existingTagsRemoveOnlyExactMatches();
    void bestKeepsOrderOfEqualScoresAndCuts_data();
    void bestKeepsOrderOfEqualScoresAndCuts();
    void quotedTagListEscapes();
};

void TestTagRecommender::candidatesAreDistinctAndInCodePointOrder()
{
    const QStringList user = {"beach", "Zoo", "beach", "海滩", "😀smile"};
    const QStringList predefined = {"Beach", "Apple", "Beach", "Zoo", "ﬀ"};
    // Capitals before lower case, CJK after Latin, U+FB00 before the astral emoji even
    // though its UTF-16 unit (0xFB00) is above the emoji's surrogates (0xD83D).
    QCOMPARE(candidateTags(user, predefined),
             (QStringList{"Apple", "Beach", "Zoo", "beach", "海滩", "ﬀ", "😀smile"}));
    QVERIFY(candidateTags({}, {}).isEmpty());
}

void TestTagRecommender::canonicallyEquivalentSpellingsStayApartButSortTogether()
{
    const QString composed = QString::fromUtf8("caf\u00e9");
    const QString decomposed = QString::fromUtf8("cafe\u0301");
    // Exact equality keeps both spellings. The decomposed one sorts as "café" (U+00E9 after
    // "f"), not as "cafe" + U+0301 (which would put it before "caff"); canonically equal
    // spellings are ordered by their own code points.
    QCOMPARE(candidateTags({decomposed, "caff"}, {composed, "cafe"}),
             (QStringList{"cafe", "caff", decomposed, composed}));
}

void TestTagRecommender::existingTagsRemoveOnlyExactMatches()
{
    const QStringList candidates = {"Beach", "Sunset", "beach", "海滩"};
    QCOMPARE(availableTags(candidates, {"beach", "海滩", "unknown"}),
             (QStringList{"Beach", "Sunset"}));
    QCOMPARE(availableTags(candidates, {}), candidates);
    QVERIFY(availableTags(candidates, candidates).isEmpty());
}

void TestTagRecommender::bestKeepsOrderOfEqualScoresAndCuts_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("all") << 10 << QStringList{"c", "a", "d", "b", "n"};
    QTest::newRow("two") << 2 << QStringList{"c", "a"};
    QTest::newRow("zero") << 0 << QStringList{};
}

void TestTagRecommender::bestKeepsOrderOfEqualScoresAndCuts()
{
    QFETCH(int, limit);
    QFETCH(QStringList, expected);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<TagRecommendation> scored = {
        {"a", 0.3f}, {"b", 0.1f}, {"c", 0.5f}, {"n", nan}, {"d", 0.3f}};
    QStringList got;
    for (const TagRecommendation& r : best(scored, limit))
        got << r.tag;
    QCOMPARE(got, expected);
}

void TestTagRecommender::quotedTagListEscapes()
{
    QCOMPARE(quotedTagList({}), QStringLiteral("[]"));
    QCOMPARE(quotedTagList({"a", "say \"hi\"", "back\\slash"}),
             QStringLiteral("[\"a\", \"say \\\"hi\\\"\", \"back\\\\slash\"]"));
}

QTEST_APPLESS_MAIN(TestTagRecommender)
#include "tst_tagrecommender.moc"
