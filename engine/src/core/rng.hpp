#pragma once
// The random stream behind every random choice: xoshiro256++ with a SplitMix64
// seeding rule and a small set of draws. Results must be reproducible from a
// seed, so each draw's formula and the number of raw outputs it consumes are
// fixed; callers rely on both.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/numeric.hpp"

namespace kavro {

// Four words of xoshiro256++ state. A plain value: copying it copies the
// stream. The seeding rules never produce the all-zero state.
struct RandomStream {
    uint64_t s0 = 0;
    uint64_t s1 = 0;
    uint64_t s2 = 0;
    uint64_t s3 = 0;

    friend bool operator==(const RandomStream&, const RandomStream&) = default;
};

// xoshiro256++: one raw output.
inline uint64_t next_u64(RandomStream& r) {
    const uint64_t result = std::rotl(r.s0 + r.s3, 23) + r.s0;
    const uint64_t t = r.s1 << 17;
    r.s2 ^= r.s0;
    r.s3 ^= r.s1;
    r.s1 ^= r.s2;
    r.s0 ^= r.s3;
    r.s2 ^= t;
    r.s3 = std::rotl(r.s3, 45);
    return result;
}

// The top 53 bits of a raw output as a double in [0, 1).
constexpr double unit_fraction(uint64_t x) { return static_cast<double>(x >> 11) * 0x1.0p-53; }

// The first four outputs of SplitMix64 started at `seed`. Every seed is valid.
RandomStream seed_random_stream(uint64_t seed);

// A stream for callers that give no seed: a SipHash-1-3 digest of the clock
// and an address under per-thread keys, expanded like a seed.
RandomStream seed_random_stream_from_entropy();

// An integer in [a, b] (a when b <= a) by multiply-high, without rejection.
// Always consumes one output, also when the answer is known in advance.
inline int64_t draw_uniform_int(RandomStream& r, int64_t a, int64_t b) {
    const uint64_t x = next_u64(r);
    if (b <= a) return a;
    const uint64_t w = static_cast<uint64_t>(b) - static_cast<uint64_t>(a) + 1;
    if (w == 0) return static_cast<int64_t>(static_cast<uint64_t>(a) + x);  // the whole 64-bit range
    return static_cast<int64_t>(static_cast<uint64_t>(a) + mulhi(x, w));
}

// A double in [a, b) in exact arithmetic (rounding can give b). Always
// consumes one output, before any comparison of the bounds.
inline double draw_uniform_f64(RandomStream& r, double a, double b) {
    const uint64_t x = next_u64(r);
    if (a == b) return a;
    const double u = unit_fraction(x);
    const double w = b - a;
    if (std::isfinite(w)) return a + w * u;
    // The width overflowed (or a bound is infinite or NaN): blend the bounds
    // instead, which stays finite for finite bounds.
    return a * (1.0 - u) + b * u;
}

// A standard normal value by Box-Muller: u1 and then u2 are unit fractions of
// two outputs, and the value is sqrt(-2 ln(1 - u1)) cos(2π u2). Always
// consumes two outputs.
double draw_standard_normal(RandomStream& r);

// Fisher-Yates from the back, multiply-high without rejection: n - 1 outputs
// for n >= 2 items, none otherwise.
void shuffle_values(RandomStream& r, std::span<uint64_t> values);

// k indices, each draw_uniform_int(0, m - 1) with m read as signed: one
// output per index, and index 0 for a bound of 0 or 1.
std::vector<uint64_t> draw_indices_with_replacement(RandomStream& r, uint64_t k, uint64_t m);

// ---- SipHash ---------------------------------------------------------------
// SipHash-c-d with a 128-bit key (k0, k1), 64-bit digest. The round counts are
// parameters so the routine can be checked against the published SipHash-2-4
// vectors; entropy seeding uses SipHash-1-3.
template <int C, int D>
class SipHasher {
public:
    SipHasher(uint64_t k0, uint64_t k1)
        : v0_(k0 ^ 0x736f6d6570736575ull),
          v1_(k1 ^ 0x646f72616e646f6dull),
          v2_(k0 ^ 0x6c7967656e657261ull),
          v3_(k1 ^ 0x7465646279746573ull) {}

    void write(const void* data, size_t len) {
        const auto* p = static_cast<const unsigned char*>(data);
        length_ += len;
        while (len > 0) {
            tail_ |= static_cast<uint64_t>(*p++) << (8 * ntail_);
            --len;
            if (++ntail_ == 8) {
                compress(tail_);
                tail_ = 0;
                ntail_ = 0;
            }
        }
    }

    // Little-endian bytes of v, whatever the host order.
    void write_u64(uint64_t v) {
        unsigned char b[8];
        for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
        write(b, 8);
    }

    uint64_t finish() const {
        SipHasher h = *this;
        h.compress(h.tail_ | (static_cast<uint64_t>(h.length_ & 0xff) << 56));
        h.v2_ ^= 0xff;
        for (int i = 0; i < D; ++i) h.round();
        return h.v0_ ^ h.v1_ ^ h.v2_ ^ h.v3_;
    }

private:
    void round() {
        v0_ += v1_; v1_ = std::rotl(v1_, 13); v1_ ^= v0_; v0_ = std::rotl(v0_, 32);
        v2_ += v3_; v3_ = std::rotl(v3_, 16); v3_ ^= v2_;
        v0_ += v3_; v3_ = std::rotl(v3_, 21); v3_ ^= v0_;
        v2_ += v1_; v1_ = std::rotl(v1_, 17); v1_ ^= v2_; v2_ = std::rotl(v2_, 32);
    }

    void compress(uint64_t m) {
        v3_ ^= m;
        for (int i = 0; i < C; ++i) round();
        v0_ ^= m;
    }

    uint64_t v0_, v1_, v2_, v3_;
    uint64_t tail_ = 0;
    unsigned ntail_ = 0;
    uint64_t length_ = 0;
};

template <int C, int D>
uint64_t siphash(uint64_t k0, uint64_t k1, const void* data, size_t len) {
    SipHasher<C, D> h(k0, k1);
    h.write(data, len);
    return h.finish();
}

}  // namespace kavro
