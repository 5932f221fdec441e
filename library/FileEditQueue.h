#pragma once

#include <QFuture>
#include <QHash>
#include <QPromise>
#include <QString>
#include <QThreadPool>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

// Runs file edits one at a time per file: an edit of a file starts only after every edit
// queued earlier for the same file has finished. Edits of different files run side by side.
// The edits run on a pool of their own, so work on the global pools may wait for an edit
// without taking the thread that edit needs.
class FileEditQueue {
public:
    static FileEditQueue& shared();

    template <typename R> QFuture<R> run(const QString& path, std::function<R()> job)
    {
        auto promise = std::make_shared<QPromise<R>>();
        QFuture<R> future = promise->future();
        promise->start();
        enqueue(path, [promise, job = std::move(job)] {
            if constexpr (std::is_void_v<R>)
                job();
            else
                promise->addResult(job());
            promise->finish();
        });
        return future;
    }

private:
    void enqueue(const QString& path, std::function<void()> block);
    void drain(const QString& path);

    FileEditQueue();

    QThreadPool m_pool;
    std::mutex m_mutex;
    // The front block of each list is the one running.
    QHash<QString, std::deque<std::function<void()>>> m_pending;
};
