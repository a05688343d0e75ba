/*
 * Orders same-named elements of an XML text by typed attribute keys and copies the chosen ones out
 * as raw text. sort resets the state and runs parse, whose startElement and endElement callbacks
 * fill ranges_ and the columns' values in step, so one index names an element in all of them. It
 * then sorts an array of such indexes and writes the ranges whose places pass the positions.
 */
#include "CWDAL/CSAXSort.h"

#include <algorithm>
#include <numeric>

#include "CWDAL/CQuickSort.h"
#include "Plinth/cwtry"

namespace Brenmoor::Strata {

using CoreLibrary::CActivity;
using CoreLibrary::CSAXAttributes;

// Earlier columns take precedence in CompareElements; a direction other than descending sorts
// ascending.
void CSAXSort::AddColumn(const CBstr& name, VARTYPE type, LONG direction) {
    columns_.push_back({name, type, direction, {}});
}

bool CSAXSort::sort(const WCHAR* xml, const CBstr& elementName, const CPositionList& positions,
                    CoreLibrary::CForwardOnlyXML* writer) {
    CActivity activity("CSAXSort::sort");
    CActivity main("main", &activity);
    try {
        elementName_ = elementName;
        depth_ = 0;
        matchingDepth_ = -1;
        ranges_.clear();
        // Keys left from an earlier sort would shift the indexes against ranges_.
        for (Column& c : columns_) c.values.clear();
        main.SetAction("Parse");
        if (!parse(xml)) return false;
        if (std::any_of(ranges_.begin(), ranges_.end(), [](const Range& r) { return !r.end; })) {
            SetLastError(u"Missing end tag");
            return false;
        }
        main.SetAction("Create order array");
        std::vector<LONG> order(ranges_.size());
        std::iota(order.begin(), order.end(), 0);
        // Only the places the positions can let through are put in order: a page of a
        // large result costs its read, not a sort of every element.
        const LONG count = static_cast<LONG>(order.size());
        // With 500 elements and a last position of 20, places is 20; with 30 elements and a last
        // position of 50, it is 30.
        const LONG places = std::clamp(LastPosition(positions).value_or(count), LONG{0}, count);
        main.SetAction("Quick sort");
        CQuickSort::sortFirst(order.data(), 0, count - 1, places, &CompareElements, this);
        main.SetAction("Output xml");
        for (size_t p = 0; p < static_cast<size_t>(places); ++p) {
            // Places count from 1, p from 0. The conditions may also rule out places before the
            // last.
            if (!TestPositions(positions, static_cast<LONG>(p + 1))) continue;
            const Range& r = ranges_[static_cast<size_t>(order[p])];
            writer->SetValueRaw(r.start, static_cast<unsigned int>(r.end - r.start));
        }
        return true;
    }
    CW_CATCH_INNER(main)
}

bool CSAXSort::startElement(const WCHAR* name, int nameLength, const CSAXAttributes& attributes) {
    CActivity activity("CSAXSort::startElement");
    if (!IsElement(name, nameLength)) {
        ++depth_;
        return true;
    }
    activity.SetAction("Check matching element depth");
    // The first match fixes the depth: directly under the root that is 1, and a match nested
    // inside it, at 2, is refused.
    if (matchingDepth_ < 0) matchingDepth_ = depth_;
    if (matchingDepth_ != depth_) {
        SetLastError(u"Matching element multiple depths not supported");
        return false;
    }
    activity.SetAction("Iterate attributes");
    // A missing attribute pushes a null too, which keeps values and ranges_ equally long.
    for (Column& c : columns_) c.values.push_back(KeyOf(c, attributes));
    activity.SetAction("Store tag information");
    ranges_.push_back({TagStart(), nullptr});
    ++depth_;
    return true;
}

bool CSAXSort::endElement(const WCHAR* name, int nameLength) {
    // Undoes startElement's increment first, so depth_ is again what that call compared.
    --depth_;
    // Only the element's own end closes its range, not a sibling's of another name.
    if (matchingDepth_ >= 0 && depth_ == matchingDepth_ && IsElement(name, nameLength))
        ranges_.back().end = TagEnd() + 1;
    return true;
}

bool CSAXSort::IsElement(const WCHAR* name, int nameLength) const {
    // An end tag's name may be followed by blanks before its '>'.
    while (nameLength > 0 && CoreLibrary::IsWhiteSpace(name[nameLength - 1])) --nameLength;
    return nameLength == elementName_.Length() &&
           std::equal(name, name + nameLength, elementName_.c_str());
}

CVariantTypedValue CSAXSort::KeyOf(const Column& column, const CSAXAttributes& attributes) {
    int index = -1;
    if (!attributes.getIndexFromName(column.name.c_str(), &index)) return {};
    if (column.type == VT_BSTR) {
        CBstr value;
        // A character reference the reader refuses leaves no text to sort by: a null.
        return attributes.getValue(index, value) ? CVariantTypedValue(value) : CVariantTypedValue();
    }
    const WCHAR* raw = nullptr;
    int length = 0;
    attributes.getValue(index, &raw, &length);
    return CVariantTypedValue(column.type, raw, length);
}

int CSAXSort::CompareElements(LONG a, LONG b, void* context) {
    for (const Column& c : static_cast<const CSAXSort*>(context)->columns_) {
        const int order =
            c.values[static_cast<size_t>(a)].Compare(c.values[static_cast<size_t>(b)]);
        // For 5 against 7 Compare is negative; descending negates it, so 7 comes first.
        if (order != 0) return c.direction == descending ? -order : order;
    }
    return 0;
}

}  // namespace Brenmoor::Strata
