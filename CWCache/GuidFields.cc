/*
 * Keeps the current value of a GUID column in m_value and converts it to and from text, variants
 * and raw GUIDs. The setters all end in SetValue(const GUID&) or SetNull, so the null flag changes
 * together with the value. CGUIDCounter::Update then writes that value into the column's rows.
 */
#include "CWCache/GuidFields.h"

#include <cstring>
#include <string>

#include "CWCache/CodePage.h"
#include "CWCache/Failure.h"
#include "Platform/Com/Guid.h"
#include "Plinth/cwtry"

namespace Brenmoor::CWCache {

// The first three parts are compared as numbers because their bytes lie in reverse order on
// little-endian machines: a byte comparison would put Data1 = 256 before 1. Data4 is a byte array,
// so memcmp orders it correctly.
int CompareGuids(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1) return a.Data1 < b.Data1 ? -1 : 1;
    if (a.Data2 != b.Data2) return a.Data2 < b.Data2 ? -1 : 1;
    if (a.Data3 != b.Data3) return a.Data3 < b.Data3 ? -1 : 1;
    const int c = std::memcmp(a.Data4, b.Data4, sizeof a.Data4);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

CGUIDFieldBase::CGUIDFieldBase(LONG code) {
    m_typeCode = code;
    m_width = sizeof(GUID);
    m_valuePtr = reinterpret_cast<std::uint8_t*>(&m_value);
}

// Reads into a local first, so a failed read leaves the current value alone.
bool CGUIDFieldBase::CopyValueRaw(const CVirtualField& source) {
    GUID value{};
    if (!source.GetValue(&value)) return Fail(source.GetErrorText());
    m_value = value;
    return true;
}

int CGUIDFieldBase::CompareValueRaw(const CVirtualField& other) const {
    GUID value{};
    if (!other.GetValue(&value)) return CFixedField::CompareValueRaw(other);
    return CompareGuids(m_value, value);
}

bool CGUIDFieldBase::GetValue(CSimpleString& value) const {
    if (m_isNull)
        value.Empty();
    else
        value = Brenmoor::Platform::GuidToString(m_value).c_str();
    return true;
}

// The variant must be initialised by the caller, since its old content is freed here. The caller
// then owns the new string.
bool CGUIDFieldBase::GetValue(VARIANT* value) const {
    if (FAILED(VariantClear(value))) return Fail("Variant Failure");
    if (m_isNull) {
        value->vt = VT_NULL;
        return true;
    }
    const std::u16string text = Brenmoor::Platform::GuidToString(m_value);
    value->vt = VT_BSTR;
    value->bstrVal = SysAllocString(text.c_str());
    if (value->bstrVal == nullptr) CWC_THROW("Out of memory");
    return true;
}

// Gives the stored value without regard to null, so callers check for null separately.
bool CGUIDFieldBase::GetValue(GUID* value) const {
    *value = m_value;
    return true;
}

bool CGUIDFieldBase::SetValue(const GUID& value) {
    m_isNull = false;
    m_value = value;
    return true;
}

// Null stores null and an empty text creates a new GUID. A text of blanks does neither: it trims
// to length 0, not 36, and is refused.
bool CGUIDFieldBase::SetValue(const char* value) {
    if (value == nullptr) return SetNull(true);
    if (*value == 0) {
        GUID fresh{};
        if (FAILED(CoCreateGuid(&fresh))) return Fail("(GUID) Cannot create a GUID");
        return SetValue(fresh);
    }
    CSimpleString text(value);
    text.Trim();
    text.TrimLeft('{');
    text.TrimRight('}');
    GUID parsed{};
    std::string digits(Text(text));
    if (digits.size() != 36 ||
        UuidFromStringA(reinterpret_cast<RPC_CSTR>(digits.data()), &parsed) != RPC_S_OK) {
        char message[160];
        // At most 100 characters of the input are quoted, which with the fixed text around them
        // fits the 160-byte buffer.
        std::snprintf(message, sizeof message, "(GUID) Invalid String('%.100s')", value);
        return Fail(message);
    }
    return SetValue(parsed);
}

bool CGUIDFieldBase::SetValue(const WCHAR* value) {
    if (value == nullptr) return SetNull(true);
    return SetValue(ToNarrow(value).c_str());
}

bool CGUIDFieldBase::SetValue(const VARIANT& value) {
    const char* step = nullptr;
    try {
        bool result = false;
        if (SetNullOrText(value, step, result)) return result;
        return Fail("type mismatch");
    }
    CW_CATCH_INNER_STEP("CGUIDFieldBase::SetValue(VARIANT)", step)
}

// Compares the current value with rows 0 to n - 1, so each inserted row costs a pass over all
// earlier ones.
bool CGUIDCounter::IsUnique(LONG n) const {
    for (LONG i = 0; i < n; ++i)
        if (std::memcmp(m_data.GetData() + static_cast<size_t>(i) * sizeof(GUID), &m_value, sizeof(GUID)) == 0)
            return false;
    return true;
}

bool CGUIDCounter::Update(bool insert, LONG index, LONG count) {
    try {
        m_inUse = true;
        if (!insert) {
            CheckIndex(index);
            if (m_identity) {
                if (std::memcmp(m_data.GetData() + static_cast<size_t>(index) * sizeof(GUID),
                                &m_value, sizeof(GUID)) != 0)
                    CWC_THROW("GUID Counter Field Update Value Mismatch");
            } else {
                StoreValue(index, 1);
            }
            UpdateCompanion(false, index, count);
            return true;
        }
        if (index < 0 || count < index) return Fail("Invalid insert");
        m_data.SetSize(static_cast<int>(sizeof(GUID) * count));
        for (LONG k = index; k < count; ++k) {
            // Inserting at index 3 with count 5 fills rows 3 and 4. Row 3 takes the current value
            // if it is new; row 4 then finds it in row 3 and gets a fresh one. Without identity
            // both rows receive the same value.
            if (m_identity && !IsUnique(k)) CoCreateGuid(&m_value);
            StoreValue(k, 1);
        }
        m_count += count - index;
        UpdateCompanion(true, index, count);
        return true;
    }
    CW_CATCH_INNER_STEP("CGUIDCounter::Update", nullptr)
}

}  // namespace Brenmoor::CWCache
