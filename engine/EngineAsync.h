#pragma once

#include "platform/FutureWatch.h"

#include <QFuture>
#include <QObject>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

// Small helpers for the engine's asynchronous operations, which run as chains of steps on
// the GUI thread with the heavy parts awaited on workers.
namespace EngineAsync {

// The future's result, or `fallback` when it finished without one (cancelled).
template <typename T> T resultOr(const QFuture<T>& future, T fallback)
{
    if (future.isValid() && future.resultCount() > 0)
        return future.result();
    return fallback;
}

// Runs `step(index, next)` for index 0 .. count-1, each after the previous one called
// `next()`, then `done()`. A step may call `next()` at once or later from the event loop;
// immediate calls are looped rather than nested, so long runs do not grow the stack.
//
// The operations that run such a loop (the tag precompute, the recommendations and the
// in-memory batch extraction, which the windows do not call) finish through an
// orv::FinishOnce shared by its steps. continueOn, the engine's way elsewhere, maps one answer
// to one value; these loops wait for a number of steps known only as they run, go on at once
// after a step answered from memory (a thousand cached tags must not each cost a trip through
// the event loop), and finish from their last step.
inline void forEachInOrder(std::size_t count,
                           std::function<void(std::size_t, std::function<void()>)> step,
                           std::function<void()> done)
{
    struct Loop {
        std::size_t count = 0;
        std::size_t index = 0;
        bool inStep = false;
        bool continueNow = false;
        std::function<void(std::size_t, std::function<void()>)> step;
        std::function<void()> done;
    };
    auto loop = std::make_shared<Loop>();
    loop->count = count;
    loop->step = std::move(step);
    loop->done = std::move(done);

    auto advance = std::make_shared<std::function<void()>>();
    *advance = [loop, weakAdvance = std::weak_ptr<std::function<void()>>(advance)] {
        while (loop->index < loop->count) {
            const std::size_t index = loop->index++;
            loop->inStep = true;
            loop->continueNow = false;
            auto strong = weakAdvance.lock();
            loop->step(index, [loop, strong] {
                if (loop->inStep)
                    loop->continueNow = true;
                else if (strong)
                    (*strong)();
            });
            loop->inStep = false;
            if (!loop->continueNow)
                return;
        }
        if (loop->done) {
            auto done = std::move(loop->done);
            loop->done = nullptr;
            done();
        }
    };
    (*advance)();
}

} // namespace EngineAsync
