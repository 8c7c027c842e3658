#pragma once
// Numeric helpers shared by every layer: exact rounding, float-to-integer
// conversion with saturation, and the high half of a 64x64-bit product.
//
// Results are fixed to the bit, so nothing here depends on the floating-point
// rounding mode (no rint/nearbyint) or on what a C cast does out of range (that
// is undefined behaviour, and x86 answers with the "integer indefinite" value).
// Every conversion checks its range on the float side first and casts only
// values that are known to fit.
#include <bit>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

namespace kavro {

namespace numeric_detail {

template <class F>
struct FloatTraits;

template <>
struct FloatTraits<double> {
    using Bits = uint64_t;
    using Int = int64_t;        // holds every integral value below 2^52 exactly
    static constexpr double kIntegral = 4503599627370496.0;  // 2^52: from here on every double is an integer
    static constexpr Bits kSign = uint64_t{1} << 63;
};

template <>
struct FloatTraits<float> {
    using Bits = uint32_t;
    using Int = int32_t;
    static constexpr float kIntegral = 8388608.0f;  // 2^23
    static constexpr Bits kSign = uint32_t{1} << 31;
};

template <class F>
constexpr F copy_sign(F magnitude, F sign) {
    using T = FloatTraits<F>;
    auto m = std::bit_cast<typename T::Bits>(magnitude) & ~T::kSign;
    auto s = std::bit_cast<typename T::Bits>(sign) & T::kSign;
    return std::bit_cast<F>(static_cast<typename T::Bits>(m | s));
}

template <class F>
constexpr F abs_value(F v) {
    using T = FloatTraits<F>;
    return std::bit_cast<F>(static_cast<typename T::Bits>(std::bit_cast<typename T::Bits>(v) & ~T::kSign));
}

// 2^n as F, exact for the exponents used here (n <= 64).
template <class F>
constexpr F pow2(int n) {
    F r = 1;
    for (int i = 0; i < n; ++i) r *= 2;
    return r;
}

template <class F>
concept Float = std::is_same_v<F, float> || std::is_same_v<F, double>;

template <class I>
concept Integer = std::is_integral_v<I> && !std::is_same_v<I, bool>;

}  // namespace numeric_detail

// ---- Rounding to an integral value (the result stays a float) ---------------
// NaN and infinities pass through; the sign of zero is kept (trunc(-0.3) is -0).

// Toward zero.
template <numeric_detail::Float F>
constexpr F trunc_toward_zero(F v) {
    using T = numeric_detail::FloatTraits<F>;
    if (!(numeric_detail::abs_value(v) < T::kIntegral)) return v;  // integral already, or inf/NaN
    F t = static_cast<F>(static_cast<typename T::Int>(v));        // |v| < 2^52 (2^23): the cast is exact
    return numeric_detail::copy_sign(t, v);
}

// Nearest, halves away from zero ("round"). Works on the exact fraction
// v - trunc(v) rather than floor(v + 0.5), which would round 0.49999999999999994
// up and misround odd integers near 2^52.
template <numeric_detail::Float F>
constexpr F round_half_away(F v) {
    using T = numeric_detail::FloatTraits<F>;
    if (!(numeric_detail::abs_value(v) < T::kIntegral)) return v;
    F a = numeric_detail::abs_value(v);
    F t = static_cast<F>(static_cast<typename T::Int>(a));
    if (a - t >= F(0.5)) t += 1;  // a - t is exact: the fraction of a
    return numeric_detail::copy_sign(t, v);
}

// Nearest, halves to the even neighbour ("rint"), whatever the current
// rounding mode.
template <numeric_detail::Float F>
constexpr F round_half_even(F v) {
    using T = numeric_detail::FloatTraits<F>;
    if (!(numeric_detail::abs_value(v) < T::kIntegral)) return v;
    F a = numeric_detail::abs_value(v);
    auto i = static_cast<typename T::Int>(a);
    F frac = a - static_cast<F>(i);
    // The step up as a value rather than a branch: the fraction is as good as
    // random in image data, so a branch on it would be mispredicted often.
    i += static_cast<typename T::Int>((frac > F(0.5)) | ((frac == F(0.5)) & ((i & 1) != 0)));
    return numeric_detail::copy_sign(static_cast<F>(i), v);
}

// ---- Float to integer, saturating ------------------------------------------
// The integral part of v converted to I: NaN gives 0, values beyond I's range
// give its nearest bound (so negatives give 0 for unsigned targets).

template <numeric_detail::Integer I, numeric_detail::Float F>
constexpr I trunc_saturate(F v) {
    using L = std::numeric_limits<I>;
    if (v != v) return 0;
    F t = trunc_toward_zero(v);
    // 2^digits is one past the largest value of I; -2^digits is I's least
    // value for signed types. Both are exact powers of two in F.
    constexpr F hi = numeric_detail::pow2<F>(L::digits);
    if (t >= hi) return L::max();
    if constexpr (L::is_signed) {
        if (t < -hi) return L::min();
    } else {
        if (t < 0) return 0;
    }
    return static_cast<I>(t);
}

// round_half_away, then saturate: the "round" of a float stored into an integer.
template <numeric_detail::Integer I, numeric_detail::Float F>
constexpr I round_saturate(F v) {
    return trunc_saturate<I>(round_half_away(v));
}

// round_half_even, then saturate: the "rint" of a float stored into an integer.
template <numeric_detail::Integer I, numeric_detail::Float F>
constexpr I rint_saturate(F v) {
    return trunc_saturate<I>(round_half_even(v));
}

// ---- Integer to integer, saturating -----------------------------------------

template <numeric_detail::Integer I, numeric_detail::Integer J>
constexpr I saturate_int(J v) {
    if (std::cmp_less(v, std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
    if (std::cmp_greater(v, std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
    return static_cast<I>(v);
}

// ---- 64-bit multiply-high ---------------------------------------------------

// The high 64 bits of the 128-bit product x*m. For a uniform 64-bit x this maps
// onto [0, m) without a division: the draws of the random stream rely on it.
constexpr uint64_t mulhi(uint64_t x, uint64_t m) {
    __extension__ using U128 = unsigned __int128;
    return static_cast<uint64_t>((static_cast<U128>(x) * m) >> 64);
}

}  // namespace kavro
