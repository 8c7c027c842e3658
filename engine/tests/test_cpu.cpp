// CPU features, the KAVRO_FORCE_SCALAR rule and the vector-path gate.
#include "core/cpu.hpp"

#include <gtest/gtest.h>

namespace {

using namespace kavro;

// One row of the value rule: label names the generated test, value is the text handed to
// force_scalar_from_value (nullptr standing for a variable that is not set), and flag is the
// answer expected back.
struct FlagCase {
    const char* label;
    const char* value;
    bool flag;
};

class ForceScalarValue : public testing::TestWithParam<FlagCase> {};

TEST_P(ForceScalarValue, FollowsTheRule) { EXPECT_EQ(force_scalar_from_value(GetParam().value), GetParam().flag); }

// Among valid text only nullptr, the empty string and exactly "0" give false; every other valid
// string, including "00", " 0", "false" and "no", gives true. Byte sequences that are not valid
// UTF-8 give false like an unset variable. The last argument names each instance after its label.
INSTANTIATE_TEST_SUITE_P(
    Cases, ForceScalarValue,
    testing::Values(FlagCase{"unset", nullptr, false}, FlagCase{"empty", "", false}, FlagCase{"zero", "0", false},
                    FlagCase{"one", "1", true}, FlagCase{"double_zero", "00", true},
                    FlagCase{"space_zero", " 0", true}, FlagCase{"false_word", "false", true},
                    FlagCase{"no_word", "no", true}, FlagCase{"non_ascii_text", "\xc3\xa9", true},
                    // Not valid UTF-8: counts as unset.
                    FlagCase{"stray_byte", "1\xff", false}, FlagCase{"lone_continuation", "\x80", false},
                    FlagCase{"overlong_nul", "\xc0\x80", false},
                    FlagCase{"encoded_surrogate", "\xed\xa0\x80", false},
                    FlagCase{"beyond_unicode", "\xf4\x90\x80\x80", false},
                    FlagCase{"truncated_sequence", "\xe2\x82", false}),
    [](const testing::TestParamInfo<FlagCase>& i) { return std::string(i.param.label); });

TEST(ForceScalar, ValueRule) {
    EXPECT_FALSE(force_scalar_from_value(nullptr));
    EXPECT_FALSE(force_scalar_from_value(""));
    EXPECT_FALSE(force_scalar_from_value("0"));
    // The streamed string shows which value failed.
    for (const char* on : {"1", "00", " 0", "false", "no"}) EXPECT_TRUE(force_scalar_from_value(on)) << on;
    EXPECT_FALSE(force_scalar_from_value("\xff")) << "not text counts as unset";
    EXPECT_FALSE(force_scalar_from_value("\xed\xa0\x80")) << "an encoded surrogate is not text";
}

// The kCpuFilled bit must be set, so the word is nonzero even on a CPU with none of the tested
// features, and a second call must return the identical word.
TEST(CpuFeatures, WordIsFilledAndAgreesWithTheCompilersDetection) {
    const uint64_t w = cpu_feature_word();
    EXPECT_NE(w & kCpuFilled, 0u);
    EXPECT_EQ(cpu_feature_word(), w);  // cached, never changes
    // GCC's own detection also requires the OS to save the AVX state.
    EXPECT_EQ(cpu_has_avx2(), __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(cpu_has_fma(), __builtin_cpu_supports("fma") != 0);
}

// The no-argument gate must equal the Avx2 gate and open only when the flag is off and both AVX2
// and FMA are present.
TEST(CpuFeatures, GateFollowsFlagThenAvx2ThenFma) {
    EXPECT_EQ(simd_kernels_allowed(), !force_scalar_flag() && cpu_has_avx2() && cpu_has_fma());
    EXPECT_EQ(simd_kernels_allowed(KernelIsa::Avx2), simd_kernels_allowed());
    // SSE2 is part of every x86-64 processor: the flag alone closes its gate.
    EXPECT_EQ(simd_kernels_allowed(KernelIsa::Sse2), !force_scalar_flag() && KAVRO_X86 != 0);
    // The twins follow the CPU alone, whatever the flag.
    EXPECT_EQ(use_avx2_twins(), cpu_has_avx2());
    EXPECT_EQ(use_avx2_fma_twins(), cpu_has_avx2() && cpu_has_fma());
}

// Each override is a scoped object whose destructor restores the state it found, so overrides can
// nest; gate and sse2_gate hold the values from before any override for the checks at the end.
TEST(CpuFeatures, TestOverridesNestAndRestore) {
    const bool gate = simd_kernels_allowed();
    const bool sse2_gate = simd_kernels_allowed(KernelIsa::Sse2);
    {
        // Closes both kernel gates, yet the AVX2 twins still follow the CPU.
        DisableExplicitKernelsForTesting no_explicit;
        EXPECT_FALSE(simd_kernels_allowed());
        EXPECT_FALSE(simd_kernels_allowed(KernelIsa::Sse2));
        EXPECT_EQ(use_avx2_twins(), cpu_has_avx2());
        {
            // Added on top of the outer override, it closes the twins as well; once this scope
            // ends the twins follow the CPU again while the outer override keeps the gate closed.
            ForcePortablePathsForTesting portable;
            EXPECT_FALSE(simd_kernels_allowed());
            EXPECT_FALSE(simd_kernels_allowed(KernelIsa::Sse2));
            EXPECT_FALSE(use_avx2_twins());
            EXPECT_FALSE(use_avx2_fma_twins());
        }
        EXPECT_FALSE(simd_kernels_allowed());
        EXPECT_EQ(use_avx2_twins(), cpu_has_avx2());
    }
    {
        // Closes only the AVX2 gate; the SSE2 gate keeps the value it had before any override.
        Sse2KernelsOnlyForTesting sse2_only;
        EXPECT_FALSE(simd_kernels_allowed());
        EXPECT_EQ(simd_kernels_allowed(KernelIsa::Sse2), sse2_gate);
        EXPECT_EQ(use_avx2_twins(), cpu_has_avx2());
        {
            // Nested inside the SSE2-only override, it closes the SSE2 gate too, which returns to
            // its earlier value when this scope ends.
            DisableExplicitKernelsForTesting no_explicit;
            EXPECT_FALSE(simd_kernels_allowed(KernelIsa::Sse2));
        }
        EXPECT_EQ(simd_kernels_allowed(KernelIsa::Sse2), sse2_gate);
    }
    EXPECT_EQ(simd_kernels_allowed(), gate);
    EXPECT_EQ(simd_kernels_allowed(KernelIsa::Sse2), sse2_gate);
    EXPECT_EQ(use_avx2_twins(), cpu_has_avx2());
}

}  // namespace
