// Text helpers of the statement layer: trimming, prefixes and the blanking of
// line ends, all of which treat quoted text (' or ", no escape character; a
// doubled quote closes and reopens) as data that they never look into.
// Pure functions; thread-safe.
#pragma once

#include <cstring>

#include "CWCache/QuoteScan.h"
#include "CWCache/SimpleString.h"

namespace Brenmoor::CWCache::Statement {

inline bool BeginsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}
inline bool BeginsWith(const CSimpleString& s, const char* prefix) { return BeginsWith(Text(s), prefix); }

// Bytes start .. end - 1 of `s` (end -1: to the end) with white space removed
// from both ends.
CSimpleString TrimmedPart(const CSimpleString& s, int start, int end = -1);

// Every CR, LF and tab outside quotes becomes a blank; then white space is
// removed from both ends. A line end inside a quoted value stays as it is.
void NormaliseStatement(CSimpleString& s);

// The position of the first CR or LF at or after `start` that lies outside
// quotes, or `length`. `scan` carries the quote state from one call to the
// next, so a script can be scanned line by line.
int FindLineEndOutsideQuotes(const char* text, int length, int start, CQuoteScan& scan);

}  // namespace Brenmoor::CWCache::Statement
