// CXMLSort: sorts a result text by an order-by list of an object's properties (what
// SelectEx does with the unsorted result of its read).
//
// Each item of the list (COrderByList) is a property name, in any letter case, and an
// optional direction after a blank: ASC or DESC in any letter case (tabs count as
// blanks; none means ascending). The object's elements are sorted by the properties'
// attributes, typed by the properties' data types, and those whose position passes the
// position conditions are copied into the root writer (CSAXSort). An empty list keeps
// document order.
//
// sort returns false with the last error set: "Unknown operator(<item>)" for another
// direction, "Unknown property(<name>) of object(<object>)" for a name the object does
// not have, or the reader's error (CSAXSort). A key that cannot be typed raises XError
// 8973.
//
// Not for concurrent use.
#pragma once

#include "CWDAL/CPositionPredicate.h"
#include "MetaLibrary/MetaObject.h"
#include "Plinth/CForwardOnlyXML.h"
#include "Plinth/CLastError.h"

namespace Brenmoor::Strata {

class CXMLSort : public CoreLibrary::CLastError {
public:
    // Requires: `root` is the open element the chosen elements go into.
    bool sort(const WCHAR* xml, const MetaLibrary::CMetaObject& object, const WCHAR* orderBy,
              const CPositionList& positions, CoreLibrary::CForwardOnlyXML* root);
};

}  // namespace Brenmoor::Strata
