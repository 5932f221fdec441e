/*
 * Serialises file edits per path. enqueue appends a block to that path's deque and, when the deque
 * was empty, schedules one drain task on the private pool. That task runs the blocks front to back
 * until the deque empties. m_mutex guards the shared m_pending map, and m_stopping makes both
 * enqueue and drain skip blocks not marked toEnd.
 */
#include "library/FileEditQueue.h"

#include <QThread>
#include <algorithm>

FileEditQueue::FileEditQueue()
{
    // At least two threads, even where idealThreadCount reports one or fewer.
    m_pool.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
}

FileEditQueue::~FileEditQueue()
{
    stop();
}

void FileEditQueue::stop()
{
    m_stopping.store(true);
    m_pool.waitForDone();
}

void FileEditQueue::enqueue(const QString& path, Block block)
{
    if (m_stopping.load() && !block.toEnd)
        return; // dropped: its future ends cancelled
    bool start = false;
    {
        std::lock_guard lock(m_mutex);
        auto& blocks = m_pending[path];
        blocks.push_back(std::move(block));
        start = blocks.size() == 1;
    }
    if (start)
        m_pool.start([this, path] { drain(path); });
}

void FileEditQueue::drain(const QString& path)
{
    for (;;) {
        std::function<void()> run;
        {
            std::lock_guard lock(m_mutex);
            const Block& front = m_pending[path].front();
            if (front.toEnd || !m_stopping.load())
                run = front.run;
        }
        if (run)
            run();
        std::lock_guard lock(m_mutex);
        auto it = m_pending.find(path);
        it->pop_front(); // a block dropped unrun cancels its future here
        // The list is erased under the same lock as the emptiness check, so an enqueue afterwards
        // sees an empty list and starts a fresh drain; a path never has two drains at once.
        if (it->empty()) {
            m_pending.erase(it);
            return;
        }
    }
}
