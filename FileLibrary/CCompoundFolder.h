// CCompoundFolder: one storage of a compound file, opened or created by name, with its
// parent (null for the root, whose name is the compound file's path).
//
// Ownership: the folder owns its storage and releases it when closed or destroyed;
// the parent is not owned and must outlive the folder. GetStorage hands out the
// storage without giving up ownership. Thread-safety: one object per thread.
#pragma once

#include <memory>

#include "FileLibrary/CompoundStorage.h"
#include "Plinth/CBstr.h"

namespace Brenmoor::FileLibrary {

class CCompoundFolder {
public:
    CCompoundFolder();
    explicit CCompoundFolder(CCompoundFolder* parent);
    ~CCompoundFolder();
    CCompoundFolder(const CCompoundFolder&) = delete;
    CCompoundFolder& operator=(const CCompoundFolder&) = delete;

    // Opens the storage `name` of the parent, or the compound file `name` for the
    // root: exclusively for writing, for reading with writers denied while it is loaded
    // (root) or exclusively (inner storages).
    bool Open(const WCHAR* name, bool write);
    // Opens for writing, creating the storage (or a new compound file for the root)
    // when it is not there (STG_E_FILENOTFOUND); any other failure to open is the
    // result's reason. An existing file that is not a compound file is never
    // replaced: the result is false.
    bool Create(const WCHAR* name);
    void Close();
    IStorage* GetStorage() const { return storage_.get(); }
    // The compound file's answer to the last Open or Create (S_OK when it succeeded):
    // STG_E_FILENOTFOUND for a storage that is not there.
    HRESULT GetLastResult() const { return result_; }

private:
    CCompoundFolder* parent_;
    std::unique_ptr<IStorage> storage_;
    CoreLibrary::CBstr name_;
    HRESULT result_ = S_OK;
};

}  // namespace Brenmoor::FileLibrary
