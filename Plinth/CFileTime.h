// CFileTime: a point in time as a file time (100 ns intervals since 1601-01-01), with
// conversions to the platform's time forms. No time-zone conversion is ever made: the
// value is UTC as far as the caller's values are. A conversion the platform cannot make
// leaves the value (or the result) as the platform left it: 0 for a new object.
// A plain value; not for concurrent change.
#pragma once

#include <compare>
#include <ctime>

#include "Platform/Text/Time.h"
#include "Platform/Base/Types.h"
#include "Plinth/CFileTimeSpan.h"
#include "Plinth/Export.h"

namespace Brenmoor::CoreLibrary {

class PLINTH_API CFileTime {
public:
    CFileTime() = default;
    CFileTime(const FILETIME& value);
    CFileTime(const SYSTEMTIME& value);
    // From an automation date (days since 1899-12-30).
    CFileTime(const double& date);
    // From a calendar time (tm_year since 1900, tm_mon from 0); milliseconds 0.
    CFileTime(const tm& t);

    // The current time as UTC (despite the name).
    static CFileTime GetTickCount();

    operator FILETIME() const;
    operator LARGE_INTEGER() const;
    operator SYSTEMTIME() const;
    // The automation date, to the second.
    operator double() const;

    CFileTime operator+(const CFileTimeSpan& span) const;
    CFileTime operator-(const CFileTimeSpan& span) const;
    CFileTime& operator+=(CFileTimeSpan span);
    CFileTime& operator-=(CFileTimeSpan span);
    CFileTimeSpan operator-(const CFileTime& other) const;

    friend bool operator==(const CFileTime&, const CFileTime&) = default;
    friend std::strong_ordering operator<=>(const CFileTime&, const CFileTime&) = default;

private:
    LONGLONG value_ = 0;
};

}  // namespace Brenmoor::CoreLibrary
