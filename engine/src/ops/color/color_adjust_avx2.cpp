#include "ops/color/color_adjust_avx2.hpp"

#include "core/cpu.hpp"

#if KAVRO_X86
#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "ops/color/rgb8_avx2.hpp"

namespace kavro {

namespace {

// gray8 of 8 pixels in 32-bit lanes.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i gray8_avx2(__m256i r, __m256i g, __m256i b) {
    const __m256i sum = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(r, _mm256_set1_epi32(9798)), _mm256_mullo_epi32(g, _mm256_set1_epi32(19235))),
        _mm256_add_epi32(_mm256_mullo_epi32(b, _mm256_set1_epi32(3735)), _mm256_set1_epi32(16384)));
    return _mm256_srli_epi32(sum, 15);
}

// (base + (c - y) * s) >> 12 clamped, base = y * 4096 + 2048.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i blend_lanes(__m256i base, __m256i c, __m256i y, __m256i s) {
    const __m256i v = _mm256_add_epi32(base, _mm256_mullo_epi32(_mm256_sub_epi32(c, y), s));
    return rgb8_avx2::clamp_0_255(_mm256_srai_epi32(v, 12));
}

// The shuffle control that moves bytes 4j..4j+3 of each 128-bit lane into
// the lane's four 32-bit elements, zero-extended.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i spread_group(int j) {
    const __m128i one_lane = _mm_add_epi8(_mm_setr_epi8(0, -1, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, 3, -1, -1, -1),
                                          _mm_set1_epi32(4 * j));
    return _mm256_broadcastsi128_si256(one_lane);
}

// x * a + b for the 8 bytes the shuffle spreads into 32-bit lanes, truncated:
// the product and the sum each rounded to 32 bits as in the table. The
// signed packs that follow bring values above 255 down to 255 and negative
// ones up to 0, the table's bounds. That needs the truncation to be exact,
// which holds while |a| and |b| are at most 2^20 (kNarrowScale): every value
// then lies within +-2^29. Wider factors take min(255, v) first: min_ps
// returns its second operand, v, when v is NaN, and the truncation turns
// NaN, and anything below -2^31, into INT32_MIN, which the packs take to 0,
// as the table's max(v, 0) does with NaN and negative values.
constexpr float kNarrowScale = 1048576.0f;

template <bool kWide>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i scale_shift8(__m256i x, __m256i spread, __m256 a, __m256 b) {
    const __m256 f = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(x, spread));
    const __m256 v = _mm256_add_ps(_mm256_mul_ps(f, a), b);
    return _mm256_cvttps_epi32(kWide ? _mm256_min_ps(_mm256_set1_ps(255.0f), v) : v);
}

template <bool kWide>
[[gnu::target("avx2")]] void scale_shift_steps(const uint8_t* src, uint8_t* dst, size_t steps, float a, float b) {
    const __m256 va = _mm256_set1_ps(a);
    const __m256 vb = _mm256_set1_ps(b);
    const __m256i s0 = spread_group(0), s1 = spread_group(1), s2 = spread_group(2), s3 = spread_group(3);
    for (size_t s = 0; s < steps; ++s, src += 32, dst += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
        // Per lane, the packs put the four groups back in order.
        const __m256i w01 =
            _mm256_packs_epi32(scale_shift8<kWide>(x, s0, va, vb), scale_shift8<kWide>(x, s1, va, vb));
        const __m256i w23 =
            _mm256_packs_epi32(scale_shift8<kWide>(x, s2, va, vb), scale_shift8<kWide>(x, s3, va, vb));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_packus_epi16(w01, w23));
    }
}

// The XOR of eight terms as a tree, three deep.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i xor_tree8(__m256i a, __m256i b, __m256i c, __m256i d,
                                                                   __m256i e, __m256i f, __m256i g, __m256i h) {
    return _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(c, d)),
                            _mm256_xor_si256(_mm256_xor_si256(e, f), _mm256_xor_si256(g, h)));
}

// Four values of the float32 brightness-contrast map. max(0, v) is written
// (0 > v ? 0 : v) and min(1, v) is (1 < v ? 1 : v): the second operand comes
// back when the comparison is false, so a NaN and -0.0 pass both bounds
// unchanged, as in the portable map.
[[gnu::target("avx2"), gnu::always_inline]] inline __m128 scale_shift_clamp01_4(__m128 x, __m256d a, __m256d b) {
    __m256d v = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(x), a), b);
    v = _mm256_max_pd(_mm256_setzero_pd(), v);
    v = _mm256_min_pd(_mm256_set1_pd(1.0), v);
    return _mm256_cvtpd_ps(v);
}

}  // namespace

[[gnu::target("avx2")]] size_t sum_gray_rgb8_avx2(const uint8_t* bytes, size_t length, uint64_t& sum) {
    // A lane gathers at most 4096 grays of 255 per block, far below 2^32.
    constexpr size_t kBlockSteps = 4096;
    size_t steps = length / 24;
    const size_t left = length - steps * 24;
    uint64_t total = 0;
    while (steps > 0) {
        const size_t n = std::min(steps, kBlockSteps);
        __m256i acc = _mm256_setzero_si256();
        for (size_t k = 0; k < n; ++k, bytes += 24) {
            const auto px = rgb8_avx2::load8(bytes);
            acc = _mm256_add_epi32(acc, gray8_avx2(px.r, px.g, px.b));
        }
        alignas(32) uint32_t lanes[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
        for (uint32_t v : lanes) total += v;
        steps -= n;
    }
    sum += total;
    return left;
}

[[gnu::target("avx2")]] size_t blend_gray_rgb8_avx2(uint8_t* bytes, size_t length, int32_t s) {
    const size_t steps = length / 24;
    const __m256i vs = _mm256_set1_epi32(std::clamp(s, -kSaturationLimit, kSaturationLimit));
    const __m256i round = _mm256_set1_epi32(2048);
    for (size_t k = 0; k < steps; ++k, bytes += 24) {
        const auto px = rgb8_avx2::load8(bytes);
        const __m256i y = gray8_avx2(px.r, px.g, px.b);
        const __m256i base = _mm256_add_epi32(_mm256_slli_epi32(y, 12), round);
        rgb8_avx2::store8(bytes, blend_lanes(base, px.r, y, vs), blend_lanes(base, px.g, y, vs),
                          blend_lanes(base, px.b, y, vs));
    }
    return length - steps * 24;
}

// Bytes are looked up in the table's 16 rows of 16 with shuffles, which give
// zero where the index has its top bit set. Step k (0 to 8) shuffles with the
// index x - 16k: its low four bits are those of x, and for x in row h its top
// bit is clear exactly for k from h - 7 to h. Two sums share those indices.
// The low one, of steps 0 to 7, holds row 0 at step 0 and row k XOR row k - 1
// at step k: for x below 128 the steps 0 to h contribute, and their XOR
// telescopes to row h. The high one, of steps 1 to 8, holds row k + 7 XOR
// row k + 8 at step k and row 15 at step 8: for x from 128 the steps h - 7 to
// 8 contribute and telescope to row h. The top bit of x picks the sum. That
// is 16 shuffles and 26 other operations per 32 bytes, the sums taken as
// trees so that the shuffles do not wait on one another.
[[gnu::target("avx2")]] size_t lookup_bytes_avx2(const uint8_t* src, uint8_t* dst, size_t length,
                                                 const std::array<uint8_t, 256>& table) {
    const auto row = [&table](int h) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data() + 16 * h));
    };
    __m256i low[8], high[8];  // step k: low[k], high[k - 1]; the rows in both lanes
    low[0] = _mm256_broadcastsi128_si256(row(0));
    for (int k = 1; k < 8; ++k) {
        low[k] = _mm256_broadcastsi128_si256(_mm_xor_si128(row(k), row(k - 1)));
        high[k - 1] = _mm256_broadcastsi128_si256(_mm_xor_si128(row(k + 7), row(k + 8)));
    }
    high[7] = _mm256_broadcastsi128_si256(row(15));
    const size_t steps = length / 32;
    for (size_t s = 0; s < steps; ++s, src += 32, dst += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src));
        __m256i index[9];
        index[0] = x;
#pragma GCC unroll 7
        for (int k = 1; k < 8; ++k) index[k] = _mm256_sub_epi8(x, _mm256_set1_epi8(static_cast<char>(16 * k)));
        index[8] = _mm256_xor_si256(x, _mm256_set1_epi8(static_cast<char>(0x80)));  // x - 128
        const __m256i lo = xor_tree8(
            _mm256_shuffle_epi8(low[0], index[0]), _mm256_shuffle_epi8(low[1], index[1]),
            _mm256_shuffle_epi8(low[2], index[2]), _mm256_shuffle_epi8(low[3], index[3]),
            _mm256_shuffle_epi8(low[4], index[4]), _mm256_shuffle_epi8(low[5], index[5]),
            _mm256_shuffle_epi8(low[6], index[6]), _mm256_shuffle_epi8(low[7], index[7]));
        const __m256i hi = xor_tree8(
            _mm256_shuffle_epi8(high[7], index[8]), _mm256_shuffle_epi8(high[0], index[1]),
            _mm256_shuffle_epi8(high[1], index[2]), _mm256_shuffle_epi8(high[2], index[3]),
            _mm256_shuffle_epi8(high[3], index[4]), _mm256_shuffle_epi8(high[4], index[5]),
            _mm256_shuffle_epi8(high[5], index[6]), _mm256_shuffle_epi8(high[6], index[7]));
        const __m256i upper = _mm256_cmpgt_epi8(_mm256_setzero_si256(), x);  // x >= 128
        const __m256i y = _mm256_xor_si256(lo, _mm256_and_si256(upper, _mm256_xor_si256(lo, hi)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), y);
    }
    return length - steps * 32;
}

[[gnu::target("avx2")]] size_t scale_shift_bytes_avx2(const uint8_t* src, uint8_t* dst, size_t length, float a,
                                                      float b) {
    const size_t steps = length / 32;
    if (std::fabs(a) <= kNarrowScale && std::fabs(b) <= kNarrowScale)
        scale_shift_steps<false>(src, dst, steps, a, b);
    else
        scale_shift_steps<true>(src, dst, steps, a, b);
    return length - steps * 32;
}

[[gnu::target("avx2")]] size_t sum_bytes_avx2(const uint8_t* bytes, size_t length, uint64_t& sum) {
    const size_t steps = length / 32;
    __m256i acc = _mm256_setzero_si256();
    for (size_t s = 0; s < steps; ++s, bytes += 32)
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes)),
                                                    _mm256_setzero_si256()));
    alignas(32) uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
    sum += lanes[0] + lanes[1] + lanes[2] + lanes[3];
    return length - steps * 32;
}

[[gnu::target("avx2")]] size_t scale_shift_clamp01_f32_avx2(float* values, size_t length, double alpha, double beta) {
    const __m256d va = _mm256_set1_pd(alpha);
    const __m256d vb = _mm256_set1_pd(beta);
    const size_t steps = length / 8;
    for (size_t s = 0; s < steps; ++s, values += 8) {
        const __m128 lo = scale_shift_clamp01_4(_mm_loadu_ps(values), va, vb);
        const __m128 hi = scale_shift_clamp01_4(_mm_loadu_ps(values + 4), va, vb);
        _mm_storeu_ps(values, lo);
        _mm_storeu_ps(values + 4, hi);
    }
    return length - steps * 8;
}

}  // namespace kavro

#endif
