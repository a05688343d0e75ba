// Fuzz target: the synchronisation package (Tidewell/CXMLPackage.h).
//
// The input is unpacked as a package; its text, and the input read as text, are packed
// and unpacked again. Checked: a refused package says why; a package of a text unpacks
// to that text (to its first NUL) and kind; an unpacked package packs to one that
// unpacks to the same text and kind.
#include <cstdint>
#include <string>

#include "Platform/Base/TestSupport.h"
#include "Tidewell/CXMLPackage.h"
#include "fuzz/FuzzErrors.h"

using Brenmoor::Fuzz::Of;
using Brenmoor::Tidewell::CXMLPackage;

namespace {

// Packs `text` and unpacks the package: the text and the kind must come back.
void CheckRoundTrip(const std::u16string& text, bool replace) {
    CXMLPackage packer;
    packer.Pack(text, replace);
    Brenmoor::Tidewell::CByteBufferPtr bytes = packer.TakeBuffer();
    CXMLPackage unpacker;
    bool kind = !replace;
    FUZZ_CHECK(unpacker.Unpack(bytes->Data(), bytes->Size(), &kind) == S_OK,
               "a package of a text unpacks");
    FUZZ_CHECK(kind == replace, "the kind comes back");
    FUZZ_CHECK(Of(unpacker.Text()) == text.substr(0, text.find(u'\0')),
               "the text comes back to its first NUL");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The largest package comes from the settings: an empty scratch registry.
    static Brenmoor::Testing::TestEnvironment env;
    CXMLPackage package;
    bool replace = false;
    if (package.Unpack(data, size, &replace) == S_OK) {
        CheckRoundTrip(Of(package.Text()), replace);
    } else {
        FUZZ_CHECK(package.Message().Length() > 0, "a refused package says why");
    }
    const std::string_view bytes = Brenmoor::Fuzz::Bytes(data, size);
    CheckRoundTrip(Brenmoor::Fuzz::WideText(bytes), size % 2 == 0);
    return 0;
}
