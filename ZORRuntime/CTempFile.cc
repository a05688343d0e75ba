/*
 * Builds and tears down one copy in the temp tree, relying on the base class for the file itself
 * and keeping the root's length so that removal knows where to stop.
 */
#include "ZORRuntime/CTempFile.h"

#include <string>

#include "Platform/Files/FileSystem.h"
#include "Platform/Files/Path.h"

namespace Brenmoor::ZORRuntime {

using CoreLibrary::CBstr;

CTempFile::CTempFile(const WCHAR* tempDirectory, const WCHAR* relativePath)
    : CDiskFile(nullptr, relativePath) {
    SetWorkingDirectory(tempDirectory);
    CBstr root(tempDirectory);
    while (root.Length() > 0 && Platform::IsPathSeparator(root.GetAt(root.Length() - 1)))
        root = root.Left(root.Length() - 1);
    // Removal compares lengths alone, so this relies on the full path beginning with the directory
    // given here: "C:\t\" is kept as 4.
    m_rootLength = static_cast<std::size_t>(root.Length());
}

bool CTempFile::CreateForWrite() {
    if (CreateWith(FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_OPEN_REPARSE_POINT)) return true;
    CBstr path;
    // With its folders there, the create's own error stands.
    if (!FullPath(&path) || MakeSureDirectoryPathExists(path.c_str())) return false;
    CBstr text;
    text.Format(u"Create Directory ('%s') For Write Failed", path.c_str());
    SetLastErrorText(text);
    return false;
}

void CTempFile::Remove() {
    Delete();
    CBstr path;
    if (!FullPath(&path)) return;
    std::u16string folder(path.c_str());
    for (;;) {
        const std::size_t separator = folder.find_last_of(u"\\/");
        if (separator == std::u16string::npos) return;
        // Cuts the last name and every separator before it: "C:\t\shop\\p.asp" becomes
        // "C:\t\shop", then "C:\t", whose 4 characters end the loop.
        folder.resize(folder.find_last_not_of(u"\\/", separator) + 1);
        if (folder.size() <= m_rootLength) return;
        if (!RemoveDirectoryW(folder.c_str())) return;  // not empty: another copy is there
    }
}

}  // namespace Brenmoor::ZORRuntime
