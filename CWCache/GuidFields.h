// CGUIDFieldBase: GUID columns (code 15), and CGUIDCounter (code 16), whose
// table gives every inserted row a GUID no earlier row holds.
//
// GUIDs are stored in the 16-byte GUID layout and shown in the braced
// upper-case registry form. They compare in the order of that text form
// (Data1, Data2, Data3, then the eight bytes), so ordering searches and sorts
// are well defined. Not thread-safe.
#pragma once

#include "CWCache/FixedField.h"

namespace Brenmoor::CWCache {

// <0, 0, >0 in the order of the registry text form.
int CompareGuids(const GUID& a, const GUID& b);

class CGUIDFieldBase : public CFixedField {
public:
    explicit CGUIDFieldBase(LONG code = 15);

    CVirtualField* CreateInstance() const override { return new CGUIDFieldBase(); }
    bool CopyValueRaw(const CVirtualField& source) override;
    int CompareValueRaw(const CVirtualField& other) const override;
    using CFixedField::GetValue;
    using CFixedField::SetValue;
    bool GetValue(CSimpleString& value) const override;
    bool GetValue(VARIANT* value) const override;
    bool GetValue(GUID* value) const override;
    bool SetValue(const GUID& value) override;
    bool SetValue(const char* value) override;
    bool SetValue(const WCHAR* value) override;
    bool SetValue(const VARIANT& value) override;

protected:
    GUID m_value{};
};

class CGUIDCounter : public CGUIDFieldBase {
public:
    CGUIDCounter() : CGUIDFieldBase(16) {}
    CVirtualField* CreateInstance() const override { return new CGUIDCounter(); }
    bool IsIdentity() const override { return m_identity; }
    bool SetIdentity(bool value) override { return m_identity = value; }
    // Throws "GUID Counter Field Update Value Mismatch" when a rewrite would
    // change an identity value.
    bool Update(bool insert, LONG index, LONG count) override;

private:
    bool IsUnique(LONG n) const;
    bool m_identity = true;
};

}  // namespace Brenmoor::CWCache
