// CFileBase: the part shared by the three file kinds: the text of the last failure.
// Empty at construction. Thread-safety as CAbcFile.
#pragma once

#include "FileLibrary/CAbcFile.h"
#include "Plinth/CBstr.h"

namespace Brenmoor::FileLibrary {

class CFileBase : public CAbcFile {
public:
    void GetLastError(CoreLibrary::CBstr& text) override { text = lastError_; }

protected:
    void SetLastErrorText(const CoreLibrary::CBstr& text) { lastError_ = text; }

private:
    CoreLibrary::CBstr lastError_;
};

}  // namespace Brenmoor::FileLibrary
