#pragma once
// Explicit AVX2 kernels of the uint8 convolution resizer: the vertical and
// horizontal weighted passes, and the halving box passes.
//
// As every explicit kernel, each does a prefix of its run in whole steps and
// returns how much it left; the portable pass finishes the row with the same
// integer sums. Only for CPUs with AVX2, behind simd_kernels_allowed().
#include <cstdint>
#include <vector>

namespace kavro {

// The fixed-point weights of the resizer carry 14 fraction bits.
inline constexpr int kResizeFilterPrecision = 14;

// Bytes [0, 16 * floor(len / 16)) of one output row: the n rows of `rows`
// (stride bytes apart) weighted, summed from 2^13, shifted right by 14 and
// clamped to 0..255. The weights come in pairs of 16-bit values, pair p
// holding the weight of row 2p in its low half and that of row 2p + 1 (0
// past the last row) in its high half.
uint64_t resize_vertical_row_avx2(const uint8_t* rows, uint64_t stride, const int32_t* pairs, uint32_t n,
                                  uint64_t len, uint8_t* dst);

// The horizontal pass reads 16 source bytes per step, broadcast to both
// 128-bit lanes, and multiplies 16 words: word q takes the byte of tap
// `tap` (counted from the step's first tap) and channel `channel`, or is zero
// where channel < 0. Pairs of words hold one channel of two neighbouring
// taps, so one 16-bit multiply-add sums two taps of a channel:
//   3 or 4 channels: 4 taps per step, lane L holds taps 2L and 2L + 1;
//   2 channels: 8 taps per step, lane L holds taps 4L .. 4L + 3;
//   1 channel: 16 taps per step, word q is tap q.
struct TapSlot {
    int tap;
    int channel;
};

constexpr int taps_per_step(uint32_t channels) { return channels >= 3 ? 4 : 16 / static_cast<int>(channels); }

constexpr TapSlot tap_slot(uint32_t channels, int q) {
    const int lane = q / 8, pair = (q % 8) / 2, side = q % 2;
    if (channels >= 3) return pair < static_cast<int>(channels) ? TapSlot{2 * lane + side, pair} : TapSlot{0, -1};
    if (channels == 2) return {4 * lane + 2 * (pair / 2) + side, pair % 2};
    return {q, 0};
}

// Every output of one horizontal pass laid out for the kernel.
struct HorizontalTaps {
    uint32_t channels = 0;
    // Outputs [0, outputs) of a row are the kernel's: their steps read no
    // byte past the row's end.
    uint64_t outputs = 0;
    // Every output takes the same number of steps of taps_per_step taps,
    // the shorter ones padded with zero weights.
    uint32_t steps = 0;
    std::vector<uint64_t> offset;  // per output: byte of its first tap within the row
    std::vector<int16_t> words;    // 16 per step, the steps of all outputs in order
};

// The leading outputs of one row whose first byte is `row`, in blocks of 16
// bytes' worth (16 / channels outputs; 4 with 3 channels) within the first
// taps.outputs: the weighted sums from 2^13, shifted right by 14 and clamped
// to 0..255, written from dst (channels bytes per output). Returns how many of
// out_w it left.
uint64_t resize_horizontal_row_avx2(const uint8_t* row, const HorizontalTaps& taps, uint64_t out_w, uint8_t* dst);

// Bytes [0, 32 * floor(len / 32)) of dst[k] = (a[k] + b[k] + 1) >> 1; returns
// how many it left.
uint64_t resize_halve_rows_avx2(const uint8_t* a, const uint8_t* b, uint64_t len, uint8_t* dst);

// Output pixels of a row of 2 out_w source pixels of `channels` (1 to 4)
// bytes, each channel (a + b + 1) >> 1 of the pixels 2j and 2j + 1, in whole
// steps that read and write inside the row; returns how many pixels it left.
uint64_t resize_halve_row_avx2(const uint8_t* row, uint32_t channels, uint64_t out_w, uint8_t* dst);

}  // namespace kavro
