/*
 * Walks a tree with a stack of open directories. Open derives one kind from the root path and
 * pushes the first directory; MoveNext steps the top one and pushes a child when the entry just
 * left was a folder to enter. PopEnded then drops the exhausted levels, so that the top directory
 * has a current entry or the stack is empty, which is what IsEOF tests.
 */
#include "Plugins/Folio/CDirectoryTree.h"

#include "FileLibrary/CDiskFile.h"
#include "Platform/Text/Text.h"
#include "Plinth/cwtry"
#include "Plugins/Folio/CCompoundDirectory.h"
#include "Plugins/Folio/CDiskDirectory.h"
#include "Plugins/Folio/CTRNDirectory.h"

namespace Brenmoor::Folio {

using CoreLibrary::CActivity;

std::unique_ptr<CAbcDirectory> CDirectoryTree::NewDirectory(Kind kind) {
    switch (kind) {
        case kCompound:
            return std::make_unique<CCompoundDirectory>();
        case kContainer:
            return std::make_unique<CTRNDirectory>();
        default:
            return std::make_unique<CDiskDirectory>();
    }
}

CDirectoryTree::Kind CDirectoryTree::KindOf(const CBstr& path) {
    // A lone '\' is too short for this rule and goes on to the probe below.
    const int n = path.Length();
    if (n >= 2 && path.GetAt(n - 1) == u'\\') return kDisk;
    if (Platform::EqualsNoCaseAscii(path.Right(4).c_str(), u".trn")) return kContainer;
    FileLibrary::CDiskFile probe(nullptr, path.c_str());
    if (!probe.Open()) return kDisk;
    probe.Close();
    // Tried on the root storage alone: whether the sub-path exists says nothing of the
    // file's kind.
    CCompoundDirectory trial;
    return trial.Open(path, CBstr()) ? kCompound : kContainer;
}

bool CDirectoryTree::Open(const CBstr& path, const CBstr& sub) {
    CActivity activity("CDirectoryTree::Open()");
    CActivity main("main", &activity);
    try {
        main.SetAction("Close");
        Close();
        kind_ = kUnknown;
        if (path.Length() == 0) return false;
        main.SetAction("Determine path type");
        // The kind is kept even when the opening below fails, so CreateFileObject still works for
        // a root with nothing to list.
        kind_ = KindOf(path);
        main.SetAction("Get Directory Pointer");
        std::unique_ptr<CAbcDirectory> directory = NewDirectory(kind_);
        main.SetAction("Push Directory");
        stack_.push_back(std::move(directory));
        main.SetAction("Open Directory");
        if (!stack_.back()->Open(path, sub)) {
            main.SetAction("Pop Directory");
            stack_.pop_back();
            return false;
        }
        PopEnded();  // a storage opened without entries
        return !IsEOF();
    }
    CW_CATCH_INNER(main)
}

// Pops from the back so that a child goes before its parent; clear() promises no such order.
void CDirectoryTree::Close() {
    while (!stack_.empty()) stack_.pop_back();
}

void CDirectoryTree::PopEnded() {
    while (!stack_.empty() && stack_.back()->IsEOF()) stack_.pop_back();
}

void CDirectoryTree::MoveNext() {
    CActivity activity("CDirectoryTree::MoveNext()");
    CActivity main("main", &activity);
    try {
        main.SetAction("Is EOF?");
        PopEnded();
        if (stack_.empty()) return;
        main.SetAction("Is Directory?");
        CAbcDirectory& current = *stack_.back();
        const CBstr name = current.Name();
        // Entering "." or ".." would list the same folder or its parent again, without end.
        const bool enter =
            current.IsDirectory() && !current.IsLink() && name != u"." && name != u"..";
        // Both paths are built before the step below, which may close the directory and leave no
        // current entry to name.
        const CBstr root = current.Path();
        const CBstr sub = current.SubPath() + name + u"\\";
        main.SetAction("Move Next");
        // The parent steps before the child is pushed. With a.txt, sub and z.txt, it already
        // stands on z.txt while the entries of sub are listed, and popping sub continues there.
        current.MoveNext();
        if (enter) {
            main.SetAction("Open Subdirectory");
            stack_.push_back(NewDirectory(kind_));
            // The trailing '\' of `sub` leaves the name part empty, so a pattern given to Open
            // filters the first level only. A sub-folder that does not open, or has no entries, is
            // dropped and the walk goes on.
            if (!stack_.back()->Open(root, sub)) stack_.pop_back();
        }
        main.SetAction("Is EOF?");
        PopEnded();
    }
    CW_CATCH_INNER(main)
}

std::unique_ptr<FileLibrary::CAbcFile> CDirectoryTree::CreateFileObject() const {
    if (kind_ == kUnknown) return nullptr;
    return NewDirectory(kind_)->CreateFileObject();
}

}  // namespace Brenmoor::Folio
