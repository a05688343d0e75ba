// The time of day the component's classes read: the local clock, or a fixed one in
// tests. Times are shown in the invariant forms "YYYY-MM-DD hh:mm:ss" and "hh:mm:ss".
#pragma once

#include <functional>
#include <string>

#include "Platform/Text/Time.h"

namespace Brenmoor::FileRegManager {

using Clock = std::function<SYSTEMTIME()>;

SYSTEMTIME LocalNow();
std::u16string DateTimeText(const SYSTEMTIME& time);
std::u16string TimeText(const SYSTEMTIME& time);

}  // namespace Brenmoor::FileRegManager
