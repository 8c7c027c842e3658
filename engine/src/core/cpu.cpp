#include "core/cpu.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string_view>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define KAVRO_X86 1
#endif

namespace kavro {

namespace {

constexpr uint64_t kFilled = uint64_t{1} << 63;
constexpr uint64_t kAvx2 = uint64_t{1} << 0;
constexpr uint64_t kFma = uint64_t{1} << 1;

// 0 until the first query; every thread that races to fill it computes the
// same value, so a plain store of the whole word is enough.
std::atomic<uint64_t> g_features{0};

// Set only by ScopedPortablePaths.
std::atomic<bool> g_portable_override{false};

uint64_t detect_features() {
    uint64_t f = kFilled;
#ifdef KAVRO_X86
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0, &a, &b, &c, &d)) return f;
    const unsigned max_leaf = a;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
    const bool xsave = (c >> 26) & 1u;
    const bool osxsave = (c >> 27) & 1u;
    const bool fma = (c >> 12) & 1u;
    if (!xsave || !osxsave) return f;
    unsigned xcr0_lo = 0, xcr0_hi = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    // SSE (bit 1) and AVX (bit 2) state must both be enabled by the OS, or the
    // upper halves of the vector registers would not survive a context switch.
    if ((xcr0_lo & 0x6u) != 0x6u) return f;
    if (fma) f |= kFma;
    if (max_leaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        if ((b >> 5) & 1u) f |= kAvx2;
    }
#endif
    return f;
}

uint64_t features() {
    uint64_t f = g_features.load(std::memory_order_relaxed);
    if (f == 0) {
        f = detect_features();
        g_features.store(f, std::memory_order_relaxed);
    }
    return f;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s) {
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        unsigned lo = 0x80, hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (n - i < len) return false;
        const auto b1 = static_cast<unsigned char>(s[i + 1]);
        if (b1 < lo || b1 > hi) return false;
        for (size_t k = 2; k < len; ++k) {
            const auto bk = static_cast<unsigned char>(s[i + k]);
            if (bk < 0x80 || bk > 0xBF) return false;
        }
        i += len;
    }
    return true;
}

}  // namespace

bool cpu_has_avx2() { return (features() & kAvx2) != 0; }
bool cpu_has_fma() { return (features() & kFma) != 0; }

bool read_force_scalar_flag() {
    const char* v = std::getenv("KAVRO_FORCE_SCALAR");
    if (v == nullptr) return false;
    const std::string_view s(v);
    if (!is_valid_utf8(s)) return false;
    return !(s.empty() || s == "0");
}

bool force_scalar_flag() {
    // A function-local static: initialised once, later arrivals wait for it.
    static const bool flag = read_force_scalar_flag();
    return flag;
}

bool simd_kernels_allowed() {
    // The flag is read first, so the variable is consulted on the first gate
    // even on a CPU without AVX2.
    if (force_scalar_flag()) return false;
    if (g_portable_override.load(std::memory_order_relaxed)) return false;
    return cpu_has_avx2() && cpu_has_fma();
}

bool use_avx2_twin() {
    if (g_portable_override.load(std::memory_order_relaxed)) return false;
    return cpu_has_avx2();
}

ScopedPortablePaths::ScopedPortablePaths() : previous_(g_portable_override.exchange(true)) {}
ScopedPortablePaths::~ScopedPortablePaths() { g_portable_override.store(previous_); }

}  // namespace kavro
