#include "ZORRuntime/CWebServerSteps.h"

#include <memory>

#include "FileLibrary/CFileLib.h"
#include "Plinth/CCWEventLogBridge.h"

namespace Brenmoor::ZORRuntime {

using CoreLibrary::CBstr;

void Warn(const CBstr& text) {
    CoreLibrary::CCWEventLogBridge::_Warning(text.c_str(), u"ZORRuntime", 0);
}

CBstr TakeText(BSTR text) {
    CBstr result;
    if (text != nullptr) result = CBstr(text, SysStringLen(text));
    SysFreeString(text);
    return result;
}

bool ReadWhole(const CBstr& directory, const CBstr& name, CoreLibrary::CMemCache& buffer) {
    const int length = name.Length();
    if (length == 0 || name.GetAt(length - 1) == u'\\') return false;
    std::unique_ptr<FileLibrary::CAbcFile> file(FileLibrary::CFileLib::getFile(directory.c_str()));
    file->SetFileName(name.c_str());
    return FileLibrary::CFileLib::ReadFile(file.get(), &buffer);
}

CBstr ApplicationTempFolder(const CBstr& tempDirectory, const CBstr& application) {
    CBstr folder = tempDirectory;
    folder += application;
    return folder;
}

std::optional<CopyFailure> WriteCopy(CTempFile& copy, const CoreLibrary::CMemCache& bytes) {
    CBstr text;
    if (!copy.CreateForWrite()) {
        copy.GetLastError(text);
        return CopyFailure{true, text};
    }
    DWORD done = 0;
    const auto length = static_cast<DWORD>(bytes.getUsed());
    const bool written = copy.Write(bytes.VoidPtr(), length, &done) && done == length;
    if (!written) copy.GetLastError(text);
    copy.Close();
    if (!written) return CopyFailure{false, text};
    return std::nullopt;
}

}  // namespace Brenmoor::ZORRuntime
