#pragma once
// Run-time choice of the vector paths.
//
// Two kinds exist. A kernel twin is the same body compiled twice, portable and
// for AVX2; it is picked by the CPU features alone. An explicit vector kernel
// is a hand-written AVX2 loop beside its scalar reference; it runs only when
// simd_kernels_allowed() holds, which KAVRO_FORCE_SCALAR can switch off. Both
// kinds give exactly the bytes of the portable code, so the choice changes
// speed only.
#include <cstdint>

namespace kavro {

// CPUID/XGETBV, detected once and cached in one word. AVX2 and FMA count only
// when the operating system has enabled the AVX register state.
bool cpu_has_avx2();
bool cpu_has_fma();

// The force-scalar flag: KAVRO_FORCE_SCALAR set to a non-empty value other
// than "0". Read from the environment once per process, on first use; later
// changes of the variable have no effect.
bool force_scalar_flag();

// The flag's rule on one value of the variable; nullptr means unset. A value
// that is not valid UTF-8 counts as unset.
bool force_scalar_from_value(const char* value);

// The gate of the explicit vector kernels: the force-scalar flag is clear and
// the CPU has AVX2 and FMA. The first call reads the flag, whatever the CPU.
bool simd_kernels_allowed();

// Whether a kernel twin should run its AVX2 build.
bool use_avx2_twin();

// For tests: while forced, every twin and every explicit kernel takes its
// portable path, so that a test can compare both paths in one process.
void force_portable_paths_for_testing(bool forced);

}  // namespace kavro
