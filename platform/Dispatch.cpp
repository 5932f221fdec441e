#include "platform/Dispatch.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <set>
#include <sys/resource.h>
#include <unistd.h>

namespace orv {

namespace {

// The nice value of a pool's threads. Background work runs at the lowest normal priority:
// Qt's IdlePriority would be SCHED_IDLE on Linux, which gets no time at all while every
// core is busy, so indexing would stop on a machine that compiles or plays.
int niceFor(Qos qos)
{
    return qos == Qos::Background ? 19 : 0;
}

thread_local const std::atomic<bool>* t_stopping = nullptr;

struct Waits {
    std::mutex mutex;
    std::multiset<std::chrono::steady_clock::time_point> ownersWaitingSince;
    std::optional<std::chrono::steady_clock::time_point> endingSince;
};

Waits& waits()
{
    // Deliberately leaked: pool work may ask while static destructors run.
    static Waits* all = new Waits;
    return *all;
}

} // namespace

bool waitShouldGiveUp(std::chrono::steady_clock::time_point waitingSince)
{
    if (t_stopping && t_stopping->load())
        return true;
    Waits& all = waits();
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(all.mutex);
    if (all.endingSince && now - *all.endingSince > kGiveUpAfter)
        return true;
    // A wait that is merely slow is not cut short because some owner elsewhere waits.
    return now - waitingSince > kGiveUpAfter && !all.ownersWaitingSince.empty() &&
           now - *all.ownersWaitingSince.begin() > kGiveUpAfter;
}

StoppableWork::StoppableWork(const std::atomic<bool>& stopping) : m_previous(t_stopping)
{
    t_stopping = &stopping;
}

StoppableWork::~StoppableWork()
{
    t_stopping = m_previous;
}

WaitingForWork::WaitingForWork() : m_since(std::chrono::steady_clock::now())
{
    Waits& all = waits();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.ownersWaitingSince.insert(m_since);
}

WaitingForWork::~WaitingForWork()
{
    Waits& all = waits();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.ownersWaitingSince.erase(all.ownersWaitingSince.find(m_since));
}

void programEnding()
{
    Waits& all = waits();
    std::lock_guard<std::mutex> lock(all.mutex);
    if (!all.endingSince)
        all.endingSince = std::chrono::steady_clock::now();
}

SerialQueue::SerialQueue(QString label, Qos qos)
    : m_label(std::move(label)), m_qos(qos), m_state(std::make_shared<State>())
{
    std::promise<std::thread::id> started;
    auto startedId = started.get_future();
    m_worker = std::thread([state = m_state, &started] {
        started.set_value(std::this_thread::get_id());
        run(state);
    });
    m_workerId = startedId.get();
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->wake.notify_one();
    if (m_worker.joinable()) {
        if (isCurrent())
            m_worker.detach();
        else
            m_worker.join();
    }
}

bool SerialQueue::isCurrent() const
{
    return std::this_thread::get_id() == m_workerId;
}

void SerialQueue::async(std::function<void()> block)
{
    enqueue(std::move(block));
}

void SerialQueue::enqueue(std::function<void()> block)
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->blocks.push_back(std::move(block));
    }
    m_state->wake.notify_one();
}

void SerialQueue::run(const std::shared_ptr<State>& state)
{
    for (;;) {
        std::function<void()> block;
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->wake.wait(lock, [&] { return state->stopping || !state->blocks.empty(); });
            if (state->blocks.empty())
                return;
            block = std::move(state->blocks.front());
            state->blocks.pop_front();
        }
        // The block, and whatever it captured, goes before the next wait: the last
        // reference to this queue's owner may be among them.
        block();
        block = nullptr;
    }
}

void enterPool(Qos qos)
{
    // A thread belongs to one pool for its whole life, so it is looked at once.
    thread_local bool settled = false;
    if (settled)
        return;
    if (!globalPool(qos)->contains(QThread::currentThread()))
        return;
    settled = true;
    const int nice = niceFor(qos);
    if (nice == 0)
        return;
    // On Linux the nice value belongs to the thread named by its kernel id.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice) != 0)
        qWarning("Could not lower the priority of a background thread: %s", strerror(errno));
}

namespace {

QThreadPool* pools[3] = {};
std::once_flag poolsMade;

} // namespace

QThreadPool* globalPool(Qos qos)
{
    std::call_once(poolsMade, [] {
        const int cores = std::max(2, QThread::idealThreadCount());
        const Qos all[3] = {Qos::UserInitiated, Qos::Utility, Qos::Background};
        for (int i = 0; i < 3; ++i) {
            // Deliberately leaked: tasks may still run while static destructors do.
            auto* pool = new QThreadPool;
            pool->setMaxThreadCount(all[i] == Qos::Background ? std::max(1, cores / 2) : cores);
            pools[i] = pool;
        }
    });
    return pools[static_cast<int>(qos)];
}

void finishPoolWork(int msecs)
{
    for (QThreadPool* pool : pools)
        if (pool)
            pool->waitForDone(msecs);
}

bool isMainThread()
{
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void after(double seconds, QObject* context, std::function<void()> fn)
{
    const int ms = std::max(0, static_cast<int>(seconds * 1000.0 + 0.5));
    QObject* target = context ? context : QCoreApplication::instance();
    if (!target)
        return;
    if (QThread::currentThread() == target->thread()) {
        QTimer::singleShot(ms, target, std::move(fn));
        return;
    }
    QPointer<QObject> guard(target);
    QMetaObject::invokeMethod(
        target,
        [guard, ms, fn = std::move(fn)]() mutable {
            if (guard)
                QTimer::singleShot(ms, guard.data(), std::move(fn));
        },
        Qt::QueuedConnection);
}

} // namespace orv
