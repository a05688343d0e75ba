// Test helpers of the file store's tests (header only).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "ContainerFS/trn.h"
#include "FileLibrary/CAbcFile.h"
#include "FileLibrary/CFileLib.h"
#include "FileLibrary/CompoundStorage.h"
#include "Platform/Base/TestSupport.h"
#include "Platform/Text/Text.h"
#include "Plinth/XAbcBase.h"

namespace Brenmoor::Folio::Testing {

struct Failure {
    LONG number = -1;  // -1: nothing was thrown
    std::string text;
};

// What `action` throws of the X family: its root number and text (without the line
// end that the error description gives it).
template <typename Action>
Failure Thrown(Action&& action) {
    // Exceptions outside the X family are not caught here, so they pass on to the test.
    try {
        action();
    } catch (const CoreLibrary::XAbcBase& e) {
        std::string text = Platform::WideToUtf8(e.GetRootErrorDescription().c_str());
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        return {e.GetRootErrorNumber(), text};
    }
    // An action that ends quietly gives the defaults, so a test for success compares the number
    // with -1.
    return {};
}

// The three kinds of root: each makes an empty root under the test's folder and
// gives its path.
struct RootKind {
    const char* name;
    // The path comes back as narrow text, which FileAt reads as UTF-8.
    std::function<std::string(const std::filesystem::path& folder)> make;
};

// Tests take pointers to these entries as parameters (see KindName); they stay valid because the
// array has static storage.
inline const RootKind kRootKinds[] = {
    {"disk",
     [](const std::filesystem::path& folder) {
         std::filesystem::create_directories(folder / "store");
         return (folder / "store").string();
     }},
    {"compound",
     [](const std::filesystem::path& folder) {
         const std::string path = (folder / "store.cfb").string();
         // The new root is released when the lambda ends, so the file is no longer held when the
         // caller opens the path.
         std::unique_ptr<FileLibrary::IStorage> root;
         // EXPECT and not ASSERT, since ASSERT needs a function that returns void; after a failure
         // the path is still returned.
         EXPECT_EQ(FileLibrary::StgCreateDocfile(
                       Platform::Utf8ToWide(path).c_str(),
                       FileLibrary::STGM_CREATE | FileLibrary::STGM_READWRITE, &root),
                   S_OK);
         return path;
     }},
    {"container",
     [](const std::filesystem::path& folder) {
         const std::string path = (folder / "store.trn").string();
         EXPECT_EQ(trn_mkfsW(Platform::Utf8ToWide(path).c_str(), u"", 3, 1, 0x100000, 256, 0), 0);
         return path;
     }},
};

// gtest builds the test's name from this, so each kind's name must be unique and free of spaces
// and punctuation.
inline std::string KindName(const ::testing::TestParamInfo<const RootKind*>& info) {
    return info.param->name;
}

// The file at `name` under the root (any kind), through the file library.
inline std::unique_ptr<FileLibrary::CAbcFile> FileAt(const std::string& root,
                                                     const std::u16string& name) {
    std::unique_ptr<FileLibrary::CAbcFile> file(
        FileLibrary::CFileLib::getFile(Platform::Utf8ToWide(root).c_str()));
    file->SetFileName(name.c_str());
    return file;
}

// A failed ASSERT leaves Put but not the test that called it, which runs on unless it checks for
// fatal failures.
inline void Put(const std::string& root, const std::u16string& name, const std::string& bytes) {
    ASSERT_TRUE(FileAt(root, name)->Replace(bytes.data(), static_cast<DWORD>(bytes.size())))
        << Platform::WideToUtf8(name);
}

// The whole file, or "<missing>".
inline std::string Get(const std::string& root, const std::u16string& name) {
    auto file = FileAt(root, name);
    CoreLibrary::CMemCache buffer;
    // Any failure of ReadFile gives the marker, while an empty file that reads well gives an empty
    // string.
    if (!FileLibrary::CFileLib::ReadFile(file.get(), &buffer)) return "<missing>";
    // The length is passed along, so zero bytes inside the file survive.
    return std::string(static_cast<const char*>(buffer.VoidPtr()), buffer.getUsed());
}

// A file held in memory: Open reads `bytes` when `exists`; Replace stores new bytes.
class MemoryFile : public FileLibrary::CAbcFile {
public:
    explicit MemoryFile(std::string content = {}) : bytes(std::move(content)) {}

    void GetLastError(CoreLibrary::CBstr& text) override { text = CoreLibrary::CBstr(u"refused"); }
    DWORD GetLastErrorCode() override { return ERROR_SUCCESS; }
    void SetWorkingDirectory(const WCHAR*) override {}
    void SetFileName(const WCHAR*) override {}
    bool Open() override { return exists; }
    bool Create() override { return false; }
    bool Delete() override { return false; }
    void Close() override {}
    bool Seek(LONG offset) override {
        position = static_cast<std::size_t>(offset);
        return true;
    }
    bool Read(void* buffer, DWORD length, DWORD* done) override {
        // The inner min keeps the unsigned subtraction from wrapping when position lies past the
        // end. With 10 bytes, position 8 and length 4, n is 2 and position becomes 10; the next
        // Read gives 0 bytes and still returns true, so the end shows in the count alone.
        const std::size_t n =
            std::min<std::size_t>(length, bytes.size() - std::min(position, bytes.size()));
        std::memcpy(buffer, bytes.data() + position, n);
        position += n;
        if (done != nullptr) *done = static_cast<DWORD>(n);
        return true;
    }
    bool Write(const void*, DWORD, DWORD*) override { return false; }
    bool GetLength(DWORD* length) override {
        *length = static_cast<DWORD>(bytes.size());
        return true;
    }
    bool Replace(const void* data, DWORD length) override {
        // Counted before the refusal, so refused attempts show in the count too.
        ++replaced;
        // A refused write leaves the old bytes in place, which lets a test check that nothing was
        // lost.
        if (refuseWrites) return false;
        bytes.assign(static_cast<const char*>(data), length);
        return true;
    }

    std::string bytes;
    bool exists = true;
    bool refuseWrites = false;
    int replaced = 0;
    // Seek sets it and Read advances it; Open and Replace leave it as it is.
    std::size_t position = 0;
};

}  // namespace Brenmoor::Folio::Testing
