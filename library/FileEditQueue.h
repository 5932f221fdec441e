#pragma once

#include <QFuture>
#include <QHash>
#include <QPromise>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

// Runs the file edits of one owner one at a time per file, in the order they were asked
// for: an edit of a file starts only after every edit queued earlier for the same file has
// finished. Edits of different files run side by side. Other processes are kept out by
// the lock each edit takes on its photo (FileLock); this keeps the order within one.
//
// Owned like orv::OwnedWork: when the owner stops it (or it is destroyed), queued work that
// has not started is dropped, its future cancelled, except work queued with runToEnd(); the
// owner then waits until what runs has ended. The edits run on a pool of their own, so work
// on the global pools may wait for an edit without taking the thread that edit needs.
class FileEditQueue {
public:
    FileEditQueue();
    ~FileEditQueue(); // stop()
    FileEditQueue(const FileEditQueue&) = delete;
    FileEditQueue& operator=(const FileEditQueue&) = delete;

    template <typename R> QFuture<R> run(const QString& path, std::function<R()> job)
    {
        return queue<R>(path, std::move(job), false);
    }
    // Runs even when the owner stops before it started (a deletion once asked for).
    template <typename R> QFuture<R> runToEnd(const QString& path, std::function<R()> job)
    {
        return queue<R>(path, std::move(job), true);
    }

    // Drops what has not started (but runToEnd() work) and waits for the rest. Work queued
    // afterwards with run() never starts.
    void stop();

private:
    struct Block {
        std::function<void()> run;
        bool toEnd = false;
    };

    template <typename R> QFuture<R> queue(const QString& path, std::function<R()> job, bool toEnd)
    {
        // A promise dropped unfinished ends its future cancelled.
        auto promise = std::make_shared<QPromise<R>>();
        QFuture<R> future = promise->future();
        promise->start();
        enqueue(path, Block{[promise, job = std::move(job)] {
                                if constexpr (std::is_void_v<R>)
                                    job();
                                else
                                    promise->addResult(job());
                                promise->finish();
                            },
                            toEnd});
        return future;
    }

    void enqueue(const QString& path, Block block);
    void drain(const QString& path);

    QThreadPool m_pool;
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex;
    // The front block of each list is the one running.
    QHash<QString, std::deque<Block>> m_pending;
};
