/*
 * Implements a zero-terminated UTF-16 string whose buffer is counted and shared between copies
 * until one of them changes. An edit makes sure its buffer has a single holder, normally through
 * MakePrivate, writes the characters, and usually ends in SetLength, which stores length and
 * terminator together. Lengths leave the terminator out while capacities include it, which is why
 * calls ask for length + 1. Text given by pointer may lie in the string's own buffer, so Assign,
 * Append and Insert hold that buffer through KeepAlive before it can move.
 */
#include "Plinth/CBstr.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "Platform/Text/Format.h"
#include "Platform/Text/Text.h"
#include "Plinth/XError.h"
#include "Plinth/cwtry"

namespace Brenmoor::CoreLibrary {

namespace {

// Lengths stay within what the int-based interface can report.
constexpr std::size_t kMaxCapacity = 0x7FFFFFF0;

using View = std::u16string_view;

// Doubles a buffer that is too small, so a run of short appends does not copy the text each time,
// unless doubling is not enough: capacity 8 becomes 16 when 9 are needed and 20 when 20 are.
std::size_t GrownCapacity(std::size_t capacity, std::size_t needed) {
    if (needed <= capacity) return capacity;
    return needed < 2 * capacity ? 2 * capacity : needed;
}

using Platform::WideLength;

// Tests the limit before reading, so a text that fills its buffer without a terminator is not read
// past its end.
std::size_t WideLength(const WCHAR* s, std::size_t limit) {
    std::size_t n = 0;
    while (n < limit && s[n] != 0) ++n;
    return n;
}

WCHAR FoldLower(WCHAR c) { return Platform::ToLowerAscii(c); }
WCHAR FoldUpper(WCHAR c) { return Platform::ToUpperAscii(c); }

}  // namespace

// The shared empty text: it holds one count of its own, so it is never freed and every
// holder sees it as shared (and takes a private buffer before changing it).
struct EmptyStorage {
    CBstr::Rep rep;
    WCHAR text[2];
};

CBstr::Rep* CBstr::EmptyRep() {
    static EmptyStorage empty{{1, 2, 0}, {0, 0}};
    static_assert(sizeof(Rep) % alignof(WCHAR) == 0);
    // This count belongs to the caller, who gives it back through Release as for an allocated
    // block.
    empty.rep.refs.fetch_add(1, std::memory_order_relaxed);
    return &empty.rep;
}

CBstr::Rep* CBstr::Allocate(std::size_t capacity) {
    capacity = std::max<std::size_t>(capacity, 2);
    // Refused before the multiplication and the 32-bit cast below, so neither can overflow.
    if (capacity > kMaxCapacity) throw std::bad_alloc();
    void* block = std::malloc(sizeof(Rep) + capacity * sizeof(WCHAR));
    if (block == nullptr) throw std::bad_alloc();
    Rep* rep = new (block) Rep{1, static_cast<std::uint32_t>(capacity), 0};
    rep->chars()[0] = 0;
    return rep;
}

void CBstr::Release(Rep* rep) {
    // fetch_sub returns the count before the subtraction, so 1 means the last holder is leaving.
    // The acquire-release order makes the other holders' accesses complete before the block is
    // freed.
    if (rep->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        rep->~Rep();
        std::free(rep);
    }
}

// Holds a second count on the buffer while s, which points into it, is still read: the
// change then happens in a new buffer and the old one lives until the end of the scope.
class CBstr::KeepAlive {
public:
    KeepAlive(const CBstr* owner, const WCHAR* s)
        : rep_(owner->Aliases(s) ? owner->rep_ : nullptr) {
        if (rep_ != nullptr) rep_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    ~KeepAlive() {
        if (rep_ != nullptr) Release(rep_);
    }
    KeepAlive(const KeepAlive&) = delete;
    KeepAlive& operator=(const KeepAlive&) = delete;

private:
    Rep* rep_;
};

// Compares addresses as integers, since the order of pointers into different arrays is
// unspecified. The range spans the whole capacity, so a pointer to the terminator counts as
// inside.
bool CBstr::Aliases(const WCHAR* s) const {
    auto p = reinterpret_cast<std::uintptr_t>(s);
    auto begin = reinterpret_cast<std::uintptr_t>(data());
    return p >= begin && p < begin + rep_->capacity * sizeof(WCHAR);
}

// Afterwards the text is the same, no other string holds the buffer, and it has room for needed
// characters, terminator included. Pointers taken from data() before the call may be stale.
void CBstr::MakePrivate(std::size_t needed) {
    std::size_t capacity = GrownCapacity(rep_->capacity, needed);
    if (rep_->refs.load(std::memory_order_acquire) == 1) {
        if (capacity == rep_->capacity) return;
        if (capacity > kMaxCapacity) throw std::bad_alloc();
        // A sole holder may let the block move. If realloc fails, the old block is untouched and
        // rep_ still points to it, so the string keeps its text.
        void* block = std::realloc(rep_, sizeof(Rep) + capacity * sizeof(WCHAR));
        if (block == nullptr) throw std::bad_alloc();
        rep_ = static_cast<Rep*>(block);
        rep_->capacity = static_cast<std::uint32_t>(capacity);
        return;
    }
    Rep* fresh = Allocate(capacity);
    std::memcpy(fresh->chars(), data(), (rep_->length + 1) * sizeof(WCHAR));
    fresh->length = rep_->length;
    // Our count on the old buffer is dropped only now, when the copy is done and Allocate can no
    // longer throw.
    Release(rep_);
    rep_ = fresh;
}

// Needs a private buffer with a capacity above n, as the terminator goes to index n.
void CBstr::SetLength(std::size_t n) {
    rep_->length = static_cast<std::uint32_t>(n);
    data()[n] = 0;
}

void CBstr::Assign(const WCHAR* s, std::size_t n) {
    // Must come before MakePrivate: if s lies in our buffer, the count rises to two or more, and
    // MakePrivate then copies instead of reallocating the memory that s points to.
    KeepAlive keep(this, s);
    MakePrivate(n + 1);
    std::memmove(data(), s, n * sizeof(WCHAR));
    SetLength(n);
}

void CBstr::Append(const WCHAR* s, std::size_t n) {
    if (n == 0) return;
    std::size_t length = rep_->length;
    // Room in a private buffer: s, even inside this text, ends before the copy's target.
    if (length + n < rep_->capacity && rep_->refs.load(std::memory_order_acquire) == 1) {
        std::memcpy(data() + length, s, n * sizeof(WCHAR));
        SetLength(length + n);
        return;
    }
    KeepAlive keep(this, s);
    MakePrivate(length + n + 1);
    std::memcpy(data() + length, s, n * sizeof(WCHAR));
    SetLength(length + n);
}

void CBstr::AppendNarrow(const char* s, std::size_t n) {
    if (n == 0) return;
    std::size_t length = rep_->length;
    MakePrivate(length + n + 1);
    WCHAR* out = data() + length;
    // Each byte becomes the code unit of the same value. Without the cast, 0xE9 would turn into
    // 0xFFE9 where char is signed.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(s[i]);
    SetLength(length + n);
}

// ---- Construction -------------------------------------------------------------

CBstr::CBstr() : rep_(EmptyRep()) {}

// Reserves room only: the text starts empty, and n includes the terminator, so 10 leaves room for
// nine characters.
CBstr::CBstr(unsigned int n) : rep_(Allocate(n)) {}

CBstr::CBstr(const char* s) : rep_(nullptr) {
    // A null pointer counts as the empty text; with n at 0, AppendNarrow returns before it reads
    // s.
    std::size_t n = s == nullptr ? 0 : std::strlen(s);
    rep_ = Allocate(n + 1);
    AppendNarrow(s, n);
}

CBstr::CBstr(const WCHAR* s) : rep_(nullptr) {
    std::size_t n = s == nullptr ? 0 : WideLength(s);
    rep_ = Allocate(n + 1);
    Append(s, n);
}

CBstr::CBstr(const WCHAR* s, unsigned int n) : rep_(nullptr) {
    std::size_t length = s == nullptr ? 0 : WideLength(s, n);
    // Reserves what was asked for, not what was found: "ab" with n = 10 gets length 2 and capacity
    // 11.
    rep_ = Allocate(n < kMaxCapacity ? std::size_t{n} + 1 : length + 1);
    Append(s, length);
}

CBstr::CBstr(WCHAR c, unsigned int n) : rep_(Allocate(n < kMaxCapacity ? std::size_t{n} + 1 : 2)) {
    if (c == 0) return;
    std::fill_n(data(), n, c);
    SetLength(n);
}

// Types other than VT_BSTR give the empty text. A zero inside the BSTR ends the text early.
CBstr::CBstr(const VARIANT& v) : rep_(nullptr) {
    BSTR text = v.vt == VT_BSTR ? v.bstrVal : nullptr;
    std::size_t n = text == nullptr ? 0 : WideLength(text, SysStringLen(text));
    rep_ = Allocate(n + 1);
    Append(text, n);
}

// The constructor called first has already built the object, so a throw from this body still runs
// the destructor, which gives rep_ back.
CBstr::CBstr(const VARIANT& v, ConvertType t) : CBstr(v) {
    if (v.vt == VT_BSTR || t != convertNonText) return;
    VARIANT converted;
    VariantInit(&converted);
    if (FAILED(VariantChangeType(&converted, &v, 0, VT_BSTR)))
        throw XError(771, u"Unable to convert VARIANT to string.\n", "Bstr", __LINE__);
    // Copies the characters, because VariantClear frees the BSTR that converted owns.
    CBstr text(converted);
    VariantClear(&converted);
    *this = text;
}

CBstr::CBstr(const CBstr& other) : rep_(other.rep_) {
    rep_->refs.fetch_add(1, std::memory_order_relaxed);
}

CBstr::~CBstr() { Release(rep_); }

CBstr& CBstr::operator=(const CBstr& other) {
    other.rep_->refs.fetch_add(1, std::memory_order_relaxed);  // before ours: self-assignment
    Release(rep_);
    rep_ = other.rep_;
    return *this;
}

CBstr& CBstr::operator=(const WCHAR* s) {
    if (s == nullptr) s = u"";
    Assign(s, WideLength(s));
    return *this;
}

// The caller owns the result and frees it with SysFreeString.
BSTR CBstr::copy() const { return SysAllocStringLen(data(), rep_->length); }

// ---- Comparison ---------------------------------------------------------------

int CBstr::Compare(const WCHAR* s) const {
    if (s == nullptr) return 1;
    const WCHAR* a = data();
    while (*a != 0 && *a == *s) ++a, ++s;
    // The first unequal units decide, with the terminator as 0: "ab" against "abc" gives 0 - 99 =
    // -99.
    return static_cast<int>(*a) - static_cast<int>(*s);
}

// Since both sides are folded to lower case, "_" ranks before "B" here (95 - 98), though after it
// in Compare (95 - 66).
int CBstr::CompareNoCase(const WCHAR* s) const {
    if (s == nullptr) return 1;
    const WCHAR* a = data();
    while (*a != 0 && FoldLower(*a) == FoldLower(*s)) ++a, ++s;
    return static_cast<int>(FoldLower(*a)) - static_cast<int>(FoldLower(*s));
}

bool CBstr::Contains(const CBstr& s, CompareType t) const {
    // Find returns -1 for an empty text, so without this line an empty string would not contain
    // the empty string.
    if (s.Length() == 0) return true;
    if (t == caseInsensitive) return toLower(*this).Find(toLower(s).c_str()) >= 0;
    return Find(s.c_str()) >= 0;
}

// True just for a non-empty prefix shorter than s: for "abc", "ab" passes, but "bc" and "abc" do
// not.
bool CBstr::IsSubStringOf(const CBstr& s) const {
    std::size_t n = rep_->length;
    return n > 0 && n < s.rep_->length && std::memcmp(data(), s.data(), n * sizeof(WCHAR)) == 0;
}

// ---- Concatenation ------------------------------------------------------------

CBstr& CBstr::operator+=(const CBstr& s) {
    Append(s.data(), s.rep_->length);
    return *this;
}

CBstr& CBstr::operator+=(const std::u16string& s) {
    // Stops at the first zero inside s, even where s.size() is larger.
    Append(s.data(), WideLength(s.c_str()));
    return *this;
}

CBstr& CBstr::operator+=(const std::string& s) {
    AppendNarrow(s.data(), std::strlen(s.c_str()));
    return *this;
}

CBstr& CBstr::operator+=(const WCHAR* s) {
    if (s != nullptr) Append(s, WideLength(s));
    return *this;
}

CBstr& CBstr::operator+=(const char* s) {
    if (s != nullptr) AppendNarrow(s, std::strlen(s));
    return *this;
}

CBstr& CBstr::AppendCharacter(WCHAR c) {
    if (c != 0) Append(&c, 1);
    return *this;
}

CBstr& CBstr::operator+=(char c) {
    if (c != 0) AppendNarrow(&c, 1);
    return *this;
}

// ---- Editing ------------------------------------------------------------------

void CBstr::TrimLeft(WCHAR c) {
    // Takes off one character at most: "xxa" becomes "xa".
    if (rep_->length > 0 && data()[0] == c) Delete(0, 1);
}

void CBstr::TrimRight(WCHAR c) {
    std::size_t n = rep_->length;
    if (n == 0 || data()[n - 1] != c) return;
    MakePrivate(n + 1);
    SetLength(n - 1);
}

void CBstr::TrimLeft() {
    int n = Length(), i = 0;
    while (i < n && IsWhiteSpace(data()[i])) ++i;
    // With nothing to trim, i is 0 and Delete returns before it takes a private buffer.
    Delete(0, i);
}

void CBstr::TrimRight() {
    std::size_t n = rep_->length, end = n;
    while (end > 0 && IsWhiteSpace(data()[end - 1])) --end;
    if (end == n) return;
    MakePrivate(n + 1);
    SetLength(end);
}

void CBstr::Trim() {
    // The right end goes first, so that the shift in TrimLeft moves fewer characters.
    TrimRight();
    TrimLeft();
}

// Clips the range to the part that exists, adding in 64 bits so that the sum cannot overflow. On
// "abcdef", Mid(-2, 5) covers -2 up to 3 and gives "abc"; Mid(4, 10) gives "ef".
CBstr CBstr::Mid(int start, int count) const {
    if (count <= 0) return CBstr();
    long long length = rep_->length;
    long long begin = std::clamp<long long>(start, 0, length);
    long long end = std::clamp<long long>(static_cast<long long>(start) + count, begin, length);
    if (begin == end) return CBstr();
    return CBstr(data() + begin, static_cast<unsigned int>(end - begin));
}

CBstr CBstr::Mid(int start) const { return Mid(start, Length() - start); }
CBstr CBstr::Left(int n) const { return Mid(0, n); }
// Asking for too much gives the whole text: Right(8) of "abcde" is Mid(-3, 8), which ends at 5.
CBstr CBstr::Right(int n) const { return Mid(Length() - n, n); }

int CBstr::Delete(int index, int count) {
    long long length = rep_->length;
    if (count < 1 || index >= length) return Length();
    // A negative index uses up part of the count: Delete(-2, 5) removes characters 0 to 2.
    long long begin = std::max<long long>(index, 0);
    long long end = std::min<long long>(static_cast<long long>(index) + count, length);
    if (begin >= end) return Length();
    MakePrivate(length + 1);
    std::memmove(data() + begin, data() + end, (length - end) * sizeof(WCHAR));
    SetLength(length - (end - begin));
    return Length();
}

int CBstr::Insert(int index, const WCHAR* s) {
    std::size_t length = rep_->length;
    // An index past the end changes nothing, while a negative one inserts at the front.
    if (s == nullptr || *s == 0 || index > static_cast<long long>(length)) return Length();
    std::size_t at = std::max(index, 0);
    KeepAlive keep(this, s);
    std::size_t n = WideLength(s);
    MakePrivate(length + n + 1);
    // The tail has to move before s is written: for "XY" at 2 in "abcd", "cd" goes from 2 to 4,
    // then "XY" fills 2 and 3.
    std::memmove(data() + at + n, data() + at, (length - at) * sizeof(WCHAR));
    std::memcpy(data() + at, s, n * sizeof(WCHAR));
    SetLength(length + n);
    return Length();
}

// Builds the result in a new buffer from the list of matches, so the work is linear in
// the text and old and replacement may point into this string's buffer.
int CBstr::Replace(const WCHAR* old, const WCHAR* replacement) {
    if (old == nullptr || *old == 0) return 0;
    View text(data(), rep_->length), from(old);
    View to = replacement == nullptr ? View() : View(replacement);
    std::vector<std::size_t> matches;
    // The search resumes behind the whole match, so matches do not overlap: "aa" is found once in
    // "aaa".
    for (std::size_t at = text.find(from); at != View::npos; at = text.find(from, at + from.size()))
        matches.push_back(at);
    if (matches.empty()) return 0;
    // For "aXbXc" with "--" in place of "X" this is 5 - 2 * 1 + 2 * 2 = 7.
    std::size_t length = text.size() - matches.size() * from.size() + matches.size() * to.size();
    Rep* fresh = Allocate(GrownCapacity(rep_->capacity, length + 1));
    WCHAR* out = fresh->chars();
    std::size_t done = 0;
    for (std::size_t at : matches) {
        out = std::copy(text.begin() + done, text.begin() + at, out);
        out = std::copy(to.begin(), to.end(), out);
        done = at + from.size();
    }
    std::copy(text.begin() + done, text.end(), out);
    // The views read the old buffer up to the last copy, so it may be released only here.
    Release(rep_);
    rep_ = fresh;
    SetLength(length);
    return static_cast<int>(matches.size());
}

int CBstr::Find(const WCHAR* s, int start) const {
    if (s == nullptr) return -1;
    start = std::max(start, 0);
    // This makes even an empty s not found at or past the end.
    if (start >= Length()) return -1;
    std::size_t at = View(data(), rep_->length).find(View(s), start);
    return at == View::npos ? -1 : static_cast<int>(at);
}

int CBstr::Find(WCHAR c, int start) const {
    start = std::max(start, 0);
    if (start >= Length()) return -1;
    std::size_t at = View(data(), rep_->length).find(c, start);
    return at == View::npos ? -1 : static_cast<int>(at);
}

int CBstr::ReverseFind(WCHAR c) const {
    std::size_t at = View(data(), rep_->length).rfind(c);
    return at == View::npos ? -1 : static_cast<int>(at);
}

WCHAR CBstr::GetAt(int i) const { return i < 0 || i >= Length() ? 0 : data()[i]; }

void CBstr::SetAt(int i, WCHAR c) {
    if (i < 0 || i >= Length()) return;
    MakePrivate(rep_->length + 1);
    data()[i] = c;
    // A zero ends the text, so the length must follow: SetAt(2, 0) turns "abcd" into "ab".
    if (c == 0) SetLength(i);
}

int CBstr::Remove(WCHAR c) {
    std::size_t length = rep_->length;
    // Counting first lets a text without c keep its shared buffer, and gives the new length.
    std::size_t removed = std::count(data(), data() + length, c);
    if (removed == 0) return 0;
    MakePrivate(length + 1);
    // Only moves the kept characters forward; SetLength then cuts off what is left behind them.
    std::remove(data(), data() + length, c);
    SetLength(length - removed);
    return static_cast<int>(removed);
}

void CBstr::MakeLower() {
    const WCHAR* text = data();
    // Looking first avoids a private copy when there is no A to Z to change.
    if (std::none_of(text, text + rep_->length, [](WCHAR c) { return c >= u'A' && c <= u'Z'; }))
        return;
    MakePrivate(rep_->length + 1);
    std::transform(data(), data() + rep_->length, data(), FoldLower);
}

void CBstr::MakeUpper() {
    const WCHAR* text = data();
    if (std::none_of(text, text + rep_->length, [](WCHAR c) { return c >= u'a' && c <= u'z'; }))
        return;
    MakePrivate(rep_->length + 1);
    std::transform(data(), data() + rep_->length, data(), FoldUpper);
}

void CBstr::Format(const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    // va_end must run in the function that called va_start, even if FormatV throws.
    try {
        FormatV(format, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
}

void CBstr::FormatV(const WCHAR* format, va_list args) {
    CActivity activity("CBstr::Format", nullptr);
    CActivity main("main", &activity);
    try {
        main.SetAction("Format");
        std::u16string text;
        // A bad format leaves this string as it was, because the throw comes before Assign.
        try {
            text = Platform::FormatV(format, args);
        } catch (const Platform::FormatError& e) {
            throw XError(512, CBstr("Invalid format: ") + e.what(), "Bstr", __LINE__);
        }
        Assign(text.c_str(), WideLength(text.c_str()));  // a formatted 0 ends the text
    }
    CW_CATCH_INNER(main)
}

// Below 256 only 9-13 and the blank count (the runtime's default locale, which differs
// from the platform's table there); above, the platform's table.
bool IsWhiteSpace(WCHAR c) {
    return c < 256 ? c == 32 || (c >= 9 && c <= 13) : Platform::IsWideSpace(c);
}

// ---- Lower-case copies --------------------------------------------------------

CBstr toLower(const WCHAR* s) {
    CBstr result(s);
    result.MakeLower();
    return result;
}

// Goes through the pointer, so the result gets its own buffer at once instead of sharing that of
// s.
CBstr toLower(const CBstr& s) { return toLower(s.wchar_t_Ptr()); }
CBstr toLowerKey(const WCHAR* s) { return toLower(s); }
CBstr toLowerKey(const CBstr& s) { return toLower(s.wchar_t_Ptr()); }

}  // namespace Brenmoor::CoreLibrary
