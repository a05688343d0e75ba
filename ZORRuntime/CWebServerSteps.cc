#include "ZORRuntime/CWebServerSteps.h"

#include <memory>

#include "FileLibrary/CFileLib.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Files/Path.h"
#include "Platform/Text/Time.h"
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

std::optional<FolderEntry> EntryInFolder(const CBstr& directory, const CBstr& name) {
    CBstr path = directory;
    if (path.Length() > 0 && path.GetAt(path.Length() - 1) != u'\\') path += u'\\';
    path += name;
    // Under a compound file or a volume, the path's folder is a file: nothing is found.
    FolderEntry entry;
    if (!Platform::NativePath(path.c_str(), &entry.native) ||
        Platform::FileSystem::Current()->GetInfo(entry.native, &entry.info) != ERROR_SUCCESS)
        return std::nullopt;
    return entry;
}

std::optional<SourceStamp> StampOf(const CBstr& directory, const CBstr& name) {
    // File times come from a clock that moves in ticks of a few milliseconds: a time this
    // far behind the present cannot be shared by a later write.
    constexpr std::uint64_t kSettled = 50 * 10000;  // 50 ms in FILETIME units
    const std::optional<FolderEntry> entry = EntryInFolder(directory, name);
    if (!entry) return std::nullopt;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    const auto value = [](const FILETIME& time) {
        return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
    };
    const SourceStamp stamp{entry->info.size, value(entry->info.lastWriteTime)};
    if (stamp.written + kSettled > value(now)) return std::nullopt;
    return stamp;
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
