// Test helpers: the component's classes created as the control creates them and
// called late-bound by member name, with a scratch registry and drive root per test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "FileRegManager/Components.h"
#include "Platform/Base/TestSupport.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/TestVariant.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::FileRegManager::Testing {

using Platform::ComPtr;

using Brenmoor::Testing::Var;

struct Outcome {
    HRESULT hr = S_OK;
    Var result;
    HRESULT scode = S_OK;  // of the exception record
    std::u16string source;
    std::u16string description;
};

inline ComPtr<IDispatch> Create(REFCLSID clsid) {
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(GetClassObject(clsid, IID_IClassFactory, factory.ReleaseAndGetVoidAddress()), S_OK);
    ComPtr<IDispatch> object;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, object.ReleaseAndGetVoidAddress()),
              S_OK);
    return object;
}

// Calls a member by name with the arguments first to last.
inline Outcome Call(IDispatch* object, const char16_t* name, std::vector<Var*> args = {},
                    WORD flags = DISPATCH_METHOD) {
    std::vector<VARIANT> raw;
    for (Var* a : args) raw.push_back(a->v);
    Outcome out;
    EXCEPINFO info{};
    out.hr = Platform::DispatchInvoke(object, name, flags, raw.data(),
                                      static_cast<UINT>(raw.size()), &out.result.v, &info);
    if (out.hr == DISP_E_EXCEPTION) {
        out.scode = info.scode;
        if (info.bstrSource) out.source = info.bstrSource;
        if (info.bstrDescription) out.description = info.bstrDescription;
    }
    Platform::ClearExcepInfo(&info);
    return out;
}

inline void ImportRegistry(const std::string& body) {
    Platform::ImportRegistryText("REGEDIT4\n\n" + body);
}

inline std::string U8(std::u16string_view text) { return Platform::WideToUtf8(text); }
inline std::u16string U16(std::string_view text) { return Platform::Utf8ToWide(text); }

// Registry text escapes '\' in strings.
inline std::string RegText(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// A tree's files and their bytes, relative names first; for comparing data folders.
inline std::vector<std::pair<std::string, std::string>> TreeContents(
    const std::filesystem::path& root) {
    std::vector<std::pair<std::string, std::string>> files;
    if (!std::filesystem::exists(root)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        files.emplace_back(std::filesystem::relative(entry.path(), root).string(), bytes.str());
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace Brenmoor::FileRegManager::Testing
