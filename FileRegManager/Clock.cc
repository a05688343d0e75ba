/*
 * Reads the local clock and formats times from their numeric fields with zero padding, so the text
 * does not follow the user's regional settings; 3 March 2026, 9:05 gives "2026-03-03 09:05:00".
 */
#include "FileRegManager/Clock.h"

#include <cstdio>

#include "Platform/Text/Text.h"

namespace Brenmoor::FileRegManager {

SYSTEMTIME LocalNow() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return now;
}

std::u16string DateTimeText(const SYSTEMTIME& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond);
    return Platform::Utf8ToWide(text);
}

std::u16string TimeText(const SYSTEMTIME& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", t.wHour, t.wMinute, t.wSecond);
    return Platform::Utf8ToWide(text);
}

}  // namespace Brenmoor::FileRegManager
