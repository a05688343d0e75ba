/*
 * Measures each slice from the time passed in, so sleeping counts towards the next.
 */
#include "CWCache/StepYield.h"

#include "Platform/Text/Time.h"

namespace Brenmoor::CWCache {

bool CStepYield::Step(Clock::time_point now) {
    if (now - m_since < kSlice) return false;
    Sleep(0);
    m_since = now;
    return true;
}

}  // namespace Brenmoor::CWCache
