#pragma once

#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

namespace orv {

// Quality of service of a queue or a task; decides the thread priority.
enum class Qos { UserInitiated, Utility, Background };

// One worker thread running blocks strictly in the order they were submitted.
// `sync` from code already running on this queue runs the block inline instead of
// waiting for itself.
class SerialQueue {
public:
    SerialQueue(QString label, Qos qos);
    // Runs what is queued, then joins the worker. Destroyed from a block on its own queue
    // (whose owner let go of it there), it leaves the worker to run the rest and end.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const QString& label() const { return m_label; }
    Qos qos() const { return m_qos; }
    bool isCurrent() const;

    void async(std::function<void()> block);

    template <typename F> auto sync(F&& block) -> std::invoke_result_t<F>
    {
        using R = std::invoke_result_t<F>;
        if (isCurrent())
            return block();
        std::packaged_task<R()> task(std::forward<F>(block));
        std::future<R> result = task.get_future();
        enqueue([&task] { task(); });
        return result.get();
    }

private:
    // What the worker needs; it holds its own reference, so it outlives the queue object.
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> blocks;
        bool stopping = false;
    };

    void enqueue(std::function<void()> block);
    static void run(const std::shared_ptr<State>& state);

    QString m_label;
    Qos m_qos;
    std::shared_ptr<State> m_state;
    std::thread::id m_workerId;
    std::thread m_worker;
};

// The three process-wide pools by quality of service.
QThreadPool* globalPool(Qos qos);

// Waits up to `msecs` per pool for the work still on the pools. The program calls it once its
// event loop has ended and its windows and library are gone, before the application object
// goes: work ending later would post to a dead event loop. The limit keeps a task that waits
// on the GUI thread from holding up the exit.
void finishPoolWork(int msecs = 5000);

// Gives the calling thread the scheduling of `qos` when it is one of that pool's own
// threads; other threads (one waiting for a task may run it itself) are left alone.
void enterPool(Qos qos);

// Runs `fn` on the pool of the given quality of service.
template <typename F> auto runAsync(Qos qos, F&& fn)
{
    return QtConcurrent::run(globalPool(qos), [qos, fn = std::forward<F>(fn)]() mutable {
        enterPool(qos);
        return fn();
    });
}

// The GUI thread's event loop.
bool isMainThread();

// Queues `fn` to run on the GUI thread.
void postToMain(std::function<void()> fn);

// Runs `fn` on the GUI thread after `seconds`, unless `context` is destroyed first.
void after(double seconds, QObject* context, std::function<void()> fn);

// Runs `fn` on the GUI thread and waits for its value. Inline when already there.
// Never call it from code the GUI thread is itself waiting on.
template <typename F> auto syncOnMain(F&& fn) -> std::invoke_result_t<F>
{
    using R = std::invoke_result_t<F>;
    if (isMainThread())
        return fn();
    std::packaged_task<R()> task(std::forward<F>(fn));
    std::future<R> result = task.get_future();
    postToMain([&task] { task(); });
    return result.get();
}

} // namespace orv
