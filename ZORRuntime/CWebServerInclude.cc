// The include copies of a script page (see CWebServer.h): each file named by an
// `#include file="..."` directive is read from the application and copied to the same
// place under the application's folder of the temp tree, once per page, with its own
// includes.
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

}  // namespace

void CWebServer::HandleInclude(const CBstr& tempDirectory, const CBstr& directory,
                               const CBstr& page, const CMemCache& contents) {
    CActivity frame("CWebServer::HandleInclude");
    try {
        CBstr path = page;
        CBstr folder = directory;
        CBstr startPage;
        CBstr application;
        bool globalAsa = false;
        ResolveURL(path, folder, startPage, application, globalAsa);
        path.Replace(u"/", u"\\");
        CopyIncludes(tempDirectory, application, folder, FolderOf(path), contents);
    }
    CW_CATCH_INNER(frame)
}

void CWebServer::CopyIncludes(const CBstr& tempDirectory, const CBstr& application,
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
        CBstr destination = application;
        if (destination.Length() > 0) destination += u'\\';
        destination += source;
        CBstr key = destination;
        key.MakeLower();
        frame.SetAction("Duplicate check");
        if (m_includes.contains(key)) continue;

        frame.SetAction("Load file");
        CMemCache included(4096);
        // An include that climbs out of its application is as good as missing.
        const std::optional<CBstr> named = FileKey(application, source);
        if (named) m_namedIncludes.insert(*named);
        if (!named || !ReadWhole(directory, source, included)) {
            CBstr text;
            text.Format(u"Failed to load include file '%s'", written.c_str());
            Warn(text);
            continue;
        }
        CTempFile& copy =
            *m_includes
                 .emplace(key, std::make_unique<CTempFile>(
                                   ApplicationTempFolder(tempDirectory, application).c_str(),
                                   source.c_str()))
                 .first->second;
        CopyIncludes(tempDirectory, application, directory, FolderOf(source), included);

        frame.SetAction("Save file");
        if (const std::optional<CopyFailure> failure = WriteCopy(copy, included)) {
            CBstr text;
            text.Format(failure->creating ? u"Failed(%s) to create include file(%s)"
                                          : u"Failed(%s) to write include file(%s)",
                        failure->text.c_str(), destination.c_str());
            throw CoreLibrary::XError(kCopyError, text.c_str(), __FILE__, __LINE__, frame);
        }
    }
}

void CWebServer::DeleteIncludes() {
    for (auto& [key, copy] : m_includes) copy->Remove();
    m_includes.clear();
}

}  // namespace Brenmoor::ZORRuntime
