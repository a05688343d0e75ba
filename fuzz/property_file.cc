// Fuzz target: the file store's property file (Plugins/Folio/CFilePropertyBag.h), read
// and written through the file library as a table's is.
//
// The input is the property file. Checked: a file is read or refused with XError 0
// (the chunks before a bad one kept); what was read saves to a file that reads back
// into a bag that saves the same bytes.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "FileLibrary/CAbcFile.h"
#include "FileLibrary/CFileLib.h"
#include "Platform/Base/TestSupport.h"
#include "Platform/Text/Text.h"
#include "Plinth/XAbcBase.h"
#include "Plugins/Folio/CFilePropertyBag.h"
#include "fuzz/FuzzErrors.h"

using Brenmoor::FileLibrary::CAbcFile;
using Brenmoor::Folio::CFilePropertyBag;

namespace {

struct Scratch {
    Brenmoor::Testing::TestEnvironment env;
    std::filesystem::path folder = env / "table";
    std::u16string location = Brenmoor::Platform::Utf8ToWide(folder.string());
    Scratch() { std::filesystem::create_directories(folder); }
};

std::unique_ptr<CAbcFile> File(const Scratch& scratch, const char16_t* name) {
    std::unique_ptr<CAbcFile> file(
        Brenmoor::FileLibrary::CFileLib::getFile(scratch.location.c_str()));
    file->SetWorkingDirectory(scratch.location.c_str());
    file->SetFileName(name);
    return file;
}

std::string Bytes(const Scratch& scratch, const char* name) {
    std::ifstream in(scratch.folder / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Loads the file `name` into `bag`; false when it was refused.
bool Load(const Scratch& scratch, const char16_t* name, CFilePropertyBag& bag) {
    std::unique_ptr<CAbcFile> file = File(scratch, name);
    FUZZ_CHECK(file->Open(), "the file opens");
    try {
        return bag.Load(file.get());
    } catch (const Brenmoor::CoreLibrary::XAbcBase& e) {
        Brenmoor::Fuzz::CheckClearError(e);
        FUZZ_CHECK(e.GetRootErrorNumber() == 0, "a bad property file is XError 0");
        return false;
    }
}

void Save(const Scratch& scratch, const char16_t* name, CFilePropertyBag& bag) {
    std::unique_ptr<CAbcFile> file = File(scratch, name);
    FUZZ_CHECK(bag.Save(file.get()), "the bag saves");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Scratch scratch;
    std::ofstream(scratch.folder / "input", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    CFilePropertyBag bag;
    Load(scratch, u"input", bag);  // what a refused file's good chunks gave stays
    Save(scratch, u"first", bag);
    CFilePropertyBag again;
    FUZZ_CHECK(Load(scratch, u"first", again), "a saved file reads back");
    Save(scratch, u"second", again);
    FUZZ_CHECK(Bytes(scratch, "first") == Bytes(scratch, "second"),
               "a saved file reads back to the same properties");
    return 0;
}
