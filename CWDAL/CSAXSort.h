// CSAXSort: sorts the object elements of a result text (as Select writes it) without
// building a document, and copies the chosen ones, unchanged, into a writer.
//
// One pass of the event reader collects, for every element named exactly as asked, its
// text range (from the '<' of its start tag to the '>' of its end tag, or of its "/>")
// and one key per column from the attribute of the column's name: a text column takes
// the decoded value (an empty value is an empty text), any other column the value as
// written converted to its type (empty: null); a missing attribute is a null. The
// elements are then ordered by the columns in turn (ascending: nulls first; descending:
// nulls last), equal ones in document order, and each one whose place in that order
// (counted from 1) passes every position condition is copied, the texts back to back.
// When the conditions end at a place (LastPosition), only the places up to it are put in
// order, and what they hold is what the whole order gives there.
// All collected elements must stand at one depth.
//
// sort returns false, with the last error set, for a text the reader refuses ("Missing
// end tag", an attribute error), elements at several depths ("Matching element
// multiple depths not supported") or an element without its end; a non-empty key of a
// column type without conversion raises XError 8973 (CVariantTypedValue).
//
// Points into the text only during sort; the columns stay for the next sort. Not for
// concurrent use.
#pragma once

#include <vector>

#include "CWDAL/CPositionPredicate.h"
#include "CWDAL/CVariantTypedValue.h"
#include "Plinth/CForwardOnlyXML.h"
#include "Plinth/CSAXContentHandler.h"

namespace Brenmoor::Strata {

class CSAXSort : public CoreLibrary::CSAXContentHandler {
public:
    enum Direction : LONG { ascending = 0, descending = 1 };

    // Adds a sort column after the others: the attribute `name`, its values' type.
    void AddColumn(const CBstr& name, VARTYPE type, LONG direction);
    // Requires: `writer` is the open element the chosen elements go into.
    bool sort(const WCHAR* xml, const CBstr& elementName, const CPositionList& positions,
              CoreLibrary::CForwardOnlyXML* writer);

    bool startElement(const WCHAR* name, int nameLength,
                      const CoreLibrary::CSAXAttributes& attributes) override;
    bool endElement(const WCHAR* name, int nameLength) override;

private:
    struct Column {
        CBstr name;
        VARTYPE type;
        LONG direction;
        std::vector<CVariantTypedValue> values;  // one per element, in document order
    };
    struct Range {
        const WCHAR* start;
        const WCHAR* end;  // one past the closing '>'; null until the end is seen
    };

    bool IsElement(const WCHAR* name, int nameLength) const;
    static CVariantTypedValue KeyOf(const Column& column,
                                    const CoreLibrary::CSAXAttributes& attributes);
    static int CompareElements(LONG a, LONG b, void* context);

    std::vector<Column> columns_;
    CBstr elementName_;
    int depth_ = 0;
    int matchingDepth_ = -1;  // none found yet
    std::vector<Range> ranges_;
};

}  // namespace Brenmoor::Strata
