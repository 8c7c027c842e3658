// ElasticTransform's pieces: its random fields (noise, blur, upsampling), its
// grid and strength arithmetic, and boxes and keypoints carried through
// displacement fields (its case and whole runs: test_dispatch_warp.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/rng.hpp"
#include "dispatch/elastic_params.hpp"
#include "geo/displacement_annotations.hpp"
#include "ops/filter/blur.hpp"
#include "ops/filter/noise.hpp"
#include "ops/warp/elastic_fields.hpp"
#include "ops/warp/remap.hpp"
#include "support/buffers.hpp"
#include "support/paths.hpp"
#include "support/streams.hpp"

using test_support::splitmix;

using namespace kavro;
using test_support::Paths;
using test_support::paths_name;
using test_support::run_with;

namespace {

// NaN is fed through the strength, the normalisation and the field sampling to check that it comes
// out as NaN.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- Field convolution and upsampling ----------------------------------------------------

struct ConvolveCase {
    // what names the case; field is rows x cols in row-major order, taps is a centred odd-length
    // kernel, and want is the exact float result.
    const char* what;
    uint64_t rows, cols;
    std::vector<float> field;
    std::vector<float> taps;
    std::vector<float> want;
};

void PrintTo(const ConvolveCase& c, std::ostream* os) { *os << c.what; }

class ConvolveField : public ::testing::TestWithParam<ConvolveCase> {};

// The second check shows the convolution leaves its input field as it was.
TEST_P(ConvolveField, HandComputed) {
    const ConvolveCase& c = GetParam();
    const std::vector<float> before = c.field;
    EXPECT_EQ(convolve_field_separable(c.field, c.rows, c.cols, c.taps), c.want);
    EXPECT_EQ(c.field, before);
}

// Edges are clamped. In rows_then_columns, row 0 (0, 4, 8) becomes 1, 4, 7 and row 1 becomes 7, 4,
// 1. The column pass, with only two rows, then gives 0.75 * row0 + 0.25 * row1 = 2.5, 4, 5.5 on
// top and the mirror below.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConvolveField,
    ::testing::Values(
        ConvolveCase{"one_tap_copies", 2, 3, {1.5f, -2, 3, 4, 5, 6.25f}, {1.0f}, {1.5f, -2, 3, 4, 5, 6.25f}},
        ConvolveCase{"rows_then_columns", 2, 3, {0, 4, 8, 8, 4, 0}, {0.25f, 0.5f, 0.25f}, {2.5f, 4, 5.5f, 5.5f, 4, 2.5f}},
        // One row: the column pass only multiplies by the sum of the taps.
        ConvolveCase{"one_row", 1, 3, {0, 4, 8}, {0.25f, 0.5f, 0.25f}, {1, 4, 7}},
        ConvolveCase{"one_column", 3, 1, {0, 4, 8}, {0.25f, 0.5f, 0.25f}, {1, 4, 7}},
        // Seven taps on a 2 x 3 field: the tap at offset +3 reads the far
        // corner everywhere, the one at -3 the near corner.
        ConvolveCase{"long_kernel_far", 2, 3, {1, 2, 3, 4, 5, 6}, {0, 0, 0, 0, 0, 0, 1}, {6, 6, 6, 6, 6, 6}},
        ConvolveCase{"long_kernel_near", 2, 3, {1, 2, 3, 4, 5, 6}, {1, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1}},
        // Only the first rows * cols values are read.
        ConvolveCase{"longer_input", 1, 2, {2, 4, 99}, {1.0f}, {2, 4}}),
    [](const auto& info) { return std::string(info.param.what); });

// On a 1 x 1 field every tap reads the same value, so the result is the taps summed left to right
// twice. Exact equality pins that order of float additions.
TEST(ConvolveField, SinglePointSumsTheTapsInOrderTwice) {
    const std::vector<float> taps = {0.1f, 0.7f, 0.2f};
    const float v = 3.0f;
    float row = 0.0f;
    for (float k : taps) row = row + v * k;
    float col = 0.0f;
    for (float k : taps) col = col + row * k;
    EXPECT_EQ(convolve_field_separable(std::vector<float>{v}, 1, 1, taps), std::vector<float>{col});
}

// Fields of any size, with every vector path and the portable build alone,
// give the sums of the formula: the row pass, then the column pass, each in
// tap order. Widths sit around the steps of 4, 8 and 32 values; heights below,
// at and above the kernel's length.
TEST(ConvolveField, WideRowsGiveTheOneValueAtATimeSums) {
    // Kernels of 7 and 17 taps; r is the centre offset, 3 or 8.
    for (uint64_t n : {7u, 17u}) {
        const std::vector<float> taps = make_gaussian_kernel(1.7, n).taps;
        const int64_t r = static_cast<int64_t>(n / 2);
        for (uint64_t rows : {1u, 5u, 17u, 40u})
            for (uint64_t cols : {1u, 3u, 8u, 9u, 16u, 23u, 31u, 32u, 33u, 41u, 65u, 100u}) {
                std::vector<float> field(rows * cols);
                // Seeding from the grid size gives each grid its own values, in about -10.2..10.2.
                uint64_t s = cols * 131 + rows;
                for (float& v : field) v = static_cast<float>(static_cast<int64_t>(splitmix(s) % 20001) - 10000) / 977.0f;
                // Clamping each index to the nearest edge reproduces the convolution's border
                // handling.
                auto at = [&](const std::vector<float>& f, int64_t y, int64_t x) {
                    y = std::clamp<int64_t>(y, 0, int64_t(rows) - 1);
                    x = std::clamp<int64_t>(x, 0, int64_t(cols) - 1);
                    return f[size_t(y) * cols + size_t(x)];
                };
                std::vector<float> mid(field.size()), want(field.size());
                for (int64_t y = 0; y < int64_t(rows); ++y)
                    for (int64_t x = 0; x < int64_t(cols); ++x) {
                        float acc = 0.0f;
                        // The accumulator starts at zero and adds in tap order, the same order as
                        // the code under test, so whole vectors can be compared with exact
                        // equality.
                        for (int64_t p = 0; p < int64_t(n); ++p) acc = acc + at(field, y, x + p - r) * taps[size_t(p)];
                        mid[size_t(y) * cols + size_t(x)] = acc;
                    }
                for (int64_t y = 0; y < int64_t(rows); ++y)
                    for (int64_t x = 0; x < int64_t(cols); ++x) {
                        float acc = 0.0f;
                        for (int64_t p = 0; p < int64_t(n); ++p) acc = acc + at(mid, y + p - r, x) * taps[size_t(p)];
                        want[size_t(y) * cols + size_t(x)] = acc;
                    }
                for (Paths paths : test_support::kAllPaths)
                    run_with(paths, [&] {
                        EXPECT_EQ(convolve_field_separable(field, rows, cols, taps), want)
                            << n << " taps, " << rows << " x " << cols << ", " << paths_name(paths);
                    });
            }
    }
}

// Five values for a 2 x 3 grid: a field shorter than rows * cols throws InternalError, whereas a
// longer one is read only up to its grid (see longer_input).
TEST(ConvolveField, AFieldShorterThanItsGridIsABrokenInvariant) {
    EXPECT_THROW(convolve_field_separable(std::vector<float>(5), 2, 3, std::vector<float>{1.0f}), InternalError);
}

// A 1 x 1 field stretched to 3 x 4 is twelve copies of its value, and a same-size call returns the
// field unchanged.
TEST(UpsampleField, StretchesByTheLinearResizeWithoutRescaling) {
    EXPECT_EQ(upsample_displacement_field(std::vector<float>{2.5f}, 1, 1, 3, 4), std::vector<float>(12, 2.5f));
    const std::vector<float> same = {1, -2, 3, 4, 5, 6};
    EXPECT_EQ(upsample_displacement_field(same, 2, 3, 2, 3), same);
    // Output i samples (i + 0.5) / 2 - 0.5: -0.25, 0.25, 0.75, 1.25, the ends held.
    EXPECT_EQ(upsample_displacement_field(std::vector<float>{0, 4}, 1, 2, 1, 4), (std::vector<float>{0, 1, 3, 4}));
    // Unlike the convolution, the upsampler rejects a field longer than its grid.
    EXPECT_THROW(upsample_displacement_field(std::vector<float>{0, 4, 5}, 1, 2, 1, 4), InternalError);
}

// ---- Noise -------------------------------------------------------------------------

TEST(DisplacementNoise, UniformTakesTheTop24BitsOfOneDrawPerValue) {
    // replay copies the stream to recompute each value. Two 3 x 5 fields take 30 draws. Each draw
    // keeps its top 24 bits, scaled by 2^-24 into [0, 1) and mapped by (q + q) - 1 into [-1, 1). A
    // zero draw gives -1 and the largest gives 1 - 2^-23.
    RandomStream s = seed_random_stream(9), replay = s;
    const auto fields = draw_displacement_noise(2, 3, 5, NoiseDistribution::Uniform, s);
    ASSERT_EQ(fields.size(), 2u);
    for (const DisplacementField& f : fields) {
        EXPECT_EQ(f.height, 3u);
        EXPECT_EQ(f.width, 5u);
        ASSERT_EQ(f.values.size(), 15u);
        for (float v : f.values) {
            const float q = static_cast<float>(next_u64(replay) >> 40) * 0x1.0p-24f;
            EXPECT_EQ(v, (q + q) - 1.0f);
            EXPECT_GE(v, -1.0f);
            EXPECT_LT(v, 1.0f);
        }
    }
    EXPECT_EQ(s, replay);
}

// Each 64-bit draw is cut into four 16-bit table indices, lowest bits first.
TEST(DisplacementNoise, GaussianTakesFourTableValuesPerDraw) {
    const std::span<const float> table = inverse_normal_table();
    RandomStream s = seed_random_stream(4), replay = s;
    // Nine values a field: three draws, the last one's upper three parts unused.
    const auto fields = draw_displacement_noise(2, 3, 3, NoiseDistribution::Gaussian, s);
    ASSERT_EQ(fields.size(), 2u);
    for (const DisplacementField& f : fields) {
        // The replay restarts its grouping for each field, so the unused parts of a field's last
        // draw are not carried into the next field.
        for (size_t k = 0; k < 9; k += 4) {
            const uint64_t x = next_u64(replay);
            for (size_t q = 0; q < 4 && k + q < 9; ++q) EXPECT_EQ(f.values[k + q], table[(x >> (16 * q)) & 0xFFFF]);
        }
    }
    EXPECT_EQ(s, replay);
    // No fields means no draws: the stream must still equal a fresh seed-4 stream.
    RandomStream none = seed_random_stream(4);
    EXPECT_TRUE(draw_displacement_noise(0, 3, 3, NoiseDistribution::Gaussian, none).empty());
    EXPECT_EQ(none, seed_random_stream(4));
}

// With the one-tap kernel {1} and strength 3, the 1 x 1 values 2 and -1 become 6 and -3, then fill
// the 2 x 3 target. In the second call the blur of rows_then_columns (2.5, 4, 5.5 / 5.5, 4, 2.5)
// is doubled to 5, 8, 11 / 11, 8, 5.
TEST(SmoothFields, BlursScalesAndStretchesEachFieldInOrder) {
    std::vector<DisplacementField> tiny = {{1, 1, {2.0f}}, {1, 1, {-1.0f}}};
    const auto stretched = smooth_displacement_fields(std::move(tiny), 1, 1, GaussianKernel{{1.0f}}, 3.0f, 2, 3);
    ASSERT_EQ(stretched.size(), 2u);
    EXPECT_EQ(stretched[0].values, std::vector<float>(6, 6.0f));
    EXPECT_EQ(stretched[1].values, std::vector<float>(6, -3.0f));
    EXPECT_EQ(stretched[1].height, 2u);
    EXPECT_EQ(stretched[1].width, 3u);
    // A grid of the image's size is only blurred and scaled.
    std::vector<DisplacementField> full = {{2, 3, {0, 4, 8, 8, 4, 0}}};
    const auto kept = smooth_displacement_fields(std::move(full), 2, 3, GaussianKernel{{0.25f, 0.5f, 0.25f}}, 2.0f, 2, 3);
    EXPECT_EQ(kept[0].values, (std::vector<float>{5, 8, 11, 11, 8, 5}));
}

// The fields are blurred where they lie, row passes kept only as long as the
// column pass needs them: the same values as the blur into a new field, each
// then times the strength, and stretched when the grid is smaller.
TEST(SmoothFields, EqualTheBlurTimesTheStrength) {
    // The 17-tap kernel is longer than the 1 x 5 grid and about the 9 x 70 grid's height, so
    // clamping at the edges is exercised.
    const GaussianKernel kernel = make_gaussian_kernel(3.0, 17);
    const float strength = 2.7f;
    for (auto [rows, cols] : {std::pair<uint64_t, uint64_t>{40, 37}, {9, 70}, {1, 5}}) {
        std::vector<DisplacementField> noise(2, DisplacementField{rows, cols, std::vector<float>(rows * cols)});
        uint64_t s = rows;
        for (DisplacementField& f : noise)
            for (float& v : f.values) v = static_cast<float>(static_cast<int64_t>(splitmix(s) % 2001) - 1000) / 1000.0f;
        // The second target size, 2 * rows + 1 by cols + 3, forces the upsampling step; the first
        // skips it.
        for (auto [height, width] : {std::pair<uint64_t, uint64_t>{rows, cols}, {2 * rows + 1, cols + 3}})
            for (Paths paths : test_support::kAllPaths)
                run_with(paths, [&] {
                    const auto finished =
                        smooth_displacement_fields(noise, rows, cols, kernel, strength, height, width);
                    ASSERT_EQ(finished.size(), 2u);
                    for (size_t i = 0; i < 2; ++i) {
                        // The expectation chains the public steps: convolve, multiply each value
                        // by the strength, then upsample if needed. Exact equality requires the
                        // same float operations in the same order.
                        std::vector<float> want = convolve_field_separable(noise[i].values, rows, cols, kernel.taps);
                        for (float& v : want) v = v * strength;
                        if (height != rows || width != cols)
                            want = upsample_displacement_field(want, rows, cols, height, width);
                        EXPECT_EQ(finished[i].values, want)
                            << rows << " x " << cols << " to " << height << " x " << width << ", " << paths_name(paths);
                    }
                });
    }
}

// ---- Grid, kernel and strength -------------------------------------------------------

struct GridCase {
    // h and w are the image size and sigma the requested blur. The rest are the expected reduction
    // factor, grid size, grid sigma and kernel length.
    uint64_t h, w;
    double sigma;
    bool approximate;
    double reduction;
    uint64_t grid_h, grid_w;
    double grid_sigma;
    uint64_t ksize;
};

// Across these cases a sigma above 8 without approximation is brought down to 4 on a grid shrunk
// by sigma / 4 (50 gives 12.5, 8.5 gives 2.125, 8 stays), never below 1 x 1. The kernel length is
// 8 * sigma + 1 rounded and made odd (6.1 gives 49.8, then 50, then 51), 17 when approximate. It
// is capped at twice the larger grid side plus one.
TEST(ElasticGridRule, Cases) {
    const GridCase cases[] = {
        {100, 200, 50, false, 12.5, 8, 16, 4, 33},  // 33 taps, exactly the cap of 2 * 16 + 1
        {100, 100, 50, false, 12.5, 8, 8, 4, 17},   // 33 capped to 2 * 8 + 1
        {10, 13, 6, false, 1, 10, 13, 6, 27},       // 49 capped to 2 * 13 + 1
        {100, 100, 6.1, false, 1, 100, 100, 6.1, 51},  // round(49.8) = 50, made odd
        {50, 50, 7.9, false, 1, 50, 50, 7.9, 65},
        {40, 40, 8, false, 1, 40, 40, 8, 65},       // 8 is not reduced
        {50, 50, 8.5, false, 2.125, 24, 24, 4, 33},
        {10, 13, 50, true, 1, 10, 13, 50, 17},
        {3, 4, 50, true, 1, 3, 4, 50, 9},           // 17 capped to 2 * 4 + 1
        {4, 4, 100, false, 25, 1, 1, 4, 3},         // a 1 x 1 grid
    };
    for (const GridCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.h << "x" << c.w << " sigma " << c.sigma << " approx " << c.approximate);
        const ElasticGrid g = elastic_grid(c.h, c.w, c.sigma, c.approximate);
        EXPECT_EQ(g.reduction, c.reduction);
        EXPECT_EQ(g.grid_h, c.grid_h);
        EXPECT_EQ(g.grid_w, c.grid_w);
        EXPECT_EQ(g.grid_sigma, c.grid_sigma);
        EXPECT_EQ(g.ksize, c.ksize);
    }
}

// The strength is alpha over the reduction (50 / 12.5 = 4), clamped to plus or minus 1e9; NaN
// passes through.
TEST(ElasticGridRule, StrengthIsHeldToABillion) {
    EXPECT_EQ(elastic_strength(50, 12.5), 4.0f);
    EXPECT_EQ(elastic_strength(1e12, 1), 1e9f);
    EXPECT_EQ(elastic_strength(-1e12, 2), -1e9f);
    EXPECT_TRUE(std::isnan(elastic_strength(kNaN, 1)));
}

TEST(ElasticGridRule, GaussianNoiseIsDividedByTheCommonMaximum) {
    std::vector<DisplacementField> f = {{1, 3, {0.5f, -2.0f, static_cast<float>(kNaN)}}, {1, 2, {1.0f, 0.25f}}};
    normalise_gaussian_noise(f);
    EXPECT_EQ(f[0].values[0], 0.25f);
    EXPECT_EQ(f[0].values[1], -1.0f);
    EXPECT_TRUE(std::isnan(f[0].values[2]));
    EXPECT_EQ(f[1].values, (std::vector<float>{0.5f, 0.125f}));
    std::vector<DisplacementField> flat = {{1, 2, {1e-6f, -5e-7f}}};
    normalise_gaussian_noise(flat);
    EXPECT_EQ(flat[0].values, (std::vector<float>{1e-6f, -5e-7f}));
}

// Runs of every length around the vector steps, the largest magnitude at
// every place in turn, NaNs and negative zeros among the values: the common
// maximum and the quotients of the plain loop, with every vector path and
// with the portable build alone.
TEST(ElasticGridRule, NormalisationOfLongFieldsIsThePlainLoop) {
    // Every length is paired with every peak position, so the largest magnitude falls in each
    // vector lane and in each leftover tail.
    for (uint64_t n : {1u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 64u, 67u})
        for (uint64_t peak = 0; peak < n; ++peak) {
            // The fixed second field, with its -0.0, checks that the maximum is shared across
            // fields and that negative zero is kept.
            std::vector<DisplacementField> fields = {{1, n, std::vector<float>(n)}, {1, 3, {0.5f, -0.0f, 0.25f}}};
            uint64_t s = n * 97 + peak;
            for (float& v : fields[0].values) {
                const uint64_t r = splitmix(s);
                v = static_cast<float>(r % 2001) / 1000.0f - 1.0f;
                if (r % 11 == 0) v = static_cast<float>(kNaN);
                if (r % 13 == 0) v = -0.0f;
            }
            // A peak of 3.25 or -3.5 exceeds every noise value in [-1, 1], so it sets the divisor.
            fields[0].values[peak] = peak % 2 ? -3.5f : 3.25f;
            float m = 0.0f;
            for (const DisplacementField& f : fields)
                for (float v : f.values)
                    if (std::fabs(v) > m) m = std::fabs(v);
            std::vector<std::vector<uint32_t>> want;
            for (const DisplacementField& f : fields) {
                std::vector<uint32_t> bits;
                for (float v : f.values) {
                    const float q = v / m;
                    uint32_t b;
                    // The comparison is on bit patterns, so NaN results and the sign of zero must
                    // match exactly, which float equality could not check.
                    std::memcpy(&b, &q, 4);
                    bits.push_back(b);
                }
                want.push_back(bits);
            }
            for (Paths paths : test_support::kAllPaths)
                run_with(paths, [&] {
                    std::vector<DisplacementField> got = fields;
                    normalise_gaussian_noise(got);
                    for (size_t i = 0; i < got.size(); ++i) {
                        std::vector<uint32_t> bits(got[i].values.size());
                        std::memcpy(bits.data(), got[i].values.data(), 4 * bits.size());
                        EXPECT_EQ(bits, want[i]) << n << " values, peak at " << peak << ", " << paths_name(paths);
                    }
                });
        }
}

// ---- Annotations through hand-made fields -------------------------------------------------

struct Fields {
    // Row-major h x w displacements. view() hands them out with m, their largest magnitude with
    // NaN skipped (infinity counts), as the last member of RemapFields.
    uint64_t h, w;
    std::vector<float> dx, dy;

    RemapFields view() const {
        float m = 0.0f;
        for (float v : dx) m = std::isnan(v) ? m : std::max(m, std::fabs(v));
        for (float v : dy) m = std::isnan(v) ? m : std::max(m, std::fabs(v));
        return {dx.data(), dy.data(), h, w, m};
    }
};

Fields constant_fields(uint64_t h, uint64_t w, float dx, float dy) {
    return {h, w, std::vector<float>(h * w, dx), std::vector<float>(h * w, dy)};
}

// dx as a function of the column only, dy 0.
template <class F>
Fields column_fields(uint64_t h, uint64_t w, F dx_of_column) {
    Fields f{h, w, std::vector<float>(h * w), std::vector<float>(h * w, 0.0f)};
    for (uint64_t i = 0; i < h; ++i)
        for (uint64_t j = 0; j < w; ++j) f.dx[i * w + j] = dx_of_column(j);
    return f;
}

// Each annotation test runs once without and once with the source-point index; both must give the
// same answers.
constexpr SourceIndexUse kUses[] = {SourceIndexUse::Never, SourceIndexUse::Always};

// With zero displacement points stay put. Box edges move outward to whole pixel cells: 10.2 gives
// 10 and 20.7 gives 21.
TEST(RemapAnnotations, ZeroFieldsKeepPointsAndGrowBoxesToCells) {
    const Fields f = constant_fields(30, 30, 0.0f, 0.0f);
    for (SourceIndexUse use : kUses) {
        DisplacementLocator loc(f.view(), use);
        const Point2 q = loc.locate_point({12.3, 7.9});
        EXPECT_EQ(q.x, 12.3);
        EXPECT_EQ(q.y, 7.9);
        AnnotatedBox box{10.2, 10.2, 20.7, 20.7, 1.0, 0};
        ASSERT_TRUE(map_bbox_remap(box, loc, 30, 30));
        EXPECT_EQ(box.x_min, 10);
        EXPECT_EQ(box.y_min, 10);
        EXPECT_EQ(box.x_max, 21);
        EXPECT_EQ(box.y_max, 21);
        EXPECT_EQ(box.visibility, 1.0);
    }
}

// An output pixel shows the input at its position plus the displacement, so content moves by minus
// the field. Point (10, 10) lands at (7, 12), and the box 10..20 becomes 7..17 by 12..22.
TEST(RemapAnnotations, ConstantFieldsMoveEverythingTheOtherWay) {
    const Fields f = constant_fields(40, 40, 3.0f, -2.0f);
    for (SourceIndexUse use : kUses) {
        DisplacementLocator loc(f.view(), use);
        const Point2 q = loc.locate_point({10, 10});
        EXPECT_EQ(q.x, 7);
        EXPECT_EQ(q.y, 12);
        AnnotatedBox box{10, 10, 20, 20, 1.0, 0};
        ASSERT_TRUE(map_bbox_remap(box, loc, 40, 40));
        EXPECT_EQ((std::vector<double>{box.x_min, box.y_min, box.x_max, box.y_max}),
                  (std::vector<double>{7, 12, 17, 22}));
    }
}

TEST(RemapAnnotations, BoxesAreClippedToTheOutput) {
    // Content moves 10 pixels right: half of the box leaves a 40-wide image.
    const Fields f = constant_fields(10, 40, -10.0f, 0.0f);
    DisplacementLocator loc(f.view());
    AnnotatedBox box{20, 0, 40, 10, 0.8, 3};
    ASSERT_TRUE(map_bbox_remap(box, loc, 40, 10));
    EXPECT_EQ((std::vector<double>{box.x_min, box.y_min, box.x_max, box.y_max}), (std::vector<double>{30, 0, 40, 10}));
    EXPECT_EQ(box.visibility, 0.4);
    // Moved 100 pixels left, nothing of it stays.
    const Fields gone = constant_fields(10, 40, 100.0f, 0.0f);
    DisplacementLocator loc2(gone.view());
    AnnotatedBox lost{20, 0, 40, 10, 1.0, 0};
    EXPECT_FALSE(map_bbox_remap(lost, loc2, 40, 10));
}

// Column j's centre is j + 0.5, so dx there is -(x - 20.5) / 2 and is zero at 20.5: the keypoint
// stays. The scale doubles from 1.5 to 3, and the 45-degree direction (1, 1) becomes (2, 1). The
// point 4 to the right of the centre lands 8 to the right, at 28.5.
TEST(RemapAnnotations, AStretchScalesAndTurnsKeypoints) {
    // Output x shows input c + (x - c) / 2: the picture is stretched by 2
    // along x about c = 20.5.
    const Fields f = column_fields(5, 41, [](uint64_t j) { return -(static_cast<float>(j) - 20.0f) / 2.0f; });
    for (SourceIndexUse use : kUses) {
        DisplacementLocator loc(f.view(), use);
        AnnotatedKeypoint kp{20.5, 2.5, 0.7853981633974483, 1.5, 0};
        ASSERT_TRUE(map_keypoint_remap(kp, loc, true, 41, 5));
        EXPECT_EQ(kp.x, 20.5);
        EXPECT_EQ(kp.y, 2.5);
        EXPECT_NEAR(kp.scale, 3.0, 1e-4);
        EXPECT_NEAR(kp.angle, std::atan2(1.0, 2.0), 1e-4);
        const Point2 far = loc.locate_point({24.5, 1.0});
        EXPECT_NEAR(far.x, 28.5, 1e-4);
        EXPECT_EQ(far.y, 1.0);
    }
}

// From 30.5 the source is 30.5 + 20 = 50.5, 20 off the target, which is the residual reported.
TEST(RemapAnnotations, AnUnsettledIterationRestartsFromTheNearestPixel) {
    // dx = x - 10.5 at each centre: the iteration from T = 30.5 swings between
    // 10.5 and 30.5 for ever; the pixel whose source lies on T is column 20.
    const Fields f = column_fields(5, 40, [](uint64_t j) { return static_cast<float>(j) - 10.0f; });
    const RemapInversion first = invert_remap_iteratively(f.view(), {30.5, 2.5}, {30.5, 2.5});
    EXPECT_EQ(first.point.x, 30.5);
    EXPECT_EQ(first.residual, 20.0);
    for (SourceIndexUse use : kUses) {
        DisplacementLocator loc(f.view(), use);
        const Point2 q = loc.locate_point({30.5, 2.5});
        EXPECT_EQ(q.x, 20.5);
        EXPECT_EQ(q.y, 2.5);
    }
}

// A field of 50 sends x = 20 to -30, outside the 40-wide image. With the third argument true the
// keypoint is dropped; with false it is kept at -30, its angle and scale unchanged because the
// field is constant.
TEST(RemapAnnotations, KeypointsPushedOutsideLeaveOnlyWhenAsked) {
    const Fields f = constant_fields(10, 40, 50.0f, 0.0f);
    DisplacementLocator loc(f.view());
    AnnotatedKeypoint kp{20, 2, 0.5, 1, 0};
    AnnotatedKeypoint kept = kp;
    EXPECT_FALSE(map_keypoint_remap(kp, loc, true, 40, 10));
    EXPECT_TRUE(map_keypoint_remap(kept, loc, false, 40, 10));
    EXPECT_EQ(kept.x, -30);
    EXPECT_EQ(kept.y, 2);
    EXPECT_NEAR(kept.angle, 0.5, 1e-12);
    EXPECT_EQ(kept.scale, 1);
}

// The centre point (1, 1) averages all four values to 2.5. Coordinates beyond the border are held
// at the border centres: (-5, 0) gives 1. At (9, 1.25) column 1 is used and y lies 0.75 of the way
// from row 0's centre to row 1's, so 2 + 0.75 * 2 = 3.5.
TEST(RemapAnnotations, FieldSamplingHoldsTheBorderValues) {
    // 2 x 2 field 1, 2 / 3, 4 at the centres (0.5, 0.5) .. (1.5, 1.5).
    const float v[] = {1, 2, 3, 4};
    EXPECT_EQ(sample_field_bilinear(v, 2, 2, 1.0, 1.0), 2.5);
    EXPECT_EQ(sample_field_bilinear(v, 2, 2, -5.0, 0.0), 1.0);
    EXPECT_EQ(sample_field_bilinear(v, 2, 2, 9.0, 1.25), 3.5);  // column 1, a quarter down from row 0
    EXPECT_TRUE(std::isnan(sample_field_bilinear(v, 2, 2, kNaN, 1.0)));
}

// ---- The index of source points against the plain scans ----------------------------------

// Strong, folding fields: most outline points do not settle and go to the
// search. The index must give the plain scans' answers to the bit.
TEST(RemapAnnotations, TheSourceIndexGivesThePlainAnswers) {
    const uint64_t h = 48, w = 64;
    // The second pass plants NaN and infinity in the fields to check that the index and the plain
    // scans treat non-finite displacements alike.
    for (bool with_non_finite : {false, true}) {
        SCOPED_TRACE(with_non_finite ? "NaN and inf in the fields" : "finite fields");
        Fields f{h, w, std::vector<float>(h * w), std::vector<float>(h * w)};
        uint64_t s = with_non_finite ? 3 : 4;
        for (uint64_t i = 0; i < h; ++i)
            for (uint64_t j = 0; j < w; ++j) {
                const double noise_x = static_cast<double>(splitmix(s) % 2001) / 1000.0 - 1.0;
                const double noise_y = static_cast<double>(splitmix(s) % 2001) / 1000.0 - 1.0;
                f.dx[i * w + j] = static_cast<float>(20.0 * std::sin(0.3 * double(i) + 0.1 * double(j)) + 6.0 * noise_x);
                f.dy[i * w + j] = static_cast<float>(14.0 * std::cos(0.2 * double(j) - 0.25 * double(i)) + 6.0 * noise_y);
            }
        if (with_non_finite) {
            f.dx[5] = std::numeric_limits<float>::quiet_NaN();
            f.dy[700] = std::numeric_limits<float>::quiet_NaN();
            f.dx[1500] = std::numeric_limits<float>::infinity();
        }
        DisplacementLocator plain(f.view(), SourceIndexUse::Never);
        DisplacementLocator indexed(f.view(), SourceIndexUse::Always);
        // Auto chooses for itself whether to build the index; its answers must match the other
        // two.
        DisplacementLocator automatic(f.view(), SourceIndexUse::Auto);
        // Bitwise comparison makes NaN results and signed zeros count as differences.
        auto same = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
        for (int k = 0; k < 200; ++k) {
            // Targets run from -3 to 67 across and from -3 to 51 down, so some fall outside the 64
            // x 48 image.
            const Point2 t{static_cast<double>(splitmix(s) % 7000) / 100.0 - 3.0,
                           static_cast<double>(splitmix(s) % 5400) / 100.0 - 3.0};
            const Point2 a = plain.locate_point(t), b = indexed.locate_point(t), c = automatic.locate_point(t);
            EXPECT_TRUE(same(a.x, b.x) && same(a.y, b.y) && same(a.x, c.x) && same(a.y, c.y))
                << t.x << "," << t.y << ": " << a.x << "," << a.y << " vs " << b.x << "," << b.y;
        }
        for (int k = 0; k < 30; ++k) {
            const double x0 = static_cast<double>(splitmix(s) % 6400) / 100.0;
            const double y0 = static_cast<double>(splitmix(s) % 4800) / 100.0;
            // Box ends are clipped to the image, 64 wide and 48 high.
            const double x1 = std::min(64.0, x0 + static_cast<double>(splitmix(s) % 4000) / 100.0);
            const double y1 = std::min(48.0, y0 + static_cast<double>(splitmix(s) % 3000) / 100.0);
            const BoxExtent a = plain.locate_bbox(x0, y0, x1, y1), b = indexed.locate_bbox(x0, y0, x1, y1);
            const BoxExtent c = automatic.locate_bbox(x0, y0, x1, y1);
            EXPECT_TRUE(same(a.x_min, b.x_min) && same(a.y_min, b.y_min) && same(a.x_max, b.x_max) &&
                        same(a.y_max, b.y_max) && same(a.x_min, c.x_min) && same(a.y_min, c.y_min) &&
                        same(a.x_max, c.x_max) && same(a.y_max, c.y_max))
                << x0 << "," << y0 << "," << x1 << "," << y1;
        }
        EXPECT_FALSE(plain.index_built());
        EXPECT_TRUE(indexed.index_built());
        EXPECT_TRUE(automatic.index_built());  // the plain work passed one image long before
    }
}

}  // namespace
