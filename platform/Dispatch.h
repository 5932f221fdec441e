#pragma once

#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace orv {

// ---- Waits that may never end ----
// A program that closes a window or quits waits for the work its objects started. Work that
// itself waits for a queue held up for good (a file system that never answers) would hold
// that up for ever, so such a wait asks waitShouldGiveUp(since it began) as it goes, and
// gives up when the work's owner told it to stop, when the program has been ending for longer
// than kGiveUpAfter, or when both the wait and some owner's wait for its work have lasted
// that long.
constexpr std::chrono::milliseconds kGiveUpAfter{2000};
bool waitShouldGiveUp(std::chrono::steady_clock::time_point waitingSince);

// While it lives, the calling thread runs work whose owner raises `stopping` to stop it.
class StoppableWork {
public:
    explicit StoppableWork(const std::atomic<bool>& stopping);
    ~StoppableWork();
    StoppableWork(const StoppableWork&) = delete;
    StoppableWork& operator=(const StoppableWork&) = delete;

private:
    const std::atomic<bool>* m_previous;
};

// While it lives, an owner waits for its work to end.
class WaitingForWork {
public:
    WaitingForWork();
    ~WaitingForWork();
    WaitingForWork(const WaitingForWork&) = delete;
    WaitingForWork& operator=(const WaitingForWork&) = delete;

private:
    std::chrono::steady_clock::time_point m_since;
};

// The program has begun to end: its event loop is over, and what it still waits for is
// bounded from now on.
void programEnding();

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

    // Like sync(), except that a block still waiting for its turn is given up once
    // waitShouldGiveUp() says so: it then never runs, and the answer is none (for a block
    // without a value, false). A block that has started is waited for to its end.
    template <typename F> auto syncUnlessGivenUp(F&& block)
    {
        using R = std::invoke_result_t<F>;
        using Answer = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
        Answer answer{};
        auto run = [&] {
            if constexpr (std::is_void_v<R>) {
                block();
                answer = true;
            } else {
                answer.emplace(block());
            }
        };
        if (isCurrent()) {
            run();
            return answer;
        }
        auto turn = std::make_shared<Turn>();
        // The block reads the caller's stack: it runs only while the caller still waits,
        // which the caller makes sure of by giving up only before it started.
        enqueue([turn, &run] {
            {
                std::lock_guard<std::mutex> lock(turn->mutex);
                if (turn->state == Turn::GivenUp)
                    return;
                turn->state = Turn::Running;
            }
            run();
            std::lock_guard<std::mutex> lock(turn->mutex);
            turn->state = Turn::Done;
            turn->done.notify_all();
        });
        const auto since = std::chrono::steady_clock::now();
        std::unique_lock<std::mutex> lock(turn->mutex);
        while (turn->state != Turn::Done) {
            if (turn->done.wait_for(lock, std::chrono::milliseconds(50),
                                    [&] { return turn->state == Turn::Done; }))
                break;
            if (turn->state == Turn::Waiting && waitShouldGiveUp(since)) {
                turn->state = Turn::GivenUp;
                return Answer{};
            }
        }
        return answer;
    }

private:
    struct Turn {
        enum State { Waiting, Running, Done, GivenUp };
        std::mutex mutex;
        std::condition_variable done;
        State state = Waiting;
    };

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

// Runs `fn` on the GUI thread after `seconds`, unless `context` is destroyed first.
void after(double seconds, QObject* context, std::function<void()> fn);

} // namespace orv
