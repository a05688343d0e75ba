// CSAXContentHandler: a minimal event-driven reader of the XML the system writes itself
// (object XML, query results).
//
// parse walks the text tag by tag: every '<' up to the next '>' is a tag. An end tag
// ("</name>") calls endElement; a start tag parses its attributes and calls
// startElement, and for an empty-element tag ("<name .../>") endElement right after.
// Text between tags is not reported, nesting is not verified, and declarations,
// comments and character data sections get no special handling. A callback that
// returns false stops the parse with false (the derived class sets the last error).
//
// Names, attributes and the tag pointers point into the parsed text, which must
// outlive the callbacks' use of them; names are not terminated at their end (use the
// lengths). Not for concurrent use.
#pragma once

#include "Platform/Base/Types.h"
#include "Plinth/CLastError.h"
#include "Plinth/CSAXAttributes.h"
#include "Plinth/Export.h"

namespace Brenmoor::CoreLibrary {

class PLINTH_API CSAXContentHandler : public CLastError {
public:
    CSAXContentHandler() = default;
    CSAXContentHandler(const CSAXContentHandler&) = default;
    CSAXContentHandler& operator=(const CSAXContentHandler&) = default;
    ~CSAXContentHandler() override;

    virtual bool startElement(const WCHAR* name, int nameLength,
                              const CSAXAttributes& attributes) = 0;
    virtual bool endElement(const WCHAR* name, int nameLength) = 0;

    // True at the end of the text (a null text has no tags); false with "Missing end
    // tag", an attribute error, or when a callback stops the parse.
    bool parse(const WCHAR* text);

protected:
    // The '<' and the '>' of the tag being handled, for callbacks that copy it raw.
    const WCHAR* TagStart() const { return tagStart_; }
    const WCHAR* TagEnd() const { return tagEnd_; }

private:
    bool HandleStartTag(const WCHAR* start, const WCHAR* end);

    CSAXAttributes attributes_;
    const WCHAR* tagStart_ = nullptr;
    const WCHAR* tagEnd_ = nullptr;
};

}  // namespace Brenmoor::CoreLibrary
