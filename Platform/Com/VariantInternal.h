// Inside the platform library only: facts about VARTYPEs shared by the VARIANT
// and SAFEARRAY code.
#pragma once

#include <cstddef>

#include "Platform/Com/VariantTypes.h"

namespace Brenmoor::Platform {

// Bytes a value of `base` (no flags) takes as an array element or behind a
// VT_BYREF pointer; 0 for a type that cannot be stored that way.
inline std::size_t ValueSize(VARTYPE base) {
    switch (base) {
        case VT_I1:
        case VT_UI1:
            return 1;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            return 2;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
        case VT_ERROR:
            return 4;
        case VT_I8:
        case VT_UI8:
        case VT_R8:
        case VT_CY:
        case VT_DATE:
            return 8;
        case VT_BSTR:
        case VT_DISPATCH:
        case VT_UNKNOWN:
            return sizeof(void*);
        case VT_DECIMAL:
            return sizeof(DECIMAL);
        case VT_VARIANT:
            return sizeof(VARIANT);
        default:
            return 0;
    }
}

}  // namespace Brenmoor::Platform
