// The request road of the host's web server: the component's callback and the answers
// it gives (see CWebServer.h).
#include <set>
#include <string>

#include "Platform/Files/FileSystem.h"
#include "Platform/Files/Path.h"
#include "Platform/Kernel/Message.h"
#include "Platform/Script/RefusalPage.h"
#include "Platform/Text/Text.h"
#include "Plinth/CVariant.h"
#include "Plinth/cwtry"
#include "ZORRuntime/CWebServer.h"
#include "ZORRuntime/CWebServerPath.h"
#include "ZORRuntime/CWebServerSteps.h"

namespace Brenmoor::ZORRuntime {

using CoreLibrary::CActivity;
using CoreLibrary::CBstr;
using Platform::ComPtr;

namespace {

// How long a paused request sleeps between looks at the thread's messages.
constexpr DWORD kPausePollMs = 100;

// Whether the lower-cased path names a script page: ".asp" anywhere in it, so a.aspx
// and a folder x.asp\ count too.
bool IsScriptPage(const CBstr& path) {
    // MakeLower changes the text in place, so a copy is lowered and the caller keeps the spelling
    // that the file lookup and the messages use.
    CBstr lower = path;
    lower.MakeLower();
    return lower.Find(u".asp") >= 0;
}

}  // namespace

// The server pointer must be the CWebServer itself, since it comes back through a plain cast from
// void. The inner try hands a failure to CW_CATCH_INNER together with this frame. An XAbcBase that
// leaves it is logged by the outer catch and thrown on, so the component still learns that the
// request failed.
void CWebServer::Callback(IDispatch* request, IDispatch* response, void* server) {
    CActivity frame("CWebServer::Callback");
    try {
        try {
            static_cast<CWebServer*>(server)->Serve(request, response, frame);
        }
        CW_CATCH_INNER(frame)
    } catch (const CoreLibrary::XAbcBase& e) {
        // The component answers 500 and logs that the request failed, not why.
        Warn(e.GetSingleStringDescription());
        throw;
    }
}

// Each step either answers and returns or leaves the request to the next one, so the order is the
// rule: pause, client, bridge, path, then script page or plain file. A failed call on the request
// or response throws out to Callback.
void CWebServer::Serve(IDispatch* request, IDispatch* response, CActivity& frame) {
    frame.SetAction("Check paused");
    // The result is kept rather than acted on at once, because the 503 for a quitting host needs
    // the response interface fetched below.
    const bool serving = WaitWhilePaused();
    frame.SetAction("Get request object");
    ComPtr<IRequest> in;
    ThrowIfFailed(request->QueryInterface(IID_IRequest, in.ReleaseAndGetVoidAddress()));
    frame.SetAction("Get response object");
    ComPtr<IResponse> out;
    ThrowIfFailed(response->QueryInterface(IID_IResponse, out.ReleaseAndGetVoidAddress()));
    if (!serving) return ReturnHTTPStatus(out.Get(), 503);  // the host is quitting

    frame.SetAction("Authenticate client");
    BSTR address = nullptr;
    ThrowIfFailed(in->get_ClientAddress(&address));
    const CBstr client = TakeText(address);
    // The address is compared as text with the loopback address and m_localIP. The check stands
    // before the bridge, so the bridge's own paths are closed to other clients too.
    if (client != u"127.0.0.1" && !(client == m_localIP)) {
        frame.SetAction("Forbidden status");
        return ReturnHTTPStatus(out.Get(), 403);
    }
    // True means that the bridge has answered, and nothing below may write to the response again.
    if (m_bridge.Serve(in.Get(), out.Get())) return;

    frame.SetAction("Get request page");
    BSTR page = nullptr;
    ThrowIfFailed(in->get_RequestPage(&page));
    // The text as sent is kept beside the decoded path: AddSlash builds its redirect from it, with
    // the escapes and the query unchanged.
    const CBstr sent = TakeText(page);
    const std::optional<CBstr> decoded = DecodeRequestPath(sent.c_str());
    if (!decoded) return ReturnHTTPStatus(out.Get(), 400);
    if (NamesApplication(*decoded)) return AddSlash(out.Get(), sent);
    // Cleared before this request loads anything, so that a refusal seen further down belongs to
    // this request and not to an earlier one.
    m_refused = false;

    frame.SetAction("Resolve Url");
    // ResolveURL takes these by reference. The root's folder and start page go in as the values to
    // begin with, and the path comes back as the name to look for in the directory.
    CBstr path = *decoded;
    CBstr directory = m_rootDirectory;
    CBstr startPage = m_rootStartPage;
    CBstr application;
    bool globalAsa = false;
    ResolveURL(path, directory, startPage, application, globalAsa);
    // An empty path means that no file was named. A start page takes its place and then passes the
    // same checks as a requested name; without one, the list of applications is shown.
    if (path.Length() == 0) {
        if (startPage.Length() == 0) return DisplayDefaultPage(in.Get(), out.Get());
        path = startPage;
    }
    // This must come before the tests below, because it also rewrites the path to the form they
    // and the file lookup work on.
    if (!PlaceInside(path, application))
        return NotFound(in.Get(), out.Get(), path, directory, application);

    if (IsScriptPage(path)) {
        BSTR method = nullptr;
        ThrowIfFailed(in->get_Method(&method));
        // Only a POST is held back while the bridge is syncing; pages asked for by another method
        // still run.
        if (TakeText(method) == u"POST" && m_bridge.Syncing())
            return RefuseWhileSyncing(out.Get(), application);
        return ServeScriptPage(in.Get(), out.Get(), application, directory, path, frame);
    }
    // A script source gets the same answer as a missing file, so the reply does not tell that it
    // exists.
    if (IsSource(application, path))
        return NotFound(in.Get(), out.Get(), path, directory, application);
    frame.SetAction("Load standard file");
    const CoreLibrary::CMemCache* file = LoadFile(directory, path);
    // Asked before the null test: a refused file gets the 500 page, and a plain miss gets the 404.
    if (m_refused) return RefuseUntrusted(out.Get(), application);
    if (file == nullptr) return NotFound(in.Get(), out.Get(), path, directory, application);
    frame.SetAction("Write memory bytes");
    ThrowIfFailed(out->WriteMemBytes(static_cast<const BYTE*>(file->VoidPtr()),
                                     static_cast<LONG>(file->getUsed())));
    // Set after the bytes are written, so a failed write throws with the flag still unset.
    ThrowIfFailed(out->put_CancelDefaultProcessing(VARIANT_TRUE));
}

// Changes the path even when the answer is false: "img/a.gif?v=2" becomes "img\a.gif".
// DecodeRequestPath has already cut the query, so a "?" found here comes from a decoded "%3F" or
// from a configured start page.
bool CWebServer::PlaceInside(CBstr& path, const CBstr& application) const {
    if (const int query = path.Find(u'?'); query >= 0) path = path.Left(query);
    path.Replace(u"/", u"\\");
    // Without a root folder, a path outside every application would be read from the
    // host's own folder.
    return StaysInside(path) && (application.Length() > 0 || m_rootDirectory.Length() > 0);
}

// False means "leave it to the callback" and covers failures as well as requests that need more
// than a file. The path and headers are written only when the result is true. The one header line
// carries the bridge's cookie and its own line end.
bool CWebServer::FindFile(const char* client, const char* page, std::string* path,
                          std::string* headers, void* server) {
    try {
        const auto* self = static_cast<const CWebServer*>(server);
        const std::optional<std::string> found =
            self->FileFor(CBstr(Platform::Utf8ToWide(client).c_str()), page);
        if (!found) return false;
        *path = *found;
        *headers = "Set-Cookie: " + self->m_bridge.SetCookie() + "\r\n";
        return true;
    } catch (...) {
        return false;  // the callback answers it, and tells what failed
    }
}

// Makes the decisions of Serve ahead of time, without a response to write to: wherever Serve would
// do anything but send a plain file, this returns nothing. A new rule in Serve for who may have
// which file needs its counterpart here.
std::optional<std::string> CWebServer::FileFor(const CBstr& client, const std::string& page) const {
    // A paused server holds every request in the callback; a foreign client and the
    // bridge's paths are the callback's to answer.
    if (m_paused || (client != u"127.0.0.1" && !(client == m_localIP)) ||
        ControlBridge::Routes(page))
        return std::nullopt;
    const std::optional<CBstr> decoded =
        DecodeRequestPath(CBstr(Platform::Utf8ToWide(page).c_str()).c_str());
    if (!decoded) return std::nullopt;
    CBstr path = *decoded;
    CBstr directory = m_rootDirectory;
    // Left empty, unlike in Serve: a request that resolves to an empty path goes to the callback,
    // which picks the start page.
    CBstr startPage;
    CBstr application;
    bool globalAsa = false;
    {
        // Held for the maps only: the connection threads look at the disk side by side.
        const std::lock_guard lock(m_shared);
        if (NamesApplication(path)) return std::nullopt;
        ResolveURL(path, directory, startPage, application, globalAsa);
        // The order of the tests matters: PlaceInside cuts the query and turns the separators
        // before IsScriptPage and IsSource look at the path.
        if (path.Length() == 0 || !PlaceInside(path, application) || IsScriptPage(path) ||
            IsSource(application, path))
            return std::nullopt;
    }
    // Only a folder on disk has files the kernel can send; a refused one is the
    // callback's to answer (and to warn of).
    const std::optional<FolderEntry> file = EntryInFolder(directory, path);
    if (!file || file->info.isDirectory) return std::nullopt;
    return file->native;
}

// Runs the thread's messages (the resume among them) while paused. The quit ends the
// wait: left in the queue, it also ends the loop this one is nested in.
bool CWebServer::WaitWhilePaused() {
    // The flag is read again after the messages have run, because one of them may have cleared it;
    // without that second look a resumed request would sit through one more wait.
    while (m_paused) {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) return false;
            DispatchMessage(&msg);
        }
        if (!m_paused) break;
        HANDLE event = m_pauseEvent.GetHandle();
        // Wakes for the pause event, for a new message or after 100 ms, whichever comes first. The
        // timeout bounds the delay when the flag changes without either signal.
        MsgWaitForMultipleObjects(1, &event, FALSE, kPausePollMs, QS_ALLINPUT);
    }
    return true;
}

void CWebServer::ServeScriptPage(IRequest* request, IResponse* response, const CBstr& application,
                                 const CBstr& directory, const CBstr& path, CActivity& frame) {
    // The key is lower-cased so that every spelling of a page shares one kept copy, while relative
    // keeps the spelling of this request. Since the page is run under that spelling, a copy kept
    // under another one counts as not current and is made again.
    const CBstr relative = CopyPath(application, path);
    CBstr key = relative;
    key.MakeLower();
    frame.SetAction("Check kept copies");
    const auto kept = m_copies.find(key);
    // Collects the keys already looked at, so that pages including each other end the walk. It
    // starts empty for each check.
    std::set<CBstr> seen;
    const bool current =
        kept != m_copies.end() && kept->second.destination == relative && CopiesCurrent(key, seen);
    // CopyPage runs only when the kept copy will not do. When it fails, m_refused tells a refused
    // source from a missing one.
    if (!current && !CopyPage(application, directory, path, relative, key, frame))
        return m_refused ? RefuseUntrusted(response, application)
                         : NotFound(request, response, path, directory, application);
    // The application's global.asa runs before the page: its copies as current as the
    // page's own.
    frame.SetAction("Check global.asa");
    // Checked even when the page's own copy is current, since global.asa can change by itself.
    KeepGlobalAsaCurrent(application, directory);
    if (m_refused) return RefuseUntrusted(response, application);
    frame.SetAction("Execute ASP page");
    // The copy in the temp tree is run, not the source, so the includes it names are the copies
    // placed beside it.
    ThrowIfFailed(m_server->ExecuteASPPage_FromFile(BstrArg(NativeTempPath(relative)).Get(),
                                                    request, response));
    ThrowIfFailed(response->put_CancelDefaultProcessing(VARIANT_TRUE));
}

bool CWebServer::CopyPage(const CBstr& application, const CBstr& directory, const CBstr& path,
                          const CBstr& relative, const CBstr& key, CActivity& frame) {
    // Taken before the read, so a write during it shows at the next request.
    const std::optional<SourceStamp> stamp = StampOf(directory, path);
    frame.SetAction("Load asp file");
    const CoreLibrary::CMemCache* contents = LoadFile(directory, path);
    // A source that cannot be loaded takes its old copy with it, so a deleted page does not go on
    // running from the temp folder.
    if (contents == nullptr) {
        DeleteCopy(key);
        return false;
    }
    frame.SetAction("Handle includes");
    // HandleInclude sends the page name through ResolveURL again, so the separators go back to the
    // "/" of a request.
    CBstr page = relative;
    page.Replace(u"\\", u"/");
    // Runs before NewCopy for the page: it starts a new m_copiedNow and fills it with the
    // includes. NewCopy spares the keys in that set when it clears copies spelled in another
    // letter case.
    std::vector<CBstr> includes = HandleInclude(m_tempDirectory, directory, page, *contents);

    frame.SetAction("Save temporary file");
    Copy& copy = NewCopy(key, relative, ApplicationTempFolder(m_tempDirectory, application), path);
    copy.directory = directory;
    copy.includes = std::move(includes);
    // The copy is dropped before the error is built, so no half-written page stays in the map; the
    // message needs only the failure and the names.
    if (const std::optional<CopyFailure> failure = WriteCopy(*copy.file, *contents)) {
        DeleteCopy(key);
        CBstr text;
        if (path == u"global.asa" && failure->creating)
            text.Format(u"Failed(%s) to create global.asa for (%s)", failure->text.c_str(),
                        application.c_str());
        else if (path == u"global.asa")
            text.Format(u"Failed(%s) to write global.asa", failure->text.c_str());
        else if (failure->creating)
            text.Format(u"File(%s) create failed in(%s) error(%s)", path.c_str(),
                        m_tempDirectory.c_str(), failure->text.c_str());
        else
            text.Format(u"File write '%s' failed in '%s' error '%s'", path.c_str(),
                        m_tempDirectory.c_str(), failure->text.c_str());
        throw CoreLibrary::XError(kCopyError, text.c_str(), __FILE__, __LINE__, frame);
    }
    // Until this line the new copy has no stamp, and CopiesCurrent takes a copy without one as out
    // of date.
    m_copies.at(key).stamp = stamp;
    return true;
}

// With no copy kept, the check fails and CopyGlobalASA is called, so a global.asa added later is
// noticed at the next page. The copied flag is not needed here: the caller looks at m_refused.
void CWebServer::KeepGlobalAsaCurrent(const CBstr& application, const CBstr& directory) {
    CBstr key = CopyPath(application, u"global.asa");
    key.MakeLower();
    std::set<CBstr> seen;
    if (CopiesCurrent(key, seen)) return;
    bool copied = false;
    CopyGlobalASA(application, directory, copied);
}

// The client gets the same 404 page in either mode; debug only adds the warning with the folder
// and the referrer.
void CWebServer::NotFound(IRequest* request, IResponse* response, const CBstr& path,
                          const CBstr& directory, const CBstr& application) {
    if (m_debug) {
        BSTR referrer = nullptr;
        ThrowIfFailed(request->get_Refferer(&referrer));
        CBstr text;
        text.Format(u"File '%s' not found in '%s', refferer '%s'", path.c_str(),
                    Shown(directory).c_str(), TakeText(referrer).c_str());
        Warn(text);
    }
    Refuse(response, 404, "Not found", "There is no such page here.", application);
}

// Serve comes here when the request names no file and the root has no start page.
void CWebServer::DisplayDefaultPage(IRequest*, IResponse* response) {
    CActivity frame("CWebServer::DisplayDefaultPage");
    try {
        frame.SetAction("Clear response");
        ThrowIfFailed(response->Clear());
        frame.SetAction("Format content");
        CBstr html(
            u"<HTML><HEAD><TITLE>ZORRuntime</TITLE></HEAD>"
            u"<BODY><center><H1>Welcome</H1><br>Please select an application<br>");
        CBstr host(u"http://localhost");
        if (m_port != 80) host += std::to_string(m_port).insert(0, ":");
        for (const auto& [name, entry] : m_virtualDirectories) {
            // An application without a start page has nothing to link to and is left off the list.
            if (entry.startPage.Length() == 0) continue;
            html += u"<br><A HREF='";
            html += host + u"/" + name + u"/" + entry.startPage + u"'>" + name + u"</A>";
        }
        html += u"</center><BODY></HTML>";
        frame.SetAction("Write content");
        CoreLibrary::CVariant text(html);
        ThrowIfFailed(response->Write(*static_cast<const VARIANT*>(text)));
        frame.SetAction("Cancel default processing");
        ThrowIfFailed(response->put_CancelDefaultProcessing(VARIANT_TRUE));
    }
    CW_CATCH_INNER(frame)
}

// The slash goes before the query: "/shop?x=1" becomes "/shop/?x=1". The header is added after the
// status, because ReturnHTTPStatus begins by clearing the response.
void CWebServer::AddSlash(IResponse* response, const CBstr& sent) {
    const int query = sent.Find(u'?');
    const CBstr location = query < 0 ? sent + u"/" : sent.Left(query) + u"/" + sent.Mid(query);
    ReturnHTTPStatus(response, 301);
    ThrowIfFailed(response->AddHeader(BstrArg(CBstr(u"Location")).Get(), BstrArg(location).Get()));
}

void CWebServer::RefuseUntrusted(IResponse* response, const CBstr& application) {
    Refuse(response, 500, "Not available",
           "This page is not shown: its files are not safe to use on this computer.", application);
}

void CWebServer::RefuseWhileSyncing(IResponse* response, const CBstr& application) {
    Refuse(response, 503, "Try again in a moment",
           "Your shop is being updated: try again in a moment.", application);
    // Tells the client to wait five seconds. It follows Refuse, which clears the response first.
    ThrowIfFailed(
        response->AddHeader(BstrArg(CBstr(u"Retry-After")).Get(), BstrArg(CBstr(u"5")).Get()));
}

// Writes a whole answer with a readable page, for use once the application is known;
// ReturnHTTPStatus serves the earlier exits and writes no body.
void CWebServer::Refuse(IResponse* response, int code, const char* title, const char* sentence,
                        const CBstr& application) {
    const std::string page =
        Platform::RefusalPage(title, sentence, Platform::WideToUtf8(application.c_str()));
    // Clearing comes first, so nothing written earlier in the request mixes with the refusal.
    ThrowIfFailed(response->Clear());
    ThrowIfFailed(response->put_Code(static_cast<SHORT>(code)));
    ThrowIfFailed(response->put_Status(BstrArg(CBstr(std::to_string(code).c_str())).Get()));
    ThrowIfFailed(response->AddHeader(BstrArg(CBstr(u"Content-Type")).Get(),
                                      BstrArg(CBstr(u"text/html; charset=utf-8")).Get()));
    // The page is sent as UTF-8 bytes, matching the charset named above, and its length leaves out
    // the closing zero.
    ThrowIfFailed(response->WriteMemBytes(reinterpret_cast<const BYTE*>(page.data()),
                                          static_cast<LONG>(page.size())));
    ThrowIfFailed(response->put_CancelDefaultProcessing(VARIANT_TRUE));
}

void CWebServer::ReturnHTTPStatus(IResponse* response, int code) {
    CActivity frame("CWebServer::ReturnHTTPStatus");
    try {
        frame.SetAction("Format status code");
        const CBstr status(std::to_string(code).c_str());
        frame.SetAction("Clear response");
        ThrowIfFailed(response->Clear());
        frame.SetAction("Set code");
        ThrowIfFailed(response->put_Code(static_cast<SHORT>(code)));
        frame.SetAction("Set status");
        ThrowIfFailed(response->put_Status(BstrArg(status).Get()));
        frame.SetAction("Cancel default processing");
        ThrowIfFailed(response->put_CancelDefaultProcessing(VARIANT_TRUE));
    }
    CW_CATCH_INNER(frame)
}

}  // namespace Brenmoor::ZORRuntime
