// Fuzz target: the values of the control bridge's calls (ZORRuntime/ControlJson.h).
//
// The input is a call's body as a page sends it ({"member": ..., "args": [...]}), or
// any JSON text. Every argument (and a by-reference one's "ref") goes through FromJson
// as the bridge takes it. Checked: a value is taken or refused with invalid_argument
// only; a taken value goes back through ToJson as the same JSON value (numbers by
// value).
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>

#include "ZORRuntime/ControlJson.h"
#include "fuzz/FuzzSupport.h"

using nlohmann::json;
using namespace Brenmoor::ZORRuntime;

namespace {

bool SameValue(const json& a, const json& b) {
    if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
    return a == b;
}

void CheckArgument(const json& given) {
    std::optional<Brenmoor::Platform::Basic::Value> value;
    try {
        value = FromJson(given);
    } catch (const std::invalid_argument&) {
        FUZZ_CHECK(given.is_array() || given.is_object(), "only arrays and objects are refused");
        return;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        FUZZ_CHECK(false, "FromJson throws invalid_argument only");
    }
    const json back = ToJson(*value);
    if (!SameValue(back, given))
        std::fprintf(stderr, "%s -> %s\n", given.dump().c_str(), back.dump().c_str());
    FUZZ_CHECK(SameValue(back, given), "a value crosses back as it came");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const json body = json::parse(data, data + size, nullptr, false);
    if (body.is_discarded()) return 0;
    CheckArgument(body);
    if (!body.is_object() || !body.contains("args") || !body["args"].is_array()) return 0;
    for (const json& given : body["args"]) {
        const bool byRef = given.is_object() && given.contains("ref");
        CheckArgument(byRef ? given["ref"] : given);
    }
    return 0;
}
