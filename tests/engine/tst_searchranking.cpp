/*
 * Checks SearchRanking's cosine, its Workspace and the ranking text formatting. A Workspace is
 * filled by score (rows against a query) or assign (ready similarities). It is then ranked with
 * softmax and order, or with rank, and read back through firstPassing, rankedAt, probability and
 * rowOf. Orders and shares are compared bit for bit with a plain reference: a stable sort and a
 * double-precision softmax. The inputs are chosen for ties, signed zeros, NaN, infinities and size
 * boundaries. The text tests hold rankingLine to the C library's printf and check that
 * rankingBlock joins its lines in rank order.
 */
#include "engine/RankingLog.h"
#include "engine/SearchRanking.h"

#include <QtTest>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

using namespace SearchRanking;

namespace {

// Each view points into a row's own storage, so it is valid only while `rows` lives and is not
// resized.
std::vector<VectorView> viewsOf(const std::vector<std::vector<float>>& rows)
{
    std::vector<VectorView> views;
    for (const auto& r : rows)
        views.push_back({r.data(), r.size()});
    return views;
}

// Standard normal values; a fixed seed gives the same vector on every run.
std::vector<float> randomVector(std::mt19937& rng, std::size_t n)
{
    std::normal_distribution<float> dist;
    std::vector<float> v(n);
    for (float& x : v)
        x = dist(rng);
    return v;
}

// The plain definitions the workspace must match bit for bit.
struct Reference {
    // Candidate indices, best first.
    std::vector<std::size_t> order;
    // One share per candidate, indexed by candidate and not by place.
    std::vector<float> shares;
};

Reference reference(const std::vector<float>& sims, float scale)
{
    Reference r;
    r.order.resize(sims.size());
    for (std::size_t i = 0; i < sims.size(); ++i)
        r.order[i] = i;
    // A stable sort keeps equal similarities in index order, and -0 and +0 compare equal, so they
    // also keep index order. NaN always goes last: if b is NaN, a goes before it only when a is
    // not NaN; if only a is NaN, `sims[a] > sims[b]` is false.
    std::stable_sort(r.order.begin(), r.order.end(), [&](std::size_t a, std::size_t b) {
        if (std::isnan(sims[b]))
            return !std::isnan(sims[a]);
        return sims[a] > sims[b];
    });
    // The largest non-NaN logit; with no such logit, m stays 0.
    float m = 0.0f;
    bool found = false;
    for (float s : sims) {
        const float logit = s * scale;
        if (!std::isnan(logit) && (!found || logit > m)) {
            m = logit;
            found = true;
        }
    }
    std::vector<double> e(sims.size());
    double sum = 0.0;
    for (std::size_t i = 0; i < sims.size(); ++i) {
        // Subtracting the maximum keeps the largest term at e^0 = 1, so exp cannot overflow. The
        // shift is done in float and exp in double, the same steps the softmax test repeats. One
        // NaN makes the sum NaN, `sum > 0.0` fails, and every share becomes 0.
        const float shifted = sims[i] * scale - m;
        e[i] = std::exp(static_cast<double>(shifted));
        sum += e[i];
    }
    for (double x : e)
        r.shares.push_back(sum > 0.0 ? static_cast<float>(x / sum) : 0.0f);
    return r;
}

// Ranks `sims` and compares order, shares and published results with the plain
// definitions; the results also before the full order exists.
void verifyAgainstReference(Workspace& ranking, const std::vector<float>& sims, float scale)
{
    // Walking the reference order keeps the passing candidates, at most 1000 of them. NaN never
    // passes, because `>=` is false for it.
    const Reference expected = reference(sims, scale);
    std::vector<Ranked> expectedFirst;
    for (std::size_t c : expected.order)
        if (sims[c] >= similarityThreshold && expectedFirst.size() < 1000)
            expectedFirst.push_back({c, sims[c], expected.shares[c]});
    // The first k passing results, clamped to however many passed.
    auto firstOf = [&](std::size_t k) {
        return std::vector<Ranked>(expectedFirst.begin(),
                                   expectedFirst.begin() +
                                       std::ptrdiff_t(std::min(k, expectedFirst.size())));
    };

    // firstPassing is checked after softmax alone and again after order, so it must give the same
    // results before the full order is built.
    ranking.assign(sims, scale);
    ranking.softmax();
    QCOMPARE(ranking.firstPassing(20), firstOf(20));
    QCOMPARE(ranking.firstPassing(1000), firstOf(1000));
    ranking.order();
    QCOMPARE(ranking.firstPassing(20), firstOf(20));
    QCOMPARE(ranking.firstPassing(1000), firstOf(1000));
    QCOMPARE(ranking.candidateCount(), sims.size());
    for (std::size_t place = 0; place < sims.size(); ++place) {
        const Ranked got = ranking.rankedAt(place);
        if (got.candidate != expected.order[place])
            QFAIL(qPrintable(QStringLiteral("place %1: candidate %2, expected %3")
                                 .arg(place)
                                 .arg(got.candidate)
                                 .arg(expected.order[place])));
        // Comparing bit patterns catches last-bit differences that QCOMPARE's fuzzy float
        // comparison would let through.
        if (std::bit_cast<quint32>(got.probability) !=
            std::bit_cast<quint32>(expected.shares[got.candidate]))
            QFAIL(qPrintable(QStringLiteral("candidate %1: share %2, expected %3")
                                 .arg(got.candidate)
                                 .arg(double(got.probability), 0, 'g', 9)
                                 .arg(double(expected.shares[got.candidate]), 0, 'g', 9)));
    }
}

// Copies the similarities into a vector so QCOMPARE can compare them whole.
std::vector<float> scoredSimilarities(const Workspace& ranking)
{
    return {ranking.similarities().begin(), ranking.similarities().end()};
}

// The candidate at each place, best first.
std::vector<std::size_t> orderOf(const Workspace& ranking)
{
    std::vector<std::size_t> order;
    for (std::size_t place = 0; place < ranking.candidateCount(); ++place)
        order.push_back(ranking.rankedAt(place).candidate);
    return order;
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
    void orderAndSharesMatchThePlainDefinitions_data();
    void orderAndSharesMatchThePlainDefinitions();
    void reusedWorkspaceForgetsTheLastQuery();
    void thresholdAndTopK_data();
    void thresholdAndTopK();
    void percentText_data();
    void percentText();
    void rankingLineFormat();
    void rankingLineNumbersMatchPrintf();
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
    // A zero or NaN norm on either side, and empty vectors, must give 0 rather than NaN.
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
    // The table rows allow a difference below 1e-6 from the exact value.
    QVERIFY2(std::abs(got - expected) < 1e-6f, qPrintable(QString::number(got)));
}

void TestSearchRanking::mismatchedLengthsFollowThePolicy()
{
    // Against a 3-long query, rows 1 (length 2) and 3 (empty) have the wrong length. LeaveOut
    // drops them, so candidates 0, 1 and 2 map to rows 0, 2 and 4.
    const std::vector<std::vector<float>> rows = {{1, 0, 0}, {1, 0}, {0, 1, 0}, {}, {2, 0, 0}};
    const std::vector<float> query = {1, 0, 0};
    const auto views = viewsOf(rows);
    Workspace ranking;

    ranking.score(views, query, LengthMismatch::LeaveOut, 100.0f);
    QCOMPARE(ranking.candidateCount(), 3u);
    QCOMPARE(scoredSimilarities(ranking), (std::vector<float>{1.0f, 0.0f, 1.0f}));
    QCOMPARE(ranking.rowOf(0), 0u);
    QCOMPARE(ranking.rowOf(1), 2u);
    QCOMPARE(ranking.rowOf(2), 4u);

    // The same workspace again: now every row is a candidate.
    ranking.score(views, query, LengthMismatch::ScoreZero, 100.0f);
    // ScoreZero keeps all five rows as candidates, scoring the two mismatched ones 0, and
    // candidate c maps to row c.
    QCOMPARE(ranking.candidateCount(), 5u);
    QCOMPARE(scoredSimilarities(ranking), (std::vector<float>{1.0f, 0.0f, 0.0f, 0.0f, 1.0f}));
    for (std::size_t c = 0; c < 5; ++c)
        QCOMPARE(ranking.rowOf(c), c);
}

// The blocked, vectorised and parallel path must give exactly the sums of the plain
// index-order loop, or ties and threshold decisions could differ from a small search.
void TestSearchRanking::largeInputsMatchTheScalarCosineBitForBit()
{
    // Fixed seeds make every run score the same vectors.
    std::mt19937 rng(7);
    const std::size_t dim = 515; // not a multiple of the block width
    const std::vector<float> query = randomVector(rng, dim);
    std::vector<std::vector<float>> rows;
    for (int i = 0; i < 40000; ++i) {
        // Every 97th row has another length, so blocks are filled across gaps.
        rows.push_back(randomVector(rng, i % 97 == 0 ? dim - 1 : dim));
    }
    const auto views = viewsOf(rows);
    Workspace ranking;
    const float scale = 100.00296f;
    ranking.score(views, query, LengthMismatch::LeaveOut, scale);

    std::size_t expectedCount = 0;
    for (const auto& r : rows)
        expectedCount += r.size() == dim ? 1 : 0;
    QCOMPARE(ranking.candidateCount(), expectedCount);
    std::size_t previous = 0;
    for (std::size_t c = 0; c < ranking.candidateCount(); ++c) {
        const std::size_t row = ranking.rowOf(c);
        // Candidate numbers must follow row order strictly, skipping only the left-out rows.
        QVERIFY(c == 0 || row > previous);
        previous = row;
        const float similarity = ranking.similarities()[c];
        const float expected = SearchRanking::cosine(rows[row].data(), query.data(), dim);
        // Every candidate's similarity must equal the plain cosine of its row exactly, not just
        // closely.
        if (std::bit_cast<quint32>(expected) != std::bit_cast<quint32>(similarity))
            QFAIL(qPrintable(QStringLiteral("row %1: %2 != %3")
                                 .arg(row)
                                 .arg(double(similarity), 0, 'g', 9)
                                 .arg(double(expected), 0, 'g', 9)));
    }

    // The largest logit found part by part in the scoring pass gives the shares of one
    // found over all similarities.
    const std::vector<float> sims = scoredSimilarities(ranking);
    // rank() works on the similarities from the scoring pass; every 7th candidate's share is
    // checked against the reference.
    ranking.rank();
    const Reference expected = reference(sims, scale);
    for (std::size_t c = 0; c < sims.size(); c += 7)
        QCOMPARE(std::bit_cast<quint32>(ranking.probability(c)),
                 std::bit_cast<quint32>(expected.shares[c]));
}

void TestSearchRanking::softmaxShares()
{
    const float scale = 100.00296f;
    Workspace ranking;
    // An empty input ranks to no candidates and no passing results.
    ranking.assign({}, scale);
    ranking.rank();
    QCOMPARE(ranking.candidateCount(), 0u);
    QVERIFY(ranking.firstPassing(20).empty());

    // Equal similarities share evenly: 0.5 each.
    ranking.assign(std::vector<float>{0.25f, 0.25f}, scale);
    ranking.rank();
    QCOMPARE(ranking.probability(0), 0.5f);
    QCOMPARE(ranking.probability(1), 0.5f);

    // A gap of 0.01 in similarity is a factor e^(0.01 x 100.00296) between the shares.
    ranking.assign(std::vector<float>{0.20f, 0.30f, 0.29f}, scale);
    ranking.rank();
    // These repeat the reference's steps: float logit differences, double exp, and 1.0 for the top
    // candidate. The middle share is about 1 / (1 + e^-1 + e^-10) ≈ 0.731, inside the checked
    // range.
    const double e1 = std::exp(double(0.20f * scale - 0.30f * scale));
    const double e3 = std::exp(double(0.29f * scale - 0.30f * scale));
    const double sum = e1 + 1.0 + e3;
    QCOMPARE(ranking.probability(0), float(e1 / sum));
    QCOMPARE(ranking.probability(1), float(1.0 / sum));
    QCOMPARE(ranking.probability(2), float(e3 / sum));
    QVERIFY(ranking.probability(1) > 0.7f && ranking.probability(1) < 0.75f);

    // A NaN similarity poisons the sum: every share is 0 rather than a NaN.
    ranking.assign(std::vector<float>{0.3f, std::numeric_limits<float>::quiet_NaN()}, scale);
    ranking.rank();
    QCOMPARE(ranking.probability(0), 0.0f);
    QCOMPARE(ranking.probability(1), 0.0f);
}

void TestSearchRanking::equalSimilaritiesKeepCandidateOrder()
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The expected order: candidates 2 and 5 (0.5) in index order, then 0 and 3 (0.2), then 4 (-0)
    // before 6 (+0) by index, then 7, with NaN candidate 1 last.
    const std::vector<float> sims = {0.2f, nan, 0.5f, 0.2f, -0.0f, 0.5f, 0.0f, -0.3f};
    Workspace ranking;
    ranking.assign(sims, 100.00296f);
    ranking.rank();
    const std::vector<std::size_t> expected = {2, 5, 0, 3, 4, 6, 7, 1};
    QCOMPARE(orderOf(ranking), expected);
    QCOMPARE(ranking.rankedAt(0).similarity, 0.5f);
    QCOMPARE(ranking.rankedAt(0).probability, ranking.rankedAt(1).probability);
}

void TestSearchRanking::radixOrderMatchesStableSort()
{
    std::mt19937 rng(11);
    // Values bucket / 400 lie in [-0.5, 0.5] with only 401 possible values, so 100000 draws tie
    // heavily; one -0 and one NaN are placed by hand.
    std::uniform_int_distribution<int> bucket(-200, 200);
    std::vector<float> sims(100000);
    for (float& s : sims)
        s = bucket(rng) / 400.0f; // many exact ties, negatives, zeros
    sims[17] = -0.0f;
    sims[99] = std::numeric_limits<float>::quiet_NaN();
    Workspace ranking;
    verifyAgainstReference(ranking, sims, 100.00296f);
}

// Inputs picked for the places a parallel radix sort and a part-wise softmax go wrong:
// parts and digits that all share one value, ties that straddle the parts' borders, -0 and
// +0, NaN anywhere, and sizes around the switch from a comparison sort to the radix sort.
void TestSearchRanking::orderAndSharesMatchThePlainDefinitions_data()
{
    QTest::addColumn<std::vector<float>>("sims");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto filled = [](std::size_t n, auto valueAt) {
        std::vector<float> v(n);
        for (std::size_t i = 0; i < n; ++i)
            v[i] = valueAt(i);
        return v;
    };
    // All rows draw from one shared generator in a fixed order, so each row's values are the same
    // on every run.
    std::mt19937 rng(5);
    std::normal_distribution<float> normal(0.0f, 0.05f);

    QTest::newRow("one") << std::vector<float>{0.3f};
    QTest::newRow("all NaN") << std::vector<float>(5000, nan);
    QTest::newRow("all equal, large") << std::vector<float>(300000, 0.2f);
    QTest::newRow("signed zeros") << filled(
        70000, [](std::size_t i) { return i % 3 == 0 ? -0.0f : (i % 3 == 1 ? 0.0f : -1e-30f); });
    QTest::newRow("below the radix size") << filled(4095, [&](std::size_t) { return normal(rng); });
    QTest::newRow("at the radix size") << filled(4096, [&](std::size_t) { return normal(rng); });
    // Two values only, flipping in runs that cross the 32768-candidate parts.
    QTest::newRow("ties across parts")
        << filled(300001, [](std::size_t i) { return (i / 10000) % 2 == 0 ? 0.25f : 0.125f; });
    // Keys equal in their upper digits and different in the lowest one only, and the
    // other way round.
    QTest::newRow("lowest digit only") << filled(100000, [](std::size_t i) {
        // Adding i % 2048 changes only the lowest 11 bits of the pattern.
        return std::bit_cast<float>(0x3E000000u + std::uint32_t(i % 2048));
    });
    QTest::newRow("highest digit only") << filled(100000, [](std::size_t i) {
        // XOR with (i % 3) << 29 changes only bits 29 and 30, leaving every lower bit equal.
        return std::bit_cast<float>(0x3E000000u ^ (std::uint32_t(i % 3) << 29));
    });
    QTest::newRow("random with NaN and infinities") << filled(1000003, [&](std::size_t i) {
        // NaN appears wherever i % 100003 == 7. Rounding to multiples of 1/2000 creates many exact
        // ties among a million values.
        if (i % 100003 == 7)
            return nan;
        if (i == 500000)
            return std::numeric_limits<float>::infinity();
        if (i == 600000)
            return -std::numeric_limits<float>::infinity();
        return std::round(normal(rng) * 2000.0f) / 2000.0f;
    });
    QTest::newRow("random, no NaN") << filled(1000000, [&](std::size_t) { return normal(rng); });
}

void TestSearchRanking::orderAndSharesMatchThePlainDefinitions()
{
    QFETCH(std::vector<float>, sims);
    Workspace ranking;
    verifyAgainstReference(ranking, sims, 100.00296f);
}

// A workspace sized by a large query serves a small one with nothing of the large left.
void TestSearchRanking::reusedWorkspaceForgetsTheLastQuery()
{
    Workspace ranking;
    std::vector<float> large(200000, 0.9f);
    verifyAgainstReference(ranking, large, 100.00296f);
    const std::vector<float> small = {0.1f, 0.4f, 0.2f};
    verifyAgainstReference(ranking, small, 100.00296f);
    // Of {0.1, 0.4, 0.2}, only 0.4 and 0.2 reach the threshold, and the large query's 200000
    // candidates must not leak into the count.
    QCOMPARE(ranking.passingCount(), 2u);
    QCOMPARE(ranking.firstPassing(20).size(), 2u);
}

void TestSearchRanking::thresholdAndTopK_data()
{
    QTest::addColumn<int>("topK");
    QTest::addColumn<QList<float>>("returned");

    // Ranked: 0.9, 0.15 (exactly the threshold float), just below it, 0.01.
    QTest::newRow("all that pass") << 20 << QList<float>{0.9f, 0.15f};
    QTest::newRow("cut to one") << 1 << QList<float>{0.9f};
    QTest::newRow("zero") << 0 << QList<float>{};
    // A zero or negative top-K returns nothing rather than failing.
    QTest::newRow("negative") << -3 << QList<float>{};
}

void TestSearchRanking::thresholdAndTopK()
{
    QFETCH(int, topK);
    QFETCH(QList<float>, returned);
    // The next float below 0.15f toward zero, so the threshold's `>=` is tested right at its
    // boundary; NaN never passes.
    const float justBelow = std::nextafter(0.15f, 0.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> sims = {0.01f, justBelow, 0.15f, nan, 0.9f};
    Workspace ranking;
    ranking.assign(sims, 100.00296f);
    ranking.rank();
    QCOMPARE(ranking.candidateCount(), sims.size()); // everything is ranked and logged
    QCOMPARE(ranking.passingCount(), 2u);

    const auto kept = ranking.firstPassing(topK);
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
    // Percentages truncate toward zero (0.2999 gives 29, -0.123 gives -12), -0.001 prints as "0"
    // without a sign, and NaN prints as "nan".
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
    // 0.29996 prints as 0.3000 at four decimals while its percentage truncates to 29, so the two
    // numbers are formatted separately.
    QCOMPARE(rankingLine(u"🧮[DB] #", 3, 0.29996f, 0.12345f, QStringLiteral("猫.jpg")),
             QStringLiteral("🧮[DB] #3 sim=0.3000 (29%) p=0.123 -> 猫.jpg"));
    QCOMPARE(rankingLine(u"🧮 #", 12, -0.123f, 0.0f, QStringLiteral("a b.png")),
             QStringLiteral("🧮 #12 sim=-0.1230 (-12%) p=0.000 -> a b.png"));
    // A name longer than any line buffer is written whole.
    const QString longName = QString(700, u'x') + QStringLiteral(".jpg");
    QCOMPARE(rankingLine(u"#", 1, 0.5f, 1.0f, longName),
             QStringLiteral("#1 sim=0.5000 (50%) p=1.000 -> ") + longName);

    // Shares of 0.4 and 0.6: e^(-0.25 x scale) = 2/3.
    Workspace ranking;
    // With scale 4 ln 1.5, the gap of 0.25 is a logit gap of ln 1.5, so the shares are 1.5 : 1,
    // that is 0.6 and 0.4. The block lists candidate 1 first as rank #1, and each line ends with
    // "\n".
    ranking.assign(std::vector<float>{0.25f, 0.5f}, 4.0f * std::log(1.5f));
    ranking.rank();
    const QByteArray block =
        rankingBlock(ranking, u"🧮 #", [](std::size_t candidate, QString& storage) {
            storage = QStringLiteral("f%1").arg(candidate);
            return QStringView(storage);
        });
    QCOMPARE(QString::fromUtf8(block), QStringLiteral("🧮 #1 sim=0.5000 (50%) p=0.600 -> f1\n"
                                                      "🧮 #2 sim=0.2500 (25%) p=0.400 -> f0\n"));
}

// The numbers of a ranking line are those of printf's "%.4f" and "%.3f", ties included
// (0.03125 x 10^4 ends in exactly .5), for every kind of float.
void TestSearchRanking::rankingLineNumbersMatchPrintf()
{
    // Signed zeros, the denormal minimum, huge and tiny magnitudes, infinities and NaN, each used
    // both as similarity and as share.
    std::vector<float> values = {0.0f,
                                 -0.0f,
                                 0.03125f,
                                 -0.03125f,
                                 0.00005f,
                                 0.0005f,
                                 0.0625f,
                                 0.1875f,
                                 1.0f,
                                 -1.0f,
                                 1e-30f,
                                 -1e-30f,
                                 123456.7f,
                                 3e20f,
                                 -2.5e-4f,
                                 std::numeric_limits<float>::denorm_min(),
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN()};
    // Exact ties for 3 and 4 decimals: k / 2^n with few bits.
    for (int k = -64; k <= 64; ++k)
        values.push_back(std::ldexp(float(k), -7));
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> uniform(-1.5f, 1.5f);
    std::uniform_int_distribution<std::uint32_t> bits;
    // Uniform values around the similarity range plus random bit patterns, of which only finite
    // ones are kept.
    for (int i = 0; i < 100000; ++i) {
        values.push_back(uniform(rng));
        const float any = std::bit_cast<float>(bits(rng));
        if (std::isfinite(any))
            values.push_back(any);
    }
    for (float v : values) {
        // The C library's printf: Qt's own asprintf drops the sign of -0.
        char printed[512];
        // The same float is passed as similarity and share; the percentage comes from percentText,
        // so only the two fixed-decimal numbers are held to printf.
        std::snprintf(printed, sizeof printed, "#1 sim=%.4f (%s%%) p=%.3f -> a", double(v),
                      qPrintable(SearchRanking::percentText(v)), double(v));
        const QString expected = QString::fromLatin1(printed);
        const QString got = rankingLine(u"#", 1, v, v, QStringLiteral("a"));
        if (got != expected)
            QFAIL(qPrintable(
                QStringLiteral("%1: %2 != %3").arg(double(v), 0, 'g', 9).arg(got, expected)));
    }
}

// A long ranking is formatted in parallel pieces; they must join in rank order.
void TestSearchRanking::largeRankingBlockKeepsRankOrder()
{
    Workspace ranking;
    // With 50000 equal similarities, the order is candidate order, so line i names candidate i
    // with rank i + 1. Each share is 1/50000 = 0.00002, which prints as 0.000.
    ranking.assign(std::vector<float>(50000, 0.5f), 100.00296f);
    ranking.rank();
    const QByteArray block =
        rankingBlock(ranking, u"#", [](std::size_t candidate, QString& storage) {
            storage = QString::number(candidate);
            return QStringView(storage);
        });
    const QList<QByteArray> lines = block.split('\n');
    QCOMPARE(lines.size(), 50001); // the last line ends in a line break too
    QVERIFY(lines.last().isEmpty());
    // Every 997th line is sampled across the whole block, reaching into each parallel piece.
    for (std::size_t i = 0; i < 50000; i += 997)
        QCOMPARE(lines[qsizetype(i)],
                 QStringLiteral("#%1 sim=0.5000 (50%) p=0.000 -> %2").arg(i + 1).arg(i).toUtf8());
}

QTEST_GUILESS_MAIN(TestSearchRanking)
#include "tst_searchranking.moc"
