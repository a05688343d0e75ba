/*
 * Turns a file path and a '\'-separated folder path into a chain of open folders. Open and Create
 * share one walk and differ only in the step applied to each name; the walk stops at the first
 * step that fails and keeps its result.
 */
#include "FileLibrary/CCompoundFolderPath.h"

#include <string>

namespace Brenmoor::FileLibrary {

CCompoundFolderPath::~CCompoundFolderPath() { Release(); }

// Each folder points to the one before it, so a parent must go after its child.
void CCompoundFolderPath::Release() {
    while (!folders_.empty()) folders_.pop_back();  // innermost first
}

CCompoundFolder* CCompoundFolderPath::GetFolder() const {
    return folders_.empty() ? nullptr : folders_.back().get();
}

bool CCompoundFolderPath::Failed(const CCompoundFolder& folder) {
    result_ = folder.GetLastResult();
    return false;
}

template <typename Step>
bool CCompoundFolderPath::Walk(const WCHAR* filePath, const WCHAR* folderPath, Step step) {
    Release();
    result_ = S_OK;
    auto root = std::make_unique<CCompoundFolder>();
    if (!step(*root, filePath)) return Failed(*root);
    folders_.push_back(std::move(root));
    std::u16string rest(folderPath != nullptr ? folderPath : u"");
    while (!rest.empty()) {
        const std::size_t cut = rest.find(u'\\');
        const std::u16string component = rest.substr(0, cut);
        // The npos case needs its own branch: npos + 1 wraps to 0, so substr would return the
        // whole text and the loop would not end. For "A\B" the components are "A", then "B".
        rest = cut == std::u16string::npos ? std::u16string() : rest.substr(cut + 1);
        if (component.empty()) continue;
        auto folder = std::make_unique<CCompoundFolder>(folders_.back().get());
        if (!step(*folder, component.c_str())) return Failed(*folder);
        folders_.push_back(std::move(folder));
    }
    return true;
}

bool CCompoundFolderPath::Open(const WCHAR* filePath, const WCHAR* folderPath, bool write) {
    return Walk(filePath, folderPath,
                [write](CCompoundFolder& f, const WCHAR* name) { return f.Open(name, write); });
}

bool CCompoundFolderPath::Create(const WCHAR* filePath, const WCHAR* folderPath) {
    return Walk(filePath, folderPath,
                [](CCompoundFolder& f, const WCHAR* name) { return f.Create(name); });
}

}  // namespace Brenmoor::FileLibrary
