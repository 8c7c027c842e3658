/*
 * Checks the core numeric helpers: three floating-point rounding rules, float-to-integer
 * conversion that clamps to the target type's range, integer-to-integer clamping, and the upper 64
 * bits of a 128-bit product. Rounding cases are rows holding an input and its expected truncated,
 * half-away and half-even results, and one shared checker runs them for double and for float.
 * Saturation rows give the expected value for five integer types at once. Each row type has a
 * PrintTo overload so a failing row is named by its input at full precision, and one test changes
 * the thread's rounding mode and restores it.
 */
#include "core/numeric.hpp"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <ostream>
#include <limits>

namespace {

using kavro::mulhi;
using kavro::rint_saturate;
using kavro::round_half_away;
using kavro::round_half_even;
using kavro::round_saturate;
using kavro::trunc_saturate;
using kavro::trunc_toward_zero;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The rounding rules must be usable in constant expressions.
static_assert(round_half_even(2.5) == 2.0 && round_half_away(2.5) == 3.0 && trunc_toward_zero(-2.5) == -2.0);
// Saturation must also fold at compile time: 300 clamps to 255 for uint8_t, and NaN maps to 0.
static_assert(trunc_saturate<uint8_t>(300.0) == 255 && trunc_saturate<int32_t>(kNaN) == 0);

// ---- Rounding rules ---------------------------------------------------------

template <class F>
struct RoundCase {
    // An input, then the expected result of each rule for it; expected zeros carry a sign that
    // check_rounding compares separately.
    F in;
    F trunc;
    F away;  // round: halves away from zero
    F even;  // rint: halves to the even neighbour
};

// googletest finds this overload by argument lookup to label a failing row; 17 significant digits
// keep neighbours such as 0.49999999999999994 and 0.5 apart in the output.
template <class F>
void PrintTo(const RoundCase<F>& c, std::ostream* os) {
    *os << std::setprecision(17) << c.in;
}

template <class F>
void check_rounding(const RoundCase<F>& c) {
    // Adds the input to every failure reported below, so a failing row is identified by its value
    // rather than its index.
    SCOPED_TRACE(testing::Message() << "input " << c.in);
    const F t = trunc_toward_zero(c.in), a = round_half_away(c.in), e = round_half_even(c.in);
    // EXPECT_EQ treats -0.0 and 0.0 as equal, so these three checks alone would pass a rule that
    // lost the sign of -0.3; the signbit checks below catch that.
    EXPECT_EQ(t, c.trunc);
    EXPECT_EQ(a, c.away);
    EXPECT_EQ(e, c.even);
    // The sign of the input survives, zero results included.
    EXPECT_EQ(std::signbit(t), std::signbit(c.in));
    EXPECT_EQ(std::signbit(a), std::signbit(c.in));
    EXPECT_EQ(std::signbit(e), std::signbit(c.in));
}

class RoundDouble : public testing::TestWithParam<RoundCase<double>> {};
TEST_P(RoundDouble, ThreeRules) { check_rounding(GetParam()); }
// In these rows half-even differs from half-away only on halves whose neighbour toward zero is
// even: 2.5 gives 2, 3 and 2, while 3.5 gives 3, 4 and 4.
INSTANTIATE_TEST_SUITE_P(
    Numeric, RoundDouble,
    testing::Values(RoundCase<double>{0.5, 0.0, 1.0, 0.0}, RoundCase<double>{1.5, 1.0, 2.0, 2.0},
                    RoundCase<double>{2.5, 2.0, 3.0, 2.0}, RoundCase<double>{3.5, 3.0, 4.0, 4.0},
                    RoundCase<double>{-0.5, -0.0, -1.0, -0.0}, RoundCase<double>{-1.5, -1.0, -2.0, -2.0},
                    RoundCase<double>{-2.5, -2.0, -3.0, -2.0}, RoundCase<double>{2.4, 2.0, 2.0, 2.0},
                    RoundCase<double>{-2.6, -2.0, -3.0, -3.0}, RoundCase<double>{-0.3, -0.0, -0.0, -0.0},
                    // The largest double below 0.5: floor(x + 0.5) would give 1.
                    RoundCase<double>{0.49999999999999994, 0.0, 0.0, 0.0},
                    RoundCase<double>{2.5000000000000004, 2.0, 3.0, 3.0},
                    // 2^52 - 0.5: the last value with a fraction; its neighbours are 2^52 - 1 (odd) and 2^52.
                    RoundCase<double>{4503599627370495.5, 4503599627370495.0, 4503599627370496.0,
                                      4503599627370496.0},
                    RoundCase<double>{-4503599627370494.5, -4503599627370494.0, -4503599627370495.0,
                                      -4503599627370494.0},
                    // From 2^52 on every double is an integer and passes through.
                    RoundCase<double>{4503599627370497.0, 4503599627370497.0, 4503599627370497.0,
                                      4503599627370497.0},
                    RoundCase<double>{1e300, 1e300, 1e300, 1e300}, RoundCase<double>{-kInf, -kInf, -kInf, -kInf}));

// Float's last fractional values lie just below 2^23 instead of 2^52; 16777215 is 2^24 - 1, an
// integer that passes through unchanged.
class RoundFloat : public testing::TestWithParam<RoundCase<float>> {};
TEST_P(RoundFloat, ThreeRules) { check_rounding(GetParam()); }
INSTANTIATE_TEST_SUITE_P(
    Numeric, RoundFloat,
    testing::Values(RoundCase<float>{0.5f, 0.0f, 1.0f, 0.0f}, RoundCase<float>{2.5f, 2.0f, 3.0f, 2.0f},
                    RoundCase<float>{3.5f, 3.0f, 4.0f, 4.0f}, RoundCase<float>{-2.5f, -2.0f, -3.0f, -2.0f},
                    RoundCase<float>{-0.5f, -0.0f, -1.0f, -0.0f},
                    RoundCase<float>{0.49999997f, 0.0f, 0.0f, 0.0f},
                    // 2^23 - 0.5 and 2^23 - 1.5: the last halves a float can hold.
                    RoundCase<float>{8388607.5f, 8388607.0f, 8388608.0f, 8388608.0f},
                    RoundCase<float>{8388606.5f, 8388606.0f, 8388607.0f, 8388606.0f},
                    RoundCase<float>{16777215.0f, 16777215.0f, 16777215.0f, 16777215.0f}));

// NaN never equals itself, so each result is tested with isnan instead of EXPECT_EQ.
TEST(Numeric, RoundingPassesNaNThrough) {
    EXPECT_TRUE(std::isnan(trunc_toward_zero(kNaN)));
    EXPECT_TRUE(std::isnan(round_half_away(kNaN)));
    EXPECT_TRUE(std::isnan(round_half_even(std::numeric_limits<float>::quiet_NaN())));
}

TEST(Numeric, RoundHalfEvenIgnoresTheRoundingMode) {
    // volatile keeps the compiler from folding these calls at build time, so they run under the
    // mode set in the loop.
    volatile double half = 2.5;
    volatile float neg = -3.5f;
    // The rounding mode is per thread and outlives the test, so it is saved here; EXPECT, unlike
    // ASSERT, does not return on failure, so the restore after the loop is still reached.
    const int saved = std::fegetround();
    // Under upward rounding a rule that relied on the current mode would turn 2.5 into 3; the
    // expected values stay those of round-half-to-even.
    for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        std::fesetround(mode);
        EXPECT_EQ(round_half_even(half), 2.0);
        EXPECT_EQ(round_half_even(neg), -4.0f);
        EXPECT_EQ(round_half_away(half), 3.0);
    }
    std::fesetround(saved);
}

// ---- Float to integer with saturation -----------------------------------------

struct SatCase {
    double in;
    uint8_t u8;
    uint16_t u16;
    int32_t i32;
    int64_t i64;
    uint64_t u64;
};

constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();
constexpr int32_t kI32Min = std::numeric_limits<int32_t>::min();
constexpr int32_t kI32Max = std::numeric_limits<int32_t>::max();
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

void PrintTo(const SatCase& c, std::ostream* os) { *os << std::setprecision(17) << c.in; }

class TruncSaturate : public testing::TestWithParam<SatCase> {};
TEST_P(TruncSaturate, FromDouble) {
    const SatCase& c = GetParam();
    SCOPED_TRACE(testing::Message() << "input " << c.in);
    EXPECT_EQ(trunc_saturate<uint8_t>(c.in), c.u8);
    EXPECT_EQ(trunc_saturate<uint16_t>(c.in), c.u16);
    EXPECT_EQ(trunc_saturate<int32_t>(c.in), c.i32);
    EXPECT_EQ(trunc_saturate<int64_t>(c.in), c.i64);
    EXPECT_EQ(trunc_saturate<uint64_t>(c.in), c.u64);
}
// Rows step across each type's limit: 255.99 truncates to 255 everywhere, 256.0 clamps only
// uint8_t, and 65536.0 clamps uint16_t too. -0.9 truncates to zero before clamping, so it is 0 for
// every type. 2^63 fits uint64_t but clamps int64_t to its maximum, while -2^63 is exactly
// int64_t's minimum.
INSTANTIATE_TEST_SUITE_P(
    Numeric, TruncSaturate,
    testing::Values(SatCase{kNaN, 0, 0, 0, 0, 0}, SatCase{-kNaN, 0, 0, 0, 0, 0},
                    SatCase{2.9, 2, 2, 2, 2, 2}, SatCase{-2.9, 0, 0, -2, -2, 0}, SatCase{-0.9, 0, 0, 0, 0, 0},
                    SatCase{255.99, 255, 255, 255, 255, 255}, SatCase{256.0, 255, 256, 256, 256, 256},
                    SatCase{65535.5, 255, 65535, 65535, 65535, 65535},
                    SatCase{65536.0, 255, 65535, 65536, 65536, 65536},
                    SatCase{2147483647.9, 255, 65535, kI32Max, 2147483647, 2147483647},
                    SatCase{2147483648.0, 255, 65535, kI32Max, 2147483648, 2147483648u},
                    SatCase{-2147483648.9, 0, 0, kI32Min, -2147483648, 0},
                    SatCase{-2147483649.0, 0, 0, kI32Min, -2147483649, 0},
                    // 2^63 and -2^63.
                    SatCase{9223372036854775808.0, 255, 65535, kI32Max, kI64Max, 9223372036854775808u},
                    SatCase{-9223372036854775808.0, 0, 0, kI32Min, kI64Min, 0},
                    // The largest double below 2^64, then 2^64 itself.
                    SatCase{18446744073709549568.0, 255, 65535, kI32Max, kI64Max, 18446744073709549568u},
                    SatCase{18446744073709551616.0, 255, 65535, kI32Max, kI64Max, kU64Max},
                    SatCase{kInf, 255, 65535, kI32Max, kI64Max, kU64Max}, SatCase{-kInf, 0, 0, kI32Min, kI64Min, 0}));

// 2^31 is a float but one past int32_t's maximum, so it clamps; the literal 1.8446744e19f rounds
// to 2^64 as a float and clamps to the uint64_t maximum.
TEST(Numeric, TruncSaturateFromFloat) {
    EXPECT_EQ(trunc_saturate<int32_t>(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(trunc_saturate<int32_t>(2147483648.0f), kI32Max);   // 2^31
    EXPECT_EQ(trunc_saturate<int32_t>(-2147483648.0f), kI32Min);  // exactly representable
    EXPECT_EQ(trunc_saturate<int32_t>(2147483520.0f), 2147483520);  // largest float below 2^31
    EXPECT_EQ(trunc_saturate<uint8_t>(-1.5f), 0);
    EXPECT_EQ(trunc_saturate<uint8_t>(255.9f), 255);
    EXPECT_EQ(trunc_saturate<uint64_t>(1.8446744e19f), kU64Max);
    EXPECT_EQ(trunc_saturate<int64_t>(-1e19f), kI64Min);
}

// round_saturate rounds halves away from zero and rint_saturate rounds them to even before
// clamping: 254.5 becomes 255 or 254, and 2147483647.5 rounds to 2^31, one past the int32_t range,
// then clamps.
TEST(Numeric, RoundThenSaturate) {
    EXPECT_EQ(round_saturate<uint8_t>(254.5), 255);
    EXPECT_EQ(rint_saturate<uint8_t>(254.5), 254);
    EXPECT_EQ(round_saturate<uint8_t>(-0.5), 0);  // -1 saturates to 0
    EXPECT_EQ(round_saturate<int32_t>(-2.5), -3);
    EXPECT_EQ(rint_saturate<int32_t>(-2.5), -2);
    EXPECT_EQ(round_saturate<int32_t>(2147483647.5), kI32Max);
    EXPECT_EQ(rint_saturate<int32_t>(2048.5f), 2048);
    EXPECT_EQ(round_saturate<uint64_t>(kNaN), 0u);
    // A smaller image scaled by 0.5: 2.5 rows go to 2 under rint, 3 under round.
    EXPECT_EQ(rint_saturate<uint64_t>(5 * 0.5), 2u);
    EXPECT_EQ(round_saturate<uint64_t>(5 / 2.0), 3u);
}

// Clamping across signedness: the uint64_t maximum exceeds int64_t and becomes its maximum, and -1
// becomes 0 for uint64_t instead of wrapping.
TEST(Numeric, SaturateInt) {
    EXPECT_EQ(kavro::saturate_int<uint8_t>(-5), 0);
    EXPECT_EQ(kavro::saturate_int<uint8_t>(300), 255);
    EXPECT_EQ(kavro::saturate_int<int32_t>(int64_t{1} << 40), kI32Max);
    EXPECT_EQ(kavro::saturate_int<int64_t>(kU64Max), kI64Max);
    EXPECT_EQ(kavro::saturate_int<uint64_t>(int64_t{-1}), 0u);
}

// ---- mulhi ------------------------------------------------------------------

struct MulhiCase {
    uint64_t x, m, hi;
};
void PrintTo(const MulhiCase& c, std::ostream* os) { *os << std::hex << c.x << " * " << c.m; }
class Mulhi : public testing::TestWithParam<MulhiCase> {};
TEST_P(Mulhi, HighHalfOfProduct) { EXPECT_EQ(mulhi(GetParam().x, GetParam().m), GetParam().hi); }
// Traced: (2^64 - 1) * 10 = 10 * 2^64 - 10, whose upper half is 9; (2^64 - 1)^2 = 2^128 - 2^65 +
// 1, whose upper half is 2^64 - 2. 2^63 * 2 is exactly 2^64, giving 1, while (2^63 - 1) * 2 stays
// below 2^64.
INSTANTIATE_TEST_SUITE_P(Numeric, Mulhi,
                         testing::Values(MulhiCase{0, kU64Max, 0}, MulhiCase{kU64Max, 0, 0},
                                         MulhiCase{kU64Max, 1, 0}, MulhiCase{uint64_t{1} << 63, 2, 1},
                                         MulhiCase{(uint64_t{1} << 63) - 1, 2, 0},
                                         MulhiCase{uint64_t{1} << 32, uint64_t{1} << 32, 1},
                                         MulhiCase{kU64Max, 10, 9},
                                         MulhiCase{kU64Max, kU64Max, 0xfffffffffffffffeull}));

}  // namespace
