// CCompoundFolderPath: the chain of storages from a compound file's root to the folder
// that holds a stream, root first.
//
// Ownership: owns its folders; they are released innermost first. GetFolder hands out
// the innermost without giving up ownership. Thread-safety: one object per thread.
#pragma once

#include <deque>
#include <memory>

#include "FileLibrary/CCompoundFolder.h"

namespace Brenmoor::FileLibrary {

class CCompoundFolderPath {
public:
    CCompoundFolderPath() = default;
    ~CCompoundFolderPath();
    CCompoundFolderPath(const CCompoundFolderPath&) = delete;
    CCompoundFolderPath& operator=(const CCompoundFolderPath&) = delete;

    // Releases what it holds, opens the compound file and then each '\'-separated
    // storage of folderPath in turn. On failure the folders opened so far stay held.
    bool Open(const WCHAR* filePath, const WCHAR* folderPath, bool write);
    // The same, creating the missing storages and a missing compound file.
    bool Create(const WCHAR* filePath, const WCHAR* folderPath);
    // The innermost folder; null when empty.
    CCompoundFolder* GetFolder() const;
    void Release();
    // The compound file's answer to the step that failed the last Open or Create (S_OK
    // when none failed; CCompoundFolder::GetLastResult).
    HRESULT GetLastResult() const { return result_; }

private:
    template <typename Step>
    bool Walk(const WCHAR* filePath, const WCHAR* folderPath, Step step);
    // Keeps the answer of the step that failed on `folder`; false.
    bool Failed(const CCompoundFolder& folder);

    std::deque<std::unique_ptr<CCompoundFolder>> folders_;
    HRESULT result_ = S_OK;
};

}  // namespace Brenmoor::FileLibrary
