#include "BusyPool.h"
#include "platform/Dispatch.h"
#include "platform/FutureWatch.h"
#include "platform/OwnedWork.h"

#include <QtTest>
#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace {

// An object that starts work and takes its results, like the library's parts do. Its
// watchers are its children, so they go after the work has been waited for.
struct Owner : QObject {
    orv::OwnedWork work;
};

enum class When { NotStarted, Running, Finished };
enum class Ending { Cancel, RunToEnd };

} // namespace

Q_DECLARE_METATYPE(When)
Q_DECLARE_METATYPE(Ending)

// Work an object started never outlives it: when the object goes, work that has not started
// never runs (unless it was asked to run to its end), running work is told to stop and
// waited for, and no result reaches the object afterwards.
class TestOwnedWork : public QObject {
    Q_OBJECT
private slots:
    void ownerGoes_data();
    void ownerGoes();
    void continuationAfterTheOwnerWentNeverRuns();
    void onlyWantedAnswersAreDelivered_data();
    void onlyWantedAnswersAreDelivered();
    void reportsReachTheOwnerOnlyWhileItLives();
};

void TestOwnedWork::ownerGoes_data()
{
    QTest::addColumn<When>("when");
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<bool>("ran");
    QTest::addColumn<bool>("cancelled"); // the future ends cancelled
    QTest::addColumn<bool>("delivered"); // the result reached the owner

    QTest::newRow("not started: cancelled")
        << When::NotStarted << Ending::Cancel << false << true << false;
    QTest::newRow("not started: run to its end")
        << When::NotStarted << Ending::RunToEnd << true << false << false;
    QTest::newRow("running: stopped and waited for")
        << When::Running << Ending::Cancel << true << true << false;
    QTest::newRow("running to its end: waited for")
        << When::Running << Ending::RunToEnd << true << false << false;
    QTest::newRow("already finished: left alone")
        << When::Finished << Ending::Cancel << true << false << true;
}

void TestOwnedWork::ownerGoes()
{
    QFETCH(When, when);
    QFETCH(Ending, ending);
    QFETCH(bool, ran);
    QFETCH(bool, cancelled);
    QFETCH(bool, delivered);

    const orv::Qos qos = orv::Qos::Utility;
    auto busy = when == When::NotStarted ? std::make_unique<BusyPool>(qos) : nullptr;
    auto owner = std::make_unique<Owner>();
    std::atomic<bool> started{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> toldToStop{false};
    bool reached = false;

    QFuture<void> future;
    if (ending == Ending::Cancel) {
        future = owner->work.run(qos, [&](orv::OwnedWork::Stopping stopping) {
            started = true;
            // Long enough that the owner goes meanwhile, short when it is told to stop.
            QDeadlineTimer deadline(when == When::Running ? 10000 : 0);
            while (!stopping.load() && !deadline.hasExpired())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            toldToStop = stopping.load();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ended = true;
        });
    } else {
        future = owner->work.runToEnd(qos, [&, when] {
            started = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(when == When::Running ? 50 : 0));
            ended = true;
        });
    }
    orv::whenFinished(future, owner.get(),
                      [&reached](const QFuture<void>& f) { reached = !f.isCanceled(); });

    if (when == When::Running)
        QTRY_VERIFY(started.load());
    if (when == When::Finished) {
        QTRY_VERIFY(future.isFinished());
        QTRY_VERIFY(reached);
    }

    owner.reset();
    // Whatever ran had ended by the time its owner was gone.
    QCOMPARE(ended.load(), started.load());
    if (when == When::Running && ending == Ending::Cancel)
        QVERIFY2(toldToStop.load(), "running work is told that its owner goes");

    if (busy)
        busy->release();
    orv::globalPool(qos)->waitForDone();
    QCoreApplication::processEvents();
    QCOMPARE(ended.load(), ran);
    QCOMPARE(reached, delivered);
    QVERIFY(future.isFinished());
    QCOMPARE(future.isCanceled(), cancelled);
}

// The owner goes while its work ends on a worker, at every moment around its end: the work
// is waited for, and its result is never delivered to the object that went.
void TestOwnedWork::continuationAfterTheOwnerWentNeverRuns()
{
    std::atomic<int> delivered{0};
    for (int round = 0; round < 200; ++round) {
        auto owner = std::make_unique<Owner>();
        std::atomic<bool> running{false};
        const int delayMicroseconds = (round % 4) * 100;
        QFuture<int> work =
            owner->work.run(orv::Qos::UserInitiated, [&running, delayMicroseconds, round](auto&) {
                running = true;
                std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds));
                return round;
            });
        QFuture<int> continued = orv::continueOn(work, owner.get(), [&delivered](int value) {
            ++delivered;
            return value;
        });
        if (round % 2)
            while (!running.load())
                std::this_thread::yield();
        owner.reset();
        QVERIFY(work.isFinished());
        QCoreApplication::processEvents();
        QTRY_VERIFY(continued.isFinished());
        QVERIFY(continued.isCanceled());
    }
    QCOMPARE(delivered.load(), 0);
}

void TestOwnedWork::onlyWantedAnswersAreDelivered_data()
{
    using Policy = orv::LatestAnswer::Policy;
    QTest::addColumn<Policy>("policy");
    // Three requests are asked; their answers come back in `arrival` order (0 drops every
    // answer still under way at that point). `delivered` lists the answers taken.
    QTest::addColumn<QList<int>>("arrival");
    QTest::addColumn<QList<int>>("delivered");

    QTest::newRow("latest only, in order") << Policy::LatestOnly << QList{1, 2, 3} << QList{3};
    QTest::newRow("latest only, last first") << Policy::LatestOnly << QList{3, 1, 2} << QList{3};
    QTest::newRow("latest only, dropped") << Policy::LatestOnly << QList{1, 0, 3} << QList<int>{};
    QTest::newRow("newer than taken, in order")
        << Policy::NewerThanTaken << QList{1, 2, 3} << QList{1, 2, 3};
    QTest::newRow("newer than taken, out of order")
        << Policy::NewerThanTaken << QList{2, 1, 3} << QList{2, 3};
    QTest::newRow("newer than taken, last first")
        << Policy::NewerThanTaken << QList{3, 2, 1} << QList{3};
    QTest::newRow("newer than taken, dropped")
        << Policy::NewerThanTaken << QList{1, 0, 2, 3} << QList{1};
}

void TestOwnedWork::onlyWantedAnswersAreDelivered()
{
    QFETCH(orv::LatestAnswer::Policy, policy);
    QFETCH(QList<int>, arrival);
    QFETCH(QList<int>, delivered);

    orv::LatestAnswer answers(policy);
    QList<orv::LatestAnswer::Ticket> tickets;
    for (int request = 0; request < 3; ++request)
        tickets.append(answers.ask());
    QVERIFY(answers.isLatest(tickets.last()));
    QVERIFY(!answers.isLatest(tickets.first()));
    QList<int> taken;
    for (int answer : arrival) {
        if (answer == 0)
            answers.dropAll();
        else if (answers.take(tickets[answer - 1]))
            taken.append(answer);
    }
    QCOMPARE(taken, delivered);
    const orv::LatestAnswer::Ticket lastTaken = taken.isEmpty() ? 0 : tickets[taken.last() - 1];
    QCOMPARE(answers.lastTaken(), lastTaken);
}

// Work tells its owner of its steps while it runs: the reports arrive on the owner's thread in
// the order sent, and those still under way when the owner goes never arrive.
void TestOwnedWork::reportsReachTheOwnerOnlyWhileItLives()
{
    auto owner = std::make_unique<Owner>();
    const orv::OwnerChannel toOwner(owner.get());
    QThread* const ownerThread = QThread::currentThread();
    QList<int> heard;
    bool offThread = false;
    const auto sendSteps = [&, toOwner](int first, int count) {
        return owner->work.run(
            orv::Qos::UserInitiated, [&, toOwner, first, count](orv::OwnedWork::Stopping) {
                for (int step = first; step < first + count; ++step)
                    toOwner.send([&heard, &offThread, ownerThread, step] {
                        offThread = offThread || QThread::currentThread() != ownerThread;
                        heard.append(step);
                    });
            });
    };

    sendSteps(0, 100).waitForFinished();
    QList<int> expected;
    for (int step = 0; step < 100; ++step)
        expected.append(step);
    QTRY_COMPARE(heard, expected);
    QVERIFY2(!offThread, "every report runs on the owner's thread");

    // Sent, not delivered yet (no event ran meanwhile), when the owner goes.
    sendSteps(100, 10).waitForFinished();
    owner.reset();
    toOwner.send([&heard] { heard.append(-1); });
    QTest::qWait(50);
    QCOMPARE(heard, expected);
}

QTEST_GUILESS_MAIN(TestOwnedWork)
#include "tst_ownedwork.moc"
