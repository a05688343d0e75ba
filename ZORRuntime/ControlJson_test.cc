// Values between page scripts and the control: each JSON value a page sends arrives as
// the value it names and goes back as the same JSON value.
#include "ZORRuntime/ControlJson.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace Brenmoor::ZORRuntime {
namespace {

using nlohmann::json;

TEST(ControlJson, NumbersKeepTheirValueBothWays) {
    const struct {
        const char* given;
        VARTYPE type;
        double value;
    } cases[] = {
        {"2147483647", VT_I4, 2147483647.0},
        {"-2147483648", VT_I4, -2147483648.0},
        {"2147483648", VT_R8, 2147483648.0},
        {"-9223372036854775808", VT_R8, -9223372036854775808.0},
        // Past 2^63: read as a signed number it would wrap to -1.
        {"18446744073709551615", VT_R8, 18446744073709551615.0},
        {"2.5", VT_R8, 2.5},
    };
    for (const auto& c : cases) {
        const Platform::Basic::Value value = FromJson(json::parse(c.given));
        EXPECT_EQ(value.Type(), c.type) << c.given;
        EXPECT_EQ(Platform::Basic::CDbl(value), c.value) << c.given;
        EXPECT_EQ(ToJson(value).get<double>(), c.value) << c.given;
    }
    EXPECT_THROW(FromJson(json::parse("[1]")), std::invalid_argument);
}

}  // namespace
}  // namespace Brenmoor::ZORRuntime
