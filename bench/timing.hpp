#pragma once
// Timing for the hand-run C++ benches: the best time per call over several
// rounds, so a busy machine shows up as noise in the slow rounds only.
#include <algorithm>
#include <chrono>
#include <functional>

namespace kavro::bench {

// Best microseconds per call of f. Each of `rounds` rounds repeats f until it
// has run for at least `min_round_us` (0: one call per round); `warm_up` makes
// one untimed call first.
inline double best_us(const std::function<void()>& f, int rounds, double min_round_us, bool warm_up) {
    using clock = std::chrono::steady_clock;
    if (warm_up) f();
    double best = 1e300;
    for (int round = 0; round < rounds; ++round) {
        int n = 0;
        const auto t0 = clock::now();
        double elapsed = 0;
        do {
            f();
            ++n;
            elapsed = std::chrono::duration<double, std::micro>(clock::now() - t0).count();
        } while (elapsed < min_round_us);
        best = std::min(best, elapsed / n);
    }
    return best;
}

}  // namespace kavro::bench
