#include "platform/Dispatch.h"

#include <QtTest>
#include <atomic>
#include <future>
#include <memory>
#include <sched.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Scheduling {
    int policy = -1;
    int nice = 0;
    QThread* thread = nullptr;
};

Scheduling currentScheduling()
{
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    return {sched_getscheduler(0), errno == 0 ? nice : -100, QThread::currentThread()};
}

} // namespace

class TestDispatch : public QObject {
    Q_OBJECT
private slots:
    void asyncRunsInSubmissionOrder();
    void syncReturnsTheBlocksValue();
    void syncFromConcurrentCallersIsSerialised();
    void syncOnTheQueueItselfRunsInline();
    void destructorRunsQueuedBlocks();
    void queueReleasedByItsOwnBlock();
    void globalPoolsRunWork();
    void poolScheduling_data();
    void poolScheduling();
    void waiterRunningBackgroundWorkKeepsItsPriority();
    void afterRunsOnTheGuiThread();
    void afterIsDroppedWithItsContext();
};

void TestDispatch::asyncRunsInSubmissionOrder()
{
    orv::SerialQueue queue("test.order", orv::Qos::Utility);
    std::vector<int> seen;
    for (int i = 0; i < 1000; ++i)
        queue.async([&seen, i] { seen.push_back(i); });
    queue.sync([] {});
    QCOMPARE(seen.size(), size_t(1000));
    for (int i = 0; i < 1000; ++i)
        QCOMPARE(seen[size_t(i)], i);
}

void TestDispatch::syncReturnsTheBlocksValue()
{
    orv::SerialQueue queue("test.value", orv::Qos::Utility);
    QCOMPARE(queue.sync([] { return 42; }), 42);
    QCOMPARE(queue.sync([] { return QStringLiteral("text"); }), QStringLiteral("text"));
    std::optional<int> none = queue.sync([]() -> std::optional<int> { return std::nullopt; });
    QVERIFY(!none.has_value());
    QVERIFY(queue.sync([&queue] { return queue.isCurrent(); }));
    QVERIFY(!queue.isCurrent());
}

void TestDispatch::syncFromConcurrentCallersIsSerialised()
{
    orv::SerialQueue queue("test.concurrent", orv::Qos::Utility);
    int counter = 0; // Touched only on the queue: no lock needed if the queue is serial.
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < 500; ++i) {
                queue.sync([&] {
                    if (inside.fetch_add(1) != 0)
                        overlapped = true;
                    ++counter;
                    inside.fetch_sub(1);
                    return counter;
                });
            }
        });
    for (auto& c : callers)
        c.join();
    QVERIFY(!overlapped);
    QCOMPARE(counter, 4000);
}

void TestDispatch::syncOnTheQueueItselfRunsInline()
{
    orv::SerialQueue queue("test.reentrant", orv::Qos::Utility);
    // Would deadlock if the inner sync waited for the queue it is running on.
    const int value = queue.sync([&queue] { return queue.sync([] { return 7; }) + 1; });
    QCOMPARE(value, 8);
}

void TestDispatch::destructorRunsQueuedBlocks()
{
    std::atomic<int> ran{0};
    {
        orv::SerialQueue queue("test.drain", orv::Qos::Background);
        for (int i = 0; i < 50; ++i)
            queue.async([&ran] {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                ++ran;
            });
    }
    QCOMPARE(ran.load(), 50);
}

void TestDispatch::queueReleasedByItsOwnBlock()
{
    // The last owner of a queue lets go of it inside a block on that queue (a shared state
    // released by its own work): the queue is destroyed on its own worker, which must still
    // run what was queued after that block and then end without touching the freed queue.
    for (int round = 0; round < 20; ++round) {
        auto queue = std::make_shared<orv::SerialQueue>("test.release", orv::Qos::Utility);
        orv::SerialQueue* raw = queue.get();
        std::promise<void> gate;
        std::shared_future<void> opened = gate.get_future().share();
        std::promise<bool> destroyedOnWorker;
        std::promise<void> laterRan;
        raw->async([queue = std::move(queue), opened, &destroyedOnWorker]() mutable {
            opened.wait();
            const bool onWorker = queue->isCurrent();
            queue.reset();
            destroyedOnWorker.set_value(onWorker);
        });
        raw->async([&laterRan] { laterRan.set_value(); });
        gate.set_value();
        QVERIFY(destroyedOnWorker.get_future().get());
        QVERIFY(laterRan.get_future().wait_for(std::chrono::seconds(10)) ==
                std::future_status::ready);
    }
}

void TestDispatch::globalPoolsRunWork()
{
    for (orv::Qos qos : {orv::Qos::UserInitiated, orv::Qos::Utility, orv::Qos::Background}) {
        QFuture<int> f = orv::runAsync(qos, [] { return 5; });
        QCOMPARE(f.result(), 5);
        QVERIFY(orv::globalPool(qos) != nullptr);
    }
    QVERIFY(orv::globalPool(orv::Qos::Utility) != orv::globalPool(orv::Qos::Background));
}

void TestDispatch::poolScheduling_data()
{
    QTest::addColumn<int>("qos");
    QTest::addColumn<int>("nice"); // above the GUI thread's
    QTest::newRow("user initiated") << int(orv::Qos::UserInitiated) << 0;
    QTest::newRow("utility") << int(orv::Qos::Utility) << 0;
    // SCHED_IDLE would get no time while the cores are busy; nice 19 still gets its share.
    QTest::newRow("background") << int(orv::Qos::Background) << 19;
}

void TestDispatch::poolScheduling()
{
    QFETCH(int, qos);
    QFETCH(int, nice);
    const Scheduling gui = currentScheduling();
    // Waited for without QFuture, which could run the task on this thread.
    std::promise<Scheduling> seen;
    orv::runAsync(orv::Qos(qos), [&seen] { seen.set_value(currentScheduling()); });
    const Scheduling worker = seen.get_future().get();
    QVERIFY(worker.thread != gui.thread);
    QCOMPARE(worker.policy, SCHED_OTHER);
    QCOMPARE(worker.nice, std::min(19, gui.nice + nice));
}

void TestDispatch::waiterRunningBackgroundWorkKeepsItsPriority()
{
    // A thread that waits for a task not yet started runs it itself. A GUI thread doing so
    // must not be left at the background's priority, which it could never raise again.
    QThreadPool* pool = orv::globalPool(orv::Qos::Background);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> blocking{0};
    QList<QFuture<void>> blockers;
    for (int i = 0; i < pool->maxThreadCount(); ++i)
        blockers.append(orv::runAsync(orv::Qos::Background, [released, &blocking] {
            ++blocking;
            released.wait();
        }));
    QTRY_COMPARE(blocking.load(), pool->maxThreadCount());

    // Should the wait not run the task itself, the blockers are let go after a while.
    std::once_flag releasedOnce;
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 200 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::call_once(releasedOnce, [&] { release.set_value(); });
    });

    const Scheduling before = currentScheduling();
    const Scheduling ran =
        orv::runAsync(orv::Qos::Background, [] { return currentScheduling(); }).result();
    done = true;
    watchdog.join();
    for (QFuture<void>& blocker : blockers)
        blocker.waitForFinished();
    QCOMPARE(ran.thread, QThread::currentThread());
    const Scheduling after = currentScheduling();
    QCOMPARE(after.nice, before.nice);
    QCOMPARE(after.policy, before.policy);
}

void TestDispatch::afterRunsOnTheGuiThread()
{
    QElapsedTimer timer;
    timer.start();
    bool fired = false;
    QObject context;
    orv::after(0.2, &context, [&] { fired = true; });
    QVERIFY(!fired);
    QTRY_VERIFY(fired);
    QVERIFY(timer.elapsed() >= 190);
}

void TestDispatch::afterIsDroppedWithItsContext()
{
    bool fired = false;
    {
        QObject context;
        orv::after(0.05, &context, [&] { fired = true; });
    }
    QTest::qWait(150);
    QVERIFY(!fired);
}

QTEST_GUILESS_MAIN(TestDispatch)
#include "tst_dispatch.moc"
