// The timing of every benchmark: a figure printed is the median of repeated timed runs.
// The first run of an operation is cold (it loads code, fills caches, makes the first
// allocations) and stands for none of the runs after it: it runs, untimed for the
// figure, before the timed runs and is never the result, however long it takes.
//
// Header only; used by one benchmark thread at a time.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace Brenmoor::Bench {

using Clock = std::chrono::steady_clock;

inline double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One timed run of `body` in milliseconds, after `prepare` (untimed, may be empty);
// nothing when either reports failure.
inline std::optional<double> TimeOnce(const std::function<bool()>& body,
                                      const std::function<bool()>& prepare = {}) {
    if (prepare && !prepare()) return std::nullopt;
    const auto start = Clock::now();
    if (!body()) return std::nullopt;
    return MillisecondsSince(start);
}

inline double Median(std::vector<double> times) {
    std::nth_element(times.begin(), times.begin() + static_cast<long>(times.size() / 2),
                     times.end());
    return times[times.size() / 2];
}

// The runs of one operation: its cold run, then timed runs, one per Step, each after
// `prepare` and followed by `check` (both untimed, either may be empty; a check tells
// whether the run did its work). A run that reports failure ends the runs.
class Runs {
public:
    explicit Runs(std::function<bool()> body, std::function<bool()> prepare = {},
                  std::function<bool()> check = {})
        : body_(std::move(body)), prepare_(std::move(prepare)), check_(std::move(check)) {}

    // Runs once more (the cold run first); false once a run has failed.
    bool Step() {
        if (!works_) return false;
        const std::optional<double> t = TimeOnce(body_, prepare_);
        works_ = t.has_value() && (!check_ || check_());
        if (!works_) return false;
        if (cold_) {
            cold_ = false;
        } else {
            times_.push_back(*t);
            spent_ += *t;
        }
        return true;
    }
    bool Works() const { return works_; }
    std::size_t Timed() const { return times_.size(); }
    double Spent() const { return spent_; }
    // The median of the timed runs; nothing when a run failed or none was timed.
    std::optional<double> Result() const {
        if (!works_ || times_.empty()) return std::nullopt;
        return Median(times_);
    }

private:
    std::function<bool()> body_, prepare_, check_;
    std::vector<double> times_;
    double spent_ = 0.0;
    bool cold_ = true;
    bool works_ = true;
};

// The median of `runs` timed runs of `body` (each between `prepare` and `check`) that
// follow its cold run; nothing when a run fails.
inline std::optional<double> MedianOfRuns(int runs, std::function<bool()> body,
                                          std::function<bool()> prepare = {},
                                          std::function<bool()> check = {}) {
    Runs r(std::move(body), std::move(prepare), std::move(check));
    for (int i = 0; i <= runs; ++i)
        if (!r.Step()) break;
    return r.Result();
}

}  // namespace Brenmoor::Bench
