// CFileBase: the part shared by the three file kinds: the location and the name, as set
// (a kind that needs its location in a normal form overrides SetWorkingDirectory), and
// the text and system error of the last failure, empty and ERROR_SUCCESS at construction.
// Thread-safety as CAbcFile.
#pragma once

#include "FileLibrary/CAbcFile.h"
#include "Plinth/CBstr.h"

namespace Brenmoor::FileLibrary {

class CFileBase : public CAbcFile {
public:
    void GetLastError(CoreLibrary::CBstr& text) override { text = lastError_; }
    DWORD GetLastErrorCode() override { return lastErrorCode_; }
    void SetWorkingDirectory(const WCHAR* location) override { workingDirectory_ = location; }
    void SetFileName(const WCHAR* name) override { fileName_ = name; }

protected:
    CFileBase(const WCHAR* workingDirectory, const WCHAR* fileName)
        : workingDirectory_(workingDirectory), fileName_(fileName) {}

    void SetLastErrorText(const CoreLibrary::CBstr& text, DWORD code = ERROR_SUCCESS) {
        lastError_ = text;
        lastErrorCode_ = code;
    }

    CoreLibrary::CBstr workingDirectory_;
    CoreLibrary::CBstr fileName_;

private:
    CoreLibrary::CBstr lastError_;
    DWORD lastErrorCode_ = ERROR_SUCCESS;
};

}  // namespace Brenmoor::FileLibrary
