/*
 * Scans the text for tags and turns them into startElement and endElement calls. For each tag,
 * parse first stores its bounds, so callbacks can use TagStart and TagEnd, then passes end tags on
 * directly and leaves the others to HandleStartTag. That parses the attributes into attributes_,
 * which is reused for the next tag.
 */
#include "Plinth/CSAXContentHandler.h"

namespace Brenmoor::CoreLibrary {

CSAXContentHandler::~CSAXContentHandler() = default;

bool CSAXContentHandler::parse(const WCHAR* text) {
    if (text == nullptr) return true;
    for (const WCHAR* p = text;;) {
        while (*p != 0 && *p != u'<') ++p;
        if (*p == 0) return true;
        const WCHAR* gt = p + 1;
        while (*gt != 0 && *gt != u'>') ++gt;
        if (*gt == 0) {
            SetLastError(u"Missing end tag");
            return false;
        }
        tagStart_ = p;
        tagEnd_ = gt;
        if (p[1] == u'/') {
            if (!endElement(p + 2, static_cast<int>(gt - (p + 2)))) return false;
        } else if (!HandleStartTag(p, gt)) {
            return false;
        }
        p = gt + 1;
    }
}

bool CSAXContentHandler::HandleStartTag(const WCHAR* start, const WCHAR* end) {
    bool empty = end[-1] == u'/' && end - 1 > start;
    const WCHAR* contentEnd = empty ? end - 1 : end;
    const WCHAR* name = start + 1;
    const WCHAR* nameEnd = name;
    while (nameEnd < contentEnd && !IsWhiteSpace(*nameEnd)) ++nameEnd;
    if (!attributes_.parse(nameEnd, static_cast<int>(contentEnd - nameEnd))) {
        // The attribute list keeps its own last error; it is copied here so that callers find it
        // on the handler.
        CBstr error = attributes_.GetLastError();
        SetLastError(error);
        return false;
    }
    int nameLength = static_cast<int>(nameEnd - name);
    if (!startElement(name, nameLength, attributes_)) return false;
    return !empty || endElement(name, nameLength);
}

}  // namespace Brenmoor::CoreLibrary
