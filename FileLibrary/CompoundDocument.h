// CompoundDocument: one opened compound file held in memory (see CompoundStorage.h).
//
// The tree of elements is loaded through libgsf from the bytes of the file, read through
// the platform's file seam with the root's sharing mode. A document opened for writing
// keeps the file open, with that sharing, for its lifetime; one opened for reading closes
// it once loaded.
// Commit writes the whole tree back through a temporary file and a rename; the temporary
// file is opened with the same sharing before it replaces the old one, so the lock never
// lapses. Internal to the file library.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FileLibrary/CompoundStorage.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Base/Types.h"

namespace Brenmoor::FileLibrary {

struct CompoundElement {
    std::u16string name;
    bool storage = false;
    std::string data;  // a stream's bytes
    std::vector<std::unique_ptr<CompoundElement>> children;
    std::array<std::uint8_t, 16> clsid{};
    FILETIME mtime{};
    int opens = 0;  // stream and storage objects open on this element

    CompoundElement* Find(std::u16string_view childName) const;
    // Whether this element or anything inside it is open.
    bool InUse() const;
};

class CompoundDocument {
public:
    // Requires: path is a native path.
    static HRESULT Open(const std::string& path, bool write,
                        std::shared_ptr<CompoundDocument>* out);
    static HRESULT Create(const std::string& path, std::shared_ptr<CompoundDocument>* out);

    CompoundElement* Root() { return &root_; }
    bool Writable() const { return writable_; }
    // S_OK, or STG_E_REVERTED after a failed write-back.
    HRESULT State() const { return reverted_ ? STG_E_REVERTED : S_OK; }
    // Writes the tree back; on failure the old file stays and the document is reverted.
    HRESULT Commit();

private:
    HRESULT Load(const std::string& bytes);
    HRESULT WriteFile(const std::string& bytes, bool replace);

    std::string path_;
    bool writable_ = false;
    bool reverted_ = false;
    std::unique_ptr<Platform::File> held_;  // for writing only
    CompoundElement root_;
};

// STG_E_* for a Win32 error of the file seam.
HRESULT StorageErrorOf(DWORD error);

}  // namespace Brenmoor::FileLibrary
