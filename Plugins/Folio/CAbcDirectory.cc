/*
 * Splits a sub-path into a folder and an entry selector before the derived class's OpenFolder does
 * the listing, and gives the kinds one all-or-nothing file read.
 */
#include "Plugins/Folio/CAbcDirectory.h"

#include "FileLibrary/CFileLib.h"
#include "Plinth/XError.h"

namespace Brenmoor::Folio {

bool CAbcDirectory::Open(const CBstr& root, const CBstr& sub) {
    Close();
    root_ = root;
    CBstr folder, name;
    FileLibrary::SplitPath(sub, folder, name);
    subPath_ = folder.Length() > 0 ? folder + u"\\" : CBstr();
    return OpenFolder(name);
}

void CAbcDirectory::ReadWhole(FileLibrary::CAbcFile& file, const CBstr& name,
                              CoreLibrary::CMemCache& buffer) {
    DWORD length = 0, done = 0;
    bool read = file.GetLength(&length);
    void* bytes = buffer.SetSize(length);
    // An empty file skips Read, so GetLength alone decides its success; a short read counts as a
    // failure.
    if (read && length > 0) read = file.Read(bytes, length, &done) && done == length;
    file.Close();
    if (read) return;
    buffer.SetSize(0);
    CBstr message;
    message.Format(u"Read File('%s') Failed", name.c_str());
    throw CoreLibrary::XError(kFileStoreError, message);
}

}  // namespace Brenmoor::Folio
