// CBstr: the system's string, a reference-counted, copy-on-write wide (UTF-16) text.
//
// A CBstr is never null: an empty string still has a terminated buffer. Copies share
// one buffer and cost one atomic increment; every changing operation first takes a
// private copy when the buffer is shared, so a holder never sees another's change.
// The text never holds a 0 character: it ends at its terminator, and operations that
// would put a 0 inside it (SetAt with 0, a formatted %c of 0) end the text there.
//
// Capacity counts characters including the terminator and is never below 2. Growing to
// hold n characters keeps the capacity c when n <= c, doubles it when c < n < 2c and
// takes n otherwise, so a run of appends is linear. Constructors allocate exactly.
//
// Index arguments are clamped to the text: a range is cut to its overlap with the text
// (Mid(-2, 5) of "abc" is "abc"), and no operation reads or writes outside the buffer.
// Arguments that point into this string's own buffer are safe for every operation.
//
// Thread-safety: objects that share a buffer may live on different threads (the count
// is atomic); one object is not for concurrent use. Views (c_str, wchar_t_Ptr) stay valid
// until the holder changes or dies.
#pragma once

#include <atomic>
#include <compare>
#include <cstdarg>
#include <cstdint>
#include <string>

#include "Platform/Com/OleAuto.h"
#include "Platform/Base/Types.h"
#include "Plinth/Export.h"

namespace Brenmoor::CoreLibrary {

class CVariant;

class PLINTH_API CBstr {
public:
    // Whether a VARIANT of a non-text type is converted to text (0) or gives empty.
    enum ConvertType { convertNonText = 0, textOnly = 1 };
    // Whether a search ignores the letter case of A-Z (0) or not.
    enum CompareType { caseInsensitive = 0, caseSensitive = 1 };

    CBstr();
    // Empty, with room for max(n, 2) characters including the terminator.
    explicit CBstr(unsigned int n);
    // A narrow text widened byte by byte (byte b becomes character b); null gives empty.
    CBstr(const char* s);
    CBstr(const WCHAR* s);
    // The first n characters of s, fewer if s ends sooner; null gives empty.
    CBstr(const WCHAR* s, unsigned int n);
    CBstr(WCHAR c, unsigned int n);
    CBstr(const CBstr& other);
    // The text of a VT_BSTR value; any other type gives empty.
    explicit CBstr(const VARIANT& v);
    // VT_BSTR gives its text; another type is converted (convertNonText, XError 771 when
    // that fails) or gives empty (any other ConvertType value).
    CBstr(const VARIANT& v, ConvertType t);
    ~CBstr();

    CBstr& operator=(const CBstr& other);
    CBstr& operator=(const WCHAR* s);

    const WCHAR* wchar_t_Ptr() const { return data(); }
    const WCHAR* c_str() const { return data(); }
    // A new BSTR with the text; the caller frees it with SysFreeString.
    BSTR copy() const;
    // Stores a VT_BSTR copy of the text into *v. Defined with CVariant.
    void GetData(CVariant* v) const;
    int Length() const { return static_cast<int>(rep_->length); }
    int size() const { return Length(); }
    // Characters the buffer holds, terminator included.
    unsigned int Capacity() const { return rep_->capacity; }

    // Ordinal comparison of the 16-bit code units; a null s compares smaller (result 1).
    int Compare(const WCHAR* s) const;
    // The same with only A-Z folded to a-z.
    int CompareNoCase(const WCHAR* s) const;
    // True when s occurs in this text (caseInsensitive: A-Z folded); the empty s always does.
    bool Contains(const CBstr& s, CompareType t) const;
    // True when this text is not empty, strictly shorter than s, and s begins with it.
    bool IsSubStringOf(const CBstr& s) const;

    CBstr& operator+=(const CBstr& s);
    CBstr& operator+=(const std::u16string& s);
    CBstr& operator+=(const std::string& s);
    CBstr& operator+=(const WCHAR* s);
    CBstr& operator+=(const char* s);
    CBstr& operator+=(WCHAR c) {
        Rep* rep = rep_;  // the common case inline: room in a private buffer
        if (c != 0 && rep->length + 1 < rep->capacity &&
            rep->refs.load(std::memory_order_acquire) == 1) {
            rep->chars()[rep->length] = c;
            rep->chars()[++rep->length] = 0;
            return *this;
        }
        return AppendCharacter(c);
    }
    CBstr& operator+=(char c);
    template <typename T>
    CBstr operator+(const T& s) const {
        CBstr result(*this);
        result += s;
        return result;
    }

    // Remove one leading (trailing) c when the text starts (ends) with it.
    void TrimLeft(WCHAR c);
    void TrimRight(WCHAR c);
    // Remove all leading (trailing) white space.
    void TrimLeft();
    void TrimRight();
    void Trim();

    CBstr Mid(int start, int count) const;
    CBstr Mid(int start) const;
    CBstr Left(int n) const;
    CBstr Right(int n) const;
    // Removes the part of [index, index + count) that lies in the text; the new length.
    int Delete(int index, int count);
    // Inserts s before index (clamped to 0; index = length appends, beyond it nothing).
    int Insert(int index, const WCHAR* s);
    // Replaces every occurrence of old left to right, never searching inserted text;
    // returns the count. A null or empty old replaces nothing; a null new is empty.
    int Replace(const WCHAR* old, const WCHAR* replacement);
    int Find(const WCHAR* s, int start = 0) const;
    int Find(WCHAR c, int start = 0) const;
    int ReverseFind(WCHAR c) const;
    // The character at i; 0 outside the text.
    WCHAR GetAt(int i) const;
    // Writes c at i when 0 <= i < length (other indexes change nothing, so the
    // terminator is never overwritten); c = 0 ends the text at i.
    void SetAt(int i, WCHAR c);
    int Remove(WCHAR c);
    void MakeLower();
    void MakeUpper();
    // Replaces the text with the formatted arguments: the wide printf of the platform
    // (%s wide, %hs and %S narrow, %I64d 64-bit, l on an integer 32-bit). The output is
    // measured exactly; %n is refused with an XError.
    void Format(const WCHAR* format, ...);

private:
    // One block: this header followed by the characters. The count changes only
    // atomically; the length is kept so that appends and Length() need no scan.
    struct Rep {
        std::atomic<std::int32_t> refs;
        std::uint32_t capacity;  // characters, terminator included
        std::uint32_t length;    // characters before the terminator

        WCHAR* chars() { return reinterpret_cast<WCHAR*>(this + 1); }
    };
    class KeepAlive;
    friend struct EmptyStorage;
    const WCHAR* data() const { return rep_->chars(); }
    WCHAR* data() { return rep_->chars(); }
    static Rep* Allocate(std::size_t capacity);
    static Rep* EmptyRep();
    static void Release(Rep* rep);
    void Assign(const WCHAR* s, std::size_t n);
    void MakePrivate(std::size_t needed);
    void SetLength(std::size_t n);
    void Append(const WCHAR* s, std::size_t n);
    void AppendNarrow(const char* s, std::size_t n);
    CBstr& AppendCharacter(WCHAR c);
    bool Aliases(const WCHAR* s) const;
    void FormatV(const WCHAR* format, va_list args);

    Rep* rep_;
};

inline bool operator==(const CBstr& a, const CBstr& b) {
    return a.Length() == b.Length() && a.Compare(b.c_str()) == 0;
}
inline bool operator==(const CBstr& a, const WCHAR* b) { return a.Compare(b) == 0; }
inline std::strong_ordering operator<=>(const CBstr& a, const CBstr& b) {
    return a.Compare(b.c_str()) <=> 0;
}
inline std::strong_ordering operator<=>(const CBstr& a, const WCHAR* b) {
    return a.Compare(b) <=> 0;
}

// White space as the string classes see it: 9-13 and 32 below 256, and above 255 the
// platform's white-space table.
PLINTH_API bool IsWhiteSpace(WCHAR c);

// A new string holding s with A-Z folded to a-z; null or empty s gives empty.
PLINTH_API CBstr toLower(const WCHAR* s);
PLINTH_API CBstr toLower(const CBstr& s);
// The key of a case-insensitive map: the text with A-Z folded to a-z.
PLINTH_API CBstr toLowerKey(const WCHAR* s);
PLINTH_API CBstr toLowerKey(const CBstr& s);

}  // namespace Brenmoor::CoreLibrary
