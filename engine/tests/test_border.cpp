/*
 * Checks fold_index, which maps a possibly out-of-range coordinate a onto a side of length n under
 * each BorderMode, and the two table builders that apply it to a run of positions. Hand-worked
 * answers feed one parameterised suite through fold_cases. A step-by-step walk cross-checks every
 * mode over small sides, and static_asserts show the fold works at compile time. FoldedIndex is an
 * optional that is empty when a position reads nothing, so expectations compare whole optionals,
 * with kNone as the empty one.
 */
#include "core/border.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using kavro::BorderMode;
using kavro::FoldedIndex;
using kavro::fold_index;

// The int64_t extremes probe folding at coordinates where naive signed steps such as -a or 2n - 1
// - a would overflow.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr FoldedIndex kNone = std::nullopt;

// Names a mode for failure messages. The trailing "?" covers a value outside the five enumerators,
// which the switch alone would leave without a return.
const char* mode_name(BorderMode m) {
    switch (m) {
        case BorderMode::Constant: return "constant";
        case BorderMode::Replicate: return "replicate";
        case BorderMode::Reflect: return "reflect";
        case BorderMode::Wrap: return "wrap";
        case BorderMode::Reflect101: return "reflect101";
    }
    return "?";
}

// Every mode, so the loops below can pair each one with each side length.
constexpr BorderMode kModes[] = {BorderMode::Constant, BorderMode::Replicate, BorderMode::Reflect, BorderMode::Wrap,
                                 BorderMode::Reflect101};

struct FoldCase {
    int64_t a;
    uint64_t n;
    BorderMode mode;
    FoldedIndex expected;
};

// Google Test finds this overload by argument-dependent lookup, so a failing case prints its mode,
// a and n instead of raw bytes.
void PrintTo(const FoldCase& c, std::ostream* os) {
    *os << mode_name(c.mode) << " a=" << c.a << " n=" << c.n;
}

std::vector<FoldCase> fold_cases() {
    std::vector<FoldCase> cases;

    // n = 3, a = -5 .. 7; -1 stands for none.
    struct Row {
        BorderMode mode;
        int answers[13];
    };
    // Index k in each row is a = k - 5. For example, reflect at a = -5 first folds to -a - 1 = 4,
    // then to 2n - 1 - 4 = 1, the row's first entry.
    const Row rows[] = {
        {BorderMode::Constant, {-1, -1, -1, -1, -1, 0, 1, 2, -1, -1, -1, -1, -1}},
        {BorderMode::Replicate, {0, 0, 0, 0, 0, 0, 1, 2, 2, 2, 2, 2, 2}},
        {BorderMode::Reflect, {1, 2, 2, 1, 0, 0, 1, 2, 2, 1, 0, 0, 1}},
        {BorderMode::Wrap, {1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1}},
        {BorderMode::Reflect101, {1, 0, 1, 2, 1, 0, 1, 2, 1, 0, 1, 2, 1}},
    };
    // A -1 entry becomes kNone; any other entry becomes a held index.
    for (const Row& r : rows)
        for (int k = 0; k < 13; ++k)
            cases.push_back({k - 5, 3, r.mode, r.answers[k] < 0 ? kNone : FoldedIndex(r.answers[k])});

    // n = 1: everything reads the one pixel, except constant outside it.
    for (int64_t a : {kMin, int64_t{-7}, int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{9}, kMax})
        for (BorderMode m : kModes)
            cases.push_back({a, 1, m, (m == BorderMode::Constant && a != 0) ? kNone : FoldedIndex(0)});

    // n = 2, a = -4 .. 5: reflect repeats each edge pixel, reflect101 equals wrap.
    const int reflect2[] = {0, 1, 1, 0, 0, 1, 1, 0, 0, 1};
    // With n = 2, reflect101 bounces between the two pixels with period 2n - 2 = 2, the same as
    // wrap, so both modes share one expected value.
    for (int k = 0; k < 10; ++k) {
        const int64_t a = k - 4;
        cases.push_back({a, 2, BorderMode::Reflect, FoldedIndex(reflect2[k])});
        const uint64_t alternate = static_cast<uint64_t>(k % 2);  // a mod 2, as a starts even
        cases.push_back({a, 2, BorderMode::Wrap, alternate});
        cases.push_back({a, 2, BorderMode::Reflect101, alternate});
    }

    // n = 0: nothing to read, in every mode.
    for (int64_t a : {kMin, int64_t{-1}, int64_t{0}, int64_t{1}, kMax})
        for (BorderMode m : kModes) cases.push_back({a, 0, m, kNone});

    // Far-out coordinates, n = 3. 2^63 = 2 (mod 6), 10^12 = 4 (mod 6) and 0 (mod 4).
    const int64_t tera = 1000000000000;
    // Constant and replicate need no period: constant stays empty and replicate clamps to the
    // nearer edge, however far out a lies.
    cases.insert(cases.end(), {
                                  {kMax, 3, BorderMode::Constant, kNone},
                                  {kMax, 3, BorderMode::Replicate, 2},
                                  {kMax, 3, BorderMode::Reflect, 1},     // 1 (mod 6)
                                  {kMax, 3, BorderMode::Wrap, 1},        // 1 (mod 3)
                                  {kMax, 3, BorderMode::Reflect101, 1},  // 3 (mod 4) -> 4 - 3
                                  {kMin, 3, BorderMode::Constant, kNone},
                                  {kMin, 3, BorderMode::Replicate, 0},
                                  {kMin, 3, BorderMode::Reflect, 1},     // 4 (mod 6) -> 5 - 4
                                  {kMin, 3, BorderMode::Wrap, 1},        // 1 (mod 3)
                                  {kMin, 3, BorderMode::Reflect101, 0},  // 0 (mod 4)
                                  {tera, 3, BorderMode::Reflect, 1},     // 4 (mod 6) -> 5 - 4
                                  {tera, 3, BorderMode::Wrap, 1},
                                  {tera, 3, BorderMode::Reflect101, 0},
                                  {-tera, 3, BorderMode::Reflect, 2},  // 2 (mod 6)
                                  {-tera, 3, BorderMode::Wrap, 2},
                                  {-tera, 3, BorderMode::Reflect101, 0},
                              });

    // The largest side, n = 2^20.
    const uint64_t n = 1048576;
    // The reflect101 period for this side is 2n - 2. Adding three periods to 5 lands back on 5,
    // and subtracting 1000 periods from -1 leaves -1, which folds to 1.
    const int64_t period101 = 2 * 1048576 - 2;
    cases.insert(cases.end(), {
                                  {-1, n, BorderMode::Replicate, 0},
                                  {-1, n, BorderMode::Reflect, 0},
                                  {-1, n, BorderMode::Wrap, n - 1},
                                  {-1, n, BorderMode::Reflect101, 1},
                                  {1048576, n, BorderMode::Constant, kNone},
                                  {1048576, n, BorderMode::Replicate, n - 1},
                                  {1048576, n, BorderMode::Reflect, n - 1},
                                  {1048576, n, BorderMode::Wrap, 0},
                                  {1048576, n, BorderMode::Reflect101, n - 2},
                                  {1048575, n, BorderMode::Constant, n - 1},
                                  {kMax, n, BorderMode::Reflect, 0},  // 2^21 - 1 (mod 2^21)
                                  {kMax, n, BorderMode::Wrap, n - 1},
                                  {kMin, n, BorderMode::Reflect, 0},
                                  {kMin, n, BorderMode::Wrap, 0},
                                  {3 * period101 + 5, n, BorderMode::Reflect101, 5},
                                  {-1000 * period101 - 1, n, BorderMode::Reflect101, 1},
                              });
    return cases;
}

class FoldIndex : public ::testing::TestWithParam<FoldCase> {};

// Whole optionals are compared, so an empty expectation fails if any index comes back.
TEST_P(FoldIndex, Answer) {
    const FoldCase& c = GetParam();
    EXPECT_EQ(fold_index(c.a, c.n, c.mode), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FoldIndex, ::testing::ValuesIn(fold_cases()));

// The closed forms against the classic step-by-step definitions: bounce off an
// edge (or jump a whole side for wrap) until the coordinate lands inside.
FoldedIndex walk(int64_t a, int64_t n, BorderMode mode) {
    // n == 0 and constant must return before the loop, because a zero side has no inside to land
    // in and constant never folds.
    if (a >= 0 && a < n) return a;
    if (n == 0 || mode == BorderMode::Constant) return kNone;
    if (mode == BorderMode::Replicate) return a < 0 ? 0 : n - 1;
    // Without this return, a side of one flips a between a and -a forever, because 2n - 2 - a is
    // just -a when n = 1.
    if (mode == BorderMode::Reflect101 && n == 1) return 0;
    // Each reflect step mirrors across one edge. For example, reflect101 at n = 3 takes a = 7 to 4
    // - 7 = -3, then to 3, then to 1.
    while (a < 0 || a >= n) {
        switch (mode) {
            case BorderMode::Reflect: a = a < 0 ? -a - 1 : 2 * n - 1 - a; break;
            case BorderMode::Reflect101: a = a < 0 ? -a : 2 * n - 2 - a; break;
            default: a = a < 0 ? a + n : a - n; break;
        }
    }
    return a;
}

TEST(FoldIndexWalk, MatchesBouncingDefinition) {
    // Keeping a within ±60 stops walk's signed steps from overflowing; the table cases cover the
    // far-out coordinates instead.
    for (BorderMode m : kModes)
        for (int64_t n = 0; n <= 7; ++n)
            for (int64_t a = -60; a <= 60; ++a)
                ASSERT_EQ(fold_index(a, static_cast<uint64_t>(n), m), walk(a, n, m))
                    << mode_name(m) << " a=" << a << " n=" << n;
}

// With static_assert, this test fails to compile, rather than failing at run time, if fold_index
// stops being usable in constant expressions.
TEST(FoldIndexCompileTime, IsConstexpr) {
    static_assert(fold_index(-1, 3, BorderMode::Reflect101) == FoldedIndex(1));
    static_assert(!fold_index(3, 3, BorderMode::Constant).has_value());
}

// ---- Tables ------------------------------------------------------------------------

TEST(FoldedIndexTable, OffsetShiftsEveryPosition) {
    // The arguments are begin, end, offset, n and mode. Entry k folds begin + k - offset, so an
    // offset of 2 covers positions -2 through 4, which replicate clamps.
    const std::vector<FoldedIndex> expected = {0, 0, 0, 1, 2, 2, 2};
    EXPECT_EQ(kavro::build_folded_index_table(0, 7, 2, 3, BorderMode::Replicate), expected);
}

TEST(FoldedIndexTable, ConstantLeavesNoneOutside) {
    const std::vector<FoldedIndex> expected = {kNone, 0, 1, kNone};
    // Here the positions are -3 + k + 2, that is -1 through 2, so the two outside a side of 2 stay
    // empty.
    EXPECT_EQ(kavro::build_folded_index_table(-3, 1, -2, 2, BorderMode::Constant), expected);
}

TEST(FoldedIndexTable, EntryIsFoldOfShiftedPosition) {
    for (BorderMode m : kModes) {
        const auto table = kavro::build_folded_index_table(-9, 14, 4, 5, m);
        // The table holds end minus begin entries: 14 - (-9) = 23.
        ASSERT_EQ(table.size(), 23u);
        for (size_t k = 0; k < table.size(); ++k)
            EXPECT_EQ(table[k], fold_index(-9 + static_cast<int64_t>(k) - 4, 5, m)) << mode_name(m) << " k=" << k;
    }
}

TEST(FoldedIndexTable, EmptyRanges) {
    // An end at or before begin yields no entries.
    EXPECT_TRUE(kavro::build_folded_index_table(4, 4, 0, 3, BorderMode::Wrap).empty());
    EXPECT_TRUE(kavro::build_folded_index_table(5, 2, 0, 3, BorderMode::Wrap).empty());
}

TEST(Reflect101RangeTable, MirrorsWithoutEdgeRepeat) {
    // Positions -5 .. 7 at n = 3: the reflect101 row of fold_index.
    const std::vector<uint64_t> expected = {1, 0, 1, 2, 1, 0, 1, 2, 1, 0, 1, 2, 1};
    // The arguments are begin, end and n, with no offset or mode, giving 13 entries for a = -5
    // through 7.
    EXPECT_EQ(kavro::build_reflect101_range_table(-5, 8, 3), expected);
}

TEST(Reflect101RangeTable, ShortSidesGiveZeros) {
    // Unlike fold_index, a zero length still answers 0.
    EXPECT_EQ(kavro::build_reflect101_range_table(-3, 4, 0), std::vector<uint64_t>(7, 0));
    EXPECT_EQ(kavro::build_reflect101_range_table(-3, 4, 1), std::vector<uint64_t>(7, 0));
}

TEST(Reflect101RangeTable, InsideIsIdentityAndEmptyRanges) {
    EXPECT_EQ(kavro::build_reflect101_range_table(0, 4, 4), (std::vector<uint64_t>{0, 1, 2, 3}));
    // Positions 4, 5 and 6 on a side of 2 alternate with period 2n - 2 = 2.
    EXPECT_EQ(kavro::build_reflect101_range_table(4, 7, 2), (std::vector<uint64_t>{0, 1, 0}));
    EXPECT_TRUE(kavro::build_reflect101_range_table(3, 3, 5).empty());
    EXPECT_TRUE(kavro::build_reflect101_range_table(3, -1, 5).empty());
}

}  // namespace
