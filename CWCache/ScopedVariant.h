// ScopedVariant: a VARIANT cleared when it goes out of scope (engine-internal).
#pragma once

#include "Platform/Com/OleAuto.h"

namespace Brenmoor::CWCache {

struct ScopedVariant {
    VARIANT v;
    ScopedVariant() { VariantInit(&v); }
    ~ScopedVariant() { VariantClear(&v); }
    ScopedVariant(const ScopedVariant&) = delete;
    ScopedVariant& operator=(const ScopedVariant&) = delete;
};

}  // namespace Brenmoor::CWCache
