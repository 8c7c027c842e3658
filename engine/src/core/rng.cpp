#include "core/rng.hpp"

#include <sys/random.h>
#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <utility>

#include "core/fork.hpp"
#include "core/geometry.hpp"

namespace kavro {

RandomStream seed_random_stream(uint64_t seed) {
    uint64_t w[4];
    for (uint64_t i = 1; i <= 4; ++i) {
        uint64_t z = seed + i * 0x9e3779b97f4a7c15ull;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        w[i - 1] = z ^ (z >> 31);
    }
    return {w[0], w[1], w[2], w[3]};
}

namespace {

// Fills `out` from the kernel's cryptographic source. getrandom(2) blocks
// only until the pool is first initialised and returns small requests whole,
// but a signal can still interrupt it, so loop. Should the call be missing
// altogether (very old kernels), fall back to /dev/urandom.
bool os_random_bytes(unsigned char* out, size_t len) {
    while (len > 0) {
        ssize_t got = getrandom(out, len, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        out += got;
        len -= static_cast<size_t>(got);
    }
    if (len == 0) return true;
    std::FILE* f = std::fopen("/dev/urandom", "rb");
    if (f == nullptr) return false;
    size_t got = std::fread(out, 1, len, f);
    std::fclose(f);
    return got == len;
}

uint64_t clock_nanos() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec < 0) return 0;  // before the epoch
    // Nanoseconds since the epoch, reduced modulo 2^64.
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

struct ThreadKeys {
    bool drawn = false;
    uint64_t generation = 0;  // the fork generation of the process that drew them
    uint64_t k0 = 0;
    uint64_t k1 = 0;
};

// The keys are drawn on a thread's first seeding and kept for its lifetime.
// The thread of a child made by fork is a new thread: it draws its own keys
// rather than share its parent's, which every sibling child would also hold.
std::pair<uint64_t, uint64_t> take_thread_keys() {
    thread_local ThreadKeys keys;
    if (!keys.drawn || keys.generation != fork_generation()) {
        unsigned char b[16];
        if (!os_random_bytes(b, sizeof b)) {
            // No random source at all. Seeding must not fail, so mix what
            // differs between threads and runs instead: the clock and the
            // address of this thread's keys.
            SipHasher<1, 3> h(clock_nanos(), reinterpret_cast<uintptr_t>(&keys));
            h.write_u64(clock_nanos());
            uint64_t a = h.finish();
            h.write_u64(a);
            uint64_t c = h.finish();
            for (int i = 0; i < 8; ++i) {
                b[i] = static_cast<unsigned char>(a >> (8 * i));
                b[8 + i] = static_cast<unsigned char>(c >> (8 * i));
            }
        }
        keys.k0 = 0;
        keys.k1 = 0;
        for (int i = 0; i < 8; ++i) {
            keys.k0 |= static_cast<uint64_t>(b[i]) << (8 * i);
            keys.k1 |= static_cast<uint64_t>(b[8 + i]) << (8 * i);
        }
        keys.drawn = true;
        keys.generation = fork_generation();
    }
    std::pair<uint64_t, uint64_t> taken{keys.k0, keys.k1};
    // Two seedings on one thread never share keys.
    keys.k0 += 1;
    return taken;
}

}  // namespace

RandomStream seed_random_stream_from_entropy() {
    auto [k0, k1] = take_thread_keys();
    const uint64_t nanos = clock_nanos();
    SipHasher<1, 3> h(k0, k1);
    h.write_u64(nanos);
    h.write_u64(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&h)));
    return seed_random_stream(h.finish());
}

double draw_standard_normal(RandomStream& r) {
    const double u1 = unit_fraction(next_u64(r));
    const double u2 = unit_fraction(next_u64(r));
    return std::sqrt(-2.0 * std::log(1.0 - u1)) * std::cos(kTwoPi * u2);
}

void shuffle_values(RandomStream& r, std::span<uint64_t> values) {
    const size_t n = values.size();
    if (n < 2) return;
    for (size_t i = n; i >= 2; --i) {
        const uint64_t j = mulhi(next_u64(r), static_cast<uint64_t>(i));
        std::swap(values[i - 1], values[j]);
    }
}

std::vector<uint64_t> draw_indices_with_replacement(RandomStream& r, uint64_t k, uint64_t m) {
    // m - 1 in wrapping arithmetic, then read as signed: 0 becomes -1, so a
    // bound of 0 (like 1) yields index 0 and still spends its draw.
    const int64_t hi = static_cast<int64_t>(m - 1);
    std::vector<uint64_t> out;
    out.reserve(k);
    for (uint64_t i = 0; i < k; ++i) out.push_back(static_cast<uint64_t>(draw_uniform_int(r, 0, hi)));
    return out;
}

}  // namespace kavro
