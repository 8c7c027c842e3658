#pragma once
// The seed of sample i of a batch. It depends only on the batch's base seed
// and i, never on the pool, the thread count or the order in which samples
// run, so a batch gives the same results on any number of threads, and sample
// i can be reproduced alone with `apply` and this seed.
#include <cstdint>

namespace kavro::py {

namespace sample_seed_detail {

// The SplitMix64 finaliser.
constexpr uint64_t mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

}  // namespace sample_seed_detail

// All arithmetic wraps modulo 2^64; `index` counts from 0.
constexpr uint64_t derive_sample_seed(uint64_t base_seed, uint64_t index) {
    using sample_seed_detail::mix;
    const uint64_t x = (base_seed ^ 0xa0761d6478bd642full) + 0x9e3779b97f4a7c15ull;
    const uint64_t y = (mix(x) ^ (index * 0xe7037ed1a0b428dbull)) + 0x9e3779b97f4a7c15ull;
    return mix(y);
}

// Known values, checked where the function is compiled.
static_assert(derive_sample_seed(0, 0) == 12801149966028075924ull);
static_assert(derive_sample_seed(0, 1) == 15151846212920781070ull);
static_assert(derive_sample_seed(42, 0) == 8361180016661393708ull);
static_assert(derive_sample_seed(42, 7) == 7271446253070903116ull);

}  // namespace kavro::py
