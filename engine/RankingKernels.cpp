/*
 * Scores float vectors against a query by cosine and replaces doubles by their exponentials,
 * choosing at run time between SIMD paths and scalar loops that give the same bits. scoreRange
 * walks a row range and collects rows of the query's length into blocks of eight for scoreEight,
 * which uses the AVX transpose kernel when the CPU reports AVX and the portable eight-lane loop
 * otherwise; rows left over in a short block go through rowDot one by one, and every path ends in
 * finish. exponentials uses the four-wide AVX2 kernel only once vectorExpAgrees has compared it
 * with std::exp, and std::exp per value otherwise. The only state kept between calls is the cached
 * result of those two CPU checks.
 */
#include "engine/RankingKernels.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Without this macro only the portable eight-lane loop and the std::exp loop are compiled, so
// other targets give the same results more slowly.
#define ORV_HAVE_AVX_KERNEL 1
#endif

namespace SearchRanking {

namespace {

// Eight rows are scored together, one row per SIMD lane, so that every row's sums still run
// strictly in index order and match the scalar `cosine` bit for bit.
constexpr std::size_t lanes = 8;

// Shared by every cosine path, so a block-scored row, a single row and cosine all divide the same
// way.
float finish(float dot, float rr, float qq)
{
    // Negated comparisons also catch NaN, so a zero, negative or NaN sum of squares gives 0
    // instead of a NaN or infinite score.
    if (!(rr > 0.0f) || !(qq > 0.0f))
        return 0.0f;
    const float rowNorm = std::sqrt(rr);
    const float queryNorm = std::sqrt(qq);
    return dot / (rowNorm * queryNorm);
}

// dot and rr of eight rows against the query, portable form: the compiler may vectorise
// the inner loop across the eight independent lanes.
// Adds elements [from, n) of each row to its running dot product and squared norm, in
// index order, so every path sums exactly as the plain cosine does.
void accumulateEight(const float* const rows[lanes], const float* query, std::size_t from,
                     std::size_t n, float d[lanes], float s[lanes])
{
    // The outer loop runs over element indices and the inner one over rows, so each lane's sums
    // gain one element at a time in index order, the same order rowDot uses for a single row.
    for (std::size_t i = from; i < n; ++i) {
        const float q = query[i];
        for (std::size_t l = 0; l < lanes; ++l) {
            const float x = rows[l][i];
            const float product = x * q;
            const float square = x * x;
            d[l] = d[l] + product;
            s[l] = s[l] + square;
        }
    }
}

// Starts the sums at zero and hands all n elements to accumulateEight.
void scoreEightPortable(const float* const rows[lanes], const float* query, std::size_t n,
                        float dot[lanes], float rr[lanes])
{
    float d[lanes] = {};
    float s[lanes] = {};
    accumulateEight(rows, query, 0, n, d, s);
    std::copy(d, d + lanes, dot);
    std::copy(s, s + lanes, rr);
}

#ifdef ORV_HAVE_AVX_KERNEL
// The same sums with AVX: an 8 x 8 block of the rows is transposed so that each register
// holds one element index of all eight rows. AVX has no fused multiply-add, so every
// product is rounded before it is added, as in the scalar form.
__attribute__((target("avx"))) void scoreEightAvx(const float* const rows[lanes],
                                                  const float* query, std::size_t n,
                                                  float dot[lanes], float rr[lanes])
{
    // Lane l of d and s is row l's running dot product and sum of squares.
    __m256 d = _mm256_setzero_ps();
    __m256 s = _mm256_setzero_ps();
    std::size_t i = 0;
    // Only whole groups of eight elements go through the vector loop; the rest, fewer than eight,
    // are added afterwards by accumulateEight.
    for (; i + 8 <= n; i += 8) {
        // Unaligned loads, because the rows are arbitrary pointers into caller memory.
        const __m256 r0 = _mm256_loadu_ps(rows[0] + i);
        const __m256 r1 = _mm256_loadu_ps(rows[1] + i);
        const __m256 r2 = _mm256_loadu_ps(rows[2] + i);
        const __m256 r3 = _mm256_loadu_ps(rows[3] + i);
        const __m256 r4 = _mm256_loadu_ps(rows[4] + i);
        const __m256 r5 = _mm256_loadu_ps(rows[5] + i);
        const __m256 r6 = _mm256_loadu_ps(rows[6] + i);
        const __m256 r7 = _mm256_loadu_ps(rows[7] + i);
        // The unpack, shuffle and 128-bit permute steps are the usual 8 x 8 transpose: afterwards
        // column[k] holds element i + k of rows 0 to 7 in lanes 0 to 7.
        const __m256 t0 = _mm256_unpacklo_ps(r0, r1);
        const __m256 t1 = _mm256_unpackhi_ps(r0, r1);
        const __m256 t2 = _mm256_unpacklo_ps(r2, r3);
        const __m256 t3 = _mm256_unpackhi_ps(r2, r3);
        const __m256 t4 = _mm256_unpacklo_ps(r4, r5);
        const __m256 t5 = _mm256_unpackhi_ps(r4, r5);
        const __m256 t6 = _mm256_unpacklo_ps(r6, r7);
        const __m256 t7 = _mm256_unpackhi_ps(r6, r7);
        const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44);
        const __m256 u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
        const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44);
        const __m256 u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
        const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44);
        const __m256 u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
        const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44);
        const __m256 u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
        const __m256 column[8] = {
            _mm256_permute2f128_ps(u0, u4, 0x20), _mm256_permute2f128_ps(u1, u5, 0x20),
            _mm256_permute2f128_ps(u2, u6, 0x20), _mm256_permute2f128_ps(u3, u7, 0x20),
            _mm256_permute2f128_ps(u0, u4, 0x31), _mm256_permute2f128_ps(u1, u5, 0x31),
            _mm256_permute2f128_ps(u2, u6, 0x31), _mm256_permute2f128_ps(u3, u7, 0x31),
        };
        // Columns are added for k = 0 to 7 in turn, so each lane still sums elements i, i+1, ...
        // in index order.
        for (int k = 0; k < 8; ++k) {
            const __m256 q = _mm256_set1_ps(query[i + static_cast<std::size_t>(k)]);
            d = _mm256_add_ps(d, _mm256_mul_ps(column[k], q));
            s = _mm256_add_ps(s, _mm256_mul_ps(column[k], column[k]));
        }
    }
    // The partial sums leave the registers so the scalar loop can continue them from element i,
    // keeping the index order for the tail.
    alignas(32) float dv[lanes];
    alignas(32) float sv[lanes];
    _mm256_store_ps(dv, d);
    _mm256_store_ps(sv, s);
    accumulateEight(rows, query, i, n, dv, sv);
    std::copy(dv, dv + lanes, dot);
    std::copy(sv, sv + lanes, rr);
}

// The static is initialised once, on first use, and C++ makes that initialisation happen once even
// with concurrent callers.
bool avxAvailable()
{
    // Asks the CPU once per process.
    static const bool available = __builtin_cpu_supports("avx");
    return available;
}

// The C library's exp (glibc 2.28 on, as it runs on a CPU with AVX2 and FMA) four doubles at
// a time: the same constants, table and operations in the same order, so every result is
// bit for bit that of std::exp; an argument outside the common range (|x| below 2^-54, or
// 512 and more, NaN) goes to std::exp itself. Contraction is off: only the explicit fused
// multiply-adds of the library's own code may fuse.
alignas(32) constexpr std::uint64_t expTable[256] = {
    0x0000000000000000ull, 0x3ff0000000000000ull, 0x3c9b3b4f1a88bf6eull, 0x3feff63da9fb3335ull,
    0xbc7160139cd8dc5dull, 0x3fefec9a3e778061ull, 0xbc905e7a108766d1ull, 0x3fefe315e86e7f85ull,
    0x3c8cd2523567f613ull, 0x3fefd9b0d3158574ull, 0xbc8bce8023f98efaull, 0x3fefd06b29ddf6deull,
    0x3c60f74e61e6c861ull, 0x3fefc74518759bc8ull, 0x3c90a3e45b33d399ull, 0x3fefbe3ecac6f383ull,
    0x3c979aa65d837b6dull, 0x3fefb5586cf9890full, 0x3c8eb51a92fdeffcull, 0x3fefac922b7247f7ull,
    0x3c3ebe3d702f9cd1ull, 0x3fefa3ec32d3d1a2ull, 0xbc6a033489906e0bull, 0x3fef9b66affed31bull,
    0xbc9556522a2fbd0eull, 0x3fef9301d0125b51ull, 0xbc5080ef8c4eea55ull, 0x3fef8abdc06c31ccull,
    0xbc91c923b9d5f416ull, 0x3fef829aaea92de0ull, 0x3c80d3e3e95c55afull, 0x3fef7a98c8a58e51ull,
    0xbc801b15eaa59348ull, 0x3fef72b83c7d517bull, 0xbc8f1ff055de323dull, 0x3fef6af9388c8deaull,
    0x3c8b898c3f1353bfull, 0x3fef635beb6fcb75ull, 0xbc96d99c7611eb26ull, 0x3fef5be084045cd4ull,
    0x3c9aecf73e3a2f60ull, 0x3fef54873168b9aaull, 0xbc8fe782cb86389dull, 0x3fef4d5022fcd91dull,
    0x3c8a6f4144a6c38dull, 0x3fef463b88628cd6ull, 0x3c807a05b0e4047dull, 0x3fef3f49917ddc96ull,
    0x3c968efde3a8a894ull, 0x3fef387a6e756238ull, 0x3c875e18f274487dull, 0x3fef31ce4fb2a63full,
    0x3c80472b981fe7f2ull, 0x3fef2b4565e27cddull, 0xbc96b87b3f71085eull, 0x3fef24dfe1f56381ull,
    0x3c82f7e16d09ab31ull, 0x3fef1e9df51fdee1ull, 0xbc3d219b1a6fbffaull, 0x3fef187fd0dad990ull,
    0x3c8b3782720c0ab4ull, 0x3fef1285a6e4030bull, 0x3c6e149289cecb8full, 0x3fef0cafa93e2f56ull,
    0x3c834d754db0abb6ull, 0x3fef06fe0a31b715ull, 0x3c864201e2ac744cull, 0x3fef0170fc4cd831ull,
    0x3c8fdd395dd3f84aull, 0x3feefc08b26416ffull, 0xbc86a3803b8e5b04ull, 0x3feef6c55f929ff1ull,
    0xbc924aedcc4b5068ull, 0x3feef1a7373aa9cbull, 0xbc9907f81b512d8eull, 0x3feeecae6d05d866ull,
    0xbc71d1e83e9436d2ull, 0x3feee7db34e59ff7ull, 0xbc991919b3ce1b15ull, 0x3feee32dc313a8e5ull,
    0x3c859f48a72a4c6dull, 0x3feedea64c123422ull, 0xbc9312607a28698aull, 0x3feeda4504ac801cull,
    0xbc58a78f4817895bull, 0x3feed60a21f72e2aull, 0xbc7c2c9b67499a1bull, 0x3feed1f5d950a897ull,
    0x3c4363ed60c2ac11ull, 0x3feece086061892dull, 0x3c9666093b0664efull, 0x3feeca41ed1d0057ull,
    0x3c6ecce1daa10379ull, 0x3feec6a2b5c13cd0ull, 0x3c93ff8e3f0f1230ull, 0x3feec32af0d7d3deull,
    0x3c7690cebb7aafb0ull, 0x3feebfdad5362a27ull, 0x3c931dbdeb54e077ull, 0x3feebcb299fddd0dull,
    0xbc8f94340071a38eull, 0x3feeb9b2769d2ca7ull, 0xbc87deccdc93a349ull, 0x3feeb6daa2cf6642ull,
    0xbc78dec6bd0f385full, 0x3feeb42b569d4f82ull, 0xbc861246ec7b5cf6ull, 0x3feeb1a4ca5d920full,
    0x3c93350518fdd78eull, 0x3feeaf4736b527daull, 0x3c7b98b72f8a9b05ull, 0x3feead12d497c7fdull,
    0x3c9063e1e21c5409ull, 0x3feeab07dd485429ull, 0x3c34c7855019c6eaull, 0x3feea9268a5946b7ull,
    0x3c9432e62b64c035ull, 0x3feea76f15ad2148ull, 0xbc8ce44a6199769full, 0x3feea5e1b976dc09ull,
    0xbc8c33c53bef4da8ull, 0x3feea47eb03a5585ull, 0xbc845378892be9aeull, 0x3feea34634ccc320ull,
    0xbc93cedd78565858ull, 0x3feea23882552225ull, 0x3c5710aa807e1964ull, 0x3feea155d44ca973ull,
    0xbc93b3efbf5e2228ull, 0x3feea09e667f3bcdull, 0xbc6a12ad8734b982ull, 0x3feea012750bdabfull,
    0xbc6367efb86da9eeull, 0x3fee9fb23c651a2full, 0xbc80dc3d54e08851ull, 0x3fee9f7df9519484ull,
    0xbc781f647e5a3ecfull, 0x3fee9f75e8ec5f74ull, 0xbc86ee4ac08b7db0ull, 0x3fee9f9a48a58174ull,
    0xbc8619321e55e68aull, 0x3fee9feb564267c9ull, 0x3c909ccb5e09d4d3ull, 0x3feea0694fde5d3full,
    0xbc7b32dcb94da51dull, 0x3feea11473eb0187ull, 0x3c94ecfd5467c06bull, 0x3feea1ed0130c132ull,
    0x3c65ebe1abd66c55ull, 0x3feea2f336cf4e62ull, 0xbc88a1c52fb3cf42ull, 0x3feea427543e1a12ull,
    0xbc9369b6f13b3734ull, 0x3feea589994cce13ull, 0xbc805e843a19ff1eull, 0x3feea71a4623c7adull,
    0xbc94d450d872576eull, 0x3feea8d99b4492edull, 0x3c90ad675b0e8a00ull, 0x3feeaac7d98a6699ull,
    0x3c8db72fc1f0eab4ull, 0x3feeace5422aa0dbull, 0xbc65b6609cc5e7ffull, 0x3feeaf3216b5448cull,
    0x3c7bf68359f35f44ull, 0x3feeb1ae99157736ull, 0xbc93091fa71e3d83ull, 0x3feeb45b0b91ffc6ull,
    0xbc5da9b88b6c1e29ull, 0x3feeb737b0cdc5e5ull, 0xbc6c23f97c90b959ull, 0x3feeba44cbc8520full,
    0xbc92434322f4f9aaull, 0x3feebd829fde4e50ull, 0xbc85ca6cd7668e4bull, 0x3feec0f170ca07baull,
    0x3c71affc2b91ce27ull, 0x3feec49182a3f090ull, 0x3c6dd235e10a73bbull, 0x3feec86319e32323ull,
    0xbc87c50422622263ull, 0x3feecc667b5de565ull, 0x3c8b1c86e3e231d5ull, 0x3feed09bec4a2d33ull,
    0xbc91bbd1d3bcbb15ull, 0x3feed503b23e255dull, 0x3c90cc319cee31d2ull, 0x3feed99e1330b358ull,
    0x3c8469846e735ab3ull, 0x3feede6b5579fdbfull, 0xbc82dfcd978e9db4ull, 0x3feee36bbfd3f37aull,
    0x3c8c1a7792cb3387ull, 0x3feee89f995ad3adull, 0xbc907b8f4ad1d9faull, 0x3feeee07298db666ull,
    0xbc55c3d956dcaebaull, 0x3feef3a2b84f15fbull, 0xbc90a40e3da6f640ull, 0x3feef9728de5593aull,
    0xbc68d6f438ad9334ull, 0x3feeff76f2fb5e47ull, 0xbc91eee26b588a35ull, 0x3fef05b030a1064aull,
    0x3c74ffd70a5fddcdull, 0x3fef0c1e904bc1d2ull, 0xbc91bdfbfa9298acull, 0x3fef12c25bd71e09ull,
    0x3c736eae30af0cb3ull, 0x3fef199bdd85529cull, 0x3c8ee3325c9ffd94ull, 0x3fef20ab5fffd07aull,
    0x3c84e08fd10959acull, 0x3fef27f12e57d14bull, 0x3c63cdaf384e1a67ull, 0x3fef2f6d9406e7b5ull,
    0x3c676b2c6c921968ull, 0x3fef3720dcef9069ull, 0xbc808a1883ccb5d2ull, 0x3fef3f0b555dc3faull,
    0xbc8fad5d3ffffa6full, 0x3fef472d4a07897cull, 0xbc900dae3875a949ull, 0x3fef4f87080d89f2ull,
    0x3c74a385a63d07a7ull, 0x3fef5818dcfba487ull, 0xbc82919e2040220full, 0x3fef60e316c98398ull,
    0x3c8e5a50d5c192acull, 0x3fef69e603db3285ull, 0x3c843a59ac016b4bull, 0x3fef7321f301b460ull,
    0xbc82d52107b43e1full, 0x3fef7c97337b9b5full, 0xbc892ab93b470dc9ull, 0x3fef864614f5a129ull,
    0x3c74b604603a88d3ull, 0x3fef902ee78b3ff6ull, 0x3c83c5ec519d7271ull, 0x3fef9a51fbc74c83ull,
    0xbc8ff7128fd391f0ull, 0x3fefa4afa2a490daull, 0xbc8dae98e223747dull, 0x3fefaf482d8e67f1ull,
    0x3c8ec3bc41aa2008ull, 0x3fefba1bee615a27ull, 0x3c842b94c3a9eb32ull, 0x3fefc52b376bba97ull,
    0x3c8a64a931d185eeull, 0x3fefd0765b6e4540ull, 0xbc8e37bae43be3edull, 0x3fefdbfdad9cbe14ull,
    0x3c77893b4d91cd9dull, 0x3fefe7c1819e90d8ull, 0x3c5305c14160cc89ull, 0x3feff3c22b8f71f1ull,
};

// Contraction is turned off for this function so the compiler adds no fused operations beyond the
// explicit _mm256_fmadd_pd calls.
__attribute__((target("avx2,fma"), optimize("-ffp-contract=off"))) void
exponentialsAvx2(double* values, std::size_t n)
{
    const __m256d invLn2N = _mm256_set1_pd(0x1.71547652b82fep7);
    const __m256d shift = _mm256_set1_pd(0x1.8p52);
    const __m256d negLn2hiN = _mm256_set1_pd(-0x1.62e42fefa0000p-8);
    const __m256d negLn2loN = _mm256_set1_pd(-0x1.cf79abc9e3b3ap-47);
    const __m256d c2 = _mm256_set1_pd(0x1.ffffffffffdbdp-2);
    const __m256d c3 = _mm256_set1_pd(0x1.555555555543cp-3);
    const __m256d c4 = _mm256_set1_pd(0x1.55555cf172b91p-5);
    const __m256d c5 = _mm256_set1_pd(0x1.1111167a4d017p-7);
    // expTable is read two ways: as doubles for the even entry of each pair and as integer bits
    // for the odd one.
    const auto* table = reinterpret_cast<const double*>(expTable);
    const auto* tableBits = reinterpret_cast<const long long*>(expTable);
    std::size_t i = 0;
    // Four doubles per pass; the fewer than four left at the end go to std::exp.
    for (; i + 4 <= n; i += 4) {
        const __m256d x = _mm256_loadu_pd(values + i);
        // Takes the biased exponent of each argument, with the sign bit masked off.
        const __m256i abstop = _mm256_and_si256(_mm256_srli_epi64(_mm256_castpd_si256(x), 52),
                                                _mm256_set1_epi64x(0x7ff));
        // A lane is common when its exponent lies strictly between the two limits; only such lanes
        // keep the vector result.
        const __m256i common =
            _mm256_and_si256(_mm256_cmpgt_epi64(abstop, _mm256_set1_epi64x(0x3c8)),
                             _mm256_cmpgt_epi64(_mm256_set1_epi64x(0x408), abstop));
        // Adding the shift rounds x times the scale to an integer held in the low bits of the
        // result, which ki then reads as raw bits; subtracting the shift back gives that integer
        // as a double.
        const __m256d kdShifted = _mm256_fmadd_pd(x, invLn2N, shift);
        const __m256i ki = _mm256_castpd_si256(kdShifted);
        const __m256d kd = _mm256_sub_pd(kdShifted, shift);
        // The reduced argument is x minus kd times the constant, split into a high and a low part
        // in two fused steps.
        __m256d r = _mm256_fmadd_pd(kd, negLn2hiN, x);
        r = _mm256_fmadd_pd(kd, negLn2loN, r);
        // The low seven bits of ki pick a pair of table entries, doubled because each pair takes
        // two slots.
        const __m256i idx = _mm256_slli_epi64(_mm256_and_si256(ki, _mm256_set1_epi64x(0x7f)), 1);
        const __m256d tail = _mm256_i64gather_pd(table, idx, 8);
        // The pair's second entry is added as integer bits to ki shifted left by 45, which carries
        // the part of ki above the index bits into the exponent field.
        const __m256i sbits = _mm256_add_epi64(_mm256_i64gather_epi64(tableBits + 1, idx, 8),
                                               _mm256_slli_epi64(ki, 45));
        // The polynomial is evaluated in a fixed order of fused and plain steps; changing the
        // order changes the rounding and breaks the bit-for-bit agreement checked by
        // vectorExpAgrees.
        const __m256d low = _mm256_fmadd_pd(r, c3, c2);
        const __m256d withTail = _mm256_add_pd(r, tail);
        const __m256d r2 = _mm256_mul_pd(r, r);
        const __m256d high = _mm256_fmadd_pd(r, c5, c4);
        const __m256d partial = _mm256_fmadd_pd(low, r2, withTail);
        const __m256d r4 = _mm256_mul_pd(r2, r2);
        const __m256d tmp = _mm256_fmadd_pd(r4, high, partial);
        const __m256d scale = _mm256_castsi256_pd(sbits);
        const __m256d result = _mm256_fmadd_pd(scale, tmp, scale);
        // One bit per lane, lane 0 in bit 0; 0xF means all four arguments are in the common range.
        const int commonLanes = _mm256_movemask_pd(_mm256_castsi256_pd(common));
        if (commonLanes == 0xF) {
            _mm256_storeu_pd(values + i, result);
            continue;
        }
        // Uncommon lanes are recomputed with std::exp from the untouched input, because values + i
        // is only overwritten after this point.
        alignas(32) double lanes[4];
        _mm256_store_pd(lanes, result);
        for (int l = 0; l < 4; ++l)
            values[i + std::size_t(l)] =
                (commonLanes >> l) & 1 ? lanes[l] : std::exp(values[i + std::size_t(l)]);
    }
    // Leftover values, also every value when n is below 4.
    for (; i < n; ++i)
        values[i] = std::exp(values[i]);
}

// Whether the four-at-a-time exp may stand in for std::exp here: the CPU has AVX2 and FMA
// (so the C library runs its FMA build) and a sample across the range agrees bit for bit,
// which fails on a C library whose exp differs.
bool vectorExpAgrees()
{
    // The check runs once per process and its verdict is cached, so the first call pays for about
    // twenty thousand std::exp calls and later calls pay nothing.
    static const bool agrees = [] {
        if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma"))
            return false;
        // An evenly spaced run of non-positive values plus doubles made from a spread of float bit
        // patterns, compared bit for bit; one mismatch turns the vector path off for good.
        std::vector<double> sample;
        for (int i = 0; i < 20000; ++i)
            sample.push_back(-0.0371 * i);
        for (std::uint32_t bits = 0x80000000u; bits < 0xC4400000u; bits += 0x3FFFu)
            sample.push_back(static_cast<double>(std::bit_cast<float>(bits)));
        std::vector<double> computed = sample;
        exponentialsAvx2(computed.data(), computed.size());
        for (std::size_t i = 0; i < sample.size(); ++i)
            if (std::bit_cast<std::uint64_t>(computed[i]) !=
                std::bit_cast<std::uint64_t>(std::exp(sample[i])))
                return false;
        return true;
    }();
    return agrees;
}
#endif

// Picks the AVX kernel at run time when the CPU has it; both kernels give the same bits, so the
// choice never changes a score.
void scoreEight(const float* const rows[lanes], const float* query, std::size_t n, float dot[lanes],
                float rr[lanes])
{
#ifdef ORV_HAVE_AVX_KERNEL
    if (avxAvailable()) {
        scoreEightAvx(rows, query, n, dot, rr);
        return;
    }
#endif
    scoreEightPortable(rows, query, n, dot, rr);
}

// Same multiply, then add, in index order as accumulateEight, so a row scored alone matches the
// same row scored in a block of eight.
float rowDot(const float* row, const float* query, std::size_t n, float* rr)
{
    float dot = 0.0f;
    float squares = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float product = row[i] * query[i];
        const float square = row[i] * row[i];
        dot = dot + product;
        squares = squares + square;
    }
    *rr = squares;
    return dot;
}

} // namespace

// Workspace::score passes this sum as scoreRange's qq and cosine uses it for its second vector, so
// both divide by the same value.
float sumOfSquares(const float* v, std::size_t n)
{
    float sum = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float square = v[i] * v[i];
        sum = sum + square;
    }
    return sum;
}

// Works in place; with no AVX kernel, or when the check fails, every value goes through std::exp.
void exponentials(double* values, std::size_t n)
{
#ifdef ORV_HAVE_AVX_KERNEL
    if (vectorExpAgrees()) {
        exponentialsAvx2(values, n);
        return;
    }
#endif
    for (std::size_t i = 0; i < n; ++i)
        values[i] = std::exp(values[i]);
}

// Output slot w holds row rowOf[w]; rows left out by policy take no slot, so the slots stay dense
// and in row order.
std::size_t scoreRange(std::span<const VectorView> rows, std::size_t begin, std::size_t end,
                       std::span<const float> query, float qq, LengthMismatch policy,
                       float* similarities, std::uint32_t* rowOf)
{
    const std::size_t n = query.size();
    std::size_t written = 0;
    std::array<std::size_t, lanes> pending{};
    std::size_t pendingCount = 0;

    // Rows of the query's length are scored eight at a time; their places are reserved in
    // row order first and filled once their block is complete.
    std::array<std::size_t, lanes> outIndex{};
    // Scores the pending rows into the slots reserved for them: a full block goes through
    // scoreEight and a partial block row by row.
    auto flush = [&] {
        // With n == 0 even a full block takes the scalar branch, which writes 0 for each row.
        if (pendingCount == lanes && n > 0) {
            const float* blockRows[lanes];
            for (std::size_t l = 0; l < lanes; ++l)
                blockRows[l] = rows[pending[l]].data;
            float dot[lanes];
            float rr[lanes];
            scoreEight(blockRows, query.data(), n, dot, rr);
            for (std::size_t l = 0; l < lanes; ++l)
                similarities[outIndex[l]] = finish(dot[l], rr[l], qq);
        } else {
            for (std::size_t l = 0; l < pendingCount; ++l) {
                float rr = 0.0f;
                const float dot = rowDot(rows[pending[l]].data, query.data(), n, &rr);
                similarities[outIndex[l]] = n == 0 ? 0.0f : finish(dot, rr, qq);
            }
        }
        // The block is empty again, so the final flush after the loop scores only what is left.
        pendingCount = 0;
    };

    // Example with ten rows where row 3 has another length: under LeaveOut rows 0-2 and 4-8 fill
    // slots 0-7, the block of eight is scored at row 8, row 9 is scored alone and 9 is returned;
    // under ScoreZero row 3 takes slot 3 at once with 0, the others shift up one slot, and 10 is
    // returned.
    for (std::size_t r = begin; r < end; ++r) {
        if (rows[r].size != n) {
            // A zero score is written straight away, as its slot comes next in row order.
            if (policy == LengthMismatch::ScoreZero) {
                rowOf[written] = static_cast<std::uint32_t>(r);
                similarities[written++] = 0.0f;
            }
            continue;
        }
        // The slot is reserved now and rowOf filled now; only the similarity waits for the block.
        outIndex[pendingCount] = written;
        pending[pendingCount] = r;
        ++pendingCount;
        rowOf[written++] = static_cast<std::uint32_t>(r);
        if (pendingCount == lanes)
            flush();
    }
    flush();
    return written;
}

// Both sums of squares are taken in index order, so this agrees with scoreRange for a row of the
// query's length.
float cosine(const float* a, const float* b, std::size_t n)
{
    if (n == 0)
        return 0.0f;
    float rr = 0.0f;
    const float dot = rowDot(a, b, n, &rr);
    return finish(dot, rr, sumOfSquares(b, n));
}

// Only the first min(live, query) elements count: a live vector of 3 against a query of 5 compares
// elements 0-2 and takes the query's sum of squares over those three alone, unlike scoreRange,
// which uses the whole query's.
float prefixCosine(std::span<const float> live, std::span<const float> query)
{
    const std::size_t n = std::min(live.size(), query.size());
    float dot = 0.0f;
    float ll = 0.0f;
    float qq = 0.0f;
    // All three sums grow in one index-ordered pass; an empty overlap leaves them at 0, so finish
    // returns 0.
    for (std::size_t i = 0; i < n; ++i) {
        const float product = live[i] * query[i];
        const float liveSquare = live[i] * live[i];
        const float querySquare = query[i] * query[i];
        dot = dot + product;
        ll = ll + liveSquare;
        qq = qq + querySquare;
    }
    return finish(dot, ll, qq);
}

} // namespace SearchRanking
