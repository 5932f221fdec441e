#pragma once

#include "platform/Dispatch.h"

#include <QFuture>
#include <QList>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>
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
// it started (a deletion once asked for), and it is waited for all the same.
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
                if constexpr (std::is_void_v<R>)
                    work(*stopping);
                else
                    promise.addResult(work(*stopping));
            });
        keep(QFuture<void>(future), Ending::Cancel);
        return future;
    }

    // Runs `work()` on the pool of `qos` to its end, whatever becomes of the owner.
    QFuture<void> runToEnd(Qos qos, std::function<void()> work)
    {
        QFuture<void> future = runAsync(qos, std::move(work));
        keep(future, Ending::RunToEnd);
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
        // Work that has not started yet may run right here; it finds the flag raised.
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

} // namespace orv
