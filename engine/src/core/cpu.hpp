#pragma once
// Which vector paths may run on this machine.
//
// Two kinds exist. A kernel twin is the same source built once portably and
// once for AVX2; the twin is picked by the CPU features alone. An explicit
// vector kernel is a hand-written AVX2 loop beside its scalar reference; it
// runs only when simd_kernels_allowed() holds, which KAVRO_FORCE_SCALAR can
// switch off. Both give exactly the bytes of the portable code.
#include <cstdint>

namespace kavro {

// CPUID/XGETBV answers, cached in one word on first use. AVX2 and FMA count
// only when the operating system saves the AVX register state.
bool cpu_has_avx2();
bool cpu_has_fma();

// Reads KAVRO_FORCE_SCALAR: unset, not valid UTF-8, empty or exactly "0"
// leave the flag clear; any other value sets it. Pure; the process-wide flag
// is this function's answer taken once.
bool read_force_scalar_flag();

// The process-wide flag, read from the environment at its first use and then
// fixed for the life of the process.
bool force_scalar_flag();

// The gate of the explicit vector kernels: the flag clear and the CPU with
// AVX2 and FMA.
bool simd_kernels_allowed();

// Whether a kernel twin should take its AVX2 build.
bool use_avx2_twin();

// Test hook: while an instance lives, every twin and every explicit kernel
// takes the portable path, so a test can compare both paths in one process.
// Not for concurrent use with other tests that rely on the vector paths.
class ScopedPortablePaths {
public:
    ScopedPortablePaths();
    ~ScopedPortablePaths();
    ScopedPortablePaths(const ScopedPortablePaths&) = delete;
    ScopedPortablePaths& operator=(const ScopedPortablePaths&) = delete;

private:
    bool previous_;
};

}  // namespace kavro
