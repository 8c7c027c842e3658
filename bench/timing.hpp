#pragma once
// The one clock of the hand-run C++ benches. Most report the best time per
// call over several rounds, so a busy machine shows up as noise in the slow
// rounds only; the memory benches report the spread of single calls.
#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace kavro::bench {

// Microseconds of one call of f.
inline double time_us(const std::function<void()>& f) {
    using clock = std::chrono::steady_clock;
    const auto t0 = clock::now();
    f();
    return std::chrono::duration<double, std::micro>(clock::now() - t0).count();
}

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

// Best microseconds of one call of f over `rounds` rounds, `setup` running
// untimed before each (to give an in-place kernel its input back).
inline double best_us_after(const std::function<void()>& setup, const std::function<void()>& f, int rounds) {
    double best = 1e300;
    for (int round = 0; round < rounds; ++round) {
        setup();
        best = std::min(best, time_us(f));
    }
    return best;
}

// Microseconds of each of `n` calls of f, in call order.
inline std::vector<double> call_times_us(const std::function<void()>& f, int n) {
    std::vector<double> t;
    t.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) t.push_back(time_us(f));
    return t;
}

// The median of a non-empty list (the upper one of an even count).
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace kavro::bench
