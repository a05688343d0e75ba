// The automation types in one include: BSTR, VARIANT and its conversions,
// Currency, DECIMAL and SAFEARRAY.
#pragma once

#include "Platform/Bstr.h"
#include "Platform/Currency.h"
#include "Platform/Decimal.h"
#include "Platform/SafeArray.h"
#include "Platform/Variant.h"
#include "Platform/VariantTypes.h"
