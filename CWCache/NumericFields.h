// The numeric columns: byte (code 6), short (5), long (2), float (3),
// double (4) and currency (8), each in a nullable class and a not-null class.
//
// One class template holds the family; the traits of each type give its
// VARIANT type, text form, range rules and messages. The not-null classes
// replace fetching and the comparison searches by direct scans of the stored
// values in the type's own arithmetic. Text that is not a number of the
// column's type is refused with "(<type>) Invalid Value('<text>')"; the empty
// text stores 0. Not thread-safe.
#pragma once

#include "CWCache/FixedField.h"

namespace Brenmoor::CWCache {

template <typename T>
struct NumericTraits;

template <typename T, bool NotNull>
class CNumericField : public CFixedField {
public:
    CNumericField();

    bool Fetch(LONG index) override;
    void LoadValue(LONG index) override;
    void StoreValue(LONG index, LONG n) override;
    bool GetValue(VARIANT* value) const override;
    bool GetValue(CSimpleString& value) const override;
    bool SetValue(const VARIANT& value) override;
    bool SetValue(const WCHAR* value) override;
    bool SetValue(const char* value) override;
    CVirtualField* CreateInstance() const override { return new CNumericField<T, false>(); }
    bool CopyValueRaw(const CVirtualField& source) override;
    int CompareValueRaw(const CVirtualField& other) const override;

    // Typed access: each class answers its own type (byte and short also
    // LONG); the others keep the "not implemented" answers of the base.
    bool GetValue(BYTE* value) const override;
    bool GetValue(SHORT* value) const override;
    bool GetValue(LONG* value) const override;
    bool GetValue(float* value) const override;
    bool GetValue(double* value) const override;
    bool GetValue(CY* value) const override;
    bool SetValue(BYTE value) override;
    bool SetValue(SHORT value) override;
    bool SetValue(LONG value) override;
    bool SetValue(float value) override;
    bool SetValue(double value) override;
    bool SetValue(const CY& value) override;
    using CVirtualField::GetValue;
    using CVirtualField::SetValue;

    bool SetSearchMask(const char* text) override;
    bool AddSpansEqual(CSpanList& spans, LONG base, LONG from, LONG to) override;
    bool AddSpansNotEqual(CSpanList& spans, LONG base, LONG from, LONG to) override;
    bool AddSpansGreater(CSpanList& spans, LONG base, LONG from, LONG to) override;
    bool AddSpansGreaterEqual(CSpanList& spans, LONG base, LONG from, LONG to) override;
    bool AddSpansLess(CSpanList& spans, LONG base, LONG from, LONG to) override;
    bool AddSpansLessEqual(CSpanList& spans, LONG base, LONG from, LONG to) override;

    const T& Value() const { return m_value; }

protected:
    T Row(LONG i) const;
    template <typename Match>
    bool Scan(CSpanList& spans, LONG base, LONG from, LONG to, Match match);
    bool SetFromText(const char* text);
    // SetValue(VARIANT) of a type taken by conversion.
    bool SetChangedValue(const VARIANT& value);

    T m_value{};
    LONG m_mask = -1;
};

using CByteFieldBase = CNumericField<BYTE, false>;
using CByteField = CNumericField<BYTE, true>;
using CShortFieldBase = CNumericField<SHORT, false>;
using CShortField = CNumericField<SHORT, true>;
using CLongFieldBase = CNumericField<LONG, false>;
using CLongField = CNumericField<LONG, true>;
using CFloatFieldBase = CNumericField<float, false>;
using CFloatField = CNumericField<float, true>;
using CDoubleFieldBase = CNumericField<double, false>;
using CDoubleField = CNumericField<double, true>;
using CCurrencyFieldBase = CNumericField<CY, false>;
using CCurrencyField = CNumericField<CY, true>;

// The double column's text form: 16 significant digits, no exponent, no
// leading zero before the point, no trailing zeros (0.5 -> ".5", 1E20 -> a 1
// and twenty zeros, 0 -> "0").
std::string FormatDouble(double value);

extern template class CNumericField<BYTE, false>;
extern template class CNumericField<BYTE, true>;
extern template class CNumericField<SHORT, false>;
extern template class CNumericField<SHORT, true>;
extern template class CNumericField<LONG, false>;
extern template class CNumericField<LONG, true>;
extern template class CNumericField<float, false>;
extern template class CNumericField<float, true>;
extern template class CNumericField<double, false>;
extern template class CNumericField<double, true>;
extern template class CNumericField<CY, false>;
extern template class CNumericField<CY, true>;

}  // namespace Brenmoor::CWCache
