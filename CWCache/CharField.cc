/*
 * Holds a fixed-width narrow text in a buffer of width + 1 zero-padded bytes and moves it to and
 * from C strings, VARIANTs, raw bytes and stored rows. SetSize must run first, because it sizes
 * the buffer that the other methods then limit by m_width. The methods that copy bytes in clear
 * the whole buffer beforehand, so a short text leaves no tail of a longer one and the last byte
 * stays zero as a terminator. Comparisons stop at that zero or at the width.
 */
#include "CWCache/CharField.h"

#include <cstring>
#include <string>

#include "CWCache/CodePage.h"

namespace Brenmoor::CWCache {

namespace {

// Case-insensitive comparison of at most n bytes, stopping at a NUL.
int CompareNoCaseN(const char* a, const char* b, LONG n) {
    for (LONG i = 0; i < n; ++i) {
        // Compared as unsigned, so bytes above 127 sort after ASCII whatever the sign of char.
        const auto x = static_cast<unsigned char>(ToLowerAscii(a[i]));
        const auto y = static_cast<unsigned char>(ToLowerAscii(b[i]));
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
    return 0;
}

}  // namespace

void CCharFieldBase::SetSize(LONG width) {
    m_width = width < 0 ? 0 : width;
    m_valueBuffer.SetSizeZeroed(m_width + 1);
    std::memset(m_valueBuffer.GetData(), 0, static_cast<size_t>(m_width) + 1);
    m_valuePtr = m_valueBuffer.GetData();
}

CVirtualField* CCharFieldBase::CreateInstance() const {
    auto* field = new CCharFieldBase();
    field->SetSize(m_width);
    return field;
}

// Creates the base class, so the new object carries the width but not this class's own Fetch and
// equality scan.
CVirtualField* CCharField::CreateInstance() const {
    auto* field = new CCharFieldBase();
    field->SetSize(m_width);
    return field;
}

bool CCharFieldBase::GetRawValue(CMemBuffer& value) const {
    value.Assign(m_valueBuffer);
    return true;
}

bool CCharFieldBase::CopyValueRaw(const CVirtualField& source) {
    CMemBuffer other(16);
    if (!source.GetRawValue(other)) return CFixedField::CopyValueRaw(source);
    // Stays within this width and its NUL, whatever the other's width.
    std::memset(m_valueBuffer.GetData(), 0, static_cast<size_t>(m_width) + 1);
    // With width 5, a raw value of 8 bytes gives 5 copied bytes and leaves the sixth, the
    // terminator, at zero.
    const LONG n = other.GetSize() < m_width ? other.GetSize() : m_width;
    if (n > 0) std::memcpy(m_valueBuffer.GetData(), other.GetData(), static_cast<size_t>(n));
    return true;
}

int CCharFieldBase::CompareValueRaw(const CVirtualField& other) const {
    CMemBuffer theirs(16);
    if (!other.GetRawValue(theirs)) return CFixedField::CompareValueRaw(other);
    theirs.SetSizeZeroed(theirs.GetSize() + 1);  // always terminated
    return CompareNoCaseN(Text(), reinterpret_cast<const char*>(theirs.GetData()), m_width);
}

bool CCharFieldBase::GetValue(CSimpleString& value) const {
    if (m_isNull)
        value.Empty();
    else
        value.Assign(Text(), static_cast<int>(strnlen(Text(), static_cast<size_t>(m_width))));
    return true;
}

bool CCharFieldBase::GetValue(VARIANT* value) const {
    if (FAILED(VariantClear(value))) return Fail("Variant Failure");
    if (m_isNull) {
        value->vt = VT_NULL;
        return true;
    }
    const std::u16string wide = ToWide(Text(), static_cast<int>(strnlen(Text(), static_cast<size_t>(m_width))));
    value->vt = VT_BSTR;
    value->bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return true;
}

bool CCharFieldBase::SetValue(const char* value) {
    std::memset(m_valueBuffer.GetData(), 0, static_cast<size_t>(m_width) + 1);
    if (value == nullptr) return SetNull(true);
    m_isNull = false;
    std::memcpy(m_valueBuffer.GetData(), value, strnlen(value, static_cast<size_t>(m_width)));
    return true;
}

bool CCharFieldBase::SetValue(const WCHAR* value) { return SetNarrowText(value); }

bool CCharFieldBase::SetValue(const VARIANT& value) {
    return SetNarrowText(value, "CCharFieldBase::SetValue(VARIANT)");
}

bool CCharField::Fetch(LONG index) {
    LoadValue(index);
    m_isNull = false;
    return true;
}

// The range is first cut to the stored rows, 0 to m_count. Row i starts at i * m_width, so with
// width 5 row 2 is bytes 10 to 14. A text that fills the width has no terminator there, which is
// why the comparison is bounded by the width.
bool CCharField::AddSpansEqual(CSpanList& spans, LONG base, LONG from, LONG to) {
    if (from < 0) from = 0;
    if (to > m_count) to = m_count;
    AddRuns(spans, base, from, to, [&](LONG i) {
        return CompareNoCaseN(reinterpret_cast<const char*>(m_data.GetData()) + static_cast<size_t>(i) * m_width,
                              Text(), m_width) == 0;
    });
    return true;
}

}  // namespace Brenmoor::CWCache
