#include "engine/SearchRanking.h"

#include <QtTest>
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

using namespace SearchRanking;

namespace {

std::vector<VectorView> viewsOf(const std::vector<std::vector<float>>& rows)
{
    std::vector<VectorView> views;
    for (const auto& r : rows)
        views.push_back({r.data(), r.size()});
    return views;
}

std::vector<float> randomVector(std::mt19937& rng, std::size_t n)
{
    std::normal_distribution<float> dist;
    std::vector<float> v(n);
    for (float& x : v)
        x = dist(rng);
    return v;
}

} // namespace

class TestSearchRanking : public QObject {
    Q_OBJECT

private slots:
    void cosine_data();
    void cosine();
    void mismatchedLengthsFollowThePolicy();
    void largeInputsMatchTheScalarCosineBitForBit();
    void softmaxShares();
    void equalSimilaritiesKeepCandidateOrder();
    void radixOrderMatchesStableSort();
    void thresholdAndTopK_data();
    void thresholdAndTopK();
    void percentText_data();
    void percentText();
    void rankingLineFormat();
    void largeRankingBlockKeepsRankOrder();
};

void TestSearchRanking::cosine_data()
{
    QTest::addColumn<QList<float>>("a");
    QTest::addColumn<QList<float>>("b");
    QTest::addColumn<float>("expected");

    QTest::newRow("same direction") << QList<float>{3, 4} << QList<float>{6, 8} << 1.0f;
    QTest::newRow("orthogonal") << QList<float>{1, 0} << QList<float>{0, 1} << 0.0f;
    QTest::newRow("opposite") << QList<float>{1, 2} << QList<float>{-1, -2} << -1.0f;
    QTest::newRow("zero row") << QList<float>{0, 0} << QList<float>{1, 1} << 0.0f;
    QTest::newRow("zero query") << QList<float>{1, 1} << QList<float>{0, 0} << 0.0f;
    QTest::newRow("empty") << QList<float>{} << QList<float>{} << 0.0f;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    QTest::newRow("NaN norm counts as not positive")
        << QList<float>{nan, 1} << QList<float>{1, 1} << 0.0f;
}

void TestSearchRanking::cosine()
{
    QFETCH(QList<float>, a);
    QFETCH(QList<float>, b);
    QFETCH(float, expected);
    const float got = SearchRanking::cosine(a.data(), b.data(), static_cast<std::size_t>(a.size()));
    QVERIFY2(std::abs(got - expected) < 1e-6f, qPrintable(QString::number(got)));
}

void TestSearchRanking::mismatchedLengthsFollowThePolicy()
{
    const std::vector<std::vector<float>> rows = {{1, 0, 0}, {1, 0}, {0, 1, 0}, {}, {2, 0, 0}};
    const std::vector<float> query = {1, 0, 0};
    const auto views = viewsOf(rows);

    const auto leftOut = scoreRows(views, query, LengthMismatch::LeaveOut);
    QCOMPARE(leftOut.size(), 3u);
    QCOMPARE(leftOut[0], (Scored{0, 1.0f}));
    QCOMPARE(leftOut[1], (Scored{2, 0.0f}));
    QCOMPARE(leftOut[2], (Scored{4, 1.0f}));

    const auto zeroed = scoreRows(views, query, LengthMismatch::ScoreZero);
    QCOMPARE(zeroed.size(), 5u);
    QCOMPARE(zeroed[1], (Scored{1, 0.0f}));
    QCOMPARE(zeroed[3], (Scored{3, 0.0f}));
    QCOMPARE(zeroed[4], (Scored{4, 1.0f}));
}

// The blocked, vectorised and parallel path must give exactly the sums of the plain
// index-order loop, or ties and threshold decisions could differ from a small search.
void TestSearchRanking::largeInputsMatchTheScalarCosineBitForBit()
{
    std::mt19937 rng(7);
    const std::size_t dim = 515; // not a multiple of the block width
    const std::vector<float> query = randomVector(rng, dim);
    std::vector<std::vector<float>> rows;
    for (int i = 0; i < 40000; ++i) {
        // Every 97th row has another length, so blocks are filled across gaps.
        rows.push_back(randomVector(rng, i % 97 == 0 ? dim - 1 : dim));
    }
    const auto views = viewsOf(rows);
    const auto scored = scoreRows(views, query, LengthMismatch::LeaveOut);

    std::size_t expectedCount = 0;
    for (const auto& r : rows)
        expectedCount += r.size() == dim ? 1 : 0;
    QCOMPARE(scored.size(), expectedCount);
    std::size_t previous = 0;
    for (std::size_t i = 0; i < scored.size(); ++i) {
        const Scored& s = scored[i];
        QVERIFY(i == 0 || s.row > previous);
        previous = s.row;
        const float expected = SearchRanking::cosine(rows[s.row].data(), query.data(), dim);
        if (std::bit_cast<quint32>(expected) != std::bit_cast<quint32>(s.similarity))
            QFAIL(qPrintable(QStringLiteral("row %1: %2 != %3")
                                 .arg(s.row)
                                 .arg(double(s.similarity), 0, 'g', 9)
                                 .arg(double(expected), 0, 'g', 9)));
    }
}

void TestSearchRanking::softmaxShares()
{
    const float scale = 100.00296f;
    QVERIFY(softmax({}, scale).empty());

    const std::vector<float> equal = {0.25f, 0.25f};
    const auto halves = softmax(equal, scale);
    QCOMPARE(halves[0], 0.5f);
    QCOMPARE(halves[1], 0.5f);

    // A gap of 0.01 in similarity is a factor e^(0.01 x 100.00296) between the shares.
    const std::vector<float> sims = {0.20f, 0.30f, 0.29f};
    const auto p = softmax(sims, scale);
    const double e1 = std::exp(double(0.20f * scale - 0.30f * scale));
    const double e3 = std::exp(double(0.29f * scale - 0.30f * scale));
    const double sum = e1 + 1.0 + e3;
    QCOMPARE(p[0], float(e1 / sum));
    QCOMPARE(p[1], float(1.0 / sum));
    QCOMPARE(p[2], float(e3 / sum));
    QVERIFY(p[1] > 0.7f && p[1] < 0.75f);

    // A NaN similarity poisons the sum: every share is 0 rather than a NaN.
    const std::vector<float> poisoned = {0.3f, std::numeric_limits<float>::quiet_NaN()};
    const auto zeros = softmax(poisoned, scale);
    QCOMPARE(zeros[0], 0.0f);
    QCOMPARE(zeros[1], 0.0f);
}

void TestSearchRanking::equalSimilaritiesKeepCandidateOrder()
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> sims = {0.2f, nan, 0.5f, 0.2f, -0.0f, 0.5f, 0.0f, -0.3f};
    const auto ranked = rank(sims, 100.00296f);
    std::vector<std::size_t> order;
    for (const Ranked& r : ranked)
        order.push_back(r.candidate);
    const std::vector<std::size_t> expected = {2, 5, 0, 3, 4, 6, 7, 1};
    QCOMPARE(order, expected);
    QCOMPARE(ranked[0].similarity, 0.5f);
    QCOMPARE(ranked[0].probability, ranked[1].probability);
}

void TestSearchRanking::radixOrderMatchesStableSort()
{
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> bucket(-200, 200);
    std::vector<float> sims(100000);
    for (float& s : sims)
        s = bucket(rng) / 400.0f; // many exact ties, negatives, zeros
    sims[17] = -0.0f;
    sims[99] = std::numeric_limits<float>::quiet_NaN();

    std::vector<std::size_t> expected(sims.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        expected[i] = i;
    std::stable_sort(expected.begin(), expected.end(), [&](std::size_t a, std::size_t b) {
        if (std::isnan(sims[b]))
            return !std::isnan(sims[a]);
        return sims[a] > sims[b];
    });
    QCOMPARE(rankedOrder(sims), expected);
}

void TestSearchRanking::thresholdAndTopK_data()
{
    QTest::addColumn<int>("topK");
    QTest::addColumn<QList<float>>("returned");

    // Ranked: 0.9, 0.15 (exactly the threshold float), just below it, 0.01.
    QTest::newRow("all that pass") << 20 << QList<float>{0.9f, 0.15f};
    QTest::newRow("cut to one") << 1 << QList<float>{0.9f};
    QTest::newRow("zero") << 0 << QList<float>{};
    QTest::newRow("negative") << -3 << QList<float>{};
}

void TestSearchRanking::thresholdAndTopK()
{
    QFETCH(int, topK);
    QFETCH(QList<float>, returned);
    const float justBelow = std::nextafter(0.15f, 0.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> sims = {0.01f, justBelow, 0.15f, nan, 0.9f};
    const auto ranked = rank(sims, 100.00296f);
    QCOMPARE(ranked.size(), sims.size()); // everything is ranked and logged

    const auto kept = firstK(passingThreshold(ranked), topK);
    QList<float> got;
    for (const Ranked& r : kept)
        got << r.similarity;
    QCOMPARE(got, returned);

    // Shares come from the softmax over every candidate, so the kept ones sum below 1.
    float sum = 0;
    for (const Ranked& r : kept)
        sum += r.probability;
    QVERIFY(sum < 1.0f);
}

void TestSearchRanking::percentText_data()
{
    QTest::addColumn<float>("similarity");
    QTest::addColumn<QString>("text");
    QTest::newRow("truncates") << 0.2999f << "29";
    QTest::newRow("toward zero") << -0.123f << "-12";
    QTest::newRow("small negative") << -0.001f << "0";
    QTest::newRow("threshold") << 0.15f << "15";
    QTest::newRow("one") << 1.0f << "100";
    QTest::newRow("nan") << std::numeric_limits<float>::quiet_NaN() << "nan";
}

void TestSearchRanking::percentText()
{
    QFETCH(float, similarity);
    QFETCH(QString, text);
    QCOMPARE(SearchRanking::percentText(similarity), text);
}

void TestSearchRanking::rankingLineFormat()
{
    QCOMPARE(rankingLine(u"🧮[DB] #", 3, 0.29996f, 0.12345f, QStringLiteral("猫.jpg")),
             QStringLiteral("🧮[DB] #3 sim=0.3000 (29%) p=0.123 -> 猫.jpg"));
    QCOMPARE(rankingLine(u"🧮 #", 12, -0.123f, 0.0f, QStringLiteral("a b.png")),
             QStringLiteral("🧮 #12 sim=-0.1230 (-12%) p=0.000 -> a b.png"));

    const std::vector<Ranked> ranked = {{1, 0.5f, 0.6f}, {0, 0.25f, 0.4f}};
    const QByteArray block = rankingBlock(u"🧮 #", ranked, [](std::size_t candidate) {
        return QStringLiteral("f%1").arg(candidate);
    });
    QCOMPARE(QString::fromUtf8(block), QStringLiteral("🧮 #1 sim=0.5000 (50%) p=0.600 -> f1\n"
                                                      "🧮 #2 sim=0.2500 (25%) p=0.400 -> f0\n"));
}

// A long ranking is formatted in parallel pieces; they must join in rank order.
void TestSearchRanking::largeRankingBlockKeepsRankOrder()
{
    std::vector<Ranked> ranked;
    for (std::size_t i = 0; i < 50000; ++i)
        ranked.push_back({i, 0.5f, 0.0f});
    const QByteArray block = rankingBlock(
        u"#", ranked, [](std::size_t candidate) { return QString::number(candidate); });
    const QList<QByteArray> lines = block.split('\n');
    QCOMPARE(lines.size(), 50001); // the last line ends in a line break too
    QVERIFY(lines.last().isEmpty());
    for (std::size_t i = 0; i < ranked.size(); i += 997)
        QCOMPARE(lines[qsizetype(i)],
                 QStringLiteral("#%1 sim=0.5000 (50%) p=0.000 -> %2").arg(i + 1).arg(i).toUtf8());
}

QTEST_GUILESS_MAIN(TestSearchRanking)
#include "tst_searchranking.moc"
