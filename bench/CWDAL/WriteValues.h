// The values of a table write (CTableWrite) as the data access server hands them over:
// one key map entry per property, keyed by the property's key name. Header only.
#pragma once

#include "CWDAL/KeyMap.h"
#include "Plinth/CVariant.h"

namespace Brenmoor::Bench {

inline void AddValue(Strata::CKeyMap& values, const char16_t* property,
                     const CoreLibrary::CVariant& value) {
    Strata::CKeyEntry entry;
    entry.attribute = property;
    entry.value = value;
    values.emplace(Strata::KeyName(entry.attribute), entry);
}

}  // namespace Brenmoor::Bench
