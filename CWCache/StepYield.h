// CStepYield: when a loop of the engine gives the processor up.
//
// The engine's long loops (filter conditions, list items, the columns a read
// extracts) yield the processor between their steps (Sleep(0)), so one long
// scan does not hold it from the process's other threads. A yield is a system
// call, and when anything else is runnable it costs the rest of the time
// slice, while most reads end within a fraction of a millisecond: a loop
// therefore yields at a step only once it has run for a slice since it began
// or since its last yield.
#pragma once

#include <chrono>

namespace Brenmoor::CWCache {

class CStepYield {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kSlice = std::chrono::milliseconds(1);

    // A loop begins.
    void Start(Clock::time_point now = Clock::now()) { m_since = now; }
    // Between two steps: yields when a slice has passed; true when it did.
    bool Step(Clock::time_point now = Clock::now());

private:
    Clock::time_point m_since = Clock::now();
};

}  // namespace Brenmoor::CWCache
