/*
 * Gives callers stream and storage objects over one compound file held in memory as a tree. A root
 * comes from opening or creating a document, and each object opened below it shares that document
 * and points straight at its element in the tree. Methods check the document's state before they
 * touch the element. A change is made in the tree first and then committed, so the file is
 * rewritten before the changing call returns. A count of open objects on each element keeps it
 * from being destroyed while something points at it.
 */
#include "FileLibrary/CompoundStorage.h"

#include <algorithm>
#include <cstring>

#include "FileLibrary/CompoundDocument.h"
#include "Platform/Files/Path.h"

namespace Brenmoor::FileLibrary {

namespace {

// A directory entry of the compound file format has room for 32 UTF-16 units, and the terminating
// zero takes one of them.
constexpr std::size_t kMaxNameUnits = 31;

// Counts UTF-16 units, not characters, so a surrogate pair uses two of the 31. Callers run this
// before Find, which takes a string view and so must not be given a null name.
bool ValidName(const WCHAR* name) {
    if (name == nullptr || *name == 0) return false;
    std::size_t n = 0;
    for (const WCHAR* c = name; *c != 0; ++c, ++n) {
        if (*c == u'\\' || *c == u'/' || *c == u':' || *c == u'!') return false;
    }
    return n <= kMaxNameUnits;
}

// Looks at the access bits alone: STGM_READWRITE | STGM_SHARE_EXCLUSIVE (0x12) gives true,
// STGM_READ | STGM_SHARE_DENY_WRITE (0x20) gives false.
bool WantsWrite(DWORD mode) { return (mode & (STGM_WRITE | STGM_READWRITE)) != 0; }

// Sets every field, so a reused STATSTG keeps nothing of an earlier element. Creation and access
// times are zero because the tree holds only a modification time.
void Describe(const CompoundElement& element, STATSTG* stat) {
    stat->name = element.name;
    stat->type = element.storage ? STGTY_STORAGE : STGTY_STREAM;
    stat->size = element.storage ? 0 : element.data.size();
    stat->mtime = element.mtime;
    stat->ctime = FILETIME{};
    stat->atime = FILETIME{};
}

}  // namespace

// ---- IStream ---------------------------------------------------------------------

IStream::IStream(std::shared_ptr<CompoundDocument> document, CompoundElement* element,
                 bool writable)
    : document_(std::move(document)), element_(element), writable_(writable) {
    // InUse looks at this count, and DestroyElement refuses an element in use, which is what keeps
    // element_ valid for the life of this object.
    ++element_->opens;
}

// The body runs before document_ is released, so the element still exists here even when this
// object is the last one holding the document.
IStream::~IStream() { --element_->opens; }

HRESULT IStream::Read(void* buffer, ULONG count, ULONG* done) {
    if (done != nullptr) *done = 0;
    if (HRESULT hr = document_->State(); FAILED(hr)) return hr;
    const std::string& data = element_->data;
    ULONG n = 0;
    // The test comes before the subtraction, which is unsigned and would wrap for a position past
    // the end. In a stream of 11 bytes at position 6, a request for 10 gives min(10, 5) = 5.
    if (position_ < data.size())
        n = static_cast<ULONG>(std::min<ULONGLONG>(count, data.size() - position_));
    if (n > 0) std::memcpy(buffer, data.data() + position_, n);
    position_ += n;
    if (done != nullptr) *done = n;
    return S_OK;
}

HRESULT IStream::Write(const void* buffer, ULONG count, ULONG* done) {
    if (done != nullptr) *done = 0;
    if (HRESULT hr = document_->State(); FAILED(hr)) return hr;
    if (!writable_) return STG_E_ACCESSDENIED;
    std::string& data = element_->data;
    const ULONGLONG end = position_ + count;
    // Grows the stream but never shortens it. With 11 bytes, writing 10 at position 6 gives end
    // 16; after a seek to 20, writing 2 gives 22 bytes, and resize fills bytes 11 to 19 with
    // zeros.
    if (end > data.size()) data.resize(static_cast<std::size_t>(end));
    if (count > 0) std::memcpy(data.data() + position_, buffer, count);
    // Position and done advance only once the file is written. After a failure the new bytes
    // remain in the tree, but the reverted state turns later calls away before they reach them.
    if (HRESULT hr = document_->Commit(); FAILED(hr)) return hr;
    position_ = end;
    if (done != nullptr) *done = count;
    return S_OK;
}

HRESULT IStream::Seek(LONGLONG move, DWORD origin, ULONGLONG* newPosition) {
    if (HRESULT hr = document_->State(); FAILED(hr)) return hr;
    LONGLONG base = 0;
    if (origin == STREAM_SEEK_CUR)
        base = static_cast<LONGLONG>(position_);
    else if (origin == STREAM_SEEK_END)
        base = static_cast<LONGLONG>(element_->data.size());
    else if (origin != STREAM_SEEK_SET)
        return STG_E_INVALIDFUNCTION;
    // A position past the end is allowed, one before the start is not. From the end of 11 bytes a
    // move of -5 gives 6, while -12 gives -1 and fails with the position unchanged.
    if (base + move < 0) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<ULONGLONG>(base + move);
    if (newPosition != nullptr) *newPosition = position_;
    return S_OK;
}

HRESULT IStream::Stat(STATSTG* stat) {
    if (HRESULT hr = document_->State(); FAILED(hr)) return hr;
    Describe(*element_, stat);
    return S_OK;
}

// ---- IStorage --------------------------------------------------------------------

IStorage::IStorage(std::shared_ptr<CompoundDocument> document, CompoundElement* element,
                   bool writable)
    : document_(std::move(document)), element_(element), writable_(writable) {
    ++element_->opens;
}

IStorage::~IStorage() { --element_->opens; }

// The state is checked before the rights, so a reverted document answers STG_E_REVERTED even to a
// call that lacks write access. Writing needs both this object and the document to be writable; a
// storage opened for reading therefore cannot hand out writable children.
HRESULT IStorage::Usable(bool forWriting) const {
    if (HRESULT hr = document_->State(); FAILED(hr)) return hr;
    if (forWriting && !(writable_ && document_->Writable())) return STG_E_ACCESSDENIED;
    return S_OK;
}

HRESULT IStorage::OpenStream(const WCHAR* name, DWORD mode, std::unique_ptr<IStream>* stream) {
    if (HRESULT hr = Usable(WantsWrite(mode)); FAILED(hr)) return hr;
    if (!ValidName(name)) return STG_E_INVALIDNAME;
    CompoundElement* element = element_->Find(name);
    if (element == nullptr || element->storage) return STG_E_FILENOTFOUND;
    stream->reset(new IStream(document_, element, WantsWrite(mode)));
    return S_OK;
}

HRESULT IStorage::CreateStream(const WCHAR* name, DWORD mode, std::unique_ptr<IStream>* stream) {
    if (HRESULT hr = Usable(true); FAILED(hr)) return hr;
    if (!ValidName(name)) return STG_E_INVALIDNAME;
    CompoundElement* element = element_->Find(name);
    if (element != nullptr) {
        if (element->storage || !(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
        if (element->InUse()) return STG_E_ACCESSDENIED;
        // Emptied in place, so the element keeps its place among the children.
        element->data.clear();
    } else {
        auto created = std::make_unique<CompoundElement>();
        created->name = name;
        element = created.get();
        // Growing the vector moves the owning pointers, not the elements, so `element` and the
        // pointers held by open objects stay valid.
        element_->children.push_back(std::move(created));
    }
    if (HRESULT hr = document_->Commit(); FAILED(hr)) return hr;
    stream->reset(new IStream(document_, element, true));
    return S_OK;
}

HRESULT IStorage::ReplaceStream(const WCHAR* name, const void* bytes, ULONG count) {
    if (HRESULT hr = Usable(true); FAILED(hr)) return hr;
    if (!ValidName(name)) return STG_E_INVALIDNAME;
    CompoundElement* element = element_->Find(name);
    if (element != nullptr && element->storage) return STG_E_FILEALREADYEXISTS;
    if (element != nullptr && element->InUse()) return STG_E_ACCESSDENIED;
    if (element == nullptr) {
        auto created = std::make_unique<CompoundElement>();
        created->name = name;
        element = created.get();
        element_->children.push_back(std::move(created));
    }
    // The bytes go in before the only Commit. CreateStream followed by Write would rewrite the
    // file twice, with an empty stream on disk in between.
    element->data.assign(static_cast<const char*>(bytes), count);
    return document_->Commit();
}

HRESULT IStorage::OpenStorage(const WCHAR* name, DWORD mode, std::unique_ptr<IStorage>* storage) {
    if (HRESULT hr = Usable(WantsWrite(mode)); FAILED(hr)) return hr;
    if (!ValidName(name)) return STG_E_INVALIDNAME;
    CompoundElement* element = element_->Find(name);
    if (element == nullptr || !element->storage) return STG_E_FILENOTFOUND;
    storage->reset(new IStorage(document_, element, WantsWrite(mode)));
    return S_OK;
}

HRESULT IStorage::CreateStorage(const WCHAR* name, DWORD mode, std::unique_ptr<IStorage>* storage) {
    if (HRESULT hr = Usable(true); FAILED(hr)) return hr;
    if (!ValidName(name)) return STG_E_INVALIDNAME;
    if (element_->Find(name) != nullptr) return STG_E_FILEALREADYEXISTS;
    auto created = std::make_unique<CompoundElement>();
    created->name = name;
    created->storage = true;
    CompoundElement* element = created.get();
    element_->children.push_back(std::move(created));
    if (HRESULT hr = document_->Commit(); FAILED(hr)) return hr;
    storage->reset(new IStorage(document_, element, true));
    return S_OK;
}

HRESULT IStorage::DestroyElement(const WCHAR* name) {
    if (HRESULT hr = Usable(true); FAILED(hr)) return hr;
    if (!ValidName(name)) return STG_E_INVALIDNAME;
    auto& children = element_->children;
    // Searches the children directly because erase needs an iterator, and Find yields only a
    // pointer.
    auto it = std::find_if(children.begin(), children.end(), [name](const auto& child) {
        return Platform::NamesEqualIgnoringCase(child->name, name);
    });
    if (it == children.end()) return STG_E_FILENOTFOUND;
    // Covers the whole subtree: a stream open deep inside a storage also blocks its removal.
    if ((*it)->InUse()) return STG_E_ACCESSDENIED;
    children.erase(it);
    return document_->Commit();
}

HRESULT IStorage::EnumElements(std::vector<STATSTG>* elements) {
    if (HRESULT hr = Usable(false); FAILED(hr)) return hr;
    elements->clear();
    for (const auto& child : element_->children) {
        STATSTG stat;
        Describe(*child, &stat);
        elements->push_back(std::move(stat));
    }
    return S_OK;
}

HRESULT IStorage::Stat(STATSTG* stat) {
    if (HRESULT hr = Usable(false); FAILED(hr)) return hr;
    Describe(*element_, stat);
    return S_OK;
}

// ---- Roots -----------------------------------------------------------------------

namespace {

HRESULT NativeOf(const WCHAR* path, std::string* native) {
    if (path == nullptr || *path == 0) return STG_E_INVALIDNAME;
    return Platform::NativePath(path, native) ? S_OK : STG_E_PATHNOTFOUND;
}

}  // namespace

HRESULT StgOpenStorage(const WCHAR* path, DWORD mode, std::unique_ptr<IStorage>* storage) {
    std::string native;
    if (HRESULT hr = NativeOf(path, &native); FAILED(hr)) return hr;
    std::shared_ptr<CompoundDocument> document;
    if (HRESULT hr = CompoundDocument::Open(native, WantsWrite(mode), &document); FAILED(hr))
        return hr;
    // Taken before the call below, since function arguments have no fixed order of evaluation and
    // document may already be moved from.
    CompoundElement* root = document->Root();
    storage->reset(new IStorage(std::move(document), root, WantsWrite(mode)));
    return S_OK;
}

// The mode is not consulted: the root handed out is writable even for STGM_READ.
HRESULT StgCreateDocfile(const WCHAR* path, DWORD mode, std::unique_ptr<IStorage>* storage) {
    std::string native;
    if (HRESULT hr = NativeOf(path, &native); FAILED(hr)) return hr;
    std::shared_ptr<CompoundDocument> document;
    if (HRESULT hr = CompoundDocument::Create(native, &document); FAILED(hr)) return hr;
    CompoundElement* root = document->Root();
    storage->reset(new IStorage(std::move(document), root, true));
    return S_OK;
}

}  // namespace Brenmoor::FileLibrary
