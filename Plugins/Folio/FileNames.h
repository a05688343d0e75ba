// Names of rows and file specs, kept inside the table's root.
//
// Names, file specs, filter values and command parameters may come from outside (keys
// of synchronised objects), so before one reaches a file it is cleaned: '/' becomes
// '\', "." and empty components go, and a rooted name ('\' or '/' first, network names
// included), any ':' (drive letters, streams), a ".." component or a 0 character refuse
// it. A name to write must also name a file (not empty, no '*' or '?') other than the
// root's property file.
#pragma once

#include <optional>

#include "Plinth/CBstr.h"

namespace Brenmoor::Folio {

// The property file at the table's root.
inline constexpr const char16_t* kPropertyFileName = u"60FAF3";

// The cleaned spec (a trailing '\' kept), or nothing when it leaves the root.
std::optional<CoreLibrary::CBstr> ConfinedSpec(const CoreLibrary::CBstr& spec);
// The cleaned name of a file to write or delete, or nothing when it is refused.
std::optional<CoreLibrary::CBstr> WritableName(const CoreLibrary::CBstr& name);

}  // namespace Brenmoor::Folio
