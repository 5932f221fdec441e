/*
 * Tests orv::continueOn and orv::whenFinished on work started with orv::runAsync. A continuation
 * runs on its context object's thread, delivered through that thread's event loop, which is why
 * the checks wait with QTRY or processEvents. continueOn returns a future of the continuation's
 * result. When the source is cancelled, or the context is destroyed before the work ends, the
 * continuation never runs and that future ends cancelled. A whenFinished callback bound to a
 * destroyed context never fires.
 */
#include "platform/Dispatch.h"
#include "platform/FutureWatch.h"

#include <QtTest>
#include <atomic>
#include <memory>
#include <thread>

// Continuations bound to a context object run on its thread, and never once it is gone,
// however close its destruction comes to the end of the work.
class TestFutureWatch : public QObject {
    Q_OBJECT
private slots:
    void continuationRunsOnTheContextsThread();
    void cancelledWorkCancelsTheContinuation();
    void contextDestroyedWhileWorkEnds_data();
    void contextDestroyedWhileWorkEnds();
};

void TestFutureWatch::continuationRunsOnTheContextsThread()
{
    QObject context;
    QThread* ranOn = nullptr;
    // runAsync computes 21 on another thread; the continuation doubles it to 42 on this one.
    QFuture<int> doubled = orv::continueOn(
        orv::runAsync(orv::Qos::UserInitiated, [] { return 21; }), &context, [&ranOn](int value) {
            ranOn = QThread::currentThread();
            return value * 2;
        });
    // QTRY spins this thread's event loop, which is what lets the continuation be delivered.
    QTRY_VERIFY(doubled.isFinished());
    QCOMPARE(doubled.result(), 42);
    QCOMPARE(ranOn, QThread::currentThread());

    bool voidRan = false;
    QFuture<void> plain = orv::continueOn(orv::runAsync(orv::Qos::Utility, [] {}), &context,
                                          [&voidRan] { voidRan = true; });
    QTRY_VERIFY(plain.isFinished());
    QVERIFY(voidRan && !plain.isCanceled());
}

void TestFutureWatch::cancelledWorkCancelsTheContinuation()
{
    QObject context;
    // A promise driven by hand lets the cancellation come before any result exists.
    QPromise<int> promise;
    promise.start();
    bool ran = false;
    QFuture<QString> continued = orv::continueOn(promise.future(), &context, [&ran](int value) {
        ran = true;
        return QString::number(value);
    });
    // Cancelling marks the promise cancelled; finish then ends it with no result for the
    // continuation to take.
    promise.future().cancel();
    promise.finish();
    QTRY_VERIFY(continued.isFinished());
    QVERIFY(continued.isCanceled());
    QVERIFY(!ran);
}

void TestFutureWatch::contextDestroyedWhileWorkEnds_data()
{
    QTest::addColumn<int>("delayMicroseconds"); // between the start of the work and its end
    QTest::newRow("ends before") << 0;
    QTest::newRow("ends about then") << 200;
    QTest::newRow("ends after") << 2000;
}

void TestFutureWatch::contextDestroyedWhileWorkEnds()
{
    QFETCH(int, delayMicroseconds);
    std::atomic<int> ran{0};
    // Two hundred rounds per row vary where the context's destruction falls relative to the work's
    // end, which is delayed by 0, 200 or 2000 microseconds.
    for (int round = 0; round < 200; ++round) {
        auto context = std::make_unique<QObject>();
        auto work = orv::runAsync(orv::Qos::UserInitiated, [delayMicroseconds, round] {
            std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds));
            return round;
        });
        QFuture<void> continued = orv::continueOn(work, context.get(), [&ran](int) { ++ran; });
        bool watched = false;
        orv::whenFinished(work, context.get(), [&watched](const QFuture<int>&) { watched = true; });
        // The context goes right after both continuations are bound, while the work may still be
        // running or may already be done.
        context.reset();
        work.waitForFinished();
        // Drains anything queued for the destroyed context, so a false watched shows nothing was
        // delivered.
        QCoreApplication::processEvents();
        QVERIFY(!watched);
        // The continuation's future ends cancelled instead of waiting for ever.
        QTRY_VERIFY(continued.isFinished());
        QVERIFY(continued.isCanceled());
    }
    // ran counts across every round, so zero means no continuation ran in any of them.
    QCOMPARE(ran.load(), 0);
}

QTEST_GUILESS_MAIN(TestFutureWatch)
#include "tst_futurewatch.moc"
