#include "ZORRuntime/CTempFile.h"

#include "Platform/Files/FileSystem.h"

namespace Brenmoor::ZORRuntime {

using CoreLibrary::CBstr;

CTempFile::CTempFile(const WCHAR* tempDirectory, const WCHAR* relativePath)
    : CDiskFile(nullptr, relativePath) {
    SetWorkingDirectory(tempDirectory);
}

bool CTempFile::CreateForWrite() {
    CBstr path;
    if (!FullPath(&path)) return false;
    if (!MakeSureDirectoryPathExists(path.c_str())) {
        CBstr text;
        text.Format(u"Create Directory ('%s') For Write Failed", path.c_str());
        SetLastErrorText(text);
        return false;
    }
    return CreateWith(FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_OPEN_REPARSE_POINT);
}

}  // namespace Brenmoor::ZORRuntime
