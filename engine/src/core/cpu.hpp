#pragma once
// Which vector code may run: the processor's features and the process-wide
// force-scalar flag.
//
// Two kinds of vector code exist. A kernel twin is the same body compiled a
// second time for AVX2 and is chosen by the processor alone (cpu_has_avx2);
// KAVRO_FORCE_SCALAR does not affect it. An explicit vector kernel is a
// hand-written AVX2 loop that runs only when simd_kernels_allowed() holds.
// Both give exactly the bytes of the portable code they replace.
#include <cstdint>

namespace kavro {

// AVX2 and FMA as the processor reports them, counted only when the operating
// system saves the AVX register state. Detected on first use and cached in one
// word; concurrent first users all store the same value.
bool cpu_has_avx2();
bool cpu_has_fma();

// Whether a value of KAVRO_FORCE_SCALAR sets the flag: absent (nullptr), not
// valid UTF-8, empty or exactly "0" leave it clear; anything else sets it.
bool force_scalar_from_value(const char* value);

// The force-scalar flag: KAVRO_FORCE_SCALAR read once per process, on first
// use; later changes to the environment have no effect.
bool read_force_scalar_flag();

// The gate of every explicit vector kernel: the flag is clear and the
// processor has AVX2 and FMA. Reads the environment on first use even on a
// processor without AVX2.
bool simd_kernels_allowed();

// Test hook, so one process can compare every path. Auto is the normal
// behaviour; NoExplicitKernels closes the gate as the flag would;
// PortableOnly also makes the processor look as if it had neither AVX2 nor
// FMA, so that twins take their portable build.
enum class VectorPaths : uint8_t { Auto, NoExplicitKernels, PortableOnly };
void set_vector_paths_for_testing(VectorPaths paths);

}  // namespace kavro
