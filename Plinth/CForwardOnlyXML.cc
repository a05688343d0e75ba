/*
 * Writes indented XML straight into a CForwardOnlyString, with no tree in memory. InsertNode
 * leaves the start tag unfinished so that attributes can follow; the first child or value ends it,
 * and CloseNode writes either the short form or an end tag. Each writer keeps a single child
 * object and reuses it for one sibling after another, so elements must be written in document
 * order. All output passes through Emit, which measures its pieces, grows the buffer once and then
 * fills the space.
 */
#include "Plinth/CForwardOnlyXML.h"

#include <array>
#include <cstring>
#include <initializer_list>
#include <string>

#include "Platform/Com/Com.h"
#include "Platform/Text/Time.h"

namespace Brenmoor::CoreLibrary {

namespace {

constexpr WCHAR kReplacement = 0xFFFD;

// How a piece of output is written: copied as it stands (the writer's own literals),
// copied with forbidden characters replaced (names, raw content), escaped (text
// content), escaped for an attribute value (also tab, line feed and carriage return,
// which a parser would otherwise normalise to blanks), or as n blanks (indentation).
enum class Mode { literal, clean, escaped, attribute, blanks };

// Borrows its text, which must stay valid until Emit returns. For blanks the text is null and n
// alone counts.
struct Piece {
    Mode mode;
    const WCHAR* text;
    std::size_t n;
};

// Per code unit below 256: 0 = written as it is, otherwise the length of what it is
// written as (1 = U+FFFD for a character XML forbids, more = an entity).
struct Table {
    std::array<unsigned char, 256> clean{}, escaped{}, attribute{};
};

// Tab, line feed and carriage return are the only characters below 0x20 that XML allows. The
// lengths set here must match what WriteEntity produces, because the buffer is sized from them.
constexpr Table MakeTable() {
    Table t;
    for (int c = 0; c < 0x20; ++c)
        if (c != 0x9 && c != 0xA && c != 0xD) t.clean[c] = t.escaped[c] = 1;
    t.escaped['"'] = 6;
    t.escaped['&'] = 5;
    t.escaped['\''] = 6;
    t.escaped['<'] = 4;
    t.escaped['>'] = 4;
    for (int c = 128; c < 256; ++c) t.escaped[c] = 6;  // "&#" + three digits + ";"
    // Copied only once escaped is complete; the three entries below are all that differs.
    t.attribute = t.escaped;
    t.attribute['\t'] = 4;  // "&#9;"
    t.attribute['\n'] = 5;  // "&#10;"
    t.attribute['\r'] = 5;  // "&#13;"
    return t;
}

constexpr Table kTable = MakeTable();

constexpr bool IsHighSurrogate(WCHAR c) { return c >= 0xD800 && c <= 0xDBFF; }
constexpr bool IsLowSurrogate(WCHAR c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Characters written for s[0, n) in mode clean or escaped; *changed tells whether
// that differs from a plain copy.
std::size_t Measure(const std::array<unsigned char, 256>& table, const WCHAR* s, std::size_t n,
                    bool* changed) {
    // Starts from a plain copy and adds each entity's surplus: "a<b" gives 3 + (4 - 1) = 6, the
    // length of "a&lt;b".
    std::size_t out = n;
    bool differs = false;
    for (std::size_t i = 0; i < n; ++i) {
        WCHAR c = s[i];
        if (c < 256) {
            if (table[c] != 0) {
                out += table[c] - 1;
                // Recorded separately from the length, since a replacement by U+FFFD also takes
                // one unit and leaves the total as it was.
                differs = true;
            }
        } else if (c >= 0xD800 && (c <= 0xDFFF || c >= 0xFFFE)) {
            // A proper pair is stepped over as a whole. A lone surrogate, 0xFFFE and 0xFFFF are
            // replaced one for one, so out stays the same.
            if (IsHighSurrogate(c) && i + 1 < n && IsLowSurrogate(s[i + 1]))
                ++i;
            else
                differs = true;
        }
    }
    *changed = differs;
    return out;
}

WCHAR* WriteEntity(WCHAR* out, WCHAR c) {
    const char* entity = nullptr;
    switch (c) {
        case '"':
            entity = "&quot;";
            break;
        case '&':
            entity = "&amp;";
            break;
        case '\'':
            entity = "&apos;";
            break;
        case '<':
            entity = "&lt;";
            break;
        case '>':
            entity = "&gt;";
            break;
        default:  // a character reference: tab, line feed, carriage return, 128 to 255
            *out++ = '&';
            *out++ = '#';
            // Leading zeros are left out, as the table's lengths expect: 9 gives "&#9;", 10 gives
            // "&#10;" and 233 gives "&#233;".
            if (c >= 100) *out++ = static_cast<WCHAR>('0' + c / 100);
            if (c >= 10) *out++ = static_cast<WCHAR>('0' + c / 10 % 10);
            *out++ = static_cast<WCHAR>('0' + c % 10);
            *out++ = ';';
            return out;
    }
    while (*entity != 0) *out++ = static_cast<WCHAR>(*entity++);
    return out;
}

// Makes the same decisions as Measure, character by character. A change to one must be made in the
// other, or the text no longer fits the space reserved for it.
WCHAR* WriteChanged(const std::array<unsigned char, 256>& table, WCHAR* out, const WCHAR* s,
                    std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        WCHAR c = s[i];
        if (c < 256) {
            unsigned char k = table[c];
            if (k == 0)
                *out++ = c;
            else if (k == 1)
                *out++ = kReplacement;
            else
                out = WriteEntity(out, c);
        } else if (c >= 0xD800 && (c <= 0xDFFF || c >= 0xFFFE)) {
            if (IsHighSurrogate(c) && i + 1 < n && IsLowSurrogate(s[i + 1])) {
                *out++ = c;
                *out++ = s[++i];
            } else {
                *out++ = kReplacement;
            }
        } else {
            *out++ = c;
        }
    }
    return out;
}

// The table of a mode that rewrites characters; null for the modes that copy.
const std::array<unsigned char, 256>* TableOf(Mode mode) {
    switch (mode) {
        case Mode::clean:
            return &kTable.clean;
        case Mode::escaped:
            return &kTable.escaped;
        case Mode::attribute:
            return &kTable.attribute;
        default:
            return nullptr;
    }
}

// Writes the pieces with one growth of the buffer.
void Emit(CForwardOnlyString* buffer, std::initializer_list<Piece> pieces) {
    // Bounds the pieces of one call, as both arrays have this size; the longest list here, an
    // attribute, has five.
    constexpr std::size_t kMaxPieces = 8;
    std::size_t written[kMaxPieces];
    bool changed[kMaxPieces] = {};
    std::size_t total = 0, k = 0;
    for (const Piece& p : pieces) {
        const auto* table = TableOf(p.mode);
        written[k] = table != nullptr ? Measure(*table, p.text, p.n, &changed[k]) : p.n;
        total += written[k++];
    }
    // Returning here keeps an empty write from giving the buffer a terminator and thus an
    // allocation.
    if (total == 0) return;
    // Growing may move the buffer, so no piece may point into it.
    WCHAR* out = buffer->Extend(total);
    k = 0;
    for (const Piece& p : pieces) {
        // Unchanged text takes the fast copy. An absent value has n = 0 and goes to WriteChanged,
        // whose loop then does nothing, so memcpy is not handed its null pointer.
        if (p.mode == Mode::blanks)
            std::fill(out, out + p.n, u' ');
        else if (!changed[k] && p.n > 0)
            std::memcpy(out, p.text, p.n * sizeof(WCHAR));
        else
            WriteChanged(*TableOf(p.mode), out, p.text, p.n);
        out += written[k++];
    }
}

std::size_t TextLength(const WCHAR* s) {
    return s == nullptr ? 0 : std::char_traits<char16_t>::length(s);
}

// Looks at no more than limit characters, so text that is cut off by its length needs no
// terminator.
std::size_t TextLength(const WCHAR* s, std::size_t limit) {
    std::size_t n = 0;
    if (s != nullptr)
        while (n < limit && s[n] != 0) ++n;
    return n;
}

Piece Literal(const char16_t* s) {
    return {Mode::literal, s, std::char_traits<char16_t>::length(s)};
}

}  // namespace

CForwardOnlyXML::CForwardOnlyXML() = default;

CForwardOnlyXML::CForwardOnlyXML(const WCHAR* name, CForwardOnlyString* buffer, int depth)
    : buffer_(buffer), name_(name), depth_(depth), open_(true) {}

CForwardOnlyXML::~CForwardOnlyXML() {
    try {
        CloseNode();
    } catch (...) {
        // Out of memory while closing: the output is incomplete either way, and a
        // destructor must not throw.
    }
}

// Turns a closed writer into the one for the next sibling. The old element must be closed first,
// because its end tag still needs the old name and closed_ is cleared here.
void CForwardOnlyXML::Reopen(const WCHAR* name, CForwardOnlyString* buffer, int depth) {
    // Siblings mostly share their name: keep the string rather than copy it again.
    if (name_.Compare(name == nullptr ? u"" : name) != 0) name_ = name;
    buffer_ = buffer;
    depth_ = depth;
    startTagEnded_ = false;
    closed_ = false;
    open_ = true;
}

// Does nothing after the first time, so callers may use it before each piece of content.
void CForwardOnlyXML::EndStartTag() {
    if (open_ && !startTagEnded_) {
        Emit(buffer_, {Literal(u">\r\n")});
        startTagEnded_ = true;
    }
}

// The pointer returned belongs to this writer and is the same for each of its children: after the
// next InsertNode, an earlier pointer writes into the new element.
CForwardOnlyXML* CForwardOnlyXML::InsertNode(const WCHAR* name) {
    if (!Writable()) return nullptr;
    EndStartTag();
    if (child_ == nullptr)
        child_.reset(new CForwardOnlyXML(name, buffer_, depth_ + 1));
    else {
        // Closes the previous sibling and whatever is still open below it, so that its end tag
        // comes before the new start tag.
        child_->CloseNode();
        child_->Reopen(name, buffer_, depth_ + 1);
    }
    Emit(buffer_, {{Mode::blanks, nullptr, static_cast<std::size_t>(depth_ + 1)},
                   Literal(u"<"),
                   {Mode::clean, name, TextLength(name)}});
    return child_.get();
}

bool CForwardOnlyXML::WriteAttribute(const WCHAR* name, const WCHAR* value, std::size_t n) {
    if (!Writable() || name == nullptr || *name == 0) return false;
    Emit(buffer_, {Literal(u" "),
                   {Mode::clean, name, TextLength(name)},
                   Literal(u"=\""),
                   {Mode::attribute, value, n},
                   Literal(u"\"")});
    return true;
}

bool CForwardOnlyXML::AddAttribute(const WCHAR* name, const WCHAR* value) {
    return WriteAttribute(name, value, TextLength(value));
}

bool CForwardOnlyXML::AddAttribute(const WCHAR* name, const VARIANT& value) {
    if (name == nullptr || *name == 0) return false;
    switch (value.vt) {
        // An empty or null value leaves the attribute out altogether, and the answer is false.
        case VT_EMPTY:
        case VT_NULL:
            return false;
        case VT_I4: {
            char16_t digits[16];
            // Digits are produced from the last to the first, so the array fills from its end: -42
            // stores '2', '4', then '-'. The longest result, -2147483648, takes 11 of the 16
            // places.
            char16_t* end = digits + 16;
            char16_t* p = end;
            // Through 64 bits so that the most negative value negates safely.
            long long v = value.lVal;
            unsigned long long magnitude = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : v;
            // The loop body runs before the test so that 0 still gives one digit.
            do *--p = static_cast<char16_t>(u'0' + magnitude % 10);
            while ((magnitude /= 10) != 0);
            if (v < 0) *--p = u'-';
            return WriteAttribute(name, p, static_cast<std::size_t>(end - p));
        }
        case VT_BOOL:
            return WriteAttribute(name, value.boolVal != VARIANT_FALSE ? u"-1" : u"0",
                                  value.boolVal != VARIANT_FALSE ? 2 : 1);
        case VT_DATE: {
            SYSTEMTIME t;
            if (!VariantTimeToSystemTime(value.date, &t)) return false;
            CBstr text;
            text.Format(u"%04i-%02i-%02i %02i:%02i:%02i", t.wYear, t.wMonth, t.wDay, t.wHour,
                        t.wMinute, t.wSecond);
            return WriteAttribute(name, text.c_str(), static_cast<std::size_t>(text.Length()));
        }
        case VT_BSTR:
            // The BSTR's stored length counts here, so a 0 character inside it does not end the
            // value but is written as U+FFFD.
            return WriteAttribute(name, value.bstrVal, SysStringLen(value.bstrVal));
        default: {
            VARIANT text;
            VariantInit(&text);
            // VARIANT_NOVALUEPROP keeps the conversion from asking an object for its Value
            // property.
            if (FAILED(VariantChangeType(&text, &value, VARIANT_NOVALUEPROP, VT_BSTR)))
                return false;
            bool written = WriteAttribute(name, text.bstrVal, SysStringLen(text.bstrVal));
            VariantClear(&text);
            return written;
        }
    }
}

bool CForwardOnlyXML::SetValue(const WCHAR* text) {
    if (!Writable()) return false;
    // Runs even for null or empty text, so such an element gets a separate end tag and not the
    // short form.
    EndStartTag();
    Emit(buffer_, {{Mode::escaped, text, TextLength(text)}});
    return true;
}

bool CForwardOnlyXML::SetValue(const VARIANT& v) {
    VARIANT text;
    VariantInit(&text);
    HRESULT hr = VariantChangeType(&text, &v, 0, VT_BSTR);
    // Unlike AddAttribute, which answers false, a value with no text form throws here.
    if (FAILED(hr)) throw _com_error(hr);
    bool written;
    try {
        written = SetValue(text.bstrVal);
    } catch (...) {
        // Frees the converted string when the buffer cannot grow, then passes the exception on.
        VariantClear(&text);
        throw;
    }
    VariantClear(&text);
    return written;
}

// The largest limit means that only the terminator ends the text.
bool CForwardOnlyXML::SetValueRaw(const WCHAR* text) { return SetValueRaw(text, ~0u); }

// Markup characters go out as they are, so the caller must supply well-formed content; only
// characters that XML forbids are replaced. Stops at n or at the terminator, whichever comes
// first.
bool CForwardOnlyXML::SetValueRaw(const WCHAR* text, unsigned int n) {
    if (!Writable()) return false;
    EndStartTag();
    Emit(buffer_, {{Mode::clean, text, TextLength(text, n)}});
    return true;
}

void CForwardOnlyXML::CloseNode() {
    if (closed_) return;
    // Set before anything is written: a second call, such as the destructor's after an explicit
    // close or a failed one, writes nothing more.
    closed_ = true;
    // Inner elements end first, which keeps the end tags properly nested.
    if (child_ != nullptr) child_->CloseNode();
    // The child object is kept for the next start of this writer: one allocation per
    // level for a whole result instead of one per element.
    if (!open_ || buffer_ == nullptr) return;
    // Without children or a value the start tag is still unfinished, and "<a" becomes "<a/>".
    // Otherwise the end tag is indented by depth_, the same number of blanks that InsertNode put
    // before the start tag.
    if (!startTagEnded_)
        Emit(buffer_, {Literal(u"/>\r\n")});
    else
        Emit(buffer_, {{Mode::blanks, nullptr, static_cast<std::size_t>(depth_)},
                       Literal(u"</"),
                       {Mode::clean, name_.c_str(), static_cast<std::size_t>(name_.Length())},
                       Literal(u">\r\n")});
}

}  // namespace Brenmoor::CoreLibrary
