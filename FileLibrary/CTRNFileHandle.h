// CTRNFileHandle: an open file of a mounted container volume, or (made with a volume
// handle alone) a holder of the volume handle and a search handle for a folder search.
//
// The destructor closes what is open. The volume must stay mounted while the handle
// is open. Not copyable; one object per thread.
#pragma once

#include <string>

#include "ContainerFS/trn.h"
#include "FileLibrary/CTRNVolume.h"

namespace Brenmoor::FileLibrary {

class CTRNFileHandle {
public:
    CTRNFileHandle(CTRNVolume& volume, const char* name);
    explicit CTRNFileHandle(CTRNVolume& volume);
    explicit CTRNFileHandle(trn_volume volume);
    ~CTRNFileHandle();
    CTRNFileHandle(const CTRNFileHandle&) = delete;
    CTRNFileHandle& operator=(const CTRNFileHandle&) = delete;

    // 0 or -1, as trn_openA / trn_creatA; closes first.
    int Open(int flags, int mode);
    int Create(int mode);
    // trn_write's result; a length of -1 writes the zero-terminated text in buffer.
    int Write(const void* buffer, int length);
    void Close();
    // Forgets the handle without giving it back: the volume's unmount closed it.
    void Forget() { open_ = false; }

    trn_handle Handle() const { return handle_; }
    void SetHandle(trn_handle handle) { handle_ = handle; }
    trn_volume Volume() const { return volume_; }
    bool IsOpen() const { return open_; }

private:
    trn_handle handle_ = 0;
    trn_volume volume_;
    std::string name_;
    bool open_ = false;
};

}  // namespace Brenmoor::FileLibrary
