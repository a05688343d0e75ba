// CDateTimeFieldBase: date-time columns (codes 10 and 11), automation dates.
//
// Text sets the value by GETDATE() (or the empty text: the current UTC time),
// by a DATEADD(part, number, date) expression, or by the platform's date
// conversion. DATEADD adds calendar years, quarters and months (a day past
// the end of the target month becomes its last day) and fixed durations for
// weeks, days and smaller units. Not thread-safe.
#pragma once

#include <string>

#include "CWCache/FixedField.h"

namespace Brenmoor::CWCache {

// Evaluates the text after "DATEADD": "(part, number, date)".
class CDateAddFunction {
public:
    bool Evaluate(const char* arguments, DATE* result);
    // Adds `number` units of the part with code 1..10 to *date.
    bool AddToDate(int partCode, LONG number, DATE* date);
    const std::string& GetErrorText() const { return m_error; }

private:
    bool Fail(const char* text) {
        m_error = text;
        return false;
    }
    std::string m_error;
};

// The current time in UTC as an automation date.
DATE CurrentDate();

class CDateTimeFieldBase : public CFixedField {
public:
    explicit CDateTimeFieldBase(LONG code = 11);

    void LoadValue(LONG index) override;
    CVirtualField* CreateInstance() const override { return new CDateTimeFieldBase(m_typeCode); }
    bool CopyValueRaw(const CVirtualField& source) override;
    int CompareValueRaw(const CVirtualField& other) const override;
    using CFixedField::GetValue;
    using CFixedField::SetValue;
    bool GetValue(CSimpleString& value) const override;
    bool GetValue(VARIANT* value) const override;
    bool GetDate(DATE* value) const override;
    bool GetValue(SYSTEMTIME* value) const override;
    bool SetValue(const SYSTEMTIME& value) override;
    bool SetValue(double value) override;
    bool SetValue(const VARIANT& value) override;
    bool SetValue(const char* value) override;
    bool SetValue(const WCHAR* value) override;

protected:
    DATE m_value = 0;
};

}  // namespace Brenmoor::CWCache
