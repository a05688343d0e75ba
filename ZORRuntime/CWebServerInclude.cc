// The copies of a script page (see CWebServer.h): each file named by an
// `#include file="..."` directive is read from the application and copied to the same
// place under the application's folder of the temp tree, once per page, with its own
// includes. The copies stay while their sources are unchanged.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Text/Text.h"
#include "Plinth/cwtry"
#include "ZORRuntime/CWebServer.h"
#include "ZORRuntime/CWebServerPath.h"
#include "ZORRuntime/CWebServerSteps.h"

namespace Brenmoor::ZORRuntime {

using CoreLibrary::CActivity;
using CoreLibrary::CBstr;
using CoreLibrary::CMemCache;

namespace {

constexpr std::string_view kDirective = "#include file=\"";

// The folder part of a path, "\" kept ("a\b.inc" -> "a\"; "b.inc" -> "").
CBstr FolderOf(const CBstr& path) { return path.Left(path.ReverseFind(u'\\') + 1); }

// The folder one up ("a\b\" -> "a\", "a\" -> "").
CBstr ParentOf(const CBstr& folder) { return FolderOf(folder.Left(folder.Length() - 1)); }

// Whether two relative paths ("\" between folders) share a folder or name that they
// spell in different letter case.
bool SpelledOtherwise(const CBstr& a, const CBstr& b) {
    const int length = std::min(a.Length(), b.Length());
    int start = 0;
    for (int i = 0; i <= length; ++i) {
        const bool endA = i == a.Length() || a.GetAt(i) == u'\\';
        const bool endB = i == b.Length() || b.GetAt(i) == u'\\';
        if (endA != endB) return false;  // the names differ in length
        if (!endA) continue;
        const CBstr partA = a.Mid(start, i - start);
        const CBstr partB = b.Mid(start, i - start);
        if (partA.CompareNoCase(partB.c_str()) != 0) return false;
        if (!(partA == partB)) return true;
        start = i + 1;
    }
    return false;
}

}  // namespace

std::vector<CBstr> CWebServer::HandleInclude(const CBstr& tempDirectory, const CBstr& directory,
                                             const CBstr& page, const CMemCache& contents) {
    CActivity frame("CWebServer::HandleInclude");
    try {
        m_copiedNow.clear();
        CBstr path = page;
        CBstr folder = directory;
        CBstr startPage;
        CBstr application;
        bool globalAsa = false;
        ResolveURL(path, folder, startPage, application, globalAsa);
        path.Replace(u"/", u"\\");
        return CopyIncludes(tempDirectory, application, folder, FolderOf(path), contents);
    }
    CW_CATCH_INNER(frame)
}

std::vector<CBstr> CWebServer::CopyIncludes(const CBstr& tempDirectory, const CBstr& application,
                                            const CBstr& directory, const CBstr& folder,
                                            const CMemCache& contents) {
    CActivity frame("CWebServer::HandleInclude");
    // The scan looks at single-byte text up to its first zero byte, lower-cased so the
    // directive matches in any letter case; names are taken as written.
    frame.SetAction("Make lower");
    const std::size_t size = contents.getUsed();
    char* lower = static_cast<char*>(m_scanBuffer.SetSize(size + 1));
    if (size > 0) std::memcpy(lower, contents.VoidPtr(), size);
    lower[size] = '\0';
    const std::size_t length = std::strlen(lower);
    for (std::size_t i = 0; i < length; ++i)
        if (lower[i] >= 'A' && lower[i] <= 'Z') lower[i] = static_cast<char>(lower[i] - 'A' + 'a');

    frame.SetAction("Search for includes");
    const std::string_view scan(lower, length);
    const auto* written = static_cast<const char*>(contents.VoidPtr());
    std::vector<std::string> names;
    for (std::size_t at = scan.find(kDirective); at != std::string_view::npos;
         at = scan.find(kDirective, at)) {
        const std::size_t start = at + kDirective.size();
        const std::size_t end = scan.find('"', start);
        if (end == std::string_view::npos) break;  // no closing quote: no name
        names.emplace_back(written + start, end - start);
        at = end + 1;
    }

    frame.SetAction("Process include files");
    std::vector<CBstr> keys;
    for (const std::string& asWritten : names) {
        const CBstr written(Platform::Utf8ToWide(asWritten).c_str());
        CBstr name = written;
        name.Replace(u"/", u"\\");
        CBstr from = folder;
        while (name.Find(u"..\\") == 0 && from.Length() > 0) {
            from = ParentOf(from);
            name = name.Mid(3);
        }
        const CBstr source = from + name;
        const CBstr destination = CopyPath(application, source);
        CBstr key = destination;
        key.MakeLower();
        keys.push_back(key);
        frame.SetAction("Duplicate check");
        if (m_copiedNow.contains(key)) continue;

        frame.SetAction("Load file");
        CMemCache included(4096);
        // An include that climbs out of its application is as good as missing.
        const std::optional<CBstr> named = FileKey(application, source);
        if (named) {
            const std::lock_guard lock(m_shared);
            m_namedIncludes.insert(*named);
        }
        // Taken before the read, so a write during it shows at the next request.
        std::optional<SourceStamp> stamp = named ? StampOf(directory, source) : std::nullopt;
        if (!named || !Read(directory, source, included)) {
            DeleteCopy(key);  // the page meets the include missing, never a stale copy
            CBstr text;
            text.Format(u"Failed to load include file '%s'", written.c_str());
            Warn(text);
            continue;
        }
        m_copiedNow.insert(key);
        Copy& copy =
            NewCopy(key, destination, ApplicationTempFolder(tempDirectory, application), source);
        copy.directory = directory;
        copy.includes =
            CopyIncludes(tempDirectory, application, directory, FolderOf(source), included);

        frame.SetAction("Save file");
        if (const std::optional<CopyFailure> failure = WriteCopy(*copy.file, included)) {
            DeleteCopy(key);
            CBstr text;
            text.Format(failure->creating ? u"Failed(%s) to create include file(%s)"
                                          : u"Failed(%s) to write include file(%s)",
                        failure->text.c_str(), destination.c_str());
            throw CoreLibrary::XError(kCopyError, text.c_str(), __FILE__, __LINE__, frame);
        }
        // Set once written: a copy that failed half-way is never taken as current.
        m_copies.at(key).stamp = stamp;
    }
    return keys;
}

bool CWebServer::CopiesCurrent(const CBstr& key, std::set<CBstr>& seen) const {
    if (!seen.insert(key).second) return true;  // an include cycle: looked at already
    const auto found = m_copies.find(key);
    if (found == m_copies.end()) return false;
    const Copy& copy = found->second;
    if (!copy.stamp || StampOf(copy.directory, copy.source) != copy.stamp) return false;
    for (const CBstr& include : copy.includes)
        if (!CopiesCurrent(include, seen)) return false;
    return true;
}

CWebServer::Copy& CWebServer::NewCopy(const CBstr& key, const CBstr& destination,
                                      const CBstr& folder, const CBstr& source) {
    DeleteCopy(key);
    const auto earlier = [&](const auto& kept) { return !m_copiedNow.contains(kept.first); };
    if (std::any_of(m_copies.begin(), m_copies.end(), [&](const auto& kept) {
            return earlier(kept) && SpelledOtherwise(kept.second.destination, destination);
        })) {
        // A folder kept in one spelling would hold this copy under another: the copies
        // of earlier requests go, and their folders with them.
        std::vector<CBstr> keys;
        for (const auto& kept : m_copies)
            if (earlier(kept)) keys.push_back(kept.first);
        for (const CBstr& kept : keys) DeleteCopy(kept);
    }
    Copy& copy = m_copies[key];
    copy.file = std::make_unique<CTempFile>(folder.c_str(), source.c_str());
    copy.destination = destination;
    copy.source = source;
    return copy;
}

void CWebServer::DeleteCopy(const CBstr& key) {
    const auto found = m_copies.find(key);
    if (found == m_copies.end()) return;
    found->second.file->Remove();
    m_copies.erase(found);
}

void CWebServer::DeleteCopies() {
    for (auto& [key, copy] : m_copies) copy.file->Remove();
    m_copies.clear();
    m_copiedNow.clear();
}

}  // namespace Brenmoor::ZORRuntime
