// CAttributeReader: finds one attribute of the first element of a name in object XML,
// without building a document: the synchronisation reads the local revision this way
// from a query result that may hold a whole collection.
//
// read(xml, element, attribute, value): the parse stops at the first start tag named
// exactly `element` (letter case counts) that carries `attribute`; its decoded value goes
// to `value` and the result is true. With no XML, no such tag, or text the reader
// refuses before a find, the result is false and `value` is untouched. Not for
// concurrent use.
#pragma once

#include "Plinth/CBstr.h"
#include "Plinth/CSAXContentHandler.h"

namespace Brenmoor::Tidewell {

class CAttributeReader : public CoreLibrary::CSAXContentHandler {
public:
    bool read(const WCHAR* xml, const CoreLibrary::CBstr& element,
              const CoreLibrary::CBstr& attribute, CoreLibrary::CBstr& value);

    bool startElement(const WCHAR* name, int nameLength,
                      const CoreLibrary::CSAXAttributes& attributes) override;
    bool endElement(const WCHAR*, int) override { return true; }

private:
    CoreLibrary::CBstr element_;
    CoreLibrary::CBstr attribute_;
    CoreLibrary::CBstr value_;
    bool found_ = false;
};

}  // namespace Brenmoor::Tidewell
