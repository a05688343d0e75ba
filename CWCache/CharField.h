// CCharFieldBase: fixed-width narrow text (code 1), NUL-padded to the width.
//
// The value lives in the value buffer (width + 1 bytes, always terminated).
// A longer text is cut to the width; comparisons fold A to Z. CCharField is
// the not-null form with a direct equality scan. Not thread-safe.
#pragma once

#include "CWCache/FixedField.h"

namespace Brenmoor::CWCache {

class CCharFieldBase : public CFixedField {
public:
    CCharFieldBase() { m_typeCode = 1; }

    void SetSize(LONG width) override;
    CVirtualField* CreateInstance() const override;
    bool GetRawValue(CMemBuffer& value) const override;
    bool CopyValueRaw(const CVirtualField& source) override;
    int CompareValueRaw(const CVirtualField& other) const override;
    using CFixedField::GetValue;
    using CFixedField::SetValue;
    bool GetValue(CSimpleString& value) const override;
    bool GetValue(VARIANT* value) const override;
    bool SetValue(const char* value) override;
    bool SetValue(const WCHAR* value) override;
    bool SetValue(const VARIANT& value) override;

protected:
    const char* Text() const { return reinterpret_cast<const char*>(m_valueBuffer.GetData()); }
};

class CCharField : public CCharFieldBase {
public:
    bool Fetch(LONG index) override;
    bool AddSpansEqual(CSpanList& spans, LONG base, LONG from, LONG to) override;
    CVirtualField* CreateInstance() const override;
};

}  // namespace Brenmoor::CWCache
