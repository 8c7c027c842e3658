#include "core/cpu.hpp"

#include <atomic>
#include <cstdlib>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace kavro {

namespace {

constexpr uint64_t kFilled = uint64_t{1} << 63;
constexpr uint64_t kAvx2 = uint64_t{1} << 0;
constexpr uint64_t kFma = uint64_t{1} << 1;

std::atomic<uint64_t> g_features{0};
std::atomic<uint8_t> g_paths{static_cast<uint8_t>(VectorPaths::Auto)};

uint64_t detect_features() {
    uint64_t word = kFilled;
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const unsigned max_leaf = __get_cpuid_max(0, nullptr);
    if (max_leaf < 1) return word;
    __cpuid(1, eax, ebx, ecx, edx);
    const bool xsave = (ecx >> 26) & 1;
    const bool osxsave = (ecx >> 27) & 1;
    const bool fma = (ecx >> 12) & 1;
    if (!xsave || !osxsave) return word;
    // XGETBV(0): the operating system must save the SSE (bit 1) and AVX
    // (bit 2) register state, or the wide registers are not usable.
    unsigned xcr0_lo = 0, xcr0_hi = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    if ((xcr0_lo & 0x6u) != 0x6u) return word;
    if (fma) word |= kFma;
    if (max_leaf >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        if ((ebx >> 5) & 1) word |= kAvx2;
    }
#endif
    return word;
}

uint64_t features() {
    uint64_t word = g_features.load(std::memory_order_relaxed);
    if (word == 0) {
        word = detect_features();
        g_features.store(word, std::memory_order_relaxed);
    }
    return word;
}

bool portable_only() {
    return g_paths.load(std::memory_order_relaxed) == static_cast<uint8_t>(VectorPaths::PortableOnly);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(const unsigned char* s) {
    while (*s) {
        const unsigned c = *s;
        int extra;
        uint32_t cp;
        if (c < 0x80) {
            ++s;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        for (int i = 1; i <= extra; ++i) {
            if ((s[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i] & 0x3F);
        }
        static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        s += extra + 1;
    }
    return true;
}

}  // namespace

bool cpu_has_avx2() { return !portable_only() && (features() & kAvx2) != 0; }

bool cpu_has_fma() { return !portable_only() && (features() & kFma) != 0; }

bool force_scalar_from_value(const char* value) {
    if (value == nullptr) return false;
    if (!is_valid_utf8(reinterpret_cast<const unsigned char*>(value))) return false;
    return !(value[0] == '\0' || (value[0] == '0' && value[1] == '\0'));
}

bool read_force_scalar_flag() {
    // A function-local static: the first caller reads the environment, any
    // caller arriving meanwhile waits, and later reads take no lock.
    static const bool flag = force_scalar_from_value(std::getenv("KAVRO_FORCE_SCALAR"));
    return flag;
}

bool simd_kernels_allowed() {
    const bool forced = read_force_scalar_flag();
    if (forced) return false;
    if (g_paths.load(std::memory_order_relaxed) != static_cast<uint8_t>(VectorPaths::Auto)) return false;
    return cpu_has_avx2() && cpu_has_fma();
}

void set_vector_paths_for_testing(VectorPaths paths) {
    g_paths.store(static_cast<uint8_t>(paths), std::memory_order_relaxed);
}

}  // namespace kavro
