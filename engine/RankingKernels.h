#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The vector arithmetic of the searches: cosines of 32-bit float vectors, scored eight rows
// at a time with SIMD where the CPU has it, and exponentials four at a time. Every result is
// bit for bit that of the plain scalar definition, whichever path computes it. Pure
// functions: any thread.
namespace SearchRanking {

// What happens to a vector whose length differs from the query's: the database search
// leaves it out, the in-memory search ranks it with similarity 0.
enum class LengthMismatch { LeaveOut, ScoreZero };

// A vector that lives elsewhere; it must outlive the call it is passed to.
struct VectorView {
    const float* data = nullptr;
    std::size_t size = 0;
};

// Cosine of two vectors of equal length `n` in 32-bit floats, element by element in index
// order with separate multiplies and adds: dot / (sqrt(aa) * sqrt(bb)), 0 when either sum
// of squares is not positive (NaN included) or n is 0.
float cosine(const float* a, const float* b, std::size_t n);

// The similarity of a live embedding with the query over their common length.
float prefixCosine(std::span<const float> live, std::span<const float> query);

// The sum of the squares of v[0, n), in index order.
float sumOfSquares(const float* v, std::size_t n);

// Scores rows [begin, end) against the query (whose sum of squares is `qq`) in row order
// into `similarities` and `rowOf` (room for end - begin entries each) and returns how many
// were written: a row of another length than the query's is left out, or scored 0, by
// `policy`. Each similarity is the `cosine` of its row.
std::size_t scoreRange(std::span<const VectorView> rows, std::size_t begin, std::size_t end,
                       std::span<const float> query, float qq, LengthMismatch policy,
                       float* similarities, std::uint32_t* rowOf);

// Replaces every value of values[0, n) by its exp, bit for bit as std::exp gives it.
void exponentials(double* values, std::size_t n);

} // namespace SearchRanking
