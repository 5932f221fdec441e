#pragma once

#include <QEventLoop>
#include <QFuture>
#include <QFutureWatcher>
#include <QTimer>
#include <optional>

// Runs the event loop until the future has finished; its result, or none on timeout or
// cancellation. Unlike a polling wait it wakes at once for every queued step, so chains of
// hundreds of continuations finish quickly.
template <typename T> std::optional<T> awaitResult(const QFuture<T>& future, int timeoutMs = 60000)
{
    if (!future.isFinished()) {
        QEventLoop loop;
        QFutureWatcher<T> watcher;
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        if (!future.isFinished())
            loop.exec();
    }
    if (!future.isFinished() || future.isCanceled() || future.resultCount() == 0)
        return std::nullopt;
    return future.result();
}
