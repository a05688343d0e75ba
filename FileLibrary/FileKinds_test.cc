// The same operations against the three kinds of location must give the same results.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "FileLibrary/CCompoundFile.h"
#include "FileLibrary/CDiskFile.h"
#include "FileLibrary/CTRNFile.h"
#include "FileLibrary/FileLibraryTesting.h"

namespace Brenmoor::FileLibrary::Testing {
namespace {

// One kind of location under test: makeLocation prepares it inside the test's environment and
// returns its path, and isKind tells whether the library chose the matching class for that path.
struct Kind {
    const char* name;
    std::function<std::string(const Brenmoor::Testing::TestEnvironment&)> makeLocation;
    std::function<bool(CAbcFile*)> isKind;
};

// The disk location is a folder, while the other two are single files that hold their own folders.
// Each isKind uses dynamic_cast, which gives null for a null pointer too, so a missing object
// counts as the wrong kind.
const Kind kKinds[] = {
    {"disk",
     [](const auto& env) {
         std::filesystem::create_directories(env / "folder");
         return (env / "folder").string();
     },
     [](CAbcFile* f) { return dynamic_cast<CDiskFile*>(f) != nullptr; }},
    {"compound",
     [](const auto& env) {
         const std::string path = (env / "store.cfb").string();
         // A failed assertion inside the helper ends only the helper; the path is still returned
         // and the test goes on to use it.
         MakeCompound(path);
         return path;
     },
     [](CAbcFile* f) { return dynamic_cast<CCompoundFile*>(f) != nullptr; }},
    {"container",
     [](const auto& env) {
         const std::string path = (env / "store.trn").string();
         MakeContainer(path);
         return path;
     },
     [](CAbcFile* f) { return dynamic_cast<CTRNFile*>(f) != nullptr; }},
};

using Log = std::vector<std::string>;

std::string Flag(bool b) { return b ? "true" : "false"; }

// Runs one script of operations, each on a fresh object as callers do, and logs every
// result.
Log RunScript(const std::string& location) {
    Log log;
    // Each entry joins the step's name and its result, so a mismatch in the compared logs shows
    // which operation differed.
    auto step = [&](const std::string& what, const std::string& result) {
        log.push_back(what + " -> " + result);
    };

    // Neither A nor B exists yet, so Create has to make both folders. The 11 bytes written here
    // are what the next steps measure and read.
    step("create nested", Flag(WriteWhole(location, u"A\\B\\data.bin", "hello world")));
    {
        auto f = FileAt(location, u"A\\B\\data.bin");
        char buffer[16] = {};
        // A value no step expects, so that a call which leaves n alone shows up in the log.
        DWORD n = 99;
        bool ok = f->Open();
        step("open", Flag(ok));
        ok = f->GetLength(&n);
        step("length", Flag(ok) + " " + std::to_string(n));
        step("seek 6", Flag(f->Seek(6)));
        // Asks for 10 bytes with only 5 left after position 6: a short read counts as success, and
        // n cuts the buffer to "world".
        ok = f->Read(buffer, 10, &n);
        step("read 10", Flag(ok) + " " + std::string(buffer, n));
        ok = f->Read(buffer, 10, &n);
        step("read at end", Flag(ok) + " " + std::to_string(n));
        ok = f->Seek(0) && f->Read(buffer, 5, &n);
        step("seek 0 and read 5", Flag(ok) + " " + std::string(buffer, n));
        f->Close();
        // n still holds 5 from the last read, so the expected 0 shows that a failing GetLength
        // clears it.
        ok = f->GetLength(&n);
        step("length when closed", Flag(ok) + " " + std::to_string(n));
        n = 99;
        ok = f->Read(buffer, 1, &n);
        step("read when closed", Flag(ok) + " " + std::to_string(n));
        n = 99;
        ok = f->Write("x", 1, &n);
        step("write when closed", Flag(ok) + " " + std::to_string(n));
        step("seek when closed", Flag(f->Seek(0)));
    }
    // "hi" replaces 11 bytes; if Create kept the old contents, the read below would give "hillo
    // world".
    step("rewrite shorter", Flag(WriteWhole(location, u"A\\B\\data.bin", "hi")));
    step("read back", ReadWhole(location, u"A\\B\\data.bin"));
    step("create at top", Flag(WriteWhole(location, u"top.txt", "top")));
    step("read top", ReadWhole(location, u"top.txt"));
    // Written in a statement of its own because the operands of + have no fixed order, and the
    // read must follow the write. The closing "." makes empty contents visible beside "<missing>".
    const bool madeEmpty = WriteWhole(location, u"A\\empty", "");
    step("empty file", Flag(madeEmpty) + " " + ReadWhole(location, u"A\\empty") + ".");
    step("open missing", Flag(FileAt(location, u"A\\B\\none.bin")->Open()));
    step("open missing folder", Flag(FileAt(location, u"Q\\none.bin")->Open()));
    step("open folder", Flag(FileAt(location, u"A\\B")->Open()));
    // Delete is for files only. The folder must survive this, as the next step deletes a file
    // inside it.
    step("delete folder", Flag(FileAt(location, u"A\\B")->Delete()));
    step("delete", Flag(FileAt(location, u"A\\B\\data.bin")->Delete()));
    step("read deleted", ReadWhole(location, u"A\\B\\data.bin"));
    step("delete again", Flag(FileAt(location, u"A\\B\\data.bin")->Delete()));
    step("others stay", ReadWhole(location, u"top.txt"));
    // Each replacement, then what the file holds.
    const auto replace = [&](const char* what, const std::u16string& name,
                             const std::string& bytes) {
        // Kept apart from the logging line so that the replacement is finished before the file is
        // read back.
        const bool done = FileAt(location, name)->Replace(bytes.data(), DWORD(bytes.size()));
        step(what, Flag(done) + " " + ReadWhole(location, name) + ".");
    };
    // top.txt holds "top" at this point, so "x" alone shows that nothing of the longer contents
    // remains.
    replace("replace longer", u"top.txt", "x");
    replace("replace new in new folders", u"N\\M\\r.bin", "new");
    replace("replace by nothing", u"N\\M\\r.bin", "");
    // N\M became a folder two steps earlier. The refusal is logged with "<missing>", since a
    // folder does not open as a file either.
    replace("replace a folder", u"N\\M", "x");
    return log;
}

// One list serves all three kinds, which is how they are held to the same behaviour. Entries stand
// in the order of the steps in RunScript, so a step added or moved there needs the same change
// here.
const Log kExpected = {
    "create nested -> true",
    "open -> true",
    "length -> true 11",
    "seek 6 -> true",
    "read 10 -> true world",
    "read at end -> true 0",
    "seek 0 and read 5 -> true hello",
    "length when closed -> false 0",
    "read when closed -> false 0",
    "write when closed -> false 0",
    "seek when closed -> false",
    "rewrite shorter -> true",
    "read back -> hi",
    "create at top -> true",
    "read top -> top",
    "empty file -> true .",
    "open missing -> false",
    "open missing folder -> false",
    "open folder -> false",
    "delete folder -> false",
    "delete -> true",
    "read deleted -> <missing>",
    "delete again -> false",
    "others stay -> top",
    "replace longer -> true x.",
    "replace new in new folders -> true new.",
    "replace by nothing -> true .",
    "replace a folder -> false <missing>.",
};

// GoogleTest finds this through the namespace of Kind; without it a failing parameter would be
// printed as raw bytes.
void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

class FileKindsTest : public ::testing::TestWithParam<Kind> {};

TEST_P(FileKindsTest, SameOperationsGiveSameResults) {
    Brenmoor::Testing::TestEnvironment env;
    const std::string location = GetParam().makeLocation(env);
    std::unique_ptr<CAbcFile> file(CFileLib::getFile(Wide(location).c_str()));
    // Checked first because the log is the same for every kind and could not reveal that the wrong
    // class had served the location.
    ASSERT_TRUE(GetParam().isKind(file.get()));
    // Lets go of the probe object before the script opens the same location.
    file.reset();
    EXPECT_EQ(RunScript(location), kExpected);
}

// The kind's name becomes the suffix of the test's name, so names must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(AllKinds, FileKindsTest, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Brenmoor::FileLibrary::Testing
