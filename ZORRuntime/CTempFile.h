// CTempFile: a copy in the web server's page temp tree (a page, an include, a
// global.asa), a disk file whose working directory is a folder of the temp tree (the
// tree itself or an application's folder in it) and whose name is a path relative to it.
//
// CreateForWrite makes the missing folders and opens the copy for writing, emptied, so
// a shorter copy never keeps the tail of a longer one, and never through a symbolic
// link. The object owns its open file and closes it when destroyed (the copy stays on
// disk until Delete). Thread-safety: one thread at a time.
#pragma once

#include <cstddef>

#include "FileLibrary/CDiskFile.h"

namespace Brenmoor::ZORRuntime {

class CTempFile : public FileLibrary::CDiskFile {
public:
    CTempFile(const WCHAR* tempDirectory, const WCHAR* relativePath);

    // False with the last error text set: "Create Directory ('<full path>') For Write
    // Failed" when a folder could not be made, else the system's text (a link in the
    // copy's place included).
    bool CreateForWrite();
    // Deletes the copy, then each folder above it that is left empty, up to the working
    // directory (which stays): folders made for one page must not decide the letter case
    // of the next page's copies (an existing folder is matched without regard to case,
    // while the page engine looks names up as written).
    void Remove();

private:
    std::size_t m_rootLength;  // of the working directory, without its last "\"
};

}  // namespace Brenmoor::ZORRuntime
