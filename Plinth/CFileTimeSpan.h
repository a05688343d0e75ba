// CFileTimeSpan: a signed length of time in 100 ns units.
//
// The text form is days:hours:minutes:seconds (digits and exactly three ':'; an empty
// field counts 0), as schema files write expiry spans: "1:2:3:4" is 1 day 2 hours 3
// minutes 4 seconds, "0:25:0:0" 25 hours. Any other text, and a field too large for
// its number, gives 0. A plain value; not for concurrent change.
#pragma once

#include <compare>

#include "Platform/Text/Time.h"
#include "Platform/Base/Types.h"
#include "Plinth/Export.h"

namespace Brenmoor::CoreLibrary {

class PLINTH_API CFileTimeSpan {
public:
    CFileTimeSpan() = default;
    CFileTimeSpan(const LARGE_INTEGER& value) : value_(value.QuadPart) {}
    explicit CFileTimeSpan(const WCHAR* text);

    // (days * 24 + hours) hours + minutes + seconds, held at the limits of the
    // 64-bit value when it would overflow.
    void SetFileTimeSpan(LONG days, int hours, int minutes, int seconds);

    // The whole span in each unit (totals, not the parts of the text form), truncated
    // to 32 bits.
    LONG getDays() const { return static_cast<LONG>(value_ / 864'000'000'000LL); }
    LONG getHours() const { return static_cast<LONG>(value_ / 36'000'000'000LL); }
    LONG getMins() const { return static_cast<LONG>(value_ / 600'000'000LL); }
    LONG getSecs() const { return static_cast<LONG>(value_ / 10'000'000LL); }

    operator LARGE_INTEGER() const {
        LARGE_INTEGER value;
        value.QuadPart = value_;
        return value;
    }
    LONGLONG Ticks() const { return value_; }

    friend bool operator==(const CFileTimeSpan&, const CFileTimeSpan&) = default;
    friend std::strong_ordering operator<=>(const CFileTimeSpan&, const CFileTimeSpan&) = default;

private:
    LONGLONG value_ = 0;
};

}  // namespace Brenmoor::CoreLibrary
