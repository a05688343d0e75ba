// CBstrEx: CBstr with quote-aware and white-space searches, quoting and XML entity
// coding. It adds no data: a CBstrEx and a CBstr convert into each other by sharing the
// buffer. Ownership and thread-safety as CBstr.
#pragma once

#include "Plinth/CBstr.h"

namespace Brenmoor::CoreLibrary {

class PLINTH_API CBstrEx : public CBstr {
public:
    CBstrEx() = default;
    explicit CBstrEx(unsigned int n) : CBstr(n) {}
    explicit CBstrEx(const VARIANT& v) : CBstr(v) {}
    CBstrEx(const VARIANT& v, ConvertType t) : CBstr(v, t) {}
    CBstrEx(const WCHAR* s) : CBstr(s) {}
    CBstrEx(const char* s) : CBstr(s) {}
    CBstrEx(WCHAR c, unsigned int n) : CBstr(c, n) {}
    CBstrEx(const CBstr& other) : CBstr(other) {}
    CBstrEx& operator=(const CBstrEx& other) = default;
    using CBstr::operator=;
    ~CBstrEx() = default;

    int GetLength() const { return Length(); }

    // The first c (or start of s) at or after start that stands outside text quoted with
    // ' or "; -1 when none, when s is null or empty, or start >= length. The match test
    // comes before the quote test, so a search for a quote finds the first one outside
    // quotes.
    int FindExcludeInQuotes(WCHAR c, int start) const;
    int FindExcludeInQuotes(const WCHAR* s, int start) const;
    int FindNonWhiteSpace(int start = 0) const;
    int FindWhiteSpace(int start = 0) const;

    // Removes a matching pair of ' or " around a text of length >= 2; false otherwise.
    bool RemoveQuotes();
    // Wraps the text in q, doubling each q inside; quotes already doubled stay doubled
    // once.
    void AddQuotes(WCHAR q);
    // &lt; &gt; &quot; &apos; and last &amp; become their characters.
    void DecodeXML();
    // & < > " ' become their entities (& first).
    void EncodeXML();

private:
    template <typename Match>
    int FindOutsideQuotes(int start, Match match) const;
};

// A value as a quoted literal of a filter or statement: "'" + text with every "'" doubled
// + "'", so that the value reads back exactly as given (O'Brien as 'O''Brien', a''b as
// 'a''''b'), whatever it holds.
PLINTH_API CBstr QuotedLiteral(const CBstr& text);

}  // namespace Brenmoor::CoreLibrary
