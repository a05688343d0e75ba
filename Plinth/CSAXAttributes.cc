/*
 * Splits an attribute list into records that point into the caller's text, and decodes values only
 * when a caller asks for a CBstr. parse fills records_ and count_; the lookups go by index or by
 * name and accept only indexes below count_. Decoded reads run through Decode, which turns numeric
 * references and the named entities into characters in one pass. Syntax errors come from parse,
 * while a refused reference shows up only at decoding; both set the last error through Fail.
 */
#include "Plinth/CSAXAttributes.h"

#include <algorithm>

namespace Brenmoor::CoreLibrary {

namespace {

const WCHAR* FindChar(const WCHAR* p, const WCHAR* end, WCHAR c) {
    while (p < end && *p != c) ++p;
    return p;
}

int DigitValue(WCHAR c, bool hex) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (!hex) return -1;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Both markers lie far above 0x110000, the largest value ReadReference can compute, so no parsed
// code can be mistaken for one.
constexpr char32_t kNoReference = 0xFFFFFFFF;
constexpr char32_t kBadReference = 0xFFFFFFFE;

// At p = "&#...": the code of a numeric reference that runs exactly up to its ';'
// (*length = its characters), kNoReference when it is not one, kBadReference for a
// code that no character has.
char32_t ReadReference(const WCHAR* p, const WCHAR* end, int* length) {
    const WCHAR* q = p + 2;
    bool hex = q < end && *q == u'x';
    if (hex) ++q;
    const WCHAR* digits = q;
    char32_t code = 0;
    // The cap keeps long digit runs from wrapping round to a valid code: 0x110000 * 16 + 15 still
    // fits in 32 bits, and once there the value stays out of range.
    for (int d; q < end && (d = DigitValue(*q, hex)) >= 0; ++q)
        code = std::min<char32_t>(code * (hex ? 16 : 10) + d, 0x110000);
    if (q == digits || q >= end || *q != u';') return kNoReference;
    *length = static_cast<int>(q + 1 - p);
    return code == 0 || code > 0x10FFFF ? kBadReference : code;
}

void AppendCode(CBstr& out, char32_t code) {
    if (code < 0x10000) {
        out += static_cast<WCHAR>(code);
    } else {
        // For 0x1F600 this leaves 0xF600: the upper bits 0x3D give 0xD83D and the lower ten,
        // 0x200, give 0xDE00.
        code -= 0x10000;
        out += static_cast<WCHAR>(0xD800 + (code >> 10));
        out += static_cast<WCHAR>(0xDC00 + (code & 0x3FF));
    }
}

struct NamedEntity {
    const char16_t* text;
    int length;
    WCHAR c;
};
constexpr NamedEntity kNamed[] = {
    {u"&apos;", 6, u'\''}, {u"&quot;", 6, u'"'}, {u"&lt;", 4, u'<'},
    {u"&gt;", 4, u'>'},    {u"&amp;", 5, u'&'},
};

}  // namespace

CSAXAttributes::~CSAXAttributes() = default;

// format needs exactly one %s. text need not be terminated at length, so a terminated copy is made
// for the message.
bool CSAXAttributes::Fail(const WCHAR* format, const WCHAR* text, int length) const {
    CBstr message;
    message.Format(format, CBstr(text, static_cast<unsigned int>(length)).c_str());
    SetLastError(message);
    return false;
}

bool CSAXAttributes::parse(const WCHAR* text, int length) {
    count_ = 0;
    if (text == nullptr || length <= 0) return true;
    const WCHAR* end = text + length;
    for (const WCHAR* p = text; p < end;) {
        if (IsWhiteSpace(*p)) {
            ++p;
            continue;
        }
        const WCHAR* equals = FindChar(p, end, u'=');
        if (equals == end) return Fail(u"Missing equals symbol in ('%s')", text, length);
        // The end is tested first because equals[1] may lie outside the list. Space after the
        // equals sign is refused too.
        if (equals + 1 == end || equals[1] != u'"')
            return Fail(u"Missing open quote in ('%s')", text, length);
        const WCHAR* value = equals + 2;
        const WCHAR* close = FindChar(value, end, u'"');
        if (close == end) return Fail(u"Missing closing quote in ('%s')", text, length);
        Record r{p, static_cast<int>(equals - p), value, static_cast<int>(close - value)};
        // records_ never shrinks; entries from an earlier, longer list are overwritten in place,
        // and count_ alone says how many are valid.
        if (count_ < static_cast<int>(records_.size()))
            records_[count_] = r;
        else
            records_.push_back(r);
        ++count_;
        p = close + 1;
    }
    return true;
}

bool CSAXAttributes::getName(int i, const WCHAR** name, int* length) const {
    if (i < 0 || i >= count_) return false;
    *name = records_[i].name;
    *length = records_[i].nameLength;
    return true;
}

bool CSAXAttributes::getName(int i, CBstr& name) const {
    if (i < 0 || i >= count_) return false;
    name = CBstr(records_[i].name, static_cast<unsigned int>(records_[i].nameLength));
    return true;
}

bool CSAXAttributes::getValue(int i, const WCHAR** value, int* length) const {
    if (i < 0 || i >= count_) {
        *value = nullptr;
        *length = 0;
        return false;
    }
    *value = records_[i].value;
    *length = records_[i].valueLength;
    return true;
}

bool CSAXAttributes::getValue(int i, CBstr& value) const {
    if (i < 0 || i >= count_) return false;
    return Decode(records_[i], value);
}

bool CSAXAttributes::getIndexFromName(const WCHAR* name, int* index) const {
    *index = -1;
    if (name == nullptr) return false;
    int n = static_cast<int>(std::char_traits<char16_t>::length(name));
    for (int i = 0; i < count_; ++i) {
        const Record& r = records_[i];
        if (r.nameLength == n && std::equal(name, name + n, r.name)) {
            *index = i;
            return true;
        }
    }
    return false;
}

bool CSAXAttributes::getValueFromName(const WCHAR* name, const WCHAR** value, int* length) const {
    int i;
    // The result needs no check: a failed lookup stores -1, which getValue rejects with null, 0
    // and false.
    getIndexFromName(name, &i);
    return getValue(i, value, length);
}

bool CSAXAttributes::getValueFromName(const WCHAR* name, CBstr& value) const {
    int i;
    return getIndexFromName(name, &i) && Decode(records_[i], value);
}

bool CSAXAttributes::Decode(const Record& r, CBstr& value) const {
    const WCHAR* p = r.value;
    const WCHAR* end = p + r.valueLength;
    if (std::find(p, end, u'&') == end) {
        value = CBstr(p, static_cast<unsigned int>(r.valueLength));
        return true;
    }
    // Decoding never lengthens the text; even the shortest reference that yields two units,
    // &#65536;, takes eight.
    CBstr out(static_cast<unsigned int>(r.valueLength + 1));
    while (p < end) {
        if (*p != u'&') {
            out += *p++;
            continue;
        }
        int length = 0;
        char32_t code = p + 1 < end && p[1] == u'#' ? ReadReference(p, end, &length) : kNoReference;
        if (code == kBadReference)
            return Fail(u"Invalid character reference in ('%s')", r.value, r.valueLength);
        if (code != kNoReference) {
            AppendCode(out, code);
            p += length;
            continue;
        }
        const NamedEntity* named =
            std::find_if(std::begin(kNamed), std::end(kNamed), [&](const NamedEntity& e) {
                // The length test comes first so that the comparison cannot read past the value.
                return end - p >= e.length && std::equal(e.text, e.text + e.length, p);
            });
        if (named != std::end(kNamed)) {
            out += named->c;
            p += named->length;
        } else {
            // An & that starts nothing known is copied alone, and scanning goes on right behind
            // it.
            out += *p++;
        }
    }
    // Assigned only here, so a refused reference leaves value as it was.
    value = out;
    return true;
}

}  // namespace Brenmoor::CoreLibrary
