#pragma once
// Replaying the random stream in tests.
#include <cstdint>

#include "core/rng.hpp"

namespace test_support {

using kavro::RandomStream;

// The stream after `n` more outputs.
inline RandomStream advanced(RandomStream r, uint64_t n) {
    for (uint64_t k = 0; k < n; ++k) kavro::next_u64(r);
    return r;
}

// A stream seeded from `seed` after `n` outputs.
inline RandomStream advanced(uint64_t seed, uint64_t n) { return advanced(kavro::seed_random_stream(seed), n); }

// How many outputs take `before` to `after`; -1 when not within `limit`.
inline int outputs_between(RandomStream before, const RandomStream& after, int limit = 64) {
    for (int n = 0; n <= limit; ++n) {
        if (before == after) return n;
        kavro::next_u64(before);
    }
    return -1;
}

}  // namespace test_support
