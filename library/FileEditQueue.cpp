#include "library/FileEditQueue.h"

#include <QThread>
#include <algorithm>

FileEditQueue::FileEditQueue()
{
    m_pool.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
}

FileEditQueue& FileEditQueue::shared()
{
    // Deliberately leaked: edits may still be finishing while static destructors run.
    static FileEditQueue* queue = new FileEditQueue;
    return *queue;
}

void FileEditQueue::enqueue(const QString& path, std::function<void()> block)
{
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
        std::function<void()> block;
        {
            std::lock_guard lock(m_mutex);
            block = m_pending[path].front();
        }
        block();
        std::lock_guard lock(m_mutex);
        auto it = m_pending.find(path);
        it->pop_front();
        if (it->empty()) {
            m_pending.erase(it);
            return;
        }
    }
}
