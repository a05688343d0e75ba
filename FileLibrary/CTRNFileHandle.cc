/*
 * Owns one handle to a container file and closes it at most once. Open and Create close the
 * previous file first, and the destructor closes what remains. Only open_ decides whether
 * trn_close is called, so Forget can drop a handle by clearing it.
 */
#include "FileLibrary/CTRNFileHandle.h"

#include <cstring>

namespace Brenmoor::FileLibrary {

CTRNFileHandle::CTRNFileHandle(CTRNVolume& volume, const char* name)
    : volume_(volume.Handle()), name_(name != nullptr ? name : "") {}

CTRNFileHandle::CTRNFileHandle(CTRNVolume& volume) : volume_(volume.Handle()) {}

CTRNFileHandle::CTRNFileHandle(trn_volume volume) : volume_(volume) {}

CTRNFileHandle::~CTRNFileHandle() { Close(); }

int CTRNFileHandle::Open(int flags, int mode) {
    Close();
    const trn_handle h = trn_openA(volume_, name_.c_str(), flags, mode);
    open_ = h != -1;
    // A failed open leaves -1 here but Close leaves 0, so ask IsOpen, not the number.
    handle_ = open_ ? h : -1;
    return open_ ? 0 : -1;
}

int CTRNFileHandle::Create(int mode) {
    Close();
    const trn_handle h = trn_creatA(volume_, name_.c_str(), mode);
    open_ = h != -1;
    handle_ = open_ ? h : -1;
    return open_ ? 0 : -1;
}

int CTRNFileHandle::Write(const void* buffer, int length) {
    if (length == -1) length = static_cast<int>(std::strlen(static_cast<const char*>(buffer)));
    return trn_write(handle_, buffer, static_cast<unsigned int>(length));
}

void CTRNFileHandle::Close() {
    if (open_) trn_close(handle_);
    handle_ = 0;
    open_ = false;
}

}  // namespace Brenmoor::FileLibrary
