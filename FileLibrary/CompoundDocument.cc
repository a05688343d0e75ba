/*
 * Reads a compound file whole into a tree of CompoundElement and writes the whole tree back on
 * Commit. Open runs through ReadAll, Load and LoadChildren; Create and Commit run through
 * Serialise and SaveChildren to an image in memory, which WriteFile puts on disk. libgsf works on
 * memory alone, while the Platform layer does the file work and its errors become HRESULTs in
 * StorageErrorOf. A writer keeps its file open in held_, and each successful WriteFile swaps in
 * the handle of the new file.
 */
#include "FileLibrary/CompoundDocument.h"

#include <gsf/gsf.h>

#include <mutex>

#include "FileLibrary/CompoundStorage.h"
#include "Platform/Files/Path.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/Time.h"

namespace Brenmoor::FileLibrary {

namespace {

using Platform::File;
using Platform::FileSystem;
using Platform::OpenMode;

// Runs before libgsf is used in Open and Create. Threads that arrive together wait until the one
// gsf_init has finished.
void InitialiseGsf() {
    static std::once_flag once;
    std::call_once(once, [] { gsf_init(); });
}

// Owns one GObject reference.
template <typename T>
struct GRef {
    T* p = nullptr;
    explicit GRef(T* object) : p(object) {}
    // Null is allowed, because callers wrap a libgsf result first and test p afterwards.
    ~GRef() {
        if (p != nullptr) g_object_unref(p);
    }
    GRef(const GRef&) = delete;
    GRef& operator=(const GRef&) = delete;
};

FILETIME FileTimeOf(GDateTime* time) {
    // 100 ns intervals between 1601-01-01 and 1970-01-01.
    constexpr std::int64_t kEpochDifference = 116444736000000000LL;
    // Unix seconds and microseconds are both scaled to 100 ns ticks: 1 s and 5 us after 1970 give
    // 10000000 + 50 + the difference, 116444736010000050.
    const std::int64_t ticks = g_date_time_to_unix(time) * 10000000LL +
                               g_date_time_get_microsecond(time) * 10LL + kEpochDifference;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFF);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
    return ft;
}

// Reads in pieces of at most 1 MiB: 2500000 bytes come as 1048576, 1048576 and 402848. An empty
// stream skips the loop and succeeds.
bool ReadStream(GsfInput* input, std::string* data) {
    const gsf_off_t size = gsf_input_size(input);
    if (size < 0) return false;
    data->resize(static_cast<std::size_t>(size));
    std::size_t at = 0;
    while (at < data->size()) {
        const std::size_t chunk = std::min<std::size_t>(data->size() - at, 1 << 20);
        if (gsf_input_read(input, chunk, reinterpret_cast<guint8*>(data->data() + at)) == nullptr)
            return false;
        at += chunk;
    }
    return true;
}

// Recurses depth first and copies all stream data, so the tree needs neither the libgsf objects
// nor the file bytes afterwards. One unreadable child fails the whole load.
bool LoadChildren(GsfInfile* folder, CompoundElement* into) {
    const int count = gsf_infile_num_children(folder);
    for (int i = 0; i < count; ++i) {
        GRef<GsfInput> child(gsf_infile_child_by_index(folder, i));
        if (child.p == nullptr) return false;
        auto element = std::make_unique<CompoundElement>();
        const char* name = gsf_input_name(child.p);
        element->name = Platform::Utf8ToWide(name != nullptr ? name : "");
        if (GDateTime* time = gsf_input_get_modtime(child.p)) element->mtime = FileTimeOf(time);
        GsfInfile* asFolder = GSF_IS_INFILE(child.p) ? GSF_INFILE(child.p) : nullptr;
        // Being a GsfInfile does not make a child a storage; a child count of 0 or more does. An
        // empty storage thus stays a storage, and a negative count sends the child to ReadStream.
        if (asFolder != nullptr && gsf_infile_num_children(asFolder) >= 0) {
            element->storage = true;
            if (GSF_IS_INFILE_MSOLE(child.p))
                gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(child.p), element->clsid.data());
            if (!LoadChildren(asFolder, element.get())) return false;
        } else if (!ReadStream(child.p, &element->data)) {
            return false;
        }
        into->children.push_back(std::move(element));
    }
    return true;
}

// Mirrors LoadChildren. Each child is filled and closed before the next one is made, and the first
// failure ends the save.
bool SaveChildren(GsfOutfile* folder, const CompoundElement& from) {
    for (const auto& element : from.children) {
        const std::string name = Platform::WideToUtf8(element->name);
        GRef<GsfOutput> child(gsf_outfile_new_child(folder, name.c_str(), element->storage));
        if (child.p == nullptr) return false;
        bool ok = true;
        if (element->storage) {
            if (GSF_IS_OUTFILE_MSOLE(child.p))
                gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(child.p), element->clsid.data());
            ok = SaveChildren(GSF_OUTFILE(child.p), *element);
        } else if (!element->data.empty()) {
            ok = gsf_output_write(child.p, element->data.size(),
                                  reinterpret_cast<const guint8*>(element->data.data()));
        }
        // The close stands left of && so that it runs even when the write failed.
        ok = gsf_output_close(child.p) && ok;
        if (!ok) return false;
    }
    return true;
}

bool Serialise(const CompoundElement& root, std::string* bytes) {
    GRef<GsfOutput> memory(gsf_output_memory_new());
    bool ok;
    {
        // The inner scope closes and releases the OLE writer before the memory is measured, since
        // closing is what completes the compound file.
        GRef<GsfOutfile> ole(gsf_outfile_msole_new(memory.p));
        if (ole.p == nullptr) return false;
        gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(ole.p), root.clsid.data());
        ok = SaveChildren(ole.p, root);
        ok = gsf_output_close(GSF_OUTPUT(ole.p)) && ok;
    }
    if (!ok) return false;
    const gsf_off_t size = gsf_output_size(memory.p);
    const guint8* data = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(memory.p));
    if (size < 0 || (size > 0 && data == nullptr)) return false;
    // Copied out because the buffer belongs to the memory output, which is released on return.
    bytes->assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
    return true;
}

// Readers share the file with other readers; a writer does not share reading.
OpenMode HoldMode(bool write) {
    OpenMode mode;
    mode.read = true;
    mode.write = write;
    mode.shareRead = !write;
    return mode;
}

// "/a/b.doc" gives "/a", "/b.doc" gives "/" and a bare "b.doc" gives ".".
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

DWORD ReadAll(File& file, std::string* bytes) {
    std::uint64_t size = 0;
    if (DWORD e = file.GetSize(&size); e != ERROR_SUCCESS) return e;
    bytes->resize(static_cast<std::size_t>(size));
    std::size_t at = 0;
    while (at < bytes->size()) {
        std::size_t done = 0;
        if (DWORD e = file.ReadAt(at, bytes->data() + at, bytes->size() - at, &done);
            e != ERROR_SUCCESS)
            return e;
        // The file ended before the size asked for; the resize below trims the buffer to what was
        // read.
        if (done == 0) break;
        at += done;
    }
    bytes->resize(at);
    return ERROR_SUCCESS;
}

DWORD WriteAll(File& file, const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t done = 0;
        if (DWORD e = file.WriteAt(at, bytes.data() + at, bytes.size() - at, &done);
            e != ERROR_SUCCESS)
            return e;
        // Without this a write that makes no progress would loop forever.
        if (done == 0) return ERROR_WRITE_FAULT;
        at += done;
    }
    return ERROR_SUCCESS;
}

}  // namespace

HRESULT StorageErrorOf(DWORD error) {
    switch (error) {
        case ERROR_SUCCESS:
            return S_OK;
        case ERROR_FILE_NOT_FOUND:
            return STG_E_FILENOTFOUND;
        case ERROR_PATH_NOT_FOUND:
            return STG_E_PATHNOTFOUND;
        case ERROR_ACCESS_DENIED:
            return STG_E_ACCESSDENIED;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return STG_E_SHAREVIOLATION;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return STG_E_FILEALREADYEXISTS;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return STG_E_MEDIUMFULL;
        case ERROR_NOT_ENOUGH_MEMORY:
            return STG_E_INSUFFICIENTMEMORY;
        case ERROR_READ_FAULT:
            return STG_E_READFAULT;
        // Errors not listed above come out as write faults, even when they arose on opening or
        // reading.
        default:
            return STG_E_WRITEFAULT;
    }
}

// Looks at direct children only. The pointer stays owned by this element, and null means no such
// name.
CompoundElement* CompoundElement::Find(std::u16string_view childName) const {
    for (const auto& child : children) {
        if (Platform::NamesEqualIgnoringCase(child->name, childName)) return child.get();
    }
    return nullptr;
}

// An open element anywhere below counts as well, so a storage is in use while one of its
// descendants is.
bool CompoundElement::InUse() const {
    if (opens > 0) return true;
    for (const auto& child : children) {
        if (child->InUse()) return true;
    }
    return false;
}

HRESULT CompoundDocument::Open(const std::string& path, bool write,
                               std::shared_ptr<CompoundDocument>* out) {
    InitialiseGsf();
    auto document = std::make_shared<CompoundDocument>();
    document->path_ = path;
    document->writable_ = write;
    std::unique_ptr<File> file;
    // A failure from here on leaves *out untouched and closes the file as the locals go.
    if (DWORD e = FileSystem::Current()->Open(path, HoldMode(write), &file, nullptr);
        e != ERROR_SUCCESS)
        return StorageErrorOf(e);
    std::string bytes;
    if (DWORD e = ReadAll(*file, &bytes); e != ERROR_SUCCESS) return StorageErrorOf(e);
    if (HRESULT hr = document->Load(bytes); FAILED(hr)) return hr;
    // A reader has all it will read in memory: holding the file would only keep writers
    // out, in this process and others, for as long as any of its objects lives.
    if (write) document->held_ = std::move(file);
    *out = std::move(document);
    return S_OK;
}

HRESULT CompoundDocument::Create(const std::string& path, std::shared_ptr<CompoundDocument>* out) {
    InitialiseGsf();
    Platform::FileInfo info;
    // An early answer for the usual case; WriteFile is also told not to replace, and passes that
    // on to the rename.
    if (FileSystem::Current()->GetInfo(path, &info) == ERROR_SUCCESS)
        return STG_E_FILEALREADYEXISTS;
    auto document = std::make_shared<CompoundDocument>();
    document->path_ = path;
    document->writable_ = true;
    std::string bytes;
    // The empty document is written at once, so the path exists and is held before the caller adds
    // anything.
    if (!Serialise(document->root_, &bytes)) return STG_E_WRITEFAULT;
    if (HRESULT hr = document->WriteFile(bytes, false); FAILED(hr)) return hr;
    *out = std::move(document);
    return S_OK;
}

// The input borrows the bytes (FALSE: libgsf does not free them), so they must outlive it; both
// wrappers are gone on return.
HRESULT CompoundDocument::Load(const std::string& bytes) {
    // A file too short for a header is no compound file; libgsf would say the same.
    GRef<GsfInput> input(gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.data()),
                                              static_cast<gsf_off_t>(bytes.size()), FALSE));
    if (input.p == nullptr) return STG_E_INSUFFICIENTMEMORY;
    GError* error = nullptr;
    GRef<GsfInfile> ole(gsf_infile_msole_new(input.p, &error));
    if (error != nullptr) g_error_free(error);
    // The code that structured storage gives for a file that exists but is not a compound file.
    if (ole.p == nullptr) return STG_E_FILEALREADYEXISTS;
    gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(ole.p), root_.clsid.data());
    root_.storage = true;
    if (!LoadChildren(ole.p, &root_)) return STG_E_READFAULT;
    return S_OK;
}

HRESULT CompoundDocument::Commit() {
    if (reverted_) return STG_E_REVERTED;
    if (!writable_) return STG_E_ACCESSDENIED;
    std::string bytes;
    HRESULT hr = Serialise(root_, &bytes) ? WriteFile(bytes, true) : STG_E_WRITEFAULT;
    // A failed commit is final: later calls return STG_E_REVERTED without trying to write again.
    if (FAILED(hr)) reverted_ = true;
    return hr;
}

// The new content goes to a temporary file that is opened with the root's exclusive
// sharing before anything is written, flushed, and renamed over the path; the old
// handle (and with it the old file's lock) is dropped only after the rename. While
// the root is held for writing no other writer can be half-way through its own
// rewrite, so temporary files of the path that a killed writer left are removed.
HRESULT CompoundDocument::WriteFile(const std::string& bytes, bool replace) {
    FileSystem* fs = FileSystem::Current();
    // Skipped for a new file, whose path this document does not hold yet.
    if (replace) Platform::RemoveStaleTemporaries(path_);
    std::unique_ptr<File> file;
    std::string temp;
    DWORD e = Platform::CreateTemporaryBeside(path_, HoldMode(true), &file, &temp);
    if (e != ERROR_SUCCESS) return StorageErrorOf(e);
    // Asks for the full size first, so that a lack of space can show before content is written.
    e = file->Allocate(bytes.size());
    if (e == ERROR_SUCCESS) e = WriteAll(*file, bytes);
    // The content must reach the disk before the rename, or a crash could leave the path naming an
    // incomplete file.
    if (e == ERROR_SUCCESS) e = file->Sync();
    if (e == ERROR_SUCCESS) e = fs->Rename(temp, path_, replace);
    if (e != ERROR_SUCCESS) {
        // Closed before its removal. held_ is still the earlier handle, and the result of the
        // removal is ignored so that the first error is the one reported.
        file.reset();
        fs->RemoveFile(temp);
        return StorageErrorOf(e);
    }
    // The handle opened on the temporary file now belongs to the file at path_, so the hold passes
    // on without a gap.
    held_ = std::move(file);
    // Makes the rename itself durable. Its result is not checked, as the new file is already in
    // place.
    fs->SyncDirectory(FolderOf(path_));
    return S_OK;
}

}  // namespace Brenmoor::FileLibrary
