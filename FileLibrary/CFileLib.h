// CFileLib: the factory that chooses the file kind for a location, and whole-file
// reading.
//
// The rule of getFile: a location that opens as an existing file (read sharing) is a
// container volume (CTRNFile) when its name ends in ".trn" in any letter case, and a
// compound file (CCompoundFile) otherwise; anything else (a folder, a missing path, a
// file another process holds without read sharing, such as a container mounted for
// writing) is a disk folder (CDiskFile) and gets a trailing '\'. A container that this
// process holds mounted (CTRNMount) is a container volume, whatever the probe finds. The
// file's content is not examined. Thread-safe.
#pragma once

#include "FileLibrary/CAbcFile.h"
#include "Plinth/CBstr.h"
#include "Plinth/CMemCache.h"

namespace Brenmoor::FileLibrary {

class CFileLib {
public:
    // A new object of the chosen kind with `path` as its working directory; the caller
    // sets the name and deletes the object. Errors of the core library pass as XError,
    // others as XAssertError.
    static CAbcFile* getFile(const WCHAR* path);
    // Opens `file`, reads it whole into `buffer` (sized to the file) and closes it.
    // False when the open fails or fewer bytes than the length could be read.
    static bool ReadFile(CAbcFile* file, CoreLibrary::CMemCache* buffer);
};

// Splits at the last '\': the folder without its trailing '\' and the name; without a
// '\' the folder is empty and the name is the whole path.
void SplitPath(const CoreLibrary::CBstr& path, CoreLibrary::CBstr& folder,
               CoreLibrary::CBstr& name);

}  // namespace Brenmoor::FileLibrary
