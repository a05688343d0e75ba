// The settings the launcher trusts to choose and to check what it starts:
//
// - Application_Install_Directory (an application's value): the folder whose
//   bin\Update.exe or Marlo5\ZORRuntime.exe the launcher starts;
// - Update_Public_Key (a product value): the key an updater's signature must verify
//   against before the launcher runs it;
// - MSXML_ProgID (a product value): the class the launcher creates to test the XML
//   parser, whose library it loads into itself.
//
// Whoever may write one of them chooses what runs at the next launch, so pages may read
// them through the synchronisation control but never write them (the control refuses);
// an administrator sets them, and the launcher itself rewrites only MSXML_ProgID (its
// parser fallback).
//
// Header only: the control tests names here and links nothing of the launcher.
// Thread-safe (constants and a pure function).
#pragma once

#include <string_view>

#include "Platform/Base/Types.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::Launcher {

inline constexpr const WCHAR* kInstallDirectory = u"Application_Install_Directory";
inline constexpr const WCHAR* kUpdatePublicKey = u"Update_Public_Key";
inline constexpr const WCHAR* kParserProgId = u"MSXML_ProgID";

// A value's name or text as the registry's functions take it: up to its first NUL.
inline std::u16string_view RegistryText(std::u16string_view text) {
    return text.substr(0, text.find(u'\0'));
}

// Whether writing the value `name` would write one of them, whatever key it is written
// to. Compared as the registry matches value names: without regard to ASCII case (the
// registry folds no other letter onto an ASCII one), and only up to a NUL, so
// "Update_Public_Key\0x" is Update_Public_Key.
inline bool IsTrustedSetting(std::u16string_view name) {
    name = RegistryText(name);
    for (const WCHAR* trusted : {kInstallDirectory, kUpdatePublicKey, kParserProgId})
        if (Platform::EqualsNoCaseAscii(name, trusted)) return true;
    return false;
}

}  // namespace Brenmoor::Launcher
