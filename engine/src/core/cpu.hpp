#pragma once
// Run-time choice of vector paths: the CPU's features, read once through
// CPUID and XGETBV, and the process-wide KAVRO_FORCE_SCALAR flag.
//
// Two kinds of vector path exist. A kernel twin is the same source compiled a
// second time for AVX2 (core/twin.hpp); it is chosen by the CPU features
// alone. An explicit vector kernel is a hand-written loop of intrinsics, AVX2
// or SSE2, in a file whose name ends in _avx2 or _sse2 beside the portable
// code (ops/copy/flip_avx2.cpp, ops/warp/warp_image_sse2.hpp); it runs only
// while simd_kernels_allowed() holds for its instruction set.
// KAVRO_FORCE_SCALAR closes that gate for every explicit kernel, so only code
// written once runs: the portable functions, and the twins, whose build still
// follows the CPU. Both kinds give exactly the bytes of the portable code they
// replace.
#include <cstdint>

// The one switch for code that exists only on x86-64: CPU detection, the AVX2
// builds of the twins and the explicit kernels, AVX2 and SSE2 alike. Elsewhere
// only the portable code is built.
#if defined(__x86_64__)
#define KAVRO_X86 1
#else
#define KAVRO_X86 0
#endif

namespace kavro {

// The cached feature word: 0 until detection has run, then kCpuFilled with the
// feature bits.
inline constexpr uint64_t kCpuFilled = uint64_t{1} << 63;
inline constexpr uint64_t kCpuAvx2 = uint64_t{1} << 0;
inline constexpr uint64_t kCpuFma = uint64_t{1} << 1;
uint64_t cpu_feature_word();

// AVX2 (CPUID leaf 7 EBX bit 5, consulted only when the highest basic leaf is
// at least 7) and FMA (leaf 1 ECX bit 12), each only when XSAVE and OSXSAVE are
// set and the operating system saves the SSE and AVX register state (XCR0 bits
// 1 and 2). Detected on first use and cached; every thread computes the same
// word, so the race on filling it is benign.
bool cpu_has_avx2();
bool cpu_has_fma();

// The rule for a value of KAVRO_FORCE_SCALAR: nullptr (unset) or a value that
// is not valid UTF-8 leaves the flag clear; so do "" and "0"; anything else,
// "00", " 0" and "false" included, sets it.
bool force_scalar_from_value(const char* value);

// KAVRO_FORCE_SCALAR as read once per process, at the first call.
bool force_scalar_flag();

// The instruction set of an explicit kernel: SSE2, part of every x86-64
// processor, or AVX2, which the gate grants only together with FMA.
enum class KernelIsa : uint8_t { Sse2, Avx2 };

// The one gate of the explicit vector kernels, in this order: the
// force-scalar flag (which reads the environment on the first evaluation, even
// on a CPU without AVX2), the test overrides below, then the CPU: AVX2 and
// FMA for an AVX2 kernel, x86-64 for an SSE2 one.
bool simd_kernels_allowed(KernelIsa isa = KernelIsa::Avx2);

// Whether a kernel twin takes its AVX2 build (or its AVX2+FMA build): the CPU
// features alone decide, KAVRO_FORCE_SCALAR does not; only a test override
// below can send the twins to their portable builds.
bool use_avx2_twins();
bool use_avx2_fma_twins();

// Tests only: while an instance lives, twins and explicit kernels take their
// portable paths, so both paths can be compared in one process on one
// machine. Not for use while kernels run on other threads.
class ForcePortablePathsForTesting {
public:
    ForcePortablePathsForTesting();
    ~ForcePortablePathsForTesting();
    ForcePortablePathsForTesting(const ForcePortablePathsForTesting&) = delete;
    ForcePortablePathsForTesting& operator=(const ForcePortablePathsForTesting&) = delete;

private:
    uint8_t previous_;
};

// Tests only: while an instance lives, the explicit kernels are off (as under
// KAVRO_FORCE_SCALAR) but the twins still follow the CPU, so a twin can be
// compared with its portable build on the scalar formula alone.
class DisableExplicitKernelsForTesting {
public:
    DisableExplicitKernelsForTesting();
    ~DisableExplicitKernelsForTesting();
    DisableExplicitKernelsForTesting(const DisableExplicitKernelsForTesting&) = delete;
    DisableExplicitKernelsForTesting& operator=(const DisableExplicitKernelsForTesting&) = delete;

private:
    uint8_t previous_;
};

// Tests only: while an instance lives, the AVX2 explicit kernels are off and
// the SSE2 ones run (as on an x86-64 processor without AVX2), so an SSE2
// kernel can be compared with the portable code on its own, not only on the
// remainders an AVX2 kernel leaves it. The twins still follow the CPU.
class Sse2KernelsOnlyForTesting {
public:
    Sse2KernelsOnlyForTesting();
    ~Sse2KernelsOnlyForTesting();
    Sse2KernelsOnlyForTesting(const Sse2KernelsOnlyForTesting&) = delete;
    Sse2KernelsOnlyForTesting& operator=(const Sse2KernelsOnlyForTesting&) = delete;

private:
    uint8_t previous_;
};

}  // namespace kavro
