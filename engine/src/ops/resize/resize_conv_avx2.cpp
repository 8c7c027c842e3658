#include "ops/resize/resize_conv_avx2.hpp"

#include <cstring>

#include "core/cpu.hpp"

#if KAVRO_X86
#include <immintrin.h>

namespace kavro {

namespace {

constexpr int32_t kHalf = int32_t{1} << (kResizeFilterPrecision - 1);

// The byte shuffle that puts each step's bytes into the words of tap_slot:
// the low byte of word q is the source byte of its tap and channel, the high
// byte zero (0x80 clears).
struct StepShuffle {
    uint8_t bytes[32];
};

constexpr StepShuffle step_shuffle(uint32_t channels) {
    StepShuffle s{};
    for (int q = 0; q < 16; ++q) {
        const TapSlot slot = tap_slot(channels, q);
        s.bytes[2 * q] =
            slot.channel < 0 ? 0x80 : static_cast<uint8_t>(slot.tap * static_cast<int>(channels) + slot.channel);
        s.bytes[2 * q + 1] = 0x80;
    }
    return s;
}

constexpr StepShuffle kStepShuffles[4] = {step_shuffle(1), step_shuffle(2), step_shuffle(3), step_shuffle(4)};

// The shuffle of resize_halve_row_avx2 per channel count: each lane gathers
// the bytes of even pixels (byte % 2K < K) of the step to its front.
constexpr StepShuffle halve_gather(int channels) {
    StepShuffle s{};
    for (int lane = 0; lane < 2; ++lane) {
        int n = 0;
        for (int i = 0; i < 16; ++i) s.bytes[16 * lane + i] = 0x80;
        for (int i = 0; i < 16; ++i) {
            const int byte = 16 * lane + i;  // within the step's source bytes
            const bool in_step = channels != 3 || byte < 30;
            if (in_step && byte % (2 * channels) < channels) s.bytes[16 * lane + n++] = static_cast<uint8_t>(i);
        }
    }
    return s;
}

constexpr StepShuffle kHalveGathers[4] = {halve_gather(1), halve_gather(2), halve_gather(3), halve_gather(4)};

// The channels a vector of sums holds per output: 4 for 3 channels, the
// fourth always 0.
constexpr uint32_t sum_slots(uint32_t channels) { return channels >= 3 ? 4 : channels; }

// The outputs of one block: two vectors of 8 sums, stored as 16 bytes (12
// with 3 channels).
constexpr uint64_t block_outputs(uint32_t channels) { return 16 / sum_slots(channels); }

// The partial sums of one output, 8 of them per channel slot spread over
// the lanes as the step layout leaves them. Each step multiplies 16 words of
// bytes 0..255 by weights of 16 bits, so a pair's sum stays within
// 2 * 255 * 32768 < 2^31 and never saturates; the caller has checked that
// every partial sum of an output fits 32 bits, so the sums equal the scalar
// loop's whatever their order. Steps > 0 fixes the count of steps so that
// the loop unrolls; 0 takes it from `steps`.
template <uint32_t K, uint32_t Steps>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i output_sums(const uint8_t* p, uint32_t steps,
                                                                       const int16_t*& w, __m256i shuffle) {
    constexpr uint64_t step_bytes = static_cast<uint64_t>(taps_per_step(K)) * K;
    if constexpr (Steps > 0) steps = Steps;
    __m256i acc = _mm256_setzero_si256();
#pragma GCC unroll 4
    for (uint32_t s = 0; s < steps; ++s, p += step_bytes, w += 16) {
        const __m256i src = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        const __m256i wv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w));
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi8(src, shuffle), wv));
    }
    return acc;
}

// [a.low + a.high | b.low + b.high]
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i fold_lanes(__m256i a, __m256i b) {
    return _mm256_add_epi32(_mm256_permute2x128_si256(a, b, 0x20), _mm256_permute2x128_si256(a, b, 0x31));
}

// Per lane [a.q0 + a.q1, b.q0 + b.q1]: the (c0, c1) partials of two outputs
// of 2 channels.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i fold_pairs(__m256i a, __m256i b) {
    return _mm256_add_epi32(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
}

// The sums of 8 / sum_slots(K) consecutive outputs from `j`, channel slots in
// order across the vector.
template <uint32_t K, uint32_t Steps>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i output_vector(const uint8_t* row, const HorizontalTaps& t,
                                                                         uint64_t j, const int16_t*& w,
                                                                         __m256i shuffle) {
    constexpr uint64_t n = 8 / sum_slots(K);
    __m256i a[n];
#pragma GCC unroll 8
    for (uint64_t i = 0; i < n; ++i) a[i] = output_sums<K, Steps>(row + t.offset[j + i], t.steps, w, shuffle);
    if constexpr (K >= 3) {
        return fold_lanes(a[0], a[1]);
    } else if constexpr (K == 2) {
        return fold_lanes(fold_pairs(a[0], a[1]), fold_pairs(a[2], a[3]));
    } else {
        const __m256i q0 = _mm256_hadd_epi32(_mm256_hadd_epi32(a[0], a[1]), _mm256_hadd_epi32(a[2], a[3]));
        const __m256i q1 = _mm256_hadd_epi32(_mm256_hadd_epi32(a[4], a[5]), _mm256_hadd_epi32(a[6], a[7]));
        return fold_lanes(q0, q1);
    }
}

// Whole blocks of the first taps.outputs outputs; returns the outputs done.
template <uint32_t K, uint32_t Steps>
[[gnu::target("avx2"), gnu::always_inline]] inline uint64_t horizontal_row(const uint8_t* row, const HorizontalTaps& t,
                                                                           uint8_t* dst) {
    constexpr uint64_t per_vector = 8 / sum_slots(K), per_block = block_outputs(K);
    const __m256i shuffle = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kStepShuffles[K - 1].bytes));
    // Drops the fourth byte of every pixel of 3 channels.
    const __m128i pack3 = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i half = _mm256_set1_epi32(kHalf);
    const uint64_t end = t.outputs / per_block * per_block;
    const int16_t* w = t.words.data();
    for (uint64_t j = 0; j < end; j += per_block) {
        __m256i v = output_vector<K, Steps>(row, t, j, w, shuffle);
        __m256i u = output_vector<K, Steps>(row, t, j + per_vector, w, shuffle);
        v = _mm256_srai_epi32(_mm256_add_epi32(v, half), kResizeFilterPrecision);
        u = _mm256_srai_epi32(_mm256_add_epi32(u, half), kResizeFilterPrecision);
        // Saturating packs clamp to 0..255 as the scalar code does.
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(v, u), 0xD8);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0xD8);
        __m128i out = _mm256_castsi256_si128(bytes);
        if constexpr (K == 3) {
            out = _mm_shuffle_epi8(out, pack3);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), out);
            const uint32_t last = static_cast<uint32_t>(_mm_extract_epi32(out, 2));
            std::memcpy(dst + 8, &last, 4);
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), out);
        }
        dst += per_block * K;
    }
    return end;
}

}  // namespace

// Adds the products of one pair of rows (bytes a and b, weights w as a
// 16-bit pair) to the sums of positions 0-3 | 16-19, 4-7 | 20-23, 8-11 |
// 24-27 and 12-15 | 28-31.
[[gnu::target("avx2"), gnu::always_inline]] inline void add_row_pair(__m256i (&acc)[4], __m256i a, __m256i b,
                                                                     __m256i w) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lo = _mm256_unpacklo_epi8(a, b), hi = _mm256_unpackhi_epi8(a, b);
    acc[0] = _mm256_add_epi32(acc[0], _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), w));
    acc[1] = _mm256_add_epi32(acc[1], _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), w));
    acc[2] = _mm256_add_epi32(acc[2], _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), w));
    acc[3] = _mm256_add_epi32(acc[3], _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), w));
}

// 32 bytes of a row, or 16 (the upper lane zero).
template <bool Full>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i row_bytes(const uint8_t* p) {
    if constexpr (Full) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return _mm256_zextsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// One block of 32 (or 16) output bytes of the vertical pass.
template <bool Full>
[[gnu::target("avx2"), gnu::always_inline]] inline void vertical_block(const uint8_t* rows, uint64_t stride,
                                                                       const int32_t* pairs, uint32_t n,
                                                                       uint8_t* dst) {
    __m256i acc[4];
    for (__m256i& a : acc) a = _mm256_set1_epi32(kHalf);
    uint32_t t = 0;
    for (; t + 1 < n; t += 2)
        add_row_pair(acc, row_bytes<Full>(rows + t * stride), row_bytes<Full>(rows + (t + 1) * stride),
                     _mm256_set1_epi32(pairs[t / 2]));
    if (t < n)
        add_row_pair(acc, row_bytes<Full>(rows + t * stride), _mm256_setzero_si256(),
                     _mm256_set1_epi32(pairs[t / 2]));
    for (__m256i& a : acc) a = _mm256_srai_epi32(a, kResizeFilterPrecision);
    // Saturating packs clamp to 0..255 as the scalar code does, and put the
    // positions back in order.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(acc[0], acc[1]), _mm256_packs_epi32(acc[2], acc[3]));
    if constexpr (Full)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), bytes);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm256_castsi256_si128(bytes));
}

// Two rows per step, their bytes interleaved and multiplied as 16-bit pairs.
// A pair's sum stays within 2 * 255 * 32768 < 2^31; the caller has checked
// that every partial sum fits 32 bits, so the bytes equal the scalar loop's.
[[gnu::target("avx2")]] uint64_t resize_vertical_row_avx2(const uint8_t* rows, uint64_t stride, const int32_t* pairs,
                                                          uint32_t n, uint64_t len, uint8_t* dst) {
    uint64_t k = 0;
    for (; k + 32 <= len; k += 32) vertical_block<true>(rows + k, stride, pairs, n, dst + k);
    if (k + 16 <= len) {
        vertical_block<false>(rows + k, stride, pairs, n, dst + k);
        k += 16;
    }
    return len - k;
}

// The common counts of steps get loops the compiler unrolls.
template <uint32_t K>
[[gnu::target("avx2"), gnu::always_inline]] inline uint64_t horizontal_row_steps(const uint8_t* row,
                                                                                 const HorizontalTaps& t,
                                                                                 uint8_t* dst) {
    switch (t.steps) {
        case 1: return horizontal_row<K, 1>(row, t, dst);
        case 2: return horizontal_row<K, 2>(row, t, dst);
        case 3: return horizontal_row<K, 3>(row, t, dst);
        case 4: return horizontal_row<K, 4>(row, t, dst);
        default: return horizontal_row<K, 0>(row, t, dst);
    }
}

[[gnu::target("avx2")]] uint64_t resize_horizontal_row_avx2(const uint8_t* row, const HorizontalTaps& taps,
                                                            uint64_t out_w, uint8_t* dst) {
    switch (taps.channels) {
        case 1: return out_w - horizontal_row_steps<1>(row, taps, dst);
        case 2: return out_w - horizontal_row_steps<2>(row, taps, dst);
        case 3: return out_w - horizontal_row_steps<3>(row, taps, dst);
        case 4: return out_w - horizontal_row_steps<4>(row, taps, dst);
        default: return out_w;
    }
}

// The byte average rounds half up, as (a + b + 1) >> 1.
[[gnu::target("avx2")]] uint64_t resize_halve_rows_avx2(const uint8_t* a, const uint8_t* b, uint64_t len,
                                                        uint8_t* dst) {
    const uint64_t end = len / 32 * 32;
    for (uint64_t k = 0; k < end; k += 32) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + k));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k), _mm256_avg_epu8(va, vb));
    }
    return len - end;
}

// Averaging the row with itself K bytes further on puts every output byte at
// the position of its pixel's first source byte; a shuffle per 128-bit lane
// then gathers the bytes of even pixels. With 1, 2 or 4 channels a lane holds
// 8 output bytes; with 3 a step covers 5 pixel pairs (30 bytes): 9 output
// bytes from the first lane, 6 from the second.
[[gnu::target("avx2")]] uint64_t resize_halve_row_avx2(const uint8_t* row, uint32_t channels, uint64_t out_w,
                                                       uint8_t* dst) {
    const uint64_t k = channels;
    if (k < 1 || k > 4) return out_w;
    const uint64_t in_len = 2 * out_w * k, out_len = out_w * k;
    const uint64_t out_step = k == 3 ? 15 : 16;
    // Bytes a step writes from its first output byte, and reads from its first source byte.
    const uint64_t writes = k == 3 ? 17 : 16, reads = 32 + k;
    const __m256i gather = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kHalveGathers[k - 1].bytes));
    uint64_t o = 0;
    for (; o + writes <= out_len && 2 * o + reads <= in_len; o += out_step) {
        const uint8_t* p = row + 2 * o;
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k));
        const __m256i v = _mm256_shuffle_epi8(_mm256_avg_epu8(a, b), gather);
        if (k == 3) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + o), _mm256_castsi256_si128(v));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + o + 9), _mm256_extracti128_si256(v, 1));
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + o),
                             _mm256_castsi256_si128(_mm256_permute4x64_epi64(v, 0x08)));
        }
    }
    return out_w - o / k;
}

}  // namespace kavro

#endif
