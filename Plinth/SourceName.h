// SourceName: how errors and trace frames name a source file: by its folder and file name
// ("CWCache/TableFormat.cc"), whatever path the compiler was handed for it. That path
// names the folders of the machine that built the program, or is relative to a build
// folder when a compiler cache rewrote it; neither means anything where the program
// runs, and the first tells a reader of a log how the build machine is laid out. A name
// without folders (a module's own name for itself, such as "memcache") stays as it is.
#pragma once

namespace Brenmoor::CoreLibrary {

// The part of `file` after its last but one '/'; null stays null. Thread-safe.
constexpr const char* SourceName(const char* file) {
    if (file == nullptr) return nullptr;
    const char* folder = file;  // where the last folder's name starts
    const char* name = file;    // where the file's name starts
    for (const char* at = file; *at != '\0'; ++at) {
        if (*at == '/') {
            folder = name;
            name = at + 1;
        }
    }
    return folder;
}

}  // namespace Brenmoor::CoreLibrary
