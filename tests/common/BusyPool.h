#pragma once

#include "platform/Dispatch.h"

#include <QDeadlineTimer>
#include <QFuture>
#include <QList>
#include <atomic>
#include <future>
#include <thread>

// Keeps every thread of a pool busy until released, so that work queued meanwhile has not
// started (and is still cancellable) when the test acts.
class BusyPool {
public:
    explicit BusyPool(orv::Qos qos)
    {
        const int threads = orv::globalPool(qos)->maxThreadCount();
        for (int i = 0; i < threads; ++i)
            m_blockers.append(orv::runAsync(qos, [this, released = m_released] {
                ++m_blocking;
                released.wait();
            }));
        QDeadlineTimer deadline(10000);
        while (m_blocking.load() < threads && !deadline.hasExpired())
            std::this_thread::yield();
    }
    ~BusyPool() { release(); }
    void release()
    {
        if (!m_releasedOnce.exchange(true))
            m_release.set_value();
        for (QFuture<void>& blocker : m_blockers)
            blocker.waitForFinished();
    }

private:
    std::promise<void> m_release;
    std::shared_future<void> m_released = m_release.get_future().share();
    std::atomic<bool> m_releasedOnce{false};
    std::atomic<int> m_blocking{0};
    QList<QFuture<void>> m_blockers;
};
