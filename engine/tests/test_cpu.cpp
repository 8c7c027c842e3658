// The force-scalar variable and the vector-path gates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/cpu.hpp"

using namespace kavro;

namespace {

// Sets KAVRO_FORCE_SCALAR for one check and puts the old value back.
class ScopedEnv {
public:
    explicit ScopedEnv(const std::optional<std::string>& value) {
        if (const char* old = std::getenv("KAVRO_FORCE_SCALAR")) old_ = old;
        if (value) {
            setenv("KAVRO_FORCE_SCALAR", value->c_str(), 1);
        } else {
            unsetenv("KAVRO_FORCE_SCALAR");
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv("KAVRO_FORCE_SCALAR", old_->c_str(), 1);
        } else {
            unsetenv("KAVRO_FORCE_SCALAR");
        }
    }

private:
    std::optional<std::string> old_;
};

struct FlagCase {
    std::optional<std::string> value;
    bool set;
};

class ForceScalarFlag : public ::testing::TestWithParam<FlagCase> {};

TEST_P(ForceScalarFlag, OnlyUnsetEmptyZeroOrNonUtf8LeaveItClear) {
    ScopedEnv env(GetParam().value);
    EXPECT_EQ(read_force_scalar_flag(), GetParam().set);
}

INSTANTIATE_TEST_SUITE_P(Cases, ForceScalarFlag,
                         ::testing::Values(FlagCase{std::nullopt, false}, FlagCase{"", false}, FlagCase{"0", false},
                                           FlagCase{"\xff\xfe", false}, FlagCase{"\xed\xa0\x80", false},
                                           FlagCase{"1", true}, FlagCase{"00", true}, FlagCase{" 0", true},
                                           FlagCase{"false", true}, FlagCase{"no", true},
                                           FlagCase{"\xc3\xa9", true}));

TEST(VectorGates, ExplicitKernelsNeedAvx2AndFmaAndTwinsOnlyAvx2) {
    if (simd_kernels_allowed()) {
        EXPECT_TRUE(cpu_has_avx2());
        EXPECT_TRUE(cpu_has_fma());
        EXPECT_FALSE(force_scalar_flag());
    }
    EXPECT_EQ(use_avx2_twin(), cpu_has_avx2());
    {
        ScopedPortablePaths portable;
        EXPECT_FALSE(simd_kernels_allowed());
        EXPECT_FALSE(use_avx2_twin());
    }
    EXPECT_EQ(use_avx2_twin(), cpu_has_avx2());
}

}  // namespace
