#include "core/cpu.hpp"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define KAVRO_X86 1
#endif

namespace kavro {

namespace {

constexpr uint64_t kFilled = uint64_t{1} << 63;
constexpr uint64_t kAvx2 = uint64_t{1} << 0;
constexpr uint64_t kFma = uint64_t{1} << 1;

#if defined(KAVRO_X86)
uint64_t read_xcr0() {
    uint32_t lo = 0;
    uint32_t hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<uint64_t>(hi) << 32) | lo;
}
#endif

uint64_t detect_features() {
    uint64_t word = kFilled;
#if defined(KAVRO_X86)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const unsigned max_leaf = __get_cpuid_max(0, nullptr);
    if (max_leaf < 1) return word;
    __cpuid(1, eax, ebx, ecx, edx);
    const bool xsave = (ecx & (1u << 26)) != 0;
    const bool osxsave = (ecx & (1u << 27)) != 0;
    // Without the OS saving the YMM registers, AVX instructions would fault.
    if (!xsave || !osxsave || (read_xcr0() & 0x6) != 0x6) return word;
    if ((ecx & (1u << 12)) != 0) word |= kFma;
    if (max_leaf >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        if ((ebx & (1u << 5)) != 0) word |= kAvx2;
    }
#endif
    return word;
}

// Several threads may fill it at once; they all store the same value.
std::atomic<uint64_t> g_features{0};

uint64_t features() {
    uint64_t w = g_features.load(std::memory_order_relaxed);
    if (w == 0) {
        w = detect_features();
        g_features.store(w, std::memory_order_relaxed);
    }
    return w;
}

std::atomic<bool> g_portable_forced{false};

bool valid_utf8(const unsigned char* s) {
    while (*s != 0) {
        const unsigned c = *s;
        int extra = 0;
        unsigned min_code = 0;
        unsigned code = 0;
        if (c < 0x80) {
            ++s;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, min_code = 0x80, code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, min_code = 0x800, code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, min_code = 0x10000, code = c & 0x07;
        } else {
            return false;
        }
        ++s;
        for (int i = 0; i < extra; ++i, ++s) {
            if ((*s & 0xC0) != 0x80) return false;
            code = (code << 6) | (*s & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not text.
        if (code < min_code || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
    }
    return true;
}

}  // namespace

bool cpu_has_avx2() { return (features() & kAvx2) != 0; }

bool cpu_has_fma() { return (features() & kFma) != 0; }

bool force_scalar_from_value(const char* value) {
    if (value == nullptr) return false;
    if (!valid_utf8(reinterpret_cast<const unsigned char*>(value))) return false;
    return value[0] != '\0' && std::strcmp(value, "0") != 0;
}

bool force_scalar_flag() {
    // A function-local static is initialised once, other threads waiting.
    static const bool flag = force_scalar_from_value(std::getenv("KAVRO_FORCE_SCALAR"));
    return flag;
}

bool simd_kernels_allowed() {
    if (force_scalar_flag()) return false;
    if (g_portable_forced.load(std::memory_order_relaxed)) return false;
    return cpu_has_avx2() && cpu_has_fma();
}

bool use_avx2_twin() { return !g_portable_forced.load(std::memory_order_relaxed) && cpu_has_avx2(); }

void force_portable_paths_for_testing(bool forced) { g_portable_forced.store(forced, std::memory_order_relaxed); }

}  // namespace kavro
