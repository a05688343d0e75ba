/*
 * Cleans specs and names through Platform::ConfineToBase with an empty base, giving a relative
 * path or no value, with stricter tests for names to be written.
 */
#include "Plugins/Folio/FileNames.h"

#include <string_view>

#include "Platform/Files/Path.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::Folio {

using CoreLibrary::CBstr;

std::optional<CBstr> ConfinedSpec(const CBstr& spec) {
    const std::u16string_view text(spec.c_str(), spec.Length());
    const auto cleaned = Platform::ConfineToBase(u"", text);
    if (!cleaned) return std::nullopt;
    CBstr result(cleaned->c_str());
    // "sub/" becomes "sub\", but a spec cleaned to nothing stays empty, since a lone "\" would be
    // a rooted path.
    if (!text.empty() && Platform::IsPathSeparator(text.back()) && result.Length() > 0)
        result += u'\\';
    return result;
}

std::optional<CBstr> WritableName(const CBstr& name) {
    if (name.Length() > 0 && Platform::IsPathSeparator(name.GetAt(name.Length() - 1)))
        return std::nullopt;  // a folder
    // The tests below use the cleaned text: ".\60FAF3" is refused as "60FAF3", while "sub\60FAF3"
    // differs from it and passes.
    const auto cleaned =
        Platform::ConfineToBase(u"", std::u16string_view(name.c_str(), name.Length()));
    if (!cleaned || cleaned->empty()) return std::nullopt;
    if (cleaned->find_first_of(u"*?") != std::u16string::npos) return std::nullopt;
    // The platform finds existing names in any letter case: "60faf3" would reach it too.
    if (Platform::EqualsNoCaseAscii(*cleaned, kPropertyFileName)) return std::nullopt;
    return CBstr(cleaned->c_str());
}

}  // namespace Brenmoor::Folio
