// The automation types in one include: BSTR, VARIANT and its conversions,
// Currency, DECIMAL and SAFEARRAY.
#pragma once

#include "Platform/Com/Bstr.h"
#include "Platform/Com/Currency.h"
#include "Platform/Com/Decimal.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Com/Variant.h"
#include "Platform/Com/VariantTypes.h"
