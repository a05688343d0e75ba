/*
 * Parses the text form in one pass that checks the characters and notes the colons, then reads the
 * four fields between them and hands them to SetFileTimeSpan. The constructor sets value_ only in
 * that last step, so each early return leaves the span at 0.
 */
#include "Plinth/CFileTimeSpan.h"

#include <limits>

namespace Brenmoor::CoreLibrary {

namespace {

// Reads the digits of [begin, end) into *out; false when the number is too large.
bool ReadField(const WCHAR* begin, const WCHAR* end, int* out) {
    long long value = 0;
    for (const WCHAR* p = begin; p != end; ++p) {
        value = value * 10 + (*p - u'0');
        // Tested after each digit, so value stays below about ten times the int limit and a long
        // run of digits cannot overflow it.
        if (value > std::numeric_limits<int>::max()) return false;
    }
    *out = static_cast<int>(value);
    return true;
}

}  // namespace

CFileTimeSpan::CFileTimeSpan(const WCHAR* text) {
    if (text == nullptr) return;
    const WCHAR* colons[3];
    int count = 0;
    const WCHAR* p = text;
    for (; *p != 0; ++p) {
        if (*p == u':') {
            if (count == 3) return;  // more than three fields
            colons[count++] = p;
        } else if (*p < u'0' || *p > u'9') {
            return;
        }
    }
    if (count < 3) return;
    int fields[4];
    const WCHAR* starts[4] = {text, colons[0] + 1, colons[1] + 1, colons[2] + 1};
    // p stands on the terminator by now and so ends the last field.
    const WCHAR* ends[4] = {colons[0], colons[1], colons[2], p};
    for (int i = 0; i < 4; ++i)
        if (!ReadField(starts[i], ends[i], &fields[i])) return;
    SetFileTimeSpan(fields[0], fields[1], fields[2], fields[3]);
}

void CFileTimeSpan::SetFileTimeSpan(LONG days, int hours, int minutes, int seconds) {
    // Needs 128 bits: 2147483647 days are about 1.86e21 ticks, while 64 bits end near 9.22e18.
    __int128 value = (static_cast<__int128>(days) * 24 + hours) * 36'000'000'000LL +
                     static_cast<__int128>(minutes) * 600'000'000LL +
                     static_cast<__int128>(seconds) * 10'000'000LL;
    constexpr __int128 kMax = std::numeric_limits<LONGLONG>::max();
    constexpr __int128 kMin = std::numeric_limits<LONGLONG>::min();
    value_ = static_cast<LONGLONG>(value > kMax ? kMax : value < kMin ? kMin : value);
}

}  // namespace Brenmoor::CoreLibrary
