/*
 * Looks up a class name in the registry, with a default, asks the XML layer whether it knows the
 * class, and turns a refusal into an XError carrying the caller's number.
 */
#include "Plinth/DocumentProgID.h"

#include "Platform/Xml/Xml.h"
#include "Plinth/CRegistryEx.h"
#include "Plinth/XError.h"

namespace Brenmoor::CoreLibrary {

void ReadDocumentProgID(CBstr* progId, LONG errorNumber) {
    CRegistryEx::GetValue(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Brenmoor Solutions\\Marlo5",
                          u"MSXML_ProgID", *progId, u"MSXML2.DOMDocument");
    if (!Platform::IsXmlDocumentProgID(progId->c_str())) {
        CBstr message;
        message.Format(u"MSXML ProgID(%s) not registered", progId->c_str());
        throw XError(errorNumber, message);
    }
}

}  // namespace Brenmoor::CoreLibrary
