#include "json/number_text.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace kavro::json;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Case {
    double in;
    const char* want;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.want; }

// ---- JSON writer text ----------------------------------------------------

class JsonNumberText : public ::testing::TestWithParam<Case> {};

TEST_P(JsonNumberText, MatchesTheWrittenForm) {
    const Case c = GetParam();
    EXPECT_EQ(json_float_text(c.in), c.want);
    EXPECT_EQ(json_number_text(c.in), c.want);
    std::string out = "[";
    write_json_number(out, c.in);
    EXPECT_EQ(out, std::string("[") + c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonNumberText,
    ::testing::Values(Case{0.1, "0.1"}, Case{0.30000000000000004, "0.30000000000000004"},
                      Case{0.5, "0.5"}, Case{1.0, "1.0"}, Case{100.0, "100.0"}, Case{12.34, "12.34"},
                      Case{0.001234, "0.001234"}, Case{0.00001, "0.00001"},
                      Case{1e15, "1000000000000000.0"}, Case{1e16, "1e+16"}, Case{1.5e-7, "1.5e-7"},
                      Case{1e-6, "1e-6"}, Case{5e-324, "5e-324"}, Case{0.0, "0.0"}, Case{-0.0, "-0.0"},
                      Case{-12.34, "-12.34"}, Case{-1.5e-7, "-1.5e-7"},
                      // Non-finite values never reach the rule; if one does, the text stays JSON.
                      Case{kNaN, "null"}, Case{kInf, "null"}, Case{-kInf, "null"}));

// ---- Lone float in a message ---------------------------------------------

class SingleF64Text : public ::testing::TestWithParam<Case> {};

TEST_P(SingleF64Text, MatchesTheMessageForm) {
    EXPECT_EQ(format_single_f64(GetParam().in), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SingleF64Text,
    ::testing::Values(Case{0.5, "0.5"}, Case{1.5, "1.5"}, Case{2.0, "2"}, Case{-1.0, "-1"},
                      Case{-0.1, "-0.1"}, Case{0.0001, "0.0001"}, Case{0.0, "0"},
                      Case{kNaN, "NaN"}, Case{kInf, "inf"}, Case{-kInf, "-inf"},
                      // Never in exponent notation, however large or small.
                      Case{1e20, "100000000000000000000"}, Case{1e-7, "0.0000001"},
                      Case{0.30000000000000004, "0.30000000000000004"},
                      // "0" would read back as +0.0; the sign keeps the round trip exact.
                      Case{-0.0, "-0"}));

// ---- Debug form inside pairs, lists and rows ------------------------------

class DebugF64Text : public ::testing::TestWithParam<Case> {};

TEST_P(DebugF64Text, MatchesTheDebugForm) {
    EXPECT_EQ(format_debug_f64(GetParam().in), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DebugF64Text,
    ::testing::Values(Case{1.0, "1.0"}, Case{0.5, "0.5"}, Case{0.0, "0.0"}, Case{2.0, "2.0"},
                      Case{255.0, "255.0"}, Case{20.5, "20.5"}, Case{1e16, "1e16"},
                      Case{1.5e-5, "1.5e-5"}, Case{2.5e-5, "2.5e-5"}, Case{1e20, "1e20"},
                      Case{kNaN, "NaN"}, Case{kInf, "inf"}, Case{-kInf, "-inf"},
                      // Edges of the fixed range: 1e-4 stays fixed, just under 1e16 too.
                      Case{0.0001, "0.0001"}, Case{9999999999999998.0, "9999999999999998.0"},
                      Case{-0.0, "-0.0"}, Case{-2.5e-5, "-2.5e-5"}));

TEST(DebugCompositeText, PairsAndLists) {
    EXPECT_EQ(format_debug_pair(1.0, 0.0), "(1.0, 0.0)");
    EXPECT_EQ(format_debug_pair(1.0, 0.5), "(1.0, 0.5)");
    EXPECT_EQ(format_debug_list(std::vector<double>{0.0, 255.0}), "[0.0, 255.0]");
    EXPECT_EQ(format_debug_list(std::vector<double>{kNaN}), "[NaN]");
    EXPECT_EQ(format_debug_list(std::vector<double>{kNaN, 1.0}), "[NaN, 1.0]");
    EXPECT_EQ(format_debug_list(std::vector<double>{10.0, 20.5, 30.0, 40.0}), "[10.0, 20.5, 30.0, 40.0]");
    EXPECT_EQ(format_debug_list(std::vector<double>{}), "[]");
}

// ---- Round trip and shortness ---------------------------------------------

double read_back(const std::string& s) {
    double v = 0;
    auto res = std::from_chars(s.data(), s.data() + s.size(), v);
    EXPECT_EQ(res.ec, std::errc()) << s;
    EXPECT_EQ(res.ptr, s.data() + s.size()) << s;
    return v;
}

// Significant digits in a text, ignoring sign, point, exponent and the zeros
// that only place the point.
int significant_digits(const std::string& s) {
    std::string d;
    for (char c : s) {
        if (c == 'e') break;
        if (c >= '0' && c <= '9') d += c;
    }
    const size_t first = d.find_first_not_of('0');
    if (first == std::string::npos) return 1;
    const size_t last = d.find_last_not_of('0');
    return static_cast<int>(last - first + 1);
}

// The fewest digits printf needs to round-trip v: an independent upper bound.
int printf_shortest(double v) {
    for (int p = 1; p <= 17; ++p) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*e", p - 1, v);
        if (std::strtod(buf, nullptr) == v) return p;
    }
    return 17;
}

TEST(NumberTextProperty, RandomFiniteBitsReadBackExactly) {
    std::mt19937_64 gen(0x6b6176726fULL);
    int checked = 0;
    while (checked < 200000) {
        uint64_t bits = gen();
        // Every other draw is pulled into binary exponents -60..59, so the fixed
        // notation gets as much exercise as the scientific one.
        if (checked % 2 == 1) {
            const uint64_t e = 1023 - 60 + gen() % 120;
            bits = (bits & 0x800FFFFFFFFFFFFFULL) | (e << 52);
        }
        const double v = std::bit_cast<double>(bits);
        if (!std::isfinite(v)) continue;
        ++checked;
        const std::string json = json_float_text(v);
        ASSERT_EQ(std::bit_cast<uint64_t>(read_back(json)), bits) << json;
        // Integral-looking texts must never leave JSON's float kind.
        ASSERT_TRUE(json.find_first_of(".e") != std::string::npos) << json;
        ASSERT_LE(significant_digits(json), printf_shortest(std::fabs(v))) << json;
        ASSERT_EQ(std::bit_cast<uint64_t>(read_back(format_single_f64(v))), bits);
        ASSERT_EQ(std::bit_cast<uint64_t>(read_back(format_debug_f64(v))), bits);
    }
}

}  // namespace
