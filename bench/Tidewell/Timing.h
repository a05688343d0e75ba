// The timing of this folder's benchmarks: milliseconds, and the best of several runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

namespace Brenmoor::Bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The best of `runs` timed runs of `work`, which returns whether it did its work; empty
// as soon as a run did not, so that a failed step cannot pass as a fast one.
template <typename Work>
std::optional<double> Best(int runs, Work work) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        if (!work()) return std::nullopt;
        best = std::min(best, Ms(Clock::now() - start));
    }
    return best;
}

}  // namespace Brenmoor::Bench
