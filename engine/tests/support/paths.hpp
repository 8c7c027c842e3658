#pragma once
// Running code under each choice of vector path, so that one process on one
// machine can compare the paths: everything the CPU allows, twins only
// (explicit kernels off, as under KAVRO_FORCE_SCALAR), and the portable
// build alone. Sse2Kernels (the AVX2 explicit kernels off, the SSE2 ones on,
// as on an x86-64 processor without AVX2) is not among kAllPaths; the tests
// of the SSE2 kernels ask for it.
#include <functional>

#include "core/cpu.hpp"

namespace test_support {

enum class Paths { Auto, Sse2Kernels, TwinsOnly, Portable };

inline constexpr Paths kAllPaths[] = {Paths::Auto, Paths::TwinsOnly, Paths::Portable};

inline const char* paths_name(Paths p) {
    switch (p) {
        case Paths::Auto: return "auto";
        case Paths::Sse2Kernels: return "sse2-kernels";
        case Paths::TwinsOnly: return "twins-only";
        case Paths::Portable: return "portable";
    }
    return "?";
}

// f() with the paths set to p; the usual choice comes back when it returns.
inline void run_with(Paths p, const std::function<void()>& f) {
    switch (p) {
        case Paths::Auto: f(); return;
        case Paths::Sse2Kernels: {
            kavro::Sse2KernelsOnlyForTesting guard;
            f();
            return;
        }
        case Paths::TwinsOnly: {
            kavro::DisableExplicitKernelsForTesting guard;
            f();
            return;
        }
        case Paths::Portable: {
            kavro::ForcePortablePathsForTesting guard;
            f();
            return;
        }
    }
}

}  // namespace test_support
