// The document class that the data access server and the business objects create every
// parsed document with: the MSXML_ProgID setting under HKLM\SOFTWARE\Brenmoor
// Solutions\Marlo5, "MSXML2.DOMDocument" when it is not set. Each caller keeps its own
// error number for a class the document layer does not know, so the number stays as
// its callers have always seen it.
#pragma once

#include "Plinth/CBstr.h"
#include "Plinth/Export.h"

namespace Brenmoor::CoreLibrary {

// Reads the setting's document class into *progId, then throws XError(errorNumber,
// "MSXML ProgID(<class>) not registered") when the document layer cannot create it; the
// class stays in *progId even then, so the failures it causes later can name it.
PLINTH_API void ReadDocumentProgID(CBstr* progId, LONG errorNumber);

}  // namespace Brenmoor::CoreLibrary
