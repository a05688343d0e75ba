/*
 * Sorts object XML by an order-by text. Each item of that text is checked against the meta object
 * and becomes a column of a CSAXSort, which then reads the XML and does the sorting. A bad item or
 * a failed sort returns false with the reason left as the last error.
 */
#include "CWDAL/CXMLSort.h"

#include "CWDAL/COrderByList.h"
#include "CWDAL/CSAXSort.h"
#include "CWDAL/Formatted.h"
#include "MetaLibrary/DataType.h"
#include "Plinth/cwtry"

namespace Brenmoor::Strata {

using CoreLibrary::CActivity;
using CoreLibrary::CBstr;

namespace {

// Adds the column that one order-by item names; false, with the reason in `error`, for
// an unknown direction or property.
bool AddItemColumn(CBstr item, const MetaLibrary::CMetaObject& object, CSAXSort& sorter,
                   CBstr& error) {
    // With tabs turned into blanks one search finds the end of the name: Name, a tab and desc
    // split into Name and desc.
    item.Replace(u"\t", u" ");
    item.Trim();
    const int blank = item.Find(u' ');
    const CBstr name = blank < 0 ? item : item.Left(blank);
    CBstr direction = blank < 0 ? CBstr() : item.Mid(blank);
    direction.Trim();
    LONG order = CSAXSort::ascending;
    if (direction.CompareNoCase(u"DESC") == 0) {
        order = CSAXSort::descending;
    } else if (direction.Length() > 0 && direction.CompareNoCase(u"ASC") != 0) {
        error = Formatted(u"Unknown operator(%s)", item.c_str());
        return false;
    }
    const MetaLibrary::CMetaProperty* property = object.getProperty(name.c_str());
    if (property == nullptr) {
        error = Formatted(u"Unknown property(%s) of object(%s)", name.c_str(),
                          object.getName().c_str());
        return false;
    }
    // The property's data type decides how the keys compare: as numbers 9 comes before 10, as text
    // after it.
    sorter.AddColumn(property->getName(),
                     MetaLibrary::CDataType::GetVarType(property->getDataType()), order);
    return true;
}

}  // namespace

bool CXMLSort::sort(const WCHAR* xml, const MetaLibrary::CMetaObject& object, const WCHAR* orderBy,
                    const CPositionList& positions, CoreLibrary::CForwardOnlyXML* root) {
    CActivity activity("CXMLSort::sort");
    CActivity main("main", &activity);
    try {
        main.SetAction("Parse order by");
        const COrderByList items(orderBy);
        CSAXSort sorter;
        CBstr error;
        // All items are checked before the sort starts, so an error in the last one still leaves
        // root untouched. An empty list adds no column, and the sorter runs all the same.
        for (int i = 0; i < items.size(); ++i) {
            if (!AddItemColumn(items.GetItem(i), object, sorter, error)) {
                SetLastError(error);
                return false;
            }
        }
        main.SetAction("SAX sort");
        if (sorter.sort(xml, object.getName(), positions, root)) return true;
        error = sorter.GetLastError();
        SetLastError(error);
        return false;
    }
    CW_CATCH_INNER(main)
}

}  // namespace Brenmoor::Strata
