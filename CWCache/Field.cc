/*
 * Supplies the default behaviour of a column on top of a few virtual operations: Fetch and Delete
 * for storage, the text getters and setters for values. Copies and comparisons settle nulls first
 * and then work on the text form. Fetching a record overwrites the current value, so a search
 * first sets its operand aside, as a temporary field or a parsed expression, and then tests the
 * records one by one. Find puts the operand back afterwards; the span searches leave the field on
 * the last record they fetched.
 */
#include "CWCache/Field.h"

#include "CWCache/CodePage.h"
#include "CWCache/ConditionTree.h"
#include "CWCache/Failure.h"
#include "CWCache/ScopedVariant.h"
#include "Plinth/cwtry"

namespace Brenmoor::CWCache {

// Works from the last row back, so the row numbers still to be deleted stay valid, and lowers the
// count after each step. Rows {2, 5} of 10 records become Delete(5, 10) and then Delete(2, 9). A
// failure stops the run with the higher rows already deleted.
bool CVirtualField::BulkDelete(const std::vector<LONG>& rows, LONG count) {
    LONG n = count;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it, --n)
        if (!Delete(*it, n)) return false;
    return true;
}

// These defaults leave the output argument untouched, so a caller must test the result before
// using it.
bool CVirtualField::GetValue(VARIANT*) const { return NotImplemented("(VARIANT)"); }
// CopyValueRaw and CompareValueRaw read values through this overload, so a column type that keeps
// those two must override it.
bool CVirtualField::GetValue(CSimpleString&) const { return NotImplemented("(CSimpleString)"); }
bool CVirtualField::SetValue(const VARIANT&) { return NotImplemented("(VARIANT)"); }
bool CVirtualField::SetValue(const WCHAR*) { return NotImplemented("(const wchar_t *)"); }
// CopyValue and SetNarrowText pass a null pointer here to mean a null value, so an override has to
// accept one.
bool CVirtualField::SetValue(const char*) { return NotImplemented("(const char *)"); }

bool CVirtualField::GetValue(GUID*) const { return NotImplemented("(GUID)"); }
bool CVirtualField::GetValue(bool*) const { return NotImplemented("(BOOL)"); }
bool CVirtualField::GetValue(SYSTEMTIME*) const { return NotImplemented("(SYSTEMTIME)"); }
bool CVirtualField::GetDate(DATE*) const { return NotImplemented("(DATE)"); }
bool CVirtualField::GetValue(CY*) const { return NotImplemented("(CURRENCY)"); }
bool CVirtualField::GetValue(CWString&) const { return NotImplemented("(CWString)"); }
bool CVirtualField::GetValue(double*) const { return NotImplemented("(double)"); }
bool CVirtualField::GetValue(float*) const { return NotImplemented("(float)"); }
bool CVirtualField::GetValue(BYTE*) const { return NotImplemented("(BYTE)"); }
bool CVirtualField::GetValue(SHORT*) const { return NotImplemented("()"); }
bool CVirtualField::GetValue(LONG*) const { return NotImplemented("(long)"); }

bool CVirtualField::SetValue(const GUID&) { return NotImplemented("(GUID)"); }
bool CVirtualField::SetValue(bool) { return NotImplemented("(BOOL)"); }
bool CVirtualField::SetValue(const SYSTEMTIME&) { return NotImplemented("(SYSTEMTIME)"); }
bool CVirtualField::SetValue(const CY&) { return NotImplemented("(CURRENCY)"); }
bool CVirtualField::SetValue(double) { return NotImplemented("(double)"); }
bool CVirtualField::SetValue(float) { return NotImplemented("(float)"); }
bool CVirtualField::SetValue(BYTE) { return NotImplemented("(BYTE)"); }
bool CVirtualField::SetValue(SHORT) { return NotImplemented("(short)"); }
bool CVirtualField::SetValue(LONG) { return NotImplemented("(long)"); }
bool CVirtualField::SetBytes(const void*, LONG) { return Fail("not implemented"); }

// The caller owns the result. It is null for a type that does not override CreateInstance.
CVirtualField* CVirtualField::Clone() const {
    CVirtualField* copy = CreateInstance();
    if (copy != nullptr) copy->CopyDefinition(*this);
    return copy;
}

bool CVirtualField::CopyValueRaw(const CVirtualField& source) {
    try {
        CSimpleString text;
        // The failed getter left its reason in the source field, so it is carried over to this
        // one.
        if (!source.GetValue(text)) return Fail(source.GetErrorText());
        // The empty text stays the empty text: only a null source makes a null.
        return SetValue(Text(text));
    }
    CW_CATCH_INNER_STEP("CVirtualField::CopyValueRaw", nullptr)
}

// The text carries no null state, so the flag is cleared before a real value is copied. A null
// source goes to the narrow setter as a null pointer instead.
bool CVirtualField::CopyValue(const CVirtualField& source) {
    if (source.IsNull()) return SetValue(static_cast<const char*>(nullptr));
    m_isNull = false;
    return CopyValueRaw(source);
}

// Compares as text without regard to case, so a numeric column that keeps this default would order
// 10 before 9.
int CVirtualField::CompareValueRaw(const CVirtualField& other) const {
    try {
        CSimpleString mine, theirs;
        GetValue(mine);
        other.GetValue(theirs);
        // Empty against empty is equal, so equality searches find empty values.
        return CompareNoCaseText(Text(mine), Text(theirs));
    }
    CW_CATCH_INNER_STEP("CVirtualField::CompareValueRaw", nullptr)
}

bool CVirtualField::SetNarrowText(const WCHAR* value) {
    // The cast picks the narrow overload; a bare nullptr would be ambiguous between the two
    // character pointers.
    if (value == nullptr) return SetValue(static_cast<const char*>(nullptr));
    return SetValue(ToNarrow(value).c_str());
}

bool CVirtualField::SetNarrowText(const VARIANT& value, const char* activityName) {
    const char* step = nullptr;
    try {
        if (value.vt == VT_EMPTY || value.vt == VT_NULL) {
            step = "NULL";
            return SetValue(static_cast<const char*>(nullptr));
        }
        // A null BSTR is the empty text, as automation has it.
        if (value.vt == VT_BSTR) {
            step = "BSTR";
            return SetNarrowText(value.bstrVal == nullptr ? u"" : value.bstrVal);
        }
        step = "Change Type";
        ScopedVariant changed;
        // VARIANT_NOVALUEPROP stops the conversion from reading an object's default property to
        // get a text.
        if (FAILED(VariantChangeType(&changed.v, &value, VARIANT_NOVALUEPROP, VT_BSTR)))
            return Fail("(BSTR) Change Type Failed");
        step = "Changed";
        return SetNarrowText(changed.v.bstrVal == nullptr ? u"" : changed.v.bstrVal);
    }
    CW_CATCH_INNER_STEP(activityName, step)
}

// The return value says only whether the type was handled here; whether the value was stored is in
// `result`. A null for a column that is not nullable therefore returns true with `result` false.
bool CVirtualField::SetNullOrText(const VARIANT& value, const char*& step, bool& result) {
    if (value.vt == VT_EMPTY || value.vt == VT_NULL) {
        step = "NULL";
        result = SetNull(true);
        return true;
    }
    if (value.vt != VT_BSTR) return false;
    step = "BSTR";
    result = SetValue(static_cast<const WCHAR*>(value.bstrVal == nullptr ? u"" : value.bstrVal));
    return true;
}

// Null equals null and sorts below any value, so CompareValueRaw sees only non-null fields. In the
// default searches a null record therefore matches "less" and "not equal" against a non-null
// operand.
int CVirtualField::CompareValue(const CVirtualField& other) const {
    if (IsNull()) return other.IsNull() ? 0 : -1;
    if (other.IsNull()) return 1;
    return CompareValueRaw(other);
}

// The result repeats `nullable`; false is not a failure.
bool CVirtualField::SetNullField(CVirtualField* companion, bool nullable) {
    m_nullField = companion;
    m_nullable = nullable;
    return nullable;
}

bool CVirtualField::SetNull(bool null) {
    if (null && !m_nullable) return false;
    m_isNull = null;
    return true;
}

std::unique_ptr<CVirtualField> CVirtualField::MakeSearchValue() {
    std::unique_ptr<CVirtualField> value(CreateInstance());
    if (!value) {
        Fail("Copy Value Error( no instance )");
        return nullptr;
    }
    // Width and nullability go in before the value, because storing it may depend on both. Without
    // a companion, the copy's null state lives only in its own flag.
    value->SetSize(m_width);
    value->SetNullField(nullptr, m_nullable);
    if (!value->CopyValue(*this)) {
        Fail("Copy Value Error( " + value->GetErrorText() + " )");
        return nullptr;
    }
    return value;
}

// In this and the next five searches, c is the record compared with the operand, negative when the
// record is smaller. With base 100, matches at records 3, 4 and 6 add the spans 103..105 and
// 106..107, the end being exclusive.
bool CVirtualField::AddSpansEqual(CSpanList& spans, LONG base, LONG from, LONG to) {
    return AddSpansCompare(spans, base, from, to, [](int c) { return c == 0; });
}
bool CVirtualField::AddSpansNotEqual(CSpanList& spans, LONG base, LONG from, LONG to) {
    return AddSpansCompare(spans, base, from, to, [](int c) { return c != 0; });
}
bool CVirtualField::AddSpansGreater(CSpanList& spans, LONG base, LONG from, LONG to) {
    return AddSpansCompare(spans, base, from, to, [](int c) { return c > 0; });
}
bool CVirtualField::AddSpansGreaterEqual(CSpanList& spans, LONG base, LONG from, LONG to) {
    return AddSpansCompare(spans, base, from, to, [](int c) { return c >= 0; });
}
bool CVirtualField::AddSpansLess(CSpanList& spans, LONG base, LONG from, LONG to) {
    return AddSpansCompare(spans, base, from, to, [](int c) { return c < 0; });
}
bool CVirtualField::AddSpansLessEqual(CSpanList& spans, LONG base, LONG from, LONG to) {
    return AddSpansCompare(spans, base, from, to, [](int c) { return c <= 0; });
}

// Each record's value is made the current value of `list`, whose own Find then looks for it among
// the first listCount entries. The search thus changes the current value of `list`, and a record
// whose value cannot be copied does not match.
bool CVirtualField::AddSpansInList(CSpanList& spans, LONG base, LONG from, LONG to, CVirtualField& list,
                                   LONG listCount) {
    AddRuns(spans, base, from, to, [&](LONG i) {
        Fetch(i);
        return list.CopyValue(*this) && list.Find(0, listCount) != -1;
    });
    return true;
}

bool CVirtualField::AddSpansContains(CSpanList& spans, LONG base, LONG from, LONG to) {
    if (m_typeCode != 0 && m_typeCode != 7) return false;
    try {
        CSimpleString expression;
        if (!IsNull() && !GetValue(expression)) return false;
        // The expression must be read and parsed before the first Fetch replaces the current
        // value.
        CConditionTree tree(expression.c_str());
        // Limits the range to the records in memory, so Fetch gets no index outside 0..m_count-1.
        if (from < 0) from = 0;
        if (to > m_count) to = m_count;
        CSimpleString text;
        AddRuns(spans, base, from, to, [&](LONG i) {
            Fetch(i);
            return !IsNull() && GetValue(text) && tree.Match(Text(text));
        });
        return true;
    }
    CW_CATCH_INNER_STEP(
        m_typeCode == 0 ? "CStringField::AddSpansContains" : "CBSTRField::AddSpansContains",
        nullptr)
}

LONG CVirtualField::Find(LONG from, LONG to) {
    std::unique_ptr<CVirtualField> value = MakeSearchValue();
    // Returning -1 here would read as "not found", so a missing operand is raised as an error.
    if (!value) CWC_THROW("Internal Integrity Error in CVirtualField::Find()");
    LONG found = -1;
    for (LONG i = from; i < to && found < 0; ++i) {
        Fetch(i);
        if (CompareValue(*value) == 0) found = i;
    }
    // The loop left the last fetched record as the current value. The operand is put back, and its
    // null flag is set directly, without SetNull's check for nullability.
    CopyValue(*value);
    m_isNull = value->IsNull();
    return found;
}

void CVirtualField::CopyDefinition(const CVirtualField& source) {
    m_inUse = source.m_inUse;
    m_name = source.m_name;
    m_qualifier.clear();
    m_sourceName.clear();
    // SetSize is virtual and runs before the buffers are assigned, so the source's contents
    // replace whatever an override does to them.
    SetSize(source.m_width);
    m_typeCode = source.m_typeCode;
    m_valueBuffer.Assign(source.m_valueBuffer);
    m_body.Assign(source.m_body);
    m_data.Assign(source.m_data);
}

// A null pointer is stored as an empty name, since std::string cannot be assigned from one.
void CVirtualField::SetNames(const char* name, const char* qualifier, const char* sourceName) {
    m_name = name == nullptr ? "" : name;
    m_qualifier = qualifier == nullptr ? "" : qualifier;
    m_sourceName = sourceName == nullptr ? "" : sourceName;
}

}  // namespace Brenmoor::CWCache
