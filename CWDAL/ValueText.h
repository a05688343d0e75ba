// The texts of values that go into filters, SQL statements and revision table names.
//
// Every value becomes text by the platform's invariant conversion ("." as decimal point,
// booleans -1 and 0, dates YYYY-MM-DD hh:mm:ss); a value held by reference is read
// through. Quoted literals wrap the text in apostrophes and double each apostrophe
// inside, so a value is always data to the plug-in that reads the text.
//
// Free functions without state; safe from any thread.
#pragma once

#include "Platform/Com/OleAuto.h"
#include "Plinth/CBstr.h"
#include "Plinth/CBstrEx.h"
#include "Plinth/CVariant.h"

namespace Brenmoor::Strata {

using CoreLibrary::CBstr;

// True for VT_EMPTY and VT_NULL (also through a reference).
bool IsNullValue(const VARIANT& value);
// The value's text; empty for a null value. A value that has no text raises the COM
// error of the conversion (_com_error).
CBstr ValueText(const VARIANT& value);
// The VARIANT a holder keeps.
inline const VARIANT& Held(const CoreLibrary::CVariant& value) {
    return *static_cast<const VARIANT*>(value);
}
inline bool IsNullValue(const CoreLibrary::CVariant& value) {
    return IsNullValue(*static_cast<const VARIANT*>(value));
}
inline CBstr ValueText(const CoreLibrary::CVariant& value) {
    return ValueText(*static_cast<const VARIANT*>(value));
}
using CoreLibrary::QuotedLiteral;

}  // namespace Brenmoor::Strata
