#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>

// The ranking's parallel work: a range cut into chunks that the calling thread and helpers
// on the user-initiated pool take in turn.
namespace SearchRanking {

// [0, count) cut into chunks of `size` (the last one shorter).
struct Chunks {
    std::size_t count = 0;
    std::size_t size = 1;
    std::size_t number = 0;

    Chunks(std::size_t total, std::size_t chunkSize)
        : count(total), size(chunkSize), number((total + chunkSize - 1) / chunkSize)
    {
    }
    std::size_t begin(std::size_t chunk) const { return chunk * size; }
    std::size_t end(std::size_t chunk) const { return std::min(count, begin(chunk) + size); }
};

// Runs `work(chunk, begin, end)` for every chunk and returns when all have run. This thread
// and up to one helper per other worker of the user-initiated pool take the chunks in turn
// until none is left, so a helper that starts late, or is held up by other programs on a
// busy machine, delays the end by one chunk at most instead of by a whole share of the work.
void runChunks(const Chunks& chunks,
               const std::function<void(std::size_t, std::size_t, std::size_t)>& work);

} // namespace SearchRanking
