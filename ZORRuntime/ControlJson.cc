/*
 * Converts single values between JSON and the control's VARIANTs, one stateless function for each
 * direction, each choosing by the type the value holds at run time.
 */
#include "ZORRuntime/ControlJson.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "Platform/Text/Text.h"

namespace Brenmoor::ZORRuntime {

using Platform::Basic::Value;

nlohmann::json ToJson(const Value& value) {
    switch (value.Type()) {
        case VT_EMPTY:
        case VT_NULL:
            return nullptr;
        case VT_BOOL:
            return Platform::Basic::CBool(value);
        case VT_I1:
        case VT_UI1:
        case VT_I2:
        case VT_UI2:
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
        case VT_R8:
        case VT_CY:
        case VT_DECIMAL: {
            // Whole numbers go without a fraction, as pages write them.
            const double number = Platform::Basic::CDbl(value);
            // Below 2^53 a double holds each whole number exactly, so the cast loses nothing: 3.0
            // goes as 3, 2.5 stays 2.5. NaN fails the first test and infinity the second, which
            // keeps both from the cast, undefined for them.
            if (std::trunc(number) == number && std::fabs(number) < 0x1p53)
                return static_cast<long long>(number);
            return number;
        }
        default:
            // Types not listed above, VT_DATE among them, end here as text.
            return Platform::WideToUtf8(Platform::Basic::CStr(value));
    }
}

Value FromJson(const nlohmann::json& value) {
    if (value.is_null()) return Value::Null();
    if (value.is_boolean()) return Value(value.get<bool>());
    // A whole number of LONG's range stays whole; any other number (one past 2^63 too,
    // which read as a signed number would wrap) is a double.
    constexpr auto kLeast = std::numeric_limits<LONG>::min(),
                   kMost = std::numeric_limits<LONG>::max();
    // Must come before the signed test: is_number_integer() is true for unsigned values too.
    // 2147483648 exceeds kMost, skips the else branch and becomes a double below.
    if (value.is_number_unsigned()) {
        if (value.get<unsigned long long>() <= static_cast<unsigned long long>(kMost))
            return Value(static_cast<LONG>(value.get<unsigned long long>()));
    } else if (value.is_number_integer()) {
        const auto whole = value.get<long long>();
        if (whole >= kLeast && whole <= kMost) return Value(static_cast<LONG>(whole));
    }
    // Also takes numbers written with a fraction, so 2.0 arrives as VT_R8, not VT_I4.
    if (value.is_number()) return Value(value.get<double>());
    if (value.is_string()) return Value(Platform::Utf8ToWide(value.get<std::string>()));
    throw std::invalid_argument("an argument is an array or an object");
}

}  // namespace Brenmoor::ZORRuntime
