/*
 * Runs writes one at a time, in queue order. enqueue() pushes each write with its promise and
 * starts a drain task only when none is running; drain() then empties the queue.
 */
#include "library/OrderedWrites.h"

#include <utility>

QFuture<bool> OrderedWrites::enqueue(Write write)
{
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> future = promise->future();
    bool start = false;
    {
        const std::lock_guard lock(m_queue->mutex);
        m_queue->pending.push_back(Pending{std::move(write), std::move(promise)});
        // draining is cleared only under this lock, when the queue is found empty, so a write
        // pushed here is never left without a drain.
        start = !std::exchange(m_queue->draining, true);
    }
    if (start)
        m_work.runToEnd(orv::Qos::UserInitiated, [queue = m_queue] { drain(queue); });
    return future;
}

void OrderedWrites::drain(const std::shared_ptr<Queue>& queue)
{
    for (;;) {
        Pending next;
        {
            const std::lock_guard lock(queue->mutex);
            if (queue->pending.empty()) {
                queue->draining = false;
                return;
            }
            next = std::move(queue->pending.front());
            queue->pending.pop_front();
        }
        next.promise->addResult(next.write());
        next.promise->finish();
    }
}
