// Fuzz target: object paths resolved against a schema (CWDAL/CXPathProcessor.h), over
// the data access server's fixture schema (models Shop and Quirks).
//
// The input's first byte picks keys or none and position terms apart or not; the rest,
// read as text, is the path. Checked: a refused path is one of the processor's errors
// (or the schema's conversion errors), never an unknown one; a resolved path's
// normalised path resolves again to itself, to the same model and object.
#include <cstdint>
#include <string>

#include "CWDAL/CXPathProcessor.h"
#include "Plinth/XAbcBase.h"
#include "fuzz/FixtureSchema.h"
#include "fuzz/FuzzErrors.h"

using Brenmoor::CoreLibrary::CBstr;
using Brenmoor::Strata::CXPathProcessor;
namespace MetaLibrary = Brenmoor::MetaLibrary;

using Brenmoor::Fuzz::Of;

namespace {}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MetaLibrary::CSchemaSingleton& schemas = Brenmoor::Fuzz::FixtureSchema();
    if (size == 0) return 0;
    const bool withKeys = (data[0] & 1) != 0, positionApart = (data[0] & 2) != 0;
    const std::u16string path = Brenmoor::Fuzz::WideText(Brenmoor::Fuzz::Bytes(data + 1, size - 1));
    CXPathProcessor processor;
    try {
        processor.Load(path.c_str(), schemas, withKeys, positionApart);
    } catch (const Brenmoor::CoreLibrary::XAbcBase& e) {
        Brenmoor::Fuzz::CheckClearError(e);
        return 0;
    }
    if (positionApart) return 0;  // position terms left out: another query
    const std::u16string normalised = Of(processor.GetNormalisedPath());
    CXPathProcessor again;
    try {
        again.Load(normalised.c_str(), schemas, withKeys, false);
    } catch (const Brenmoor::CoreLibrary::XAbcBase& e) {
        Brenmoor::Fuzz::Report(e);
        FUZZ_CHECK(false, "a normalised path resolves again");
    }
    FUZZ_CHECK(Of(again.GetNormalisedPath()) == normalised, "a normalised path is its own");
    FUZZ_CHECK(again.GetModel() == processor.GetModel() &&
                   again.GetObject() == processor.GetObject() &&
                   again.GetRelationship() == processor.GetRelationship(),
               "a normalised path names the same elements");
    return 0;
}
