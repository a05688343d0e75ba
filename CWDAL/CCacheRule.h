// Query-result caching rules: whether the results of an object's query are cached, and
// how long a stored result lives.
//
// getCachingMeta finds, for a model, an object and a query id (names in any letter
// case), the object's "queryresult" option and the query's "expiry" element. Caching is
// on when the option exists and is enabled. CCacheRule holds the expiry's three
// lifetimes and turns them into what the cache server stores with a result:
//   age       time to live from storing; a zero age (also the zero span a malformed
//             age text reads as) means the result is never stored;
//   inactive  the result goes once this long passes without a read (sliding expiry);
//   time      a time of day (UTC) at which the result goes: the next one after the
//             result is stored, so a time already past today means tomorrow's;
// age wins over time; without either the result has no expiry by the clock.
//
// The metadata points into the schema models, which live for the process. Values
// without shared state; safe from any thread once the schema is loaded.
#pragma once

#include <optional>

#include "MetaLibrary/MetaCaching.h"
#include "Platform/Base/Types.h"
#include "Plinth/CFileTime.h"
#include "Plinth/CFileTimeSpan.h"

namespace Brenmoor::Strata {

using CoreLibrary::CFileTime;
using CoreLibrary::CFileTimeSpan;

struct CCachingMeta {
    const MetaLibrary::CMetaOption* option = nullptr;  // null: no "queryresult" element
    const MetaLibrary::CMetaExpiry* expiry = nullptr;  // null: no such query or no expiry
    bool IsCachingOn() const { return option != nullptr && option->isEnabled(); }
};

// Empty metadata (caching off) for an unknown model or object; a query id that the
// object does not have gives the option without an expiry.
CCachingMeta getCachingMeta(const WCHAR* model, const WCHAR* object, const WCHAR* query);

class CCacheRule {
public:
    CCacheRule() = default;
    // The lifetimes of the metadata's expiry element; none without one.
    explicit CCacheRule(const CCachingMeta& meta);

    // False for a zero age: such results are read every time and never stored.
    bool IsStored() const { return !hasAge || age > CFileTimeSpan(); }
    // The moment (UTC) a result stored at `now` expires by the clock: now + age, else
    // the first moment after `now` at the time of day, else none.
    std::optional<CFileTime> AbsoluteExpiry(const CFileTime& now) const;
    // The whole seconds of the inactivity span; 0 (no sliding expiry) without one.
    LONG SlidingSeconds() const { return hasInactive ? inactive.getSecs() : 0; }

    bool hasAge = false;
    bool hasInactive = false;
    bool hasTime = false;
    CFileTimeSpan age;
    CFileTimeSpan inactive;
    CFileTimeSpan time;  // since midnight
};

}  // namespace Brenmoor::Strata
