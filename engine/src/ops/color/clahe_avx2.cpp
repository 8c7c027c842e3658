/*
 * Eight-pixel AVX2 steps for three CLAHE stages: blending the tile tables along one row, splitting
 * RGB pixels into a lightness byte and the a', b' floats, and rebuilding RGB from an equalised
 * lightness. The unnamed helpers move eight packed RGB pixels in and out of 32-bit lanes, narrow
 * lanes to bytes and interpolate the 4098-entry colour tables, so the three kernels share one lane
 * layout. Each kernel leaves the pixels past its last whole step to the caller. The code exists
 * only when KAVRO_X86 is set, and every function carries its own avx2 target attribute.
 */
#include "ops/color/clahe_avx2.hpp"

#include "core/cpu.hpp"

#if KAVRO_X86
#include <immintrin.h>

#include "ops/color/clahe_lab.hpp"

namespace kavro {

namespace {

// Eight three-channel pixels (24 bytes, nothing read past them) as one 32-bit
// lane each: red in the low byte, then green and blue, the top byte 0.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i load_rgb8(const uint8_t* p) {
    // Bytes 0-15 of the run; only pixels 0-3 (bytes 0-11) are kept from this half.
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Bytes 16-23 alone, so the last pixel ends exactly at byte 24; the upper eight bytes of the
    // register are zero.
    const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16));
    // Pixels 4-7 start at byte 12.
    const __m256i both = _mm256_set_m128i(_mm_alignr_epi8(hi, lo, 12), lo);
    // The byte shuffle works inside each 128-bit half, so both halves use the same pattern; -1
    // zeroes the top byte of every lane.
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                            0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    return _mm256_shuffle_epi8(both, spread);
}

// The inverse of load_rgb8: the low three bytes of each lane, 24 bytes.
[[gnu::target("avx2"), gnu::always_inline]] inline void store_rgb8(uint8_t* p, __m256i px) {
    // Drops each lane's top byte, packing the twelve pixel bytes of each half into its low twelve
    // bytes.
    const __m256i squeeze = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,  //
                                             0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i packed = _mm256_shuffle_epi8(px, squeeze);
    const __m128i first = _mm256_castsi256_si128(packed);
    const __m128i second = _mm256_extracti128_si256(packed, 1);
    // Bytes 0-15: pixels 0-3 and then the first four bytes of pixel 4, shifted up from the high
    // half.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_or_si128(first, _mm_slli_si128(second, 12)));
    // Bytes 16-23: the remaining eight bytes of pixels 4-7, so exactly 24 bytes are written.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm_srli_si128(second, 4));
}

// One byte of each lane, at bit offset `shift`.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i byte_of(__m256i v, int shift) {
    return _mm256_and_si256(_mm256_srli_epi32(v, shift), _mm256_set1_epi32(255));
}

// The low bytes of eight lanes (each 0..255) to eight bytes at p.
[[gnu::target("avx2"), gnu::always_inline]] inline void store_bytes8(uint8_t* p, __m256i v) {
    // Both packs saturate, which changes nothing while every lane is already within 0..255.
    const __m256i words = _mm256_packus_epi32(v, _mm256_setzero_si256());
    const __m256i bytes = _mm256_packus_epi16(words, _mm256_setzero_si256());
    // Dword 0 holds lanes 0-3 and dword 4 lanes 4-7.
    const __m256i joined = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(joined));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i load_bytes8(const uint8_t* p) {
    // Zero-extends eight bytes into eight 32-bit lanes.
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// x > 0 ? (x < 1 ? x : 1) : 0, NaN included: maxps and minps return their
// second operand unless the comparison holds.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 clamp01(__m256 x) {
    return _mm256_min_ps(_mm256_max_ps(x, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
}

// (t[i + 1] - t[i]) * (u - i) + t[i] with u = x * 4096, i = trunc(u), for x
// in [0, 1].
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 lookup(const float* t, __m256 x) {
    const __m256 u = _mm256_mul_ps(x, _mm256_set1_ps(4096.0f));
    // With x in [0, 1], i is 0..4096 and i + 1 is at most 4097, the last of the 4098 entries; for
    // x = 1, u = 4096 and the weight of t[4097] is 0.
    const __m256i i = _mm256_cvttps_epi32(u);
    const __m256 lo = _mm256_i32gather_ps(t, i, 4);
    const __m256 hi = _mm256_i32gather_ps(t + 1, i, 4);
    return _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(hi, lo), _mm256_sub_ps(u, _mm256_cvtepi32_ps(i))), lo);
}

// (a * ka + b * kb) + c * kc, each step rounded.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256 mix3(__m256 a, float ka, __m256 b, float kb, __m256 c,
                                                              float kc) {
    return _mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(a, _mm256_set1_ps(ka)), _mm256_mul_ps(b, _mm256_set1_ps(kb))),
        _mm256_mul_ps(c, _mm256_set1_ps(kc)));
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256 lab_f_inverse(__m256 t) {
    const __m256 cube = _mm256_mul_ps(_mm256_mul_ps(t, t), t);
    const __m256 line =
        _mm256_div_ps(_mm256_sub_ps(t, _mm256_set1_ps(lab::kOffset)), _mm256_set1_ps(lab::kSlope));
    // Ordered compare: a NaN t fails it and takes the linear branch.
    return _mm256_blendv_ps(line, cube, _mm256_cmp_ps(t, _mm256_set1_ps(lab::kKnee), _CMP_GT_OQ));
}

// trunc(min(lookup(linear_to_srgb, clamp01(v)) + 0.5, 255)).
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i encode_srgb(const float* table, __m256 v) {
    // Adding 0.5 before truncation rounds half up, for example 127.5 + 0.5 = 128; values that are
    // not negative need nothing more.
    const __m256 e = _mm256_add_ps(lookup(table, clamp01(v)), _mm256_set1_ps(0.5f));
    return _mm256_cvttps_epi32(_mm256_min_ps(e, _mm256_set1_ps(255.0f)));
}

}  // namespace

// vroundps with an explicit nearest-even mode rounds as the portable blend
// does, whatever the rounding mode in force.
[[gnu::target("avx2")]] uint64_t clahe_blend_row_avx2(const uint8_t* src, uint8_t* dst, uint64_t W,
                                                     const uint8_t* lut_r0, const uint8_t* lut_r1, float ya1, float ya,
                                                     const ClaheBlendColumns& bc) {
    const __m256 vya = _mm256_set1_ps(ya), vya1 = _mm256_set1_ps(ya1);
    const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(255.0f);
    // The gathers read 32 bits at a byte offset, so only the low byte is the table entry.
    const __m256i low = _mm256_set1_epi32(0xFF);
    const __m256i gather_order = _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0);
    const auto* base0 = reinterpret_cast<const int*>(lut_r0);
    const auto* base1 = reinterpret_cast<const int*>(lut_r1);
    uint64_t x = 0;
    for (; x + 8 <= W; x += 8) {
        const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + x)));
        // Each index is the tile column's table offset plus the pixel value, taken in bytes
        // because the gather scale is 1.
        const __m256i i0 = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(&bc.off0[x])), v);
        const __m256i i1 = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(&bc.off1[x])), v);
        // t00 and t01 come from the upper tile row's tables (lut_r0), t10 and t11 from the lower
        // row's (lut_r1), at the first and second tile column.
        const __m256 t00 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_i32gather_epi32(base0, i0, 1), low));
        const __m256 t01 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_i32gather_epi32(base0, i1, 1), low));
        const __m256 t10 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_i32gather_epi32(base1, i0, 1), low));
        const __m256 t11 = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_i32gather_epi32(base1, i1, 1), low));
        const __m256 xa = _mm256_loadu_ps(&bc.w1[x]), xa1 = _mm256_loadu_ps(&bc.w0[x]);
        // The first column weighs w0 and the second w1; the same pair serves both rows.
        const __m256 upper = _mm256_add_ps(_mm256_mul_ps(t00, xa1), _mm256_mul_ps(t01, xa));
        const __m256 lower = _mm256_add_ps(_mm256_mul_ps(t10, xa1), _mm256_mul_ps(t11, xa));
        // ya1 weighs the upper row and ya the lower.
        __m256 r = _mm256_add_ps(_mm256_mul_ps(upper, vya1), _mm256_mul_ps(lower, vya));
        r = _mm256_round_ps(r, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        // A NaN meets max with zero as its first operand and comes out 0.
        r = _mm256_min_ps(_mm256_max_ps(r, zero), top);
        const __m256i words = _mm256_packus_epi32(_mm256_cvttps_epi32(r), _mm256_setzero_si256());
        const __m256i bytes = _mm256_packus_epi16(words, _mm256_setzero_si256());
        // Dword 0 holds pixels 0-3 and dword 4 pixels 4-7.
        const __m256i joined = _mm256_permutevar8x32_epi32(bytes, gather_order);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x), _mm256_castsi256_si128(joined));
    }
    // The columns left to the portable blend, W mod 8; for W = 21 two steps run and 5 remain.
    return W - x;
}

[[gnu::target("avx2")]] uint64_t clahe_lab_planes_rgb8_avx2(const uint8_t* rgb, uint64_t n,
                                                           const ClaheColorLuts& luts, uint8_t* lightness, float* a,
                                                           float* b) {
    const float* to_linear = luts.srgb_to_linear.data();
    const float* lab_f = luts.lab_f.data();
    uint64_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256i px = load_rgb8(rgb + 3 * k);
        // Each byte indexes the 256-entry linear-light table directly.
        const __m256 r = _mm256_i32gather_ps(to_linear, byte_of(px, 0), 4);
        const __m256 g = _mm256_i32gather_ps(to_linear, byte_of(px, 8), 4);
        const __m256 bl = _mm256_i32gather_ps(to_linear, byte_of(px, 16), 4);
        // Clamping into [0, 1] keeps every lookup index inside the lab_f table.
        const __m256 fx = lookup(lab_f, clamp01(mix3(r, lab::kXr, g, lab::kXg, bl, lab::kXb)));
        const __m256 fy = lookup(lab_f, clamp01(mix3(r, lab::kYr, g, lab::kYg, bl, lab::kYb)));
        const __m256 fz = lookup(lab_f, clamp01(mix3(r, lab::kZr, g, lab::kZg, bl, lab::kZb)));
        // Rounded half away from zero into 0..255: clamped first (NaN to 0),
        // then the truncation plus one where the fraction is at least a half.
        __m256 v = _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(fy, _mm256_set1_ps(116.0f)), _mm256_set1_ps(16.0f)),
                                 _mm256_set1_ps(lab::kLightnessScale));
        v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(255.0f));
        const __m256i whole = _mm256_cvttps_epi32(v);
        // The mask is all ones, which is -1, where the fraction is at least one half; subtracting
        // it adds one, so 127.5 becomes 128.
        const __m256 half_up =
            _mm256_cmp_ps(_mm256_sub_ps(v, _mm256_cvtepi32_ps(whole)), _mm256_set1_ps(0.5f), _CMP_GE_OQ);
        store_bytes8(lightness + k, _mm256_sub_epi32(whole, _mm256_castps_si256(half_up)));
        // a' = f(X) - f(Y) and b' = f(Y) - f(Z), stored unrounded for the return path.
        _mm256_storeu_ps(a + k, _mm256_sub_ps(fx, fy));
        _mm256_storeu_ps(b + k, _mm256_sub_ps(fy, fz));
    }
    // The n mod 8 pixels left over.
    return n - k;
}

[[gnu::target("avx2")]] uint64_t clahe_restore_rgb8_avx2(const uint8_t* lightness, const uint8_t* equalised,
                                                        const float* a, const float* b, uint64_t n,
                                                        const ClaheColorLuts& luts, uint8_t* rgb) {
    const float* to_srgb = luts.linear_to_srgb.data();
    uint64_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256i l_new = load_bytes8(equalised + k);
        const __m256i same = _mm256_cmpeq_epi32(l_new, load_bytes8(lightness + k));
        // The mask is all ones only when all eight lightness bytes match; those pixels are never
        // touched.
        if (_mm256_movemask_epi8(same) == -1) continue;
        // fy = (L * 100 / 255 + 16) / 116, the inverse of the lightness byte formula.
        const __m256 fy = _mm256_div_ps(
            _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(l_new), _mm256_set1_ps(lab::kLightnessUnscale)),
                          _mm256_set1_ps(16.0f)),
            _mm256_set1_ps(116.0f));
        // Y needs no white-point factor, unlike X and Z below.
        const __m256 y = lab_f_inverse(fy);
        // f(X) = fy + a' and f(Z) = fy - b' undo the differences stored by the forward kernel.
        const __m256 x =
            _mm256_mul_ps(lab_f_inverse(_mm256_add_ps(fy, _mm256_loadu_ps(a + k))), _mm256_set1_ps(lab::kWhiteX));
        const __m256 z =
            _mm256_mul_ps(lab_f_inverse(_mm256_sub_ps(fy, _mm256_loadu_ps(b + k))), _mm256_set1_ps(lab::kWhiteZ));
        // The operand order follows the comments in clahe_lab.hpp: (Y kRy + X kRx) - Z kRz for
        // red, and mix3's order for green and blue.
        const __m256 red = _mm256_sub_ps(
            _mm256_add_ps(_mm256_mul_ps(y, _mm256_set1_ps(lab::kRy)), _mm256_mul_ps(x, _mm256_set1_ps(lab::kRx))),
            _mm256_mul_ps(z, _mm256_set1_ps(lab::kRz)));
        const __m256 green = mix3(y, lab::kGy, x, lab::kGx, z, lab::kGz);
        const __m256 blue = mix3(x, lab::kBx, y, lab::kBy, z, lab::kBz);
        const __m256i fresh = _mm256_or_si256(
            _mm256_or_si256(encode_srgb(to_srgb, red), _mm256_slli_epi32(encode_srgb(to_srgb, green), 8)),
            _mm256_slli_epi32(encode_srgb(to_srgb, blue), 16));
        uint8_t* p = rgb + 3 * k;
        // The byte blend keeps the original three bytes of each pixel whose lightness came back
        // unchanged.
        store_rgb8(p, _mm256_blendv_epi8(fresh, load_rgb8(p), same));
    }
    return n - k;
}

}  // namespace kavro

#endif
