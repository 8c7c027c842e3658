#pragma once
// Run-time choice of vector paths: the CPU's features, read once through
// CPUID and XGETBV, and the process-wide KAVRO_FORCE_SCALAR flag.
//
// Two kinds of vector path exist. A kernel twin is the same source compiled a
// second time for AVX2; it is chosen by the CPU features alone. An explicit
// vector kernel is a hand-written AVX2 loop that runs only while
// simd_kernels_allowed() holds, so KAVRO_FORCE_SCALAR can switch it off. Both
// give exactly the bytes of the portable code they replace.

namespace kavro {

// AVX2 (CPUID leaf 7 EBX bit 5) and FMA (leaf 1 ECX bit 12), each only when
// the operating system saves the AVX register state (OSXSAVE and XCR0 bits 1
// and 2). Detected on first use and cached; every thread computes the same
// word, so the race on filling it is benign.
bool cpu_has_avx2();
bool cpu_has_fma();

// KAVRO_FORCE_SCALAR as read once per process: set to a non-empty value other
// than "0". A value that is not valid UTF-8 counts as unset.
bool force_scalar_flag();

// The gate of the explicit vector kernels: the force-scalar flag clear and a
// CPU with AVX2 and FMA. Reads the environment on its first evaluation, even
// on a CPU without AVX2.
bool simd_kernels_allowed();

// Whether a kernel twin takes its AVX2 build: the CPU has AVX2 and no test
// has asked for the portable builds.
bool use_avx2_twins();

// Tests only: while an instance lives, twins and explicit kernels on the
// calling process take their portable paths, so both paths can be compared on
// one machine. Not for concurrent use with kernels running on other threads.
class ForcePortablePathsForTesting {
public:
    ForcePortablePathsForTesting();
    ~ForcePortablePathsForTesting();
    ForcePortablePathsForTesting(const ForcePortablePathsForTesting&) = delete;
    ForcePortablePathsForTesting& operator=(const ForcePortablePathsForTesting&) = delete;

private:
    bool previous_;
};

}  // namespace kavro
