// The settings the launcher trusts to choose and to check what it starts:
//
// - Application_Install_Directory (an application's value): the folder whose
//   bin\Update.exe or Marlo5\ZORRuntime.exe the launcher starts;
// - Update_Public_Key (a product value): the key an updater's signature must verify
//   against before the launcher runs it;
// - MSXML_ProgID (a product value): the class the launcher creates to test the XML
//   parser, whose library it loads into itself.
//
// Whoever may write one of them chooses what runs at the next launch: an administrator
// sets them, pages may not (the synchronisation control writes none of them), and the
// launcher itself rewrites only MSXML_ProgID (its parser fallback).
//
// Thread-safe (constants).
#pragma once

#include "Platform/Base/Types.h"

namespace Brenmoor::Launcher {

inline constexpr const WCHAR* kInstallDirectory = u"Application_Install_Directory";
inline constexpr const WCHAR* kUpdatePublicKey = u"Update_Public_Key";
inline constexpr const WCHAR* kParserProgId = u"MSXML_ProgID";

}  // namespace Brenmoor::Launcher
