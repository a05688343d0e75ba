/*
 * Turns the text of port, interval and Boolean settings into typed values, or raises an error that
 * names the setting and its text. Numbers go through RangeValue, which converts first and checks
 * the bounds second. Booleans go straight to Converted, which rewraps the conversion errors of
 * both routes.
 */
#include "SyncControl/Settings.h"

#include "Platform/Basic/Error.h"
#include "Platform/Basic/Value.h"

namespace Brenmoor::SyncControl {

namespace {

using Platform::Basic::Error;
using Platform::Basic::Value;

// Runs a conversion; its error keeps its number, comes from `source` and says which
// setting it was.
template <class Convert>
auto Converted(std::u16string_view source, std::u16string_view name, const std::u16string& text,
               Convert convert) {
    try {
        return convert(Value(text));
    } catch (const Error& e) {
        // Only the runtime's own Error is rewrapped; an exception of another type passes through
        // unchanged.
        throw Error(
            e.Number(), std::u16string(source),
            e.Description() + u" (setting " + std::u16string(name) + u" = \"" + text + u"\")");
    }
}

// A number setting within [low, high] (the runtime's conversion first).
LONG RangeValue(std::u16string_view name, const std::u16string& text, LONG low, LONG high,
                std::u16string_view what) {
    const LONG n =
        Converted(kInitSource, name, text, [](const Value& v) { return Platform::Basic::CLng(v); });
    // Text that converts can still fail here: "65536" is a valid LONG, but as a port it raises
    // kOverflow. Both bounds are themselves accepted.
    if (n < low || n > high) {
        throw Error(Platform::Basic::kOverflow, std::u16string(kInitSource),
                    u"The setting " + std::u16string(name) + u" = \"" + text + u"\" is not " +
                        std::u16string(what));
    }
    return n;
}

}  // namespace

LONG PortValue(std::u16string_view name, const std::u16string& text) {
    return RangeValue(name, text, 1, 65535, u"a port from 1 to 65535");
}

SHORT IntervalValue(std::u16string_view name, const std::u16string& text) {
    // The cast cannot lose anything, as 32767 is the largest SHORT.
    return static_cast<SHORT>(
        RangeValue(name, text, 1, 32767, u"an interval from 1 to 32767 milliseconds"));
}

bool BoolValue(std::u16string_view name, const std::u16string& text, std::u16string_view source) {
    return Converted(source, name, text, [](const Value& v) { return Platform::Basic::CBool(v); });
}

}  // namespace Brenmoor::SyncControl
