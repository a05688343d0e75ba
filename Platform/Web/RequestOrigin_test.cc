#include "Platform/Web/RequestOrigin.h"

#include <gtest/gtest.h>

namespace {

using Brenmoor::Platform::FromAnotherOrigin;

TEST(RequestOrigin, OnlyTheServersOwnOriginIsHome) {
    struct Case {
        std::optional<std::string_view> origin, fetchSite;
        bool elsewhere;
    } cases[] = {
        {std::nullopt, std::nullopt, false},  // a program, or an older browser
        {"http://localhost:8080", std::nullopt, false},
        {"http://LocalHost:8080", "same-origin", false},
        {std::nullopt, "same-origin", false},
        {std::nullopt, "none", false},                  // typed in or opened by the host
        {"http://localhost:8081", std::nullopt, true},  // another port: the same site
        {"http://127.0.0.1:8080", std::nullopt, true},
        {"https://localhost:8080", std::nullopt, true},
        {"http://localhost:8080.evil.example", std::nullopt, true},
        {"http://localhost", std::nullopt, true},
        {"null", std::nullopt, true},  // a sandboxed or local file's page
        {"", std::nullopt, true},
        {std::nullopt, "same-site", true},
        {std::nullopt, "cross-site", true},
        {"http://localhost:8080", "cross-site", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FromAnotherOrigin(c.origin, c.fetchSite, "localhost:8080"), c.elsewhere)
            << c.origin.value_or("(none)") << " " << c.fetchSite.value_or("(none)");
}

}  // namespace
