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
    ~SerialQueue(); // Runs what is queued, then joins the worker.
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
    void enqueue(std::function<void()> block);
    void run();

    QString m_label;
    Qos m_qos;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_blocks;
    bool m_stopping = false;
    std::thread::id m_workerId;
    std::thread m_worker;
};

// The three process-wide pools by quality of service.
QThreadPool* globalPool(Qos qos);

// Runs `fn` on the pool of the given quality of service.
template <typename F> auto runAsync(Qos qos, F&& fn)
{
    return QtConcurrent::run(globalPool(qos), std::forward<F>(fn));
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
