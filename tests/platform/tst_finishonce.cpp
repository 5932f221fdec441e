/*
 * Tests orv::FinishOnce, a result holder whose copies share one state, so finish works even
 * through a const copy. Only the first finish is accepted and returns true; later ones return
 * false and add no result. When the last copy goes unfinished, the future ends with the value
 * given at construction through std::in_place, or ends cancelled if none was given. Eight threads
 * finishing at once produce exactly one winner.
 */
#include "platform/FinishOnce.h"

#include <QtTest>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

// An operation that several paths may end keeps the first ending only, from whatever thread
// it comes, and says what became of it when every path went without ending it.
class TestFinishOnce : public QObject {
    Q_OBJECT
private slots:
    void firstFinishWins();
    void droppedUnfinished_data();
    void droppedUnfinished();
    void racingThreadsFinishItOnce();
};

void TestFinishOnce::firstFinishWins()
{
    const orv::FinishOnce<QString> result;
    // The copy shares state with result: the answer given through copy makes result's own finish
    // fail.
    const orv::FinishOnce<QString> copy = result;
    QVERIFY(!result.isFinished());
    QVERIFY(copy.finish(QStringLiteral("answer")));
    QVERIFY2(!result.finish(QStringLiteral("expiry")), "a second ending must be refused");
    QVERIFY(result.isFinished());
    // A single result shows the refused "expiry" was not appended.
    QCOMPARE(result.future().resultCount(), 1);
    QCOMPARE(result.future().result(), QStringLiteral("answer"));

    const orv::FinishOnce<void> done;
    QVERIFY(done.finish());
    QVERIFY(!done.finish());
    QVERIFY(done.future().isFinished() && !done.future().isCanceled());
}

void TestFinishOnce::droppedUnfinished_data()
{
    QTest::addColumn<bool>("withValue");
    QTest::addColumn<bool>("cancelled");
    QTest::newRow("value given for it") << true << false;
    QTest::newRow("none given") << false << true;
}

void TestFinishOnce::droppedUnfinished()
{
    QFETCH(bool, withValue);
    QFETCH(bool, cancelled);
    QFuture<std::optional<int>> future;
    {
        // Here the value held for the unfinished case is std::nullopt. The future then ends with
        // an empty optional rather than being cancelled, which tells the two rows apart.
        const orv::FinishOnce<std::optional<int>> result =
            withValue ? orv::FinishOnce<std::optional<int>>(std::in_place, std::nullopt)
                      : orv::FinishOnce<std::optional<int>>();
        future = result.future();
        QVERIFY(!future.isFinished());
    }
    // The scope's end destroyed the only FinishOnce, and the future held outside has finished at
    // that point.
    QVERIFY(future.isFinished());
    QCOMPARE(future.isCanceled(), cancelled);
    QCOMPARE(future.resultCount(), withValue ? 1 : 0);
    if (withValue)
        QCOMPARE(future.result(), std::nullopt);

    // Finished before it went, it keeps its own result.
    QFuture<std::optional<int>> kept;
    {
        const orv::FinishOnce<std::optional<int>> result(std::in_place, std::nullopt);
        kept = result.future();
        // Finishing first means the nullopt fallback is never used: 7 is the only result.
        result.finish(7);
    }
    QCOMPARE(kept.resultCount(), 1);
    QCOMPARE(kept.result(), std::optional<int>(7));
}

void TestFinishOnce::racingThreadsFinishItOnce()
{
    // Fifty rounds give the race many chances to produce two winners.
    for (int round = 0; round < 50; ++round) {
        const orv::FinishOnce<int> result;
        std::atomic<int> winners{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i)
            threads.emplace_back([&result, &winners, i] {
                if (result.finish(i))
                    ++winners;
            });
        for (std::thread& thread : threads)
            thread.join();
        QCOMPARE(winners.load(), 1);
        // The losing threads' values left no extra results.
        QCOMPARE(result.future().resultCount(), 1);
    }
}

QTEST_GUILESS_MAIN(TestFinishOnce)
#include "tst_finishonce.moc"
