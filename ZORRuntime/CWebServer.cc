/*
 * Runs the web server from set-up to removal and maps request paths to applications. Init prepares
 * the temp tree and the server object, AddVirtualDirectory adds applications, Start configures the
 * component and opens a port, and Uninit stops the server before it deletes what the server used.
 * Init has to come first: Start returns false without a server object, and registering an
 * application copies its global.asa into the temp tree. Root and application folders both pass
 * through Place, and requests are later resolved against the entries it returned. The application
 * map changes under m_shared because connection threads read it.
 */
#include "ZORRuntime/CWebServer.h"

#include <algorithm>

#include "Platform/Base/Log.h"
#include "Platform/Com/Com.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Files/FileTree.h"
#include "Platform/Files/Path.h"
#include "Platform/Files/TrustedFiles.h"
#include "Platform/Files/WideFolders.h"
#include "Platform/Text/Text.h"
#include "Platform/Web/HostName.h"
#include "Plinth/CRegistryEx.h"
#include "Plinth/cwtry"
#include "ZORRuntime/CWebServerPath.h"
#include "ZORRuntime/CWebServerSteps.h"

namespace Brenmoor::ZORRuntime {

using CoreLibrary::CActivity;
using CoreLibrary::CBstr;
using CoreLibrary::CRegistryEx;

namespace {

constexpr const WCHAR* kOfflineKey =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr const WCHAR* kOfflineValue = u"GlobalUserOffline";

// The folder of the application `name` (empty for the root application) as the server
// reaches it: through the folder that holds it, held open once the folders above were
// found trusted (Platform/Files/TrustedFiles.h). Nothing when it is too wide to serve or
// lies below a folder another user could change: then the event log and the person who
// started the host are told which application is not served and why. A folder that
// cannot be mapped stays as it is: it serves nothing.
std::optional<VirtualDirectoryEntry> Place(const CBstr& name, const CBstr& directory) {
    VirtualDirectoryEntry entry;
    entry.directory = directory;
    std::string native;
    if (!Platform::NativePath(directory.c_str(), &native)) return entry;
    std::u16string problem = Platform::Utf8ToWide(Platform::WideFolderProblem(native));
    auto location = std::make_shared<Platform::TrustedLocation>();
    // The width check comes first, so a folder that is too wide is never opened. A refusal text
    // wins over the error code, because it names the folder at fault.
    if (problem.empty()) {
        std::string refusal;
        const DWORD error = location->Open(native, &refusal);
        if (!refusal.empty())
            problem =
                u"lies below a folder another user could change: " + Platform::Utf8ToWide(refusal);
        else if (error != ERROR_SUCCESS)
            problem = u"cannot be reached: " + Platform::SystemMessage(error);
    }
    if (problem.empty()) {
        // The path and the open location are stored together: the path is the one the location
        // gives, and the shared pointer keeps the folder held for as long as an entry or
        // m_rootLocation refers to it.
        entry.directory = CBstr(Platform::Utf8ToWide(location->Path()).c_str());
        entry.location = std::move(location);
        return entry;
    }
    const std::u16string which = name.Length() > 0
                                     ? u"Application '" + std::u16string(name.c_str()) + u"'"
                                     : std::u16string(u"The root application");
    const std::u16string text =
        which + u" is not served: its folder '" + directory.c_str() + u"' " + problem;
    Warn(CBstr(text.c_str()));
    Platform::WriteStandardError("ZORRuntime: " + Platform::WideToUtf8(text));
    return std::nullopt;
}

}  // namespace

// The pause event starts signalled, matching m_paused being false, and is manual-reset so that it
// stays open for every request until Pause closes it. The bridge's function captures this object,
// which is possible because the server is never copied or moved.
CWebServer::CWebServer()
    : m_pauseEvent(true, true),
      m_fileBuffer(4096),
      m_scanBuffer(4096),
      m_bridge({}, [this](std::u16string_view page) { return PageApplication(page); }) {}

CWebServer::~CWebServer() {
    Resume();
    try {
        Uninit();
    } catch (...) {
        // Nothing leaves a destructor; the process is ending its use of the server.
    }
}

bool CWebServer::Init(const CBstr& tempDirectory, const CBstr& rootDirectory,
                      const CBstr& rootStartPage, bool debug) {
    CActivity frame("CWebServer::Init");
    try {
        if (m_initialised) return true;
        m_debug = debug;
        frame.SetAction("Get host name");
        const std::string host = Platform::HostName();
        const std::string address = Platform::FirstIpv4Address(host);
        m_hostName = Platform::Utf8ToWide(host).c_str();
        m_localIP = address.empty() ? CBstr(u"127.0.0.1") : CBstr(address.c_str());

        frame.SetAction("Save offline setting");
        // Saved once: after a failed Init the value there is our own 0.
        if (!m_offlineSaved)
            CRegistryEx::GetDWORDValue(HKEY_CURRENT_USER, kOfflineKey, kOfflineValue,
                                       &m_savedOffline, 0);
        m_offlineSaved = true;
        CRegistryEx::SetDWORDValue(HKEY_CURRENT_USER, kOfflineKey, kOfflineValue, 0);

        frame.SetAction("Make temp folder");
        DeleteTemporaryFiles();  // of an Init that failed after making them
        if (!MakeTempTree(tempDirectory)) return false;
        const std::optional<VirtualDirectoryEntry> root = Place(CBstr(), rootDirectory);
        // A refused root leaves this empty, and PageApplication takes an empty root directory to
        // mean that there is no root application.
        m_rootDirectory = root ? root->directory : CBstr();
        m_rootLocation = root ? root->location : nullptr;
        m_rootStartPage = rootStartPage;
        bool copied = false;
        CopyGlobalASA(CBstr(), m_rootDirectory, copied);

        frame.SetAction("Create web server");
        // If put_LogLevel failed in an earlier Init, m_initialised stayed false but the server
        // object was kept; it is released here before a new one is created.
        m_server.Reset();
        const HRESULT hr = m_server.CreateInstance(
            CLSID_WebServer, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER);
        if (FAILED(hr)) {
            CBstr text;
            text.Format(u"Failed to create RorAdiAsp instance HRESULT(%08X)", hr);
            Warn(text);
            return false;
        }
        ThrowIfFailed(m_server->put_LogLevel(0));
        // Set only after the last step that can fail, so a failed Init can be run again from the
        // start.
        m_initialised = true;
        return true;
    }
    CW_CATCH_INNER(frame)
}

// The copies live in a folder of their own that only this user can enter, so nobody
// else can plant a link or read a page's script while it runs; its name is drawn at
// random, so two hosts sharing a temp directory never meet.
bool CWebServer::MakeTempTree(const CBstr& tempDirectory) {
    std::string base;
    DWORD error =
        Platform::NativePath(tempDirectory.c_str(), &base) ? ERROR_SUCCESS : ::GetLastError();
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (error == ERROR_SUCCESS) error = Platform::MakeDirectories(base);
    std::string tree;
    // A name that already exists turns the error back into success, so the loop draws another
    // name, up to 16 times. Any other error ends the loop at once. Only a folder this call made
    // itself is accepted, which is what makes its 0700 mode certain.
    for (int tries = 0; error == ERROR_SUCCESS && tree.empty() && tries < 16; ++tries) {
        const std::string candidate = base + "/" + Platform::TemporaryNameFor("ZORRuntime");
        error = Platform::FileSystem::Current()->MakeDirectory(candidate, 0700);
        if (error == ERROR_SUCCESS) tree = candidate;
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) error = ERROR_SUCCESS;
    }
    if (tree.empty()) {
        CBstr text;
        text.Format(u"Failed to create the page temp folder in '%s' error '%s'",
                    tempDirectory.c_str(), Platform::SystemMessage(error).c_str());
        Warn(text);
        return false;
    }
    // The closing "/" is required: NativeTempPath appends a relative path directly, without adding
    // a separator.
    m_tempDirectory = Platform::Utf8ToWide(tree + "/").c_str();
    return true;
}

bool CWebServer::AddVirtualDirectory(const CBstr& name, const CBstr& directory,
                                     const CBstr& startPage, bool fullScreen) {
    CActivity frame("CWebServer::AddVirtualDirectory");
    try {
        // A second registration must not replace the first one's global.asa copy.
        if (m_virtualDirectories.contains(name)) return false;
        std::optional<VirtualDirectoryEntry> entry = Place(name, directory);
        if (!entry) return false;
        entry->startPage = startPage;
        entry->fullScreen = fullScreen;
        // Copied out now because the entry is moved into the map before CopyGlobalASA needs the
        // directory.
        const CBstr placed = entry->directory;
        bool copied = false;
        {
            // The lock covers the insertion alone and is taken again for the flag, so connection
            // threads are not held up while global.asa and its includes are read and written.
            const std::lock_guard lock(m_shared);
            m_virtualDirectories.emplace(name, std::move(*entry));
        }
        // Registered first: the includes of global.asa are found through the entry.
        CopyGlobalASA(name, placed, copied);
        const std::lock_guard lock(m_shared);
        m_virtualDirectories.at(name).globalAsaCopied = copied;
        return true;
    }
    CW_CATCH_INNER(frame)
}

bool CWebServer::Start(WORD port) {
    CActivity frame("CWebServer::Start");
    try {
        if (!m_server) return false;
        frame.SetAction("Stop web server");
        // A false result is ignored, as it is the normal answer when nothing was running. The port
        // and the other settings below are then given to a server that is not yet listening.
        Stop();
        frame.SetAction("Set port");
        ThrowIfFailed(m_server->put_Port(port));
        m_port = port;
        frame.SetAction("Set default directory");
        ThrowIfFailed(m_server->put_DefaultDirectory(BstrArg(NativeTempPath(CBstr())).Get()));
        frame.SetAction("Set process default files");
        ThrowIfFailed(m_server->put_ProcessDefaultFiles(VARIANT_FALSE));
        frame.SetAction("Set callback");
        // The component receives a bare pointer to this object, so the server has to be stopped
        // before the object goes; the destructor does this through Uninit.
        ThrowIfFailed(m_server->SetCallback(&CWebServer::Callback, this));
        ThrowIfFailed(m_server->SetFileFinder(&CWebServer::FindFile, this));
        frame.SetAction("Disable ASP debugging");
        ThrowIfFailed(m_server->put_EnableASPDebug(VARIANT_FALSE));
        frame.SetAction("Disable file upload");
        ThrowIfFailed(m_server->put_DisableUpload(VARIANT_TRUE));
        frame.SetAction("Start web server");
        BOOL started = FALSE;
        ThrowIfFailed(m_server->StartServer(&started));
        if (!started) {
            BSTR error = nullptr;
            ThrowIfFailed(m_server->get_LastError(&error));
            CBstr text;
            text.Format(u"Failed to start web server on port(%i) error(%s)", int(port),
                        TakeText(error).c_str());
            Warn(text);
            return false;
        }
        m_started = true;
        return true;
    }
    CW_CATCH_INNER(frame)
}

bool CWebServer::StartOnFreePort(CHttpPort& search, WORD& port, int tries) {
    // Worked out in unsigned so that the sum cannot wrap in a WORD: port 65530 with 20 tries gives
    // 65550, cut to 65535. Negative tries count as 0, which leaves the first port only.
    const unsigned last = std::min(unsigned(port) + unsigned(std::max(tries, 0)), 65535u);
    while (!Start(port)) {
        // A port that is still free means the server failed for another reason.
        WORD same = port;
        // The check uses a copy because the search may change its argument. Once port is known to
        // be below last, port + 1 cannot overflow.
        if (search.FindAvailable(same, 0) || port >= last) return false;
        WORD next = static_cast<WORD>(port + 1);
        // The tries left shrink as the port rises. From 8080 with 10 tries, last is 8090; if 8080
        // is taken, the search goes on from 8081 with 9 more tries, so it still ends at 8090.
        if (!search.FindAvailable(next, static_cast<int>(last - next))) return false;
        port = next;
    }
    return true;
}

bool CWebServer::Stop() {
    CActivity frame("CWebServer::Stop");
    try {
        if (!m_started) return false;
        frame.SetAction("Set process default files");
        // Undoes the setting made by Start, which turned default files off.
        ThrowIfFailed(m_server->put_ProcessDefaultFiles(VARIANT_TRUE));
        frame.SetAction("Stop server");
        m_bridge.Clear();  // their event streams would hold the stop
        BOOL stopped = FALSE;
        ThrowIfFailed(m_server->StopServer(&stopped));
        // m_started stays true when the component did not stop, so a later Stop tries again
        // instead of returning early.
        if (!stopped) return false;
        m_started = false;
        return true;
    }
    CW_CATCH_INNER(frame)
}

void CWebServer::Uninit() {
    CActivity frame("CWebServer::Uninit");
    try {
        Stop();
        if (m_initialised) {
            // Released before the temp files are deleted, so that the component is not left
            // running pages from copies that are disappearing.
            m_server.Reset();
            m_initialised = false;
        }
        frame.SetAction("Delete temporary files");
        DeleteTemporaryFiles();
        // The flag is not cleared, so a second Uninit writes the same saved value again, and a
        // later Init does not mistake the server's own 0 for the user's setting.
        if (m_offlineSaved)
            CRegistryEx::SetDWORDValue(HKEY_CURRENT_USER, kOfflineKey, kOfflineValue,
                                       m_savedOffline);
    }
    CW_CATCH_INNER(frame)
}

void CWebServer::DeleteTemporaryFiles() {
    DeleteCopies();
    // Without this test, a call before Init or after a previous deletion would pass RemoveTree a
    // path made from an empty string. Clearing the name below makes repeated calls harmless.
    if (m_tempDirectory.Length() == 0) return;
    Platform::RemoveTree(Platform::WideToUtf8(NativeTempPath(CBstr()).c_str()));
    m_tempDirectory = CBstr();
}

void CWebServer::Pause() {
    if (m_paused) return;
    // The flag is raised before the event closes, and Resume lowers it only after the event opens.
    // Whenever the event is unsignalled, m_paused is therefore true. The flag is atomic because
    // connection threads look at it too.
    m_paused = true;
    m_pauseEvent.Reset();
}

void CWebServer::Resume() {
    if (!m_paused) return;
    m_pauseEvent.Set();
    m_paused = false;
}

bool CWebServer::IsFullScreen(const CBstr& name) const {
    if (name.Length() == 0) return false;
    const auto found = m_virtualDirectories.find(name);
    return found != m_virtualDirectories.end() && found->second.fullScreen;
}

bool CWebServer::GetDefaultDocument(const CBstr& name, CBstr& page) const {
    if (name.Length() == 0) {
        page = m_rootStartPage;
        return true;
    }
    const VirtualDirectoryEntry* entry = Find(name);
    if (entry == nullptr) return false;
    page = entry->startPage;
    return true;
}

// Takes no lock itself, so a caller on a connection thread must already hold m_shared. The pointer
// leads into the map and stays valid when other applications are added, since std::map does not
// move its elements.
const VirtualDirectoryEntry* CWebServer::Find(const CBstr& name, CBstr* registered) const {
    auto found = m_virtualDirectories.find(name);
    if (found == m_virtualDirectories.end()) {
        found = std::find_if(
            m_virtualDirectories.begin(), m_virtualDirectories.end(),
            [&](const auto& item) { return item.first.CompareNoCase(name.c_str()) == 0; });
        if (found == m_virtualDirectories.end()) return nullptr;
    }
    if (registered != nullptr) *registered = found->first;
    return &found->second;
}

bool CWebServer::NamesApplication(const CBstr& path) const {
    // A path with any "/" fails here, so "shop" is redirected to "shop/" but "shop/" is not
    // redirected again.
    return path.Length() > 0 && path.Find(u'/') < 0 && Find(path) != nullptr;
}

std::optional<std::u16string> CWebServer::PageApplication(std::u16string_view page) const {
    const std::optional<CBstr> path = DecodeRequestPath(page);
    if (!path) return std::nullopt;
    CBstr application;
    // "/shop/sync.asp" decodes to "shop/sync.asp", whose slash at 4 leaves "shop" to look up. An
    // empty string in the result means the root application, which is different from no result at
    // all.
    if (const int slash = path->Find(u'/'); slash >= 0 && Find(path->Left(slash), &application))
        return std::u16string(application.c_str());
    if (m_rootDirectory.Length() > 0) return std::u16string();
    return std::nullopt;
}

void CWebServer::ResolveURL(CBstr& path, CBstr& directory, CBstr& startPage, CBstr& application,
                            bool& globalAsa) const {
    const int slash = path.Find(u'/');
    // Without a "/" every argument keeps what the caller put in it, so the root application's
    // values must be set before the call.
    if (slash < 0) return;
    // The registered spelling names the application's temp folder, so that a page
    // asked for in other letter case still finds its global.asa and its session.
    const VirtualDirectoryEntry* entry = Find(path.Left(slash), &application);
    if (entry == nullptr) {
        application = CBstr();
        return;
    }
    // Changed only after the lookup has used the first segment: for an application registered as
    // "shop", "SHOP/a/b.asp" becomes "a/b.asp" and application becomes "shop".
    path = path.Mid(slash + 1);
    directory = entry->directory;
    startPage = entry->startPage;
    globalAsa = entry->globalAsaCopied;
}

CoreLibrary::CMemCache* CWebServer::LoadFile(const CBstr& directory, const CBstr& name) {
    // The result points to the one shared file buffer, so the next LoadFile overwrites what an
    // earlier caller was given.
    return Read(directory, name, m_fileBuffer) ? &m_fileBuffer : nullptr;
}

bool CWebServer::Read(const CBstr& directory, const CBstr& name, CoreLibrary::CMemCache& buffer) {
    std::string refusal;
    if (ReadWhole(directory, name, buffer, &refusal)) return true;
    // Once set, the mark survives later successful reads, so a refused include still counts
    // against the request even when the files after it can be read.
    m_refused = m_refused || !refusal.empty();  // said in the event log as it was refused
    return false;
}

void CWebServer::CopyGlobalASA(const CBstr& name, const CBstr& directory, bool& copied) {
    CActivity frame("CWebServer::CopyGlobalASA");
    try {
        const CBstr relative = CopyPath(name, u"global.asa");
        // The lower-cased key identifies the kept copy, while relative keeps its spelling for the
        // file that is written.
        CBstr key = relative;
        key.MakeLower();
        copied = CopyPage(name, directory, u"global.asa", relative, key, frame);
    }
    CW_CATCH_INNER(frame)
}

bool CWebServer::IsSource(const CBstr& application, const CBstr& path) const {
    const std::optional<CBstr> key = FileKey(application, path);
    // A path that gives no key counts as a source, so it is withheld rather than sent as a plain
    // file.
    return !key || IsScriptSource(*key) || m_namedIncludes.contains(*key);
}

CBstr CWebServer::NativeTempPath(const CBstr& relative) const {
    std::string native;
    CBstr path = m_tempDirectory;
    path += relative;
    // When the path cannot be mapped, the joined path is returned unchanged, so the caller gets no
    // sign of the failure. An empty relative path gives the temp tree itself.
    if (!Platform::NativePath(path.c_str(), &native)) return path;
    return CBstr(Platform::Utf8ToWide(native).c_str());
}

}  // namespace Brenmoor::ZORRuntime
