#pragma once

#include "platform/OwnedWork.h"

#include <QFuture>
#include <QPromise>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// Store writes the user made, run off the GUI thread strictly one after another in the order
// they were queued, so that two changes to one file are never stored the other way round. One
// pool task runs whatever is queued, so a store that is busy for long (a recovery) holds one
// pool thread however many writes wait. A queued write runs to its end even when its owner
// goes: a change once made is stored, and the owner's destruction waits for it.
//
// Threading: enqueue() on the owner's thread; the writes run on a pool thread, one at a time.
class OrderedWrites {
public:
    using Write = std::function<bool()>;

    // Queues `write`; the future carries what it returned once it has run.
    QFuture<bool> enqueue(Write write);

private:
    struct Pending {
        Write write;
        std::shared_ptr<QPromise<bool>> promise;
    };
    struct Queue {
        std::mutex mutex;
        std::deque<Pending> pending;
        bool draining = false;
    };
    static void drain(const std::shared_ptr<Queue>& queue);

    std::shared_ptr<Queue> m_queue = std::make_shared<Queue>();
    // Last, so that the writes have ended before anything else goes.
    orv::OwnedWork m_work;
};
