/*
 * Detects AVX2 and FMA on first use and caches them in one atomic word, reads KAVRO_FORCE_SCALAR
 * once through BuiltOnce, and combines both with a byte of test-override bits to decide which
 * vector paths run. Explicit kernels pass through simd_kernels_allowed, which checks the flag,
 * then the overrides, then the CPU. Twins consult only the overrides and the CPU. Each test guard
 * saves the override byte on construction and stores it back on destruction, so nested guards
 * restore correctly only when they end in reverse order.
 */
#include "core/cpu.hpp"

#include <atomic>
#include <cstdlib>
#include <string_view>

#include "core/once.hpp"

#if KAVRO_X86
#include <cpuid.h>
#endif

namespace kavro {

namespace {

// Test overrides, as bits: portable twins, explicit kernels off, AVX2
// explicit kernels off.
constexpr uint8_t kPortableTwins = 1;
constexpr uint8_t kNoExplicit = 2;
constexpr uint8_t kNoAvx2Explicit = 4;

// Zero means not yet detected. A detected word always carries kCpuFilled, so it is never zero,
// even on a CPU with neither feature.
std::atomic<uint64_t> g_features{0};
// Holds the k* bits above and is zero outside the test guards.
std::atomic<uint8_t> g_overrides{0};
constinit BuiltOnce<bool> g_force_scalar;

uint64_t detect_features() {
    // Every early return below still yields a nonzero word, so a failed or partial probe is cached
    // like a full one.
    uint64_t word = kCpuFilled;
#if KAVRO_X86
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Leaf 0 reports the highest basic leaf in EAX; it is saved because the next call overwrites
    // a.
    if (__get_cpuid(0, &a, &b, &c, &d) == 0) return word;
    const unsigned max_leaf = a;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return word;
    const bool fma = (c >> 12) & 1u;
    const bool xsave = (c >> 26) & 1u;
    const bool osxsave = (c >> 27) & 1u;
    // Without the OS saving the AVX registers, AVX code would corrupt state
    // across context switches: neither feature counts then.
    if (!xsave || !osxsave) return word;
    unsigned xcr0_lo = 0, xcr0_hi = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    if ((xcr0_lo & 0x6u) != 0x6u) return word;
    if (fma) word |= kCpuFma;
    if (max_leaf >= 7) {
        // This call has no failure result, so it is reached only after max_leaf has shown that
        // leaf 7 exists.
        __cpuid_count(7, 0, a, b, c, d);
        if ((b >> 5) & 1u) word |= kCpuAvx2;
    }
#endif
    return word;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c0 = static_cast<unsigned char>(s[i]);
        if (c0 < 0x80) {
            ++i;
            continue;
        }
        size_t len = 0;
        uint32_t cp = 0;
        // The lead byte fixes the length and its payload bits. Continuation bytes and 0xF8 or
        // above are rejected below. For example, C0 80 decodes to cp 0 with len 2 and fails the
        // overlong test.
        if ((c0 & 0xE0) == 0xC0) {
            len = 2;
            cp = c0 & 0x1F;
        } else if ((c0 & 0xF0) == 0xE0) {
            len = 3;
            cp = c0 & 0x0F;
        } else if ((c0 & 0xF8) == 0xF0) {
            len = 4;
            cp = c0 & 0x07;
        } else {
            return false;
        }
        // This length check comes before any continuation byte is read, so a sequence cut off at
        // the end of s returns false instead of reading past it.
        if (s.size() - i < len) return false;
        for (size_t k = 1; k < len; ++k) {
            const auto ck = static_cast<unsigned char>(s[i + k]);
            if ((ck & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (ck & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
        // For example, ED A0 80 decodes to 0xD800, a surrogate, and is rejected.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

bool read_force_scalar_flag() { return force_scalar_from_value(std::getenv("KAVRO_FORCE_SCALAR")); }

uint8_t overrides() { return g_overrides.load(std::memory_order_relaxed); }

}  // namespace

uint64_t cpu_feature_word() {
    uint64_t w = g_features.load(std::memory_order_relaxed);
    // Threads racing here may each run detection, but all store the same word.
    if (w == 0) {
        w = detect_features();
        g_features.store(w, std::memory_order_relaxed);
    }
    return w;
}

bool cpu_has_avx2() { return (cpu_feature_word() & kCpuAvx2) != 0; }
bool cpu_has_fma() { return (cpu_feature_word() & kCpuFma) != 0; }

bool force_scalar_from_value(const char* value) {
    if (value == nullptr) return false;
    const std::string_view s(value);
    if (!is_valid_utf8(s)) return false;
    return !s.empty() && s != "0";
}

bool force_scalar_flag() {
    // The first caller reads the environment while later arrivals wait;
    // afterwards it is a plain load.
    return g_force_scalar.get(read_force_scalar_flag);
}

bool simd_kernels_allowed(KernelIsa isa) {
    if (force_scalar_flag()) return false;
    const uint8_t o = overrides();
    if ((o & kNoExplicit) != 0) return false;
    // SSE2 kernels ignore kNoAvx2Explicit and the CPU features; they need only an x86-64 build.
    if (isa == KernelIsa::Sse2) return KAVRO_X86 != 0;
    return (o & kNoAvx2Explicit) == 0 && cpu_has_avx2() && cpu_has_fma();
}

bool use_avx2_twins() { return (overrides() & kPortableTwins) == 0 && cpu_has_avx2(); }

bool use_avx2_fma_twins() { return (overrides() & kPortableTwins) == 0 && cpu_has_avx2() && cpu_has_fma(); }

ForcePortablePathsForTesting::ForcePortablePathsForTesting()
    : previous_(g_overrides.exchange(kPortableTwins | kNoExplicit, std::memory_order_relaxed)) {}
ForcePortablePathsForTesting::~ForcePortablePathsForTesting() {
    g_overrides.store(previous_, std::memory_order_relaxed);
}

DisableExplicitKernelsForTesting::DisableExplicitKernelsForTesting()
    : previous_(g_overrides.fetch_or(kNoExplicit, std::memory_order_relaxed)) {}
DisableExplicitKernelsForTesting::~DisableExplicitKernelsForTesting() {
    g_overrides.store(previous_, std::memory_order_relaxed);
}

Sse2KernelsOnlyForTesting::Sse2KernelsOnlyForTesting()
    : previous_(g_overrides.fetch_or(kNoAvx2Explicit, std::memory_order_relaxed)) {}
Sse2KernelsOnlyForTesting::~Sse2KernelsOnlyForTesting() { g_overrides.store(previous_, std::memory_order_relaxed); }

}  // namespace kavro
