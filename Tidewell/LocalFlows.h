// The flows that run on the caller's thread: the XPath a download sends (with the
// revision of the local data), and the local load and save of packages.
//
//   DownloadXPath   the caller's XPath when it holds a revision predicate (the store is
//                   not touched); otherwise the XPath + "[@Revision=<n>]", n the Revision
//                   attribute of the first element of the object's name that has one in
//                   the local data at the full object path, "0" when none has
//   LocalLoad       a revision file's bytes when there is one (CStreamRepository), else
//                   the local object or collection packed as an update
//   LocalSave       the package unpacked and saved as a collection or an object
//
// Errors: XError 770 "Model(%s) not found" for an unknown model; XError 768 with the
// package's message when unpacking fails; those of the store and the business objects
// (ZORClients.h). Apartment-threaded: on the thread whose apartment the caller holds.
#pragma once

#include <string>

#include "Platform/Com/OleAuto.h"
#include "Plinth/CActivity.h"
#include "Tidewell/CSyncState.h"

namespace Brenmoor::Tidewell {

std::u16string DownloadXPath(const COperation& op, CoreLibrary::CActivity& frame);

void LocalLoad(CoreLibrary::CActivity& frame, const COperation& op, VARIANT* length,
               VARIANT* bytes);

void LocalSave(CoreLibrary::CActivity& frame, const COperation& op, const VARIANT* length,
               const VARIANT* bytes);

}  // namespace Brenmoor::Tidewell
