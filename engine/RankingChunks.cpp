#include "engine/RankingChunks.h"

#include "platform/Dispatch.h"

#include <QFuture>
#include <atomic>
#include <vector>

namespace SearchRanking {

void runChunks(const Chunks& chunks,
               const std::function<void(std::size_t, std::size_t, std::size_t)>& work)
{
    if (chunks.number <= 1) {
        if (chunks.number == 1)
            work(0, 0, chunks.count);
        return;
    }
    std::atomic<std::size_t> next{0};
    auto drain = [&] {
        for (std::size_t c = next++; c < chunks.number; c = next++)
            work(c, chunks.begin(c), chunks.end(c));
    };
    const auto workers = static_cast<std::size_t>(
        std::max(1, orv::globalPool(orv::Qos::UserInitiated)->maxThreadCount()));
    const std::size_t helpers = std::min(workers, chunks.number) - 1;
    std::vector<QFuture<void>> running;
    running.reserve(helpers);
    for (std::size_t h = 0; h < helpers; ++h)
        running.push_back(orv::runAsync(orv::Qos::UserInitiated, drain));
    drain();
    // A helper no worker has started yet is run by this thread and finds nothing left, so
    // waiting here cannot starve the pool even when this thread is itself one of its workers.
    for (QFuture<void>& f : running)
        f.waitForFinished();
}

} // namespace SearchRanking
