// The key map: the typed conditions of an object path's predicates, by which the read
// and write sides select rows; and the value map of one row's texts.
//
// An ordered multimap from the lower-cased attribute name to key entries: several
// entries may share a name (a lower and an upper bound of one property); entries are
// ordered by name (ordinal) and, within one name, by insertion. Built by the object path
// processor and the relational data source; read and changed by their callers. A value
// type: copies are independent. Not for concurrent use.
#pragma once

#include <map>

#include "Plinth/CBstr.h"
#include "Plinth/CVariant.h"

namespace Brenmoor::Strata {

using CoreLibrary::CBstr;
using CoreLibrary::CVariant;

struct CKeyEntry {
    // The property's name as the schema writes it, else the attribute as written.
    CBstr attribute;
    // "=", "!=", "<", ">", "<=", ">=" or "contains"; empty for a key that only names a
    // column (written values, relationship keys the path did not give).
    CBstr op;
    // The value converted to the property's type; VT_EMPTY for a missing key.
    CVariant value;
    bool isNull = false;
    // Made, or renamed, while following a relationship.
    bool fromRelationship = false;
};

using CKeyMap = std::multimap<CBstr, CKeyEntry>;

// Values of one row as texts: the property values a write receives (by lower-cased
// attribute name) and the key values it gives back (by property name).
using CValueMap = std::map<CBstr, CBstr>;

// The key of an attribute name in a key map.
inline CBstr KeyName(const CBstr& attribute) { return CoreLibrary::toLowerKey(attribute); }

}  // namespace Brenmoor::Strata
