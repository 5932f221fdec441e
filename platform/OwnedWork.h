#pragma once

#include "platform/Dispatch.h"

#include <QCoreApplication>
#include <QFuture>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace orv {

// Pool work an object started, kept so that the object outlives it. When the owner goes
// (or calls stop()), work that has not started is cancelled and never runs, running work
// finds the stop flag it was given raised, and the owner waits until all of it has ended.
// Results reach the owner through continueOn()/whenFinished() bound to it, never through a
// pointer read on the worker.
//
// The work must never wait for the owner's thread (the owner may be waiting for it) and
// must check the flag before it touches anything the owner was given. Work started with
// runToEnd() is neither cancelled nor given a flag: it runs even when the owner goes before
// it started (a deletion once asked for), and it is waited for all the same. A wait inside
// any of it for a queue that never answers gives up in bounded time (waitShouldGiveUp()),
// so that closing a window or quitting never waits for ever.
//
// Threading: everything but the flag on the owner's thread; the flag is read on any thread.
class OwnedWork {
public:
    using Stopping = const std::atomic<bool>&;

    OwnedWork() = default;
    OwnedWork(const OwnedWork&) = delete;
    OwnedWork& operator=(const OwnedWork&) = delete;
    ~OwnedWork() { stop(); }

    // Runs `work(stopping)` on the pool of `qos`. The returned future carries its result,
    // or ends cancelled when the owner stopped before the work started.
    template <typename F> auto run(Qos qos, F work)
    {
        using R = std::invoke_result_t<F&, Stopping>;
        QFuture<R> future = QtConcurrent::run(
            globalPool(qos),
            [qos, stopping = m_stopping, work = std::move(work)](QPromise<R>& promise) mutable {
                enterPool(qos);
                if (stopping->load()) {
                    promise.future().cancel();
                    return;
                }
                // A wait inside the work for a queue that never answers gives up once the
                // flag is raised.
                const StoppableWork stoppable(*stopping);
                if constexpr (std::is_void_v<R>)
                    work(*stopping);
                else
                    promise.addResult(work(*stopping));
            });
        keep(QFuture<void>(future), Ending::Cancel);
        return future;
    }

    // Runs `work()` on the pool of `qos` to its end, whatever becomes of the owner. The
    // returned future carries its result.
    template <typename F> auto runToEnd(Qos qos, F work)
    {
        auto future = runAsync(qos, std::move(work));
        keep(QFuture<void>(future), Ending::RunToEnd);
        return future;
    }

    // Keeps work started elsewhere (a future of pool work, or a continuation of one), to be
    // cancelled and waited for like the rest. Never a continuation that reports to the
    // owner's own thread: stop() would wait for an event loop that is blocked in it.
    template <typename T> QFuture<T> track(QFuture<T> future)
    {
        keep(QFuture<void>(future), Ending::Cancel);
        return future;
    }

    // Raises the flag, cancels what has not started and waits for all of it. The flag stays
    // raised: work run() afterwards never starts.
    void stop()
    {
        m_stopping->store(true);
        // A finished future is left alone: cancelling it would take its result from whoever
        // else holds it.
        for (Kept& kept : m_kept)
            if (kept.ending == Ending::Cancel && !kept.future.isFinished())
                kept.future.cancel();
        // Work that has not started yet may run right here; it finds the flag raised. Work
        // held up in a wait for a queue that never answers gives that wait up in time.
        const WaitingForWork waiting;
        for (Kept& kept : m_kept)
            kept.future.waitForFinished();
        m_kept.clear();
    }

private:
    enum class Ending { Cancel, RunToEnd };
    struct Kept {
        QFuture<void> future;
        Ending ending;
    };

    void keep(QFuture<void> future, Ending ending)
    {
        m_kept.removeIf([](const Kept& kept) { return kept.future.isFinished(); });
        m_kept.append(Kept{std::move(future), ending});
    }

    std::shared_ptr<std::atomic<bool>> m_stopping = std::make_shared<std::atomic<bool>>(false);
    QList<Kept> m_kept;
};

// What work on a worker tells the object that hears of it while the work still runs: its
// progress, a step it has taken. (The work's result comes back through continueOn() once it
// ends.) Each report runs on the GUI thread, in the order sent, and never once that object
// is gone; a report that finds it gone is dropped.
//
// Threading: made on the GUI thread, where the object lives; copied into the work and sent
// from any thread. The object itself is never touched off the GUI thread.
class OwnerChannel {
public:
    explicit OwnerChannel(QObject* hearer)
        : m_hearer(std::make_shared<const QPointer<QObject>>(hearer))
    {
    }

    // Queues `report` to run on the GUI thread while the object lives.
    void send(std::function<void()> report) const
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        // Queued on the application object, which outlives every other: the object may be
        // destroyed meanwhile, and is looked at only on its own thread.
        QMetaObject::invokeMethod(
            app,
            [hearer = m_hearer, report = std::move(report)] {
                if (!hearer->isNull())
                    report();
            },
            Qt::QueuedConnection);
    }

private:
    std::shared_ptr<const QPointer<QObject>> m_hearer;
};

// Decides which answers to asynchronous requests are still wanted, so that an owner that asks
// again before an answer came never shows an older one over a newer one. Each request takes a
// ticket; its answer is delivered only when take() says so.
//
//   LatestOnly: only the answer to the last request asked (what a search or a load wants:
//               anything else is out of date).
//   NewerThanTaken: any answer newer than the last one taken, even while a later request is
//               still under way (counts refreshed often, which must not starve).
//
// Threading: the owner's thread only.
class LatestAnswer {
public:
    using Ticket = quint64;
    enum class Policy { LatestOnly, NewerThanTaken };

    explicit LatestAnswer(Policy policy = Policy::LatestOnly) : m_policy(policy) {}

    // A ticket for a new request.
    Ticket ask() { return ++m_asked; }
    // Whether `ticket` belongs to the last request asked and nothing dropped it since.
    bool isLatest(Ticket ticket) const { return ticket == m_asked && ticket > m_dropped; }
    // True when the answer to `ticket` is to be delivered; it then counts as taken.
    bool take(Ticket ticket)
    {
        const bool wanted = m_policy == Policy::LatestOnly ? isLatest(ticket)
                                                           : ticket > m_taken && ticket > m_dropped;
        if (wanted)
            m_taken = ticket;
        return wanted;
    }
    // Every answer still under way is dropped.
    void dropAll() { m_dropped = m_asked; }
    // The ticket of the last request asked (0 before the first).
    Ticket lastAsked() const { return m_asked; }
    // The ticket of the last answer taken (0 before the first): a request may be answered
    // twice, a first look and then the full answer, and the first look is too late once
    // the full one was taken.
    Ticket lastTaken() const { return m_taken; }

private:
    Policy m_policy;
    Ticket m_asked = 0;
    Ticket m_taken = 0;
    Ticket m_dropped = 0;
};

} // namespace orv
