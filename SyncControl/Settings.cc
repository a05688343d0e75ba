#include "SyncControl/Settings.h"

#include "Platform/Basic/Error.h"
#include "Platform/Basic/Value.h"

namespace Brenmoor::SyncControl {

namespace {

using Platform::Basic::Error;
using Platform::Basic::Value;

// Runs a conversion; its error keeps its number and says which setting it was.
template <class Convert>
auto Converted(std::u16string_view name, const std::u16string& text, Convert convert) {
    try {
        return convert(Value(text));
    } catch (const Error& e) {
        throw Error(
            e.Number(), u"TidewellControl.Init",
            e.Description() + u" (setting " + std::u16string(name) + u" = \"" + text + u"\")");
    }
}

}  // namespace

LONG PortValue(std::u16string_view name, const std::u16string& text) {
    const LONG port =
        Converted(name, text, [](const Value& v) { return Platform::Basic::CLng(v); });
    if (port < 1 || port > 65535) {
        throw Error(Platform::Basic::kOverflow, u"TidewellControl.Init",
                    u"The setting " + std::u16string(name) + u" = \"" + text +
                        u"\" is not a port from 1 to 65535");
    }
    return port;
}

SHORT ShortValue(std::u16string_view name, const std::u16string& text) {
    return Converted(name, text, [](const Value& v) { return Platform::Basic::CInt(v); });
}

bool BoolValue(std::u16string_view name, const std::u16string& text) {
    return Converted(name, text, [](const Value& v) { return Platform::Basic::CBool(v); });
}

}  // namespace Brenmoor::SyncControl
