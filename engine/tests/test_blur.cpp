// The Gaussian kernel, its fixed-point taps, and the separable blur on every
// element type.
#include "ops/filter/blur.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>
#include <tuple>
#include <vector>

#include "core/border.hpp"
#include "core/cpu.hpp"
#include "core/rng.hpp"
#include "support/buffers.hpp"
#include "support/paths.hpp"

using test_support::elements;

using namespace kavro;
using test_support::Paths;
using test_support::paths_name;
using test_support::run_with;

namespace {

// ---- kernel --------------------------------------------------------------

struct KernelCase {
    double sigma;
    uint64_t ksize;
    size_t taps;
    std::vector<float> first_to_centre;
};

class KernelValues : public ::testing::TestWithParam<KernelCase> {};

TEST_P(KernelValues, TapsFromFirstToCentre) {
    const KernelCase& c = GetParam();
    const GaussianKernel k = make_gaussian_kernel(c.sigma, c.ksize);
    ASSERT_EQ(k.taps.size(), c.taps);
    for (size_t i = 0; i < c.first_to_centre.size(); ++i) EXPECT_EQ(k.taps[i], c.first_to_centre[i]) << i;
    EXPECT_EQ(k.radius(), c.taps / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Worked, KernelValues,
    ::testing::Values(KernelCase{0, 0, 1, {1.0f}}, KernelCase{0.5, 0, 3, {0.106506981f, 0.786986053f}},
                      KernelCase{1.0, 0, 7, {0.00443304796f, 0.0540055819f, 0.242036223f, 0.399050266f}},
                      KernelCase{0, 3, 3, {0.238994271f, 0.522011459f}},
                      KernelCase{0, 4, 5, {0.0707663745f, 0.244460404f, 0.369546473f}},
                      KernelCase{0, 5, 5, {0.0707663745f, 0.244460404f, 0.369546473f}},
                      KernelCase{0, 7, 7, {0.0289952643f, 0.10381835f, 0.223173365f, 0.288026035f}}));

TEST(GaussianKernel, SigmaThreeSpansTwentyOneTaps) {
    const GaussianKernel k = make_gaussian_kernel(3.0, 0);
    ASSERT_EQ(k.taps.size(), 21u);
    EXPECT_EQ(k.taps[0], 0.000514318177f);
    EXPECT_EQ(k.taps[10], 0.133039013f);
}

TEST(GaussianKernel, TapsAreSymmetricBitForBit) {
    for (auto [sigma, ksize] : {std::pair{0.7, 0ull}, {1.3, 9ull}, {0.0, 12ull}, {5.5, 0ull}, {100.0, 3ull}}) {
        const GaussianKernel k = make_gaussian_kernel(sigma, ksize);
        for (size_t i = 0; i < k.taps.size(); ++i) {
            EXPECT_EQ(std::bit_cast<uint32_t>(k.taps[i]), std::bit_cast<uint32_t>(k.taps[k.taps.size() - 1 - i]));
        }
    }
}

TEST(GaussianKernel, SizeFromSigmaAndSigmaFromSize) {
    // 3.5 * sigma below 1 truncates to a size of 0: one tap.
    EXPECT_EQ(make_gaussian_kernel(std::nextafter(2.0 / 7.0, 0.0), 0).taps, std::vector<float>{1.0f});
    // 3.5 * (2/7) rounds to exactly 1.0.
    EXPECT_EQ(make_gaussian_kernel(2.0 / 7.0, 0).taps.size(), 3u);
    // An even size gives one tap more, and takes the sigma of the next odd one.
    EXPECT_EQ(make_gaussian_kernel(0, 4).taps, make_gaussian_kernel(0, 5).taps);
    EXPECT_EQ(make_gaussian_kernel(0, 6).taps.size(), 7u);
    // A given sigma is used as it is, whatever the size.
    const GaussianKernel flat = make_gaussian_kernel(100, 3);
    EXPECT_NEAR(flat.taps[0], 1.0f / 3, 1e-4);
    EXPECT_NEAR(flat.taps[1], 1.0f / 3, 1e-4);
    const GaussianKernel narrow = make_gaussian_kernel(0.1, 21);
    EXPECT_EQ(narrow.taps.size(), 21u);
    EXPECT_EQ(narrow.taps[0], 0.0f);
    EXPECT_EQ(narrow.taps[10], 1.0f);
    // NaN spreads into every tap.
    for (float t : make_gaussian_kernel(std::nan(""), 3).taps) EXPECT_TRUE(std::isnan(t));
}

TEST(GaussianKernel, WeightsAreUnnormalisedAndAscending) {
    const std::vector<double> w = gaussian_weights(2.0, -2, 2);
    ASSERT_EQ(w.size(), 5u);
    EXPECT_EQ(w[2], 1.0);
    EXPECT_EQ(w[0], std::exp(-0.5));
    EXPECT_EQ(w[0], w[4]);
    EXPECT_TRUE(gaussian_weights(1.0, 1, 0).empty());
}

// ---- fixed taps ------------------------------------------------------------

struct FixedCase {
    double sigma;
    uint64_t ksize;
    std::vector<uint32_t> taps;
};

class FixedTaps : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FixedTaps, MatchTheWorkedKernels) {
    const FixedCase& c = GetParam();
    EXPECT_EQ(fixed_point_taps(make_gaussian_kernel(c.sigma, c.ksize).taps), c.taps);
}

INSTANTIATE_TEST_SUITE_P(Worked, FixedTaps,
                         ::testing::Values(FixedCase{0.5, 0, {27, 202, 27}},
                                           FixedCase{1.0, 0, {1, 14, 62, 102, 62, 14, 1}},
                                           FixedCase{0, 3, {61, 134, 61}}, FixedCase{0, 5, {18, 63, 94, 63, 18}},
                                           FixedCase{0, 7, {7, 27, 57, 74, 57, 27, 7}},
                                           FixedCase{2.0, 0, {0, 1, 2, 7, 17, 31, 45, 50, 45, 31, 17, 7, 2, 1, 0}}));

TEST(FixedTaps, FlatKernelsPassTwoHundredFiftySix) {
    // 511 taps with sigma 1000: every tap rounds to 0 or 1, 318 of them to 1,
    // and the centre has nothing left.
    const std::vector<uint32_t> q = fixed_point_taps(make_gaussian_kernel(1000, 511).taps);
    uint64_t sum = 0;
    for (uint32_t v : q) sum += v;
    EXPECT_EQ(sum, 318u);
    EXPECT_EQ(q[255], 0u);
    // A kernel whose off-centre taps all round to 0 becomes the identity.
    const std::vector<uint32_t> id = fixed_point_taps(make_gaussian_kernel(1000000, 1023).taps);
    for (size_t i = 0; i < id.size(); ++i) EXPECT_EQ(id[i], i == 511 ? 256u : 0u);
}

// ---- fold table ------------------------------------------------------------

TEST(Reflect101Table, FoldsRepeatedly) {
    EXPECT_EQ(build_reflect101_table(5, 3, 0, 13), (std::vector<uint64_t>{1, 0, 1, 2, 1, 0, 1, 2, 1, 0, 1, 2, 1}));
    EXPECT_EQ(build_reflect101_table(1, 2, 0, 4), (std::vector<uint64_t>{1, 0, 1, 0}));
    EXPECT_EQ(build_reflect101_table(2, 1, 0, 5), (std::vector<uint64_t>(5, 0)));
}

// ---- references --------------------------------------------------------------

uint64_t fold101(int64_t f, uint64_t n) { return *fold_index(f, n, BorderMode::Reflect101); }

// The double convolution with the fixed taps in wide integers, divided by
// 65536 rounding half up and saturated: what every 8-bit blur must give.
std::vector<uint8_t> reference_u8(std::span<const uint8_t> src, uint64_t H, uint64_t W, uint64_t C,
                                  std::span<const uint32_t> q) {
    const int64_t r = static_cast<int64_t>(q.size() / 2);
    std::vector<uint64_t> h(H * W * C);
    for (uint64_t y = 0; y < H; ++y)
        for (uint64_t x = 0; x < W; ++x)
            for (uint64_t c = 0; c < C; ++c) {
                uint64_t s = 0;
                for (int64_t t = 0; t <= 2 * r; ++t)
                    s += q[t] * uint64_t{src[(y * W + fold101(static_cast<int64_t>(x) + t - r, W)) * C + c]};
                h[(y * W + x) * C + c] = s;
            }
    std::vector<uint8_t> out(H * W * C);
    for (uint64_t y = 0; y < H; ++y)
        for (uint64_t x = 0; x < W; ++x)
            for (uint64_t c = 0; c < C; ++c) {
                uint64_t s = 0;
                for (int64_t t = 0; t <= 2 * r; ++t)
                    s += q[t] * h[(fold101(static_cast<int64_t>(y) + t - r, H) * W + x) * C + c];
                out[(y * W + x) * C + c] = static_cast<uint8_t>(std::min<uint64_t>((s + 32768) >> 16, 255));
            }
    return out;
}

// The float path element by element: acc = value * tap + acc, taps ascending.
std::vector<float> reference_float(std::span<const float> src, uint64_t H, uint64_t W, uint64_t C,
                                   std::span<const float> taps) {
    const int64_t r = static_cast<int64_t>(taps.size() / 2);
    std::vector<float> h(H * W * C), out(H * W * C);
    for (uint64_t y = 0; y < H; ++y)
        for (uint64_t x = 0; x < W; ++x)
            for (uint64_t c = 0; c < C; ++c) {
                float acc = 0.0f;
                for (int64_t t = 0; t <= 2 * r; ++t)
                    acc = src[(y * W + fold101(static_cast<int64_t>(x) + t - r, W)) * C + c] * taps[t] + acc;
                h[(y * W + x) * C + c] = acc;
            }
    for (uint64_t y = 0; y < H; ++y)
        for (uint64_t x = 0; x < W; ++x)
            for (uint64_t c = 0; c < C; ++c) {
                float acc = 0.0f;
                for (int64_t t = 0; t <= 2 * r; ++t)
                    acc = h[(fold101(static_cast<int64_t>(y) + t - r, H) * W + x) * C + c] * taps[t] + acc;
                out[(y * W + x) * C + c] = acc;
            }
    return out;
}

std::vector<uint8_t> random_bytes(size_t n, uint64_t seed) {
    RandomStream s = seed_random_stream(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(next_u64(s) >> 56);
    return v;
}

ImageBuffer u8_image(uint64_t H, uint64_t W, uint64_t C, const std::vector<uint8_t>& v) {
    return ImageBuffer::from_elements<uint8_t>({H, W, C}, v);
}

// ---- uint8 -----------------------------------------------------------------

TEST(BlurU8, SpikeRowAndColumn) {
    // Padded row [255, 0, 255, 0, 255]: sums 2*27*255, 202*255, 2*27*255;
    // the single row folds onto itself vertically.
    const GaussianKernel k = make_gaussian_kernel(0.5, 0);
    ImageBuffer row = u8_image(1, 3, 1, {0, 255, 0});
    blur_image(row, k);
    EXPECT_EQ(elements<uint8_t>(row), (std::vector<uint8_t>{54, 201, 54}));
    ImageBuffer col = u8_image(3, 1, 1, {0, 255, 0});
    blur_image(col, k);
    EXPECT_EQ(elements<uint8_t>(col), (std::vector<uint8_t>{54, 201, 54}));
}

TEST(BlurU8, ImpulseResponseShowsTheFixedTaps) {
    // One bright pixel in the middle of a 9 x 9 image: every output pixel is
    // q[dy] * q[dx] * 255 / 65536 rounded half up.
    const std::vector<uint32_t> q = {7, 27, 57, 74, 57, 27, 7};
    ImageBuffer img = ImageBuffer::allocate(ImageDtype::Uint8, {9, 9, 1}, ImageBuffer::Init::Zeroed);
    img.at<uint8_t>(4, 4, 0) = 255;
    blur_image(img, make_gaussian_kernel(0, 7));
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 9; ++x) {
            const int dy = y - 4 + 3, dx = x - 4 + 3;
            const uint32_t want = (dy < 0 || dy > 6 || dx < 0 || dx > 6) ? 0 : (q[dy] * q[dx] * 255 + 32768) >> 16;
            EXPECT_EQ(img.at<uint8_t>(y, x, 0), want) << y << "," << x;
        }
}

TEST(BlurU8, ConstantImagesStayConstant) {
    for (auto [sigma, ksize] : {std::pair{0.5, 0ull}, {2.0, 0ull}, {0.0, 15ull}, {30.0, 61ull}}) {
        for (uint8_t v : {uint8_t{0}, uint8_t{1}, uint8_t{128}, uint8_t{255}}) {
            ImageBuffer img = u8_image(5, 7, 3, std::vector<uint8_t>(105, v));
            blur_image(img, make_gaussian_kernel(sigma, ksize));
            EXPECT_EQ(elements<uint8_t>(img), std::vector<uint8_t>(105, v)) << sigma << " " << ksize;
        }
    }
}

struct ShapeCase {
    uint64_t H, W, C;
    double sigma;
    uint64_t ksize;
};

class BlurU8Shapes : public ::testing::TestWithParam<ShapeCase> {};

// Every shape and kernel, wide enough or not, against the wide reference; and
// the vector paths against the portable code.
TEST_P(BlurU8Shapes, EqualsReferenceOnBothPaths) {
    const ShapeCase& c = GetParam();
    const std::vector<uint8_t> src = random_bytes(c.H * c.W * c.C, c.H * 131 + c.W * 7 + c.C);
    const GaussianKernel k = make_gaussian_kernel(c.sigma, c.ksize);
    const std::vector<uint8_t> want = reference_u8(src, c.H, c.W, c.C, fixed_point_taps(k.taps));
    ImageBuffer fast = u8_image(c.H, c.W, c.C, src);
    blur_image(fast, k);
    EXPECT_EQ(elements<uint8_t>(fast), want);
    ImageBuffer portable = u8_image(c.H, c.W, c.C, src);
    {
        ForcePortablePathsForTesting force;
        blur_image(portable, k);
    }
    EXPECT_EQ(elements<uint8_t>(portable), want);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, BlurU8Shapes,
    ::testing::Values(ShapeCase{1, 1, 1, 1.0, 0}, ShapeCase{1, 17, 1, 1.0, 0}, ShapeCase{17, 1, 3, 2.0, 0},
                      ShapeCase{2, 2, 1, 0, 3}, ShapeCase{3, 3, 1, 0, 11}, ShapeCase{5, 9, 2, 1.5, 0},
                      ShapeCase{13, 11, 3, 0, 7}, ShapeCase{8, 33, 4, 3.0, 0}, ShapeCase{31, 29, 3, 0.8, 0},
                      ShapeCase{6, 40, 3, 0, 15}, ShapeCase{64, 67, 1, 2.5, 0}, ShapeCase{20, 19, 3, 1000, 31}));

TEST(BlurU8, FlatKernelSaturatesInsteadOfWrapping) {
    // The off-centre taps of this kernel sum to 318: bright sums no longer fit
    // 16 bits, and the output saturates at 255.
    const GaussianKernel k = make_gaussian_kernel(1000, 511);
    ImageBuffer white = u8_image(4, 6, 3, std::vector<uint8_t>(72, 255));
    blur_image(white, k);
    EXPECT_EQ(elements<uint8_t>(white), std::vector<uint8_t>(72, 255));
    const std::vector<uint8_t> src = random_bytes(300, 5);
    ImageBuffer img = u8_image(10, 10, 3, src);
    blur_image(img, k);
    EXPECT_EQ(elements<uint8_t>(img), reference_u8(src, 10, 10, 3, fixed_point_taps(k.taps)));
}

TEST(BlurU8, ZeroOffCentreTapsLeaveTheImage) {
    const GaussianKernel k = make_gaussian_kernel(1000000, 1023);
    const std::vector<uint8_t> src = random_bytes(60, 9);
    ImageBuffer img = u8_image(4, 5, 3, src);
    blur_image(img, k);
    EXPECT_EQ(elements<uint8_t>(img), src);
    // The same kernel averages a float image almost like a box filter.
    std::vector<float> ramp = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
    ImageBuffer f = ImageBuffer::from_elements<float>({1, 5, 1}, ramp);
    blur_image(f, k);
    for (float v : elements<float>(f)) EXPECT_NEAR(v, 0.5f, 0.01f);
}

TEST(Blur, OneTapKernelOrEmptyImageLeavesTheBuffer) {
    const std::vector<uint8_t> src = random_bytes(12, 3);
    ImageBuffer img = u8_image(2, 2, 3, src);
    const void* before = img.storage();
    blur_image(img, make_gaussian_kernel(0, 0));
    EXPECT_EQ(img.storage(), before);
    EXPECT_EQ(elements<uint8_t>(img), src);
    ImageBuffer empty = ImageBuffer::allocate(ImageDtype::Float32, {0, 4, 1});
    blur_image(empty, make_gaussian_kernel(1.0, 0));
    EXPECT_EQ(empty.shape(), (Shape3{0, 4, 1}));
}

// ---- float path ----------------------------------------------------------------

// On both paths: the AVX2 twin takes 32 elements a step, the portable build
// 16, and the tails go element by element.
TEST(BlurFloat, EqualsElementByElementForm) {
    RandomStream s = seed_random_stream(77);
    for (auto [H, W, C, sigma] : {std::tuple{1ull, 1ull, 1ull, 1.0}, {7ull, 5ull, 3ull, 1.3}, {4ull, 23ull, 2ull, 4.0},
                                  {19ull, 2ull, 1ull, 0.6}, {9ull, 45ull, 3ull, 2.2}}) {
        std::vector<float> src(H * W * C);
        for (float& v : src) v = static_cast<float>(unit_fraction(next_u64(s)) * 3.0 - 1.0);
        const GaussianKernel k = make_gaussian_kernel(sigma, 0);
        const std::vector<float> want = reference_float(src, H, W, C, k.taps);
        for (bool portable : {false, true}) {
            ImageBuffer img = ImageBuffer::from_elements<float>({H, W, C}, src);
            if (portable) {
                ForcePortablePathsForTesting force;
                blur_image(img, k);
            } else {
                blur_image(img, k);
            }
            const std::vector<float> got = elements<float>(img);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i)
                EXPECT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(want[i])) << i << " " << portable;
        }
    }
}

// The float path of every element type it serves: the source converted to
// float, the element-by-element sums, then each type's storing rule.
template <class T>
std::vector<T> reference_typed(std::span<const T> src, uint64_t H, uint64_t W, uint64_t C,
                               std::span<const float> taps) {
    std::vector<float> f(src.size());
    for (size_t i = 0; i < src.size(); ++i) f[i] = static_cast<float>(src[i]);
    const std::vector<float> sums = reference_float(f, H, W, C, taps);
    std::vector<T> out(sums.size());
    for (size_t i = 0; i < sums.size(); ++i) {
        const float v = sums[i];
        if constexpr (std::is_same_v<T, float>) {
            out[i] = v;
        } else if constexpr (std::is_same_v<T, uint16_t>) {
            const float t = v + 0.5f;
            out[i] = std::isnan(t) ? 0 : static_cast<uint16_t>(std::min(std::max(t, 0.0f), 65535.0f));
        } else {
            const float t = std::round(v);
            out[i] = std::isnan(t)                ? 0
                     : t >= 2147483648.0f         ? std::numeric_limits<int32_t>::max()
                     : t < -2147483648.0f         ? std::numeric_limits<int32_t>::min()
                                                  : static_cast<int32_t>(t);
        }
    }
    return out;
}

class BlurFloatShapes : public ::testing::TestWithParam<ShapeCase> {};

// uint16, int32 and float32 against the reference on every path: images
// shorter than the kernel, as tall as it and many times taller, and rows
// around the vector steps.
TEST_P(BlurFloatShapes, EqualsReferenceForEveryElementType) {
    const ShapeCase& c = GetParam();
    const GaussianKernel k = make_gaussian_kernel(c.sigma, c.ksize);
    const size_t n = c.H * c.W * c.C;
    RandomStream s = seed_random_stream(c.H * 131 + c.W * 7 + c.C);
    for (ImageDtype d : {ImageDtype::Uint16, ImageDtype::Int32, ImageDtype::Float32}) {
        dispatch_dtype(d, [&](auto tag) {
            using T = typename decltype(tag)::type;
            if constexpr (!std::is_same_v<T, uint8_t>) {
                std::vector<T> src(n);
                for (T& v : src) {
                    const double u = unit_fraction(next_u64(s));
                    if constexpr (std::is_same_v<T, float>) {
                        v = static_cast<float>(u * 3.0 - 1.0);
                    } else if constexpr (std::is_same_v<T, uint16_t>) {
                        v = static_cast<uint16_t>(u * 65535.0);
                    } else {
                        v = static_cast<int32_t>(u * 4.0e9 - 2.0e9);
                    }
                }
                const std::vector<T> want = reference_typed<T>(src, c.H, c.W, c.C, k.taps);
                for (Paths p : test_support::kAllPaths) {
                    ImageBuffer img = ImageBuffer::from_elements<T>({c.H, c.W, c.C}, src);
                    run_with(p, [&] { blur_image(img, k); });
                    const std::vector<T> got = elements<T>(img);
                    ASSERT_EQ(std::memcmp(got.data(), want.data(), n * sizeof(T)), 0)
                        << dtype_name(d) << " " << paths_name(p);
                }
            }
        });
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, BlurFloatShapes,
    ::testing::Values(ShapeCase{1, 1, 1, 1.0, 0}, ShapeCase{2, 9, 3, 0, 7}, ShapeCase{7, 6, 3, 0, 7},
                      ShapeCase{8, 5, 4, 0, 7}, ShapeCase{40, 17, 3, 0, 7}, ShapeCase{5, 3, 2, 0, 11},
                      ShapeCase{33, 10, 1, 0, 5}, ShapeCase{13, 40, 3, 0, 15}, ShapeCase{17, 11, 1, 0, 3},
                      ShapeCase{3, 43, 3, 1.2, 0}, ShapeCase{20, 1, 3, 2.0, 0},
                      // Rows just long enough, and just too short, to be read
                      // in place between their two folded ends; heights
                      // around steps of four output rows.
                      ShapeCase{9, 11, 3, 0, 7}, ShapeCase{6, 10, 3, 0, 7}, ShapeCase{5, 16, 1, 0, 7},
                      ShapeCase{10, 21, 4, 0, 5}, ShapeCase{11, 50, 2, 0, 9}, ShapeCase{4, 1, 1, 0, 3},
                      ShapeCase{6, 12, 2, 30.0, 0}, ShapeCase{12, 67, 3, 0, 3}));

// Sums start from +0, so a sum of zero products is +0 whatever their signs:
// an image of -0 and of negative values whose products round to -0 blurs to
// +0 everywhere, on every path and every shape.
TEST(BlurFloat, ZeroSumsArePositiveZero) {
    const float tiny = -std::numeric_limits<float>::denorm_min();
    for (auto [H, W, C] : {std::tuple{9ull, 11ull, 3ull}, {5ull, 40ull, 1ull}, {3ull, 4ull, 2ull}}) {
        std::vector<float> src(H * W * C);
        for (size_t i = 0; i < src.size(); ++i) src[i] = i % 3 == 0 ? tiny : -0.0f;
        for (Paths p : test_support::kAllPaths) {
            ImageBuffer img = ImageBuffer::from_elements<float>({H, W, C}, src);
            run_with(p, [&] { blur_image(img, make_gaussian_kernel(0, 7)); });
            for (float v : elements<float>(img)) ASSERT_EQ(std::bit_cast<uint32_t>(v), 0u) << paths_name(p);
        }
    }
}

// On a 1 x 1 image every tap reads the one value, so a kernel {a, b, a}
// multiplies it by (2a + b)^2; dyadic taps keep that exact.
struct StoreCase {
    ImageDtype dtype;
    float taps_sum;  // 0.5 or 1.25
    double value;
    double want;
};

class BlurFloatStore : public ::testing::TestWithParam<StoreCase> {};

TEST_P(BlurFloatStore, RoundsAndSaturatesByElementType) {
    const StoreCase& c = GetParam();
    GaussianKernel k;
    k.taps = c.taps_sum == 0.5f ? std::vector<float>{0.125f, 0.25f, 0.125f} : std::vector<float>{0.25f, 0.75f, 0.25f};
    ImageBuffer img = ImageBuffer::allocate(c.dtype, {1, 1, 1});
    dispatch_dtype(c.dtype, [&](auto tag) {
        using T = typename decltype(tag)::type;
        img.at<T>(0, 0, 0) = static_cast<T>(c.value);
        blur_image(img, k);
        EXPECT_EQ(static_cast<double>(img.at<T>(0, 0, 0)), c.want);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Types, BlurFloatStore,
    ::testing::Values(
        // uint16 rounds half up and saturates.
        StoreCase{ImageDtype::Uint16, 0.5f, 2, 1}, StoreCase{ImageDtype::Uint16, 0.5f, 6, 2},
        StoreCase{ImageDtype::Uint16, 0.5f, 10, 3}, StoreCase{ImageDtype::Uint16, 1.25f, 65535, 65535},
        // int32 rounds halves away from zero and saturates.
        StoreCase{ImageDtype::Int32, 0.5f, 2, 1}, StoreCase{ImageDtype::Int32, 0.5f, -2, -1},
        StoreCase{ImageDtype::Int32, 0.5f, 6, 2}, StoreCase{ImageDtype::Int32, 0.5f, -6, -2},
        StoreCase{ImageDtype::Int32, 1.25f, 2147483520.0, 2147483647.0},
        StoreCase{ImageDtype::Int32, 1.25f, -2147483648.0, -2147483648.0},
        // float32 is neither rounded nor clamped.
        StoreCase{ImageDtype::Float32, 1.25f, 1.0, 1.5625},
        StoreCase{ImageDtype::Float32, 0.5f, -3.0, -0.75}));

TEST(Blur, EqualBuffersBlurEqually) {
    // The dispatcher hands one kernel to every buffer; equal inputs, equal outputs.
    const GaussianKernel k = make_gaussian_kernel(1.7, 0);
    const std::vector<uint8_t> src = random_bytes(5 * 6 * 3, 12);
    ImageBuffer a = u8_image(5, 6, 3, src), b = u8_image(5, 6, 3, src);
    blur_image(a, k);
    blur_image(b, k);
    EXPECT_EQ(elements<uint8_t>(a), elements<uint8_t>(b));
}

}  // namespace
