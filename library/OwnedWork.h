#pragma once

#include "platform/Dispatch.h"

#include <QFuture>
#include <QList>
#include <atomic>
#include <functional>
#include <memory>

// Work a part starts on the pools, kept so that the part outlives it: when the part goes,
// the stop flag the work is given is raised and the part waits for all of it. The work must
// check the flag before it touches anything the part was given and must never wait for the
// thread that owns it. Work started with runToEnd() is given no flag and runs even when the
// part goes before it started (a deletion once asked for); it is waited for all the same.
//
// Threading: run(), runToEnd() and the destructor on the owner's thread; the flag is read
// on any thread.
class OwnedWork {
public:
    using Work = std::function<void(const std::atomic<bool>& stopping)>;

    OwnedWork() = default;
    OwnedWork(const OwnedWork&) = delete;
    OwnedWork& operator=(const OwnedWork&) = delete;
    ~OwnedWork()
    {
        m_stopping->store(true);
        // Work that has not started yet may run right here; it finds the flag raised.
        for (QFuture<void>& work : m_work)
            work.waitForFinished();
    }

    void run(orv::Qos qos, Work work)
    {
        keep(orv::runAsync(qos, [stopping = m_stopping, work = std::move(work)] {
            if (!stopping->load())
                work(*stopping);
        }));
    }

    void runToEnd(orv::Qos qos, std::function<void()> work)
    {
        keep(orv::runAsync(qos, std::move(work)));
    }

private:
    void keep(QFuture<void> work)
    {
        m_work.removeIf([](const QFuture<void>& w) { return w.isFinished(); });
        m_work.append(std::move(work));
    }

    std::shared_ptr<std::atomic<bool>> m_stopping = std::make_shared<std::atomic<bool>>(false);
    QList<QFuture<void>> m_work;
};
