/*
 * Pins down the random stream by exact values: the seeded state words and first outputs, copy
 * behaviour, how many raw outputs each draw consumes, the formula each draw applies to them,
 * entropy seeding, and keyed SipHash. Most formula tests copy a freshly seeded stream, pull raw
 * outputs from the copy with next_u64, and rebuild the expected draw from them. This ties each
 * draw to the exact outputs it uses. Draw counts are measured with outputs_between, which compares
 * a snapshot taken before one call with the stream after it.
 */
#include "core/rng.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numeric>
#include <ostream>
#include <thread>
#include <vector>

#include "support/streams.hpp"

using test_support::outputs_between;

namespace {

using kavro::RandomStream;
using kavro::next_u64;
using kavro::seed_random_stream;

// The four state words from seed 0 and the first three outputs are fixed exactly, so any change to
// seeding or to the step function fails here first.
TEST(RandomStream, SeedZeroWordsAndFirstOutputs) {
    RandomStream r = seed_random_stream(0);
    EXPECT_EQ(r.s0, 0xe220a8397b1dcdafull);
    EXPECT_EQ(r.s1, 0x6e789e6aa1b965f4ull);
    EXPECT_EQ(r.s2, 0x06c45d188009454full);
    EXPECT_EQ(r.s3, 0xf88bb8a8724c81ecull);
    EXPECT_EQ(next_u64(r), 0x53175d61490b23dfull);
    EXPECT_EQ(next_u64(r), 0x61da6f3dc380d507ull);
    EXPECT_EQ(next_u64(r), 0x5c0fdf91ec9a7bfcull);
}

// A copy taken after one step must give the same next five outputs as the original; since the
// calls alternate between a and b, shared state would make them differ.
TEST(RandomStream, CopyingCopiesTheStream) {
    RandomStream a = seed_random_stream(42);
    next_u64(a);
    RandomStream b = a;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(next_u64(a), next_u64(b));
}

// ---- Draw counts ---------------------------------------------------------------

struct CountCase {
    // Serves both as the gtest case name and as the printed value.
    const char* name;
    // Performs one draw on the given stream, with any checks of its result inside.
    std::function<void(RandomStream&)> draw;
    // Number of next_u64 steps the draw must consume.
    int outputs;
};

// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class DrawCount : public testing::TestWithParam<CountCase> {};
// The snapshot taken before the draw lets outputs_between count how many raw outputs the draw
// consumed from that point.
TEST_P(DrawCount, ConsumesFixedOutputs) {
    RandomStream r = seed_random_stream(7);
    const RandomStream before = r;
    GetParam().draw(r);
    EXPECT_EQ(outputs_between(before, r), GetParam().outputs);
}

// Returns 0 through n-1, e.g. iota_list(5) is {0, 1, 2, 3, 4}; empty for n = 0.
std::vector<uint64_t> iota_list(size_t n) {
    std::vector<uint64_t> v(n);
    std::iota(v.begin(), v.end(), 0);
    return v;
}

// Degenerate calls still cost outputs. Int and f64 draws take one even with equal or reversed
// bounds, and then return the first bound. A normal draw takes two. A shuffle of n values takes
// n-1, so none for 0 or 1 value. Index draws take one per index even when the bound is 0 or 1.
INSTANTIATE_TEST_SUITE_P(
    RandomStream, DrawCount,
    testing::Values(
        CountCase{"IntEqualBounds", [](RandomStream& r) { EXPECT_EQ(kavro::draw_uniform_int(r, 5, 5), 5); }, 1},
        CountCase{"IntReversedBounds", [](RandomStream& r) { EXPECT_EQ(kavro::draw_uniform_int(r, 7, 3), 7); }, 1},
        CountCase{"IntRange", [](RandomStream& r) { kavro::draw_uniform_int(r, -3, 3); }, 1},
        CountCase{"F64EqualBounds", [](RandomStream& r) { EXPECT_EQ(kavro::draw_uniform_f64(r, 2.0, 2.0), 2.0); }, 1},
        CountCase{"F64SignedZeros",
                  [](RandomStream& r) {
                      // The two bounds compare equal, and the result must be +0.0, the first
                      // bound, not -0.0.
                      const double v = kavro::draw_uniform_f64(r, 0.0, -0.0);
                      EXPECT_EQ(v, 0.0);
                      EXPECT_FALSE(std::signbit(v));
                  },
                  1},
        CountCase{"F64Range", [](RandomStream& r) { kavro::draw_uniform_f64(r, 1.0, 3.0); }, 1},
        CountCase{"StandardNormal", [](RandomStream& r) { kavro::draw_standard_normal(r); }, 2},
        CountCase{"ShuffleEmpty", [](RandomStream& r) { kavro::shuffle_values(r, {}); }, 0},
        CountCase{"ShuffleOne",
                  [](RandomStream& r) {
                      auto v = iota_list(1);
                      kavro::shuffle_values(r, v);
                  },
                  0},
        CountCase{"ShuffleFive",
                  [](RandomStream& r) {
                      auto v = iota_list(5);
                      kavro::shuffle_values(r, v);
                      std::sort(v.begin(), v.end());
                      EXPECT_EQ(v, iota_list(5));  // still a permutation
                  },
                  4},
        CountCase{"IndicesBoundOne",
                  [](RandomStream& r) {
                      // Bound 1 leaves only index 0, yet three outputs are still consumed.
                      EXPECT_EQ(kavro::draw_indices_with_replacement(r, 3, 1), (std::vector<uint64_t>{0, 0, 0}));
                  },
                  3},
        CountCase{"IndicesBoundZero",
                  [](RandomStream& r) {
                      // Bound 0 also yields zeros instead of failing.
                      EXPECT_EQ(kavro::draw_indices_with_replacement(r, 2, 0), (std::vector<uint64_t>{0, 0}));
                  },
                  2},
        CountCase{"IndicesNone", [](RandomStream& r) { EXPECT_TRUE(kavro::draw_indices_with_replacement(r, 0, 9).empty()); },
                  0}),
    [](const testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

// ---- Draw formulas ----------------------------------------------------------------

TEST(RandomStream, UniformIntByMultiplyHigh) {
    // Each expected value is rebuilt from the raw output x of a copy of the same seeded stream: -3
    // plus mulhi(x, 7), where 7 counts the values -3 through 3.
    for (uint64_t seed : {1u, 2u, 3u}) {
        RandomStream r = seed_random_stream(seed), raw = r;
        const uint64_t x = next_u64(raw);
        EXPECT_EQ(kavro::draw_uniform_int(r, -3, 3), -3 + static_cast<int64_t>(kavro::mulhi(x, 7)));
    }
}

TEST(RandomStream, UniformIntWholeRangeReachesEveryPattern) {
    constexpr int64_t lo = std::numeric_limits<int64_t>::min(), hi = std::numeric_limits<int64_t>::max();
    RandomStream r = seed_random_stream(11), raw = r;
    const uint64_t x = next_u64(raw);
    // The count 2^64 of the full range does not fit in 64 bits, so the draw is lo plus the raw
    // output in unsigned arithmetic, which reaches every bit pattern; e.g. x = 0 gives INT64_MIN
    // and x = 2^64-1 gives INT64_MAX.
    EXPECT_EQ(kavro::draw_uniform_int(r, lo, hi), static_cast<int64_t>(static_cast<uint64_t>(lo) + x));
}

// The result is the top 53 bits times 2^-53, so it lies in [0, 1 - 2^-53]; e.g. 2^63 shifts down
// to 2^52, and 2^52 * 2^-53 = 0.5.
TEST(RandomStream, UnitFractionTakesTop53Bits) {
    EXPECT_EQ(kavro::unit_fraction(0), 0.0);
    EXPECT_EQ(kavro::unit_fraction(0x7ff), 0.0);  // the low 11 bits are dropped
    EXPECT_EQ(kavro::unit_fraction(uint64_t{1} << 11), 0x1.0p-53);
    EXPECT_EQ(kavro::unit_fraction(std::numeric_limits<uint64_t>::max()), 1.0 - 0x1.0p-53);
    EXPECT_EQ(kavro::unit_fraction(uint64_t{1} << 63), 0.5);
}

TEST(RandomStream, UniformF64Formulas) {
    RandomStream r = seed_random_stream(5), raw = r;
    double u = kavro::unit_fraction(next_u64(raw));
    // Ordinary bounds use lo + (hi - lo) * u; with u = 0.25 this gives 1.5.
    EXPECT_EQ(kavro::draw_uniform_f64(r, 1.0, 3.0), 1.0 + 2.0 * u);

    // The width overflows to infinity: the blended form stays finite.
    u = kavro::unit_fraction(next_u64(raw));
    const double v = kavro::draw_uniform_f64(r, -1e308, 1e308);
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(v, -1e308 * (1.0 - u) + 1e308 * u);

    // A NaN in either bound comes back as NaN rather than as an error.
    EXPECT_TRUE(std::isnan(kavro::draw_uniform_f64(r, std::nan(""), 1.0)));
    EXPECT_TRUE(std::isnan(kavro::draw_uniform_f64(r, 0.0, std::nan(""))));
}

// Box-Muller: the first output makes the radius, the second the angle, with
// 2π = 6.283185307179586.
TEST(RandomStream, StandardNormalByBoxMuller) {
    for (uint64_t seed : {3u, 4u, 5u}) {
        RandomStream r = seed_random_stream(seed), raw = r;
        const double u1 = kavro::unit_fraction(next_u64(raw));
        const double u2 = kavro::unit_fraction(next_u64(raw));
        // Since u1 is at most 1 - 2^-53, the value 1 - u1 lies in [2^-53, 1], so the log is finite
        // and the radius is never infinite; at u1 = 0 the radius is 0.
        const double want = std::sqrt(-2.0 * std::log(1.0 - u1)) * std::cos(6.283185307179586 * u2);
        EXPECT_EQ(kavro::draw_standard_normal(r), want) << seed;
    }
}

TEST(RandomStream, ShuffleOfTwoSwapsExactlyWhenTopBitIsZero) {
    bool saw_swap = false, saw_keep = false;
    for (uint64_t seed = 0; seed < 64 && !(saw_swap && saw_keep); ++seed) {
        RandomStream r = seed_random_stream(seed), raw = r;
        // Only the top bit of the single output decides; the loop stops as soon as both outcomes
        // have been seen, after at most 64 seeds.
        const bool top_bit_zero = (next_u64(raw) >> 63) == 0;
        std::vector<uint64_t> v{10, 20};
        kavro::shuffle_values(r, v);
        // Comparing against a fresh stream of the same seed measures what the one shuffle
        // consumed: exactly one output for two values.
        EXPECT_EQ(outputs_between(seed_random_stream(seed), r), 1);
        EXPECT_EQ(v, top_bit_zero ? (std::vector<uint64_t>{20, 10}) : (std::vector<uint64_t>{10, 20})) << seed;
        (top_bit_zero ? saw_swap : saw_keep) = true;
    }
    // Fails if every seed tried fell on one side, which would leave one branch unchecked.
    EXPECT_TRUE(saw_swap && saw_keep);
}

TEST(RandomStream, IndicesWithReplacementByMultiplyHigh) {
    RandomStream r = seed_random_stream(9), raw = r;
    const auto idx = kavro::draw_indices_with_replacement(r, 4, 6);
    ASSERT_EQ(idx.size(), 4u);
    // Indices match the raw outputs one for one and in order, each mapped through mulhi with the
    // bound 6.
    for (uint64_t i : idx) EXPECT_EQ(i, kavro::mulhi(next_u64(raw), 6));
}

// ---- Entropy seeding ---------------------------------------------------------------

TEST(RandomStream, EntropySeedingDiffersBetweenCalls) {
    const RandomStream a = kavro::seed_random_stream_from_entropy();
    const RandomStream b = kavro::seed_random_stream_from_entropy();
    RandomStream c;
    // A stream seeded on another thread must differ as well, so seeding does not repeat across
    // threads.
    std::thread([&] { c = kavro::seed_random_stream_from_entropy(); }).join();
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(b, c);
    // No seeded stream may equal a default-constructed stream.
    EXPECT_NE(a, RandomStream{});
}

// ---- SipHash ---------------------------------------------------------------------------

// Key 00 01 .. 0f, read as two little-endian words.
constexpr uint64_t kK0 = 0x0706050403020100ull;
constexpr uint64_t kK1 = 0x0f0e0d0c0b0a0908ull;

TEST(SipHash, ReferenceVectors24) {
    // Message bytes 00 through 0e; each call reads only its first n bytes.
    unsigned char msg[15];
    for (int i = 0; i < 15; ++i) msg[i] = static_cast<unsigned char>(i);
    // The published SipHash-2-4 vectors for key 00..0f: message 00..0e and the
    // empty message.
    EXPECT_EQ((kavro::siphash<2, 4>(kK0, kK1, msg, 15)), 0xa129ca6149be45e5ull);
    EXPECT_EQ((kavro::siphash<2, 4>(kK0, kK1, msg, 0)), 0x726fdb47dd0e0e31ull);
}

TEST(SipHash, PiecewiseWritesMatchOneShot) {
    unsigned char msg[16];
    for (int i = 0; i < 16; ++i) msg[i] = static_cast<unsigned char>(0xa0 + i);
    kavro::SipHasher<1, 3> h(kK0, kK1);
    // Writes of 3, 7 and 6 bytes end inside 8-byte blocks, so partial blocks must carry over
    // between writes for the result to match the one-shot hash of all 16 bytes.
    h.write(msg, 3);
    h.write(msg + 3, 7);
    h.write(msg + 10, 6);
    EXPECT_EQ(h.finish(), (kavro::siphash<1, 3>(kK0, kK1, msg, 16)));

    // write_u64 feeds little-endian bytes.
    kavro::SipHasher<1, 3> w(kK0, kK1);
    // Taken lowest byte first, these two words repeat msg's bytes a0 through af, so w must match
    // h; calling h.finish() a second time must also return its earlier value.
    w.write_u64(0xa7a6a5a4a3a2a1a0ull);
    w.write_u64(0xafaeadacabaaa9a8ull);
    EXPECT_EQ(w.finish(), h.finish());
}

}  // namespace
