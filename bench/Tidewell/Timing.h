// The timing of this folder's benchmarks: milliseconds, and the best of several runs.
#pragma once

#include <algorithm>
#include <chrono>

namespace Brenmoor::Bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

template <typename Work>
double Best(int runs, Work work) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, Ms(Clock::now() - start));
    }
    return best;
}

}  // namespace Brenmoor::Bench
