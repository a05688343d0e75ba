// Helpers for the tests of this folder: scratch locations of the three kinds and the
// independent compound-file reader (testdata/olefile_tool.py).
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <memory>
#include <string>

#include "ContainerFS/trn.h"
#include "FileLibrary/CAbcFile.h"
#include "FileLibrary/CFileLib.h"
#include "FileLibrary/CompoundStorage.h"
#include "Platform/Base/TestSupport.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::FileLibrary::Testing {

inline std::u16string Wide(const std::string& utf8) { return Platform::Utf8ToWide(utf8); }

// An empty container volume of about 64 KiB (sector code 3: 512 bytes) at path.
inline void MakeContainer(const std::string& path, int capacity = 0x20000) {
    ASSERT_EQ(trn_mkfsW(Wide(path).c_str(), u"", 3, 1, capacity, 64, 0), 0);
}

// An empty compound file at path.
inline void MakeCompound(const std::string& path) {
    std::unique_ptr<IStorage> root;
    ASSERT_EQ(StgCreateDocfile(Wide(path).c_str(), STGM_CREATE | STGM_READWRITE, &root), S_OK);
}

inline std::unique_ptr<CAbcFile> FileAt(const std::string& location, const std::u16string& name) {
    std::unique_ptr<CAbcFile> file(CFileLib::getFile(Wide(location).c_str()));
    file->SetFileName(name.c_str());
    return file;
}

// Writes bytes as the whole file `name`; false when any step fails.
inline bool WriteWhole(const std::string& location, const std::u16string& name,
                       const std::string& bytes) {
    auto file = FileAt(location, name);
    DWORD done = 0;
    return file->Create() && file->Write(bytes.data(), DWORD(bytes.size()), &done) &&
           done == bytes.size();
}

// The whole file, or "<missing>" when it does not open.
inline std::string ReadWhole(const std::string& location, const std::u16string& name) {
    auto file = FileAt(location, name);
    CoreLibrary::CMemCache buffer;
    if (!CFileLib::ReadFile(file.get(), &buffer)) return "<missing>";
    return std::string(static_cast<const char*>(buffer.VoidPtr()), buffer.getUsed());
}

struct ToolResult {
    int status = -1;  // exit status; -1 when it could not run
    std::string output;
};

// Runs testdata/olefile_tool.py with Debian's python (olefile comes from its package).
inline ToolResult RunOleTool(const std::string& arguments) {
    ToolResult result;
    for (const char* python : {"/usr/bin/python3", "python3"}) {
        const std::string command = std::string(python) + " " FILELIB_TESTDATA "/olefile_tool.py " +
                                    arguments + " 2>/dev/null";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) continue;
        result.output.clear();
        char chunk[4096];
        while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe))
            result.output.append(chunk, n);
        const int status = ::pclose(pipe);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (result.status != 127 && result.status != 2) return result;
    }
    return result;
}

#define SKIP_WITHOUT_OLEFILE(result)                                             \
    if ((result).status == 127 || (result).status == 2 || (result).status == -1) \
    GTEST_SKIP() << "python3 with olefile is not available"

}  // namespace Brenmoor::FileLibrary::Testing
