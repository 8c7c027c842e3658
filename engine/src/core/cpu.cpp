#include "core/cpu.hpp"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace kavro {

namespace {

constexpr uint64_t kFilled = uint64_t{1} << 63;
constexpr uint64_t kAvx2 = uint64_t{1} << 0;
constexpr uint64_t kFma = uint64_t{1} << 1;

// 0 until detection has run; then the feature bits with kFilled set.
std::atomic<uint64_t> g_features{0};
std::atomic<bool> g_portable_forced{false};

uint64_t detect_features() {
    uint64_t word = kFilled;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(0, &a, &b, &c, &d) == 0) return word;
    const unsigned max_leaf = a;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return word;
    const bool xsave = (c >> 26) & 1u;
    const bool osxsave = (c >> 27) & 1u;
    const bool fma = (c >> 12) & 1u;
    if (!xsave || !osxsave) return word;
    unsigned xcr0_lo = 0, xcr0_hi = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    // The SSE and AVX register state must both be saved by the OS.
    if ((xcr0_lo & 0x6u) != 0x6u) return word;
    if (fma) word |= kFma;
    if (max_leaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        if ((b >> 5) & 1u) word |= kAvx2;
    }
#endif
    return word;
}

uint64_t features() {
    uint64_t w = g_features.load(std::memory_order_relaxed);
    if (w == 0) {
        w = detect_features();
        g_features.store(w, std::memory_order_relaxed);
    }
    return w;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c0 = static_cast<unsigned char>(s[i]);
        size_t len = 0;
        uint32_t cp = 0;
        if (c0 < 0x80) {
            ++i;
            continue;
        } else if ((c0 & 0xE0) == 0xC0) {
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
        if (i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            const auto ck = static_cast<unsigned char>(s[i + k]);
            if ((ck & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (ck & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

bool read_force_scalar_flag() {
    const char* v = std::getenv("KAVRO_FORCE_SCALAR");
    if (v == nullptr) return false;
    const std::string_view s(v);
    if (!is_valid_utf8(s)) return false;
    return !s.empty() && s != "0";
}

}  // namespace

bool cpu_has_avx2() { return (features() & kAvx2) != 0; }
bool cpu_has_fma() { return (features() & kFma) != 0; }

bool force_scalar_flag() {
    // A function-local static: the first caller reads the environment while
    // later arrivals wait; afterwards it is a plain load.
    static const bool flag = read_force_scalar_flag();
    return flag;
}

bool simd_kernels_allowed() {
    if (force_scalar_flag()) return false;
    if (g_portable_forced.load(std::memory_order_relaxed)) return false;
    return cpu_has_avx2() && cpu_has_fma();
}

bool use_avx2_twins() { return !g_portable_forced.load(std::memory_order_relaxed) && cpu_has_avx2(); }

ForcePortablePathsForTesting::ForcePortablePathsForTesting()
    : previous_(g_portable_forced.exchange(true, std::memory_order_relaxed)) {}

ForcePortablePathsForTesting::~ForcePortablePathsForTesting() {
    g_portable_forced.store(previous_, std::memory_order_relaxed);
}

}  // namespace kavro
