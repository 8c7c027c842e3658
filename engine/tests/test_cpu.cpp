// The force-scalar flag's reading of KAVRO_FORCE_SCALAR, and the gate.
#include <gtest/gtest.h>

#include "core/cpu.hpp"

using namespace kavro;

namespace {

struct FlagCase {
    const char* value;  // nullptr: the variable is not set
    bool expected;
};

class ForceScalarValue : public ::testing::TestWithParam<FlagCase> {};

TEST_P(ForceScalarValue, SetsTheFlagUnlessUnsetEmptyZeroOrNotText) {
    EXPECT_EQ(force_scalar_from_value(GetParam().value), GetParam().expected)
        << (GetParam().value ? GetParam().value : "<unset>");
}

INSTANTIATE_TEST_SUITE_P(Cases, ForceScalarValue,
                         ::testing::Values(FlagCase{nullptr, false}, FlagCase{"", false}, FlagCase{"0", false},
                                           FlagCase{"1", true}, FlagCase{"00", true}, FlagCase{" 0", true},
                                           FlagCase{"false", true}, FlagCase{"no", true},
                                           FlagCase{"\xc3\xa9", true},
                                           // Not valid UTF-8: counts as unset.
                                           FlagCase{"\xff", false}, FlagCase{"1\xc3", false},
                                           FlagCase{"\xed\xa0\x80", false}, FlagCase{"\xc0\xb1", false}));

TEST(VectorGate, FollowsTheTestOverride) {
    set_vector_paths_for_testing(VectorPaths::NoExplicitKernels);
    EXPECT_FALSE(simd_kernels_allowed());
    set_vector_paths_for_testing(VectorPaths::PortableOnly);
    EXPECT_FALSE(simd_kernels_allowed());
    EXPECT_FALSE(cpu_has_avx2());
    EXPECT_FALSE(cpu_has_fma());
    set_vector_paths_for_testing(VectorPaths::Auto);
    EXPECT_EQ(simd_kernels_allowed(), !read_force_scalar_flag() && cpu_has_avx2() && cpu_has_fma());
}

}  // namespace
