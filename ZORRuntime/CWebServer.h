// CWebServer: the host's local web server, http://localhost:<port>/<application>/<page>.
//
// It hosts the web server component (IWebServer.h) and answers every request in its
// callback: the first path segment names an installed application (exactly, then
// without regard to case; otherwise the root application serves the whole path), the
// file comes through the file library (a folder on disk, a compound file or a container
// volume), and either its bytes are sent or, for a path with ".asp" anywhere in it, the
// page and its includes are copied into the temp tree and the component runs the copy.
// The copies stay for later requests: a page whose source and includes (in a folder on
// disk) keep their size and last write time runs from its copies as they are, without
// reading or writing anything; any change, a missing include, or a compound file or
// volume (which keep no times) has the page and its includes copied again. An
// application's global.asa and its includes are kept copies too, made as the
// application is registered and looked at before each of its pages as the page's own
// are, so they are in place for its first page.
//
// Request paths come from outside: the path is percent-decoded once (an encoded "/",
// "\" or NUL, or a broken escape, gets 400), and a ".." component, an absolute or a
// drive form gets 404, so nothing outside the application's folder is read and nothing
// outside the temp tree is created or deleted. An include that climbs out of its
// application counts as missing. Only the applications' folders are served: without a
// root folder (HTTPServer_Virtual_Directory) a path outside every application gets 404
// (the host's own folder is no application), and so do an application's script sources
// asked for as files: global.asa, include files (*.inc) and every file a page of the
// application has named as an include. Copies mirror the application's tree under its folder
// of the temp tree (temp\<application>\<path>), so the executed copy finds its includes;
// a copy whose path is spelled in other letter case than a kept one (a folder of it
// included) first has the kept copies of earlier requests deleted, as the tree matches
// names without regard to case while the page engine looks them up as written.
// While a synchronisation control of the host has a run under way (ControlBridge), a
// POST to a script page gets 503 and a short page saying the shop is being updated:
// every change a page makes comes in a POST, and the run's copy of the data is about to
// replace what such a change would write. That 503 and every 404 come with the host's
// short page (RefusalPage.h), which says what happened and leads back to the application's
// home; it names neither the path asked for nor the folder looked in. A path that is
// an application's name alone ("/shop", any query kept) is redirected (301) to its
// home ("/shop/"), where relative links of its pages work.
//
// Only what no other user can change is served or run (CWebServerSteps.h): a page,
// include, global.asa or plain file that another user can change, or that is in a
// folder where another user can add or replace files (the application's folder and
// every folder between), or that a symbolic link leads to outside the application's
// folder, is refused: the event log names the path and why, and the request gets 500
// with the host's short page. An application's folder that is too wide to serve
// (Platform/Files/WideFolders.h: the root, a drive's root, the home folder or above, a
// system folder), or that lies below a folder another user could change or below one
// that is missing, is refused as the application is registered: the event log and the
// host's standard error name the application, and the others are served. A folder served is found
// once, then reached only through the folder that holds it, held open (Platform::TrustedLocation):
// a folder above renamed or replaced later changes nothing, while the application's own folder may
// still be swapped whole by a synchronisation. The temp tree is a private folder (0700) that Init
// makes inside the given temp directory and Uninit removes.
//
// Ownership: the object owns the server object, the copies it made and its maps. It is
// one object per process, used on the thread that called Init (the main thread): the
// component runs the callback there, one request at a time. Only FindFile runs on the
// component's connection threads: the maps it reads are locked where they change.
// Pause and Resume run there too (the host's window messages).
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Base/Types.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Web/Server/IWebServer.h"
#include "Plinth/CActivity.h"
#include "Plinth/CBstr.h"
#include "Plinth/CMemCache.h"
#include "ZORRuntime/CHttpPort.h"
#include "ZORRuntime/CTempFile.h"
#include "ZORRuntime/CWaitEvent.h"
#include "ZORRuntime/CWebServerSteps.h"
#include "ZORRuntime/ControlBridge.h"
#include "ZORRuntime/VirtualDirectoryEntry.h"

namespace Brenmoor::ZORRuntime {

class CWebServer {
public:
    using CBstr = CoreLibrary::CBstr;

    CWebServer();
    // Resumes (a waiting request goes on) and runs Uninit once more.
    virtual ~CWebServer();
    CWebServer(const CWebServer&) = delete;
    CWebServer& operator=(const CWebServer&) = delete;

    // Records the host name and local address, saves the user's GlobalUserOffline and
    // sets it to 0, makes the private temp tree inside `tempDirectory`, copies the root
    // application's global.asa and creates the server object. True at once when already
    // initialised; false with a warning when the temp tree or the server cannot be made.
    // A root folder refused as an application's is (see above) leaves no root
    // application.
    bool Init(const CBstr& tempDirectory, const CBstr& rootDirectory, const CBstr& rootStartPage,
              bool debug);
    // Registers an application (copying its global.asa); a name already registered
    // keeps its first entry, and a folder refused as above is not registered (false both).
    bool AddVirtualDirectory(const CBstr& name, const CBstr& directory, const CBstr& startPage,
                             bool fullScreen);
    // Starts listening on 127.0.0.1:port; false with a warning when the component could
    // not (the port taken, say).
    bool Start(WORD port);
    // Start on `port`, found free by `search` before Init; when another program took
    // it meanwhile, the search goes on from the next port (never past the first port +
    // `tries`, nor 65535) and `port` receives the port served. False when no port is
    // left (the search's error text tells why) or the server fails for another reason.
    bool StartOnFreePort(CHttpPort& search, WORD& port, int tries);
    bool Stop();
    // Stops, releases the server, deletes the copies and the temp tree, and writes the
    // saved GlobalUserOffline back. Safe to call again.
    void Uninit();

    // While paused, a request waits in the callback, running the thread's messages,
    // until Resume (or the thread's quit: then it gets 503). Pausing twice or resuming
    // while serving does nothing.
    void Pause();
    void Resume();

    // Exact (case-sensitive) lookup; false for an unknown or empty name.
    bool IsFullScreen(const CBstr& name) const;
    // An empty name gives the root start page; otherwise the exact name, then the first
    // match without regard to case in map order. False for an unknown name.
    bool GetDefaultDocument(const CBstr& name, CBstr& page) const;

    // The request handler given to the component; `server` is the CWebServer.
    static void Callback(IDispatch* request, IDispatch* response, void* server);
    // The component's file finder (IWebServer.h), on its connection threads: a plain file
    // of an application's folder on disk, asked for by the local client while not paused,
    // that the callback would send as it is (never a script page or source, nor a path
    // of the control bridge), with the bridge's cookie; anything else goes to the callback.
    static bool FindFile(const char* client, const char* page, std::string* path,
                         std::string* headers, void* server);

    // The private temp tree (a native path ending in "/").
    const CBstr& GetTempDirectory() const { return m_tempDirectory; }
    const CBstr& GetHostName() const { return m_hostName; }

    // The steps of a request, for the host's tests.
    //
    // Maps the first segment of `path` to an application: when it names one, the path
    // loses it and directory, start page, application and global.asa flag are the
    // entry's; when it names none, the application becomes empty and the rest is left.
    void ResolveURL(CBstr& path, CBstr& directory, CBstr& startPage, CBstr& application,
                    bool& globalAsa) const;
    // Reads `name` (relative, "\" between folders) of the location into the file
    // buffer; the buffer, or null when it cannot be read, is refused (the request in
    // progress then gets 500) or the name ends in "\".
    CoreLibrary::CMemCache* LoadFile(const CBstr& directory, const CBstr& name);
    // Copies the includes of `contents` (the page `page`, "/" between folders, as
    // requested) and theirs into the temp tree; an unreadable include logs a warning and
    // loses its kept copy. The keys of the includes the page names itself.
    std::vector<CBstr> HandleInclude(const CBstr& tempDirectory, const CBstr& directory,
                                     const CBstr& page, const CoreLibrary::CMemCache& contents);
    // Copies the folder's global.asa and its includes to the application's folder of the
    // temp tree; a global.asa that cannot be read loses its kept copy.
    void CopyGlobalASA(const CBstr& name, const CBstr& directory, bool& copied);
    // The includes the last HandleInclude copied (lower-cased relative paths).
    const std::set<CBstr>& IncludeCopies() const { return m_copiedNow; }

private:
    void Serve(IDispatch* request, IDispatch* response, CoreLibrary::CActivity& frame);
    // Drops the query of a resolved path and turns its "/" into "\\"; false when it
    // leaves its application, or names no application while there is no root folder.
    bool PlaceInside(CBstr& path, const CBstr& application) const;
    // FindFile's work: the native path of the file for `page`, or nothing.
    std::optional<std::string> FileFor(const CBstr& client, const std::string& page) const;
    // False when the thread's quit came while paused.
    bool WaitWhilePaused();
    // Runs the script page `path` of the application (its folder `directory`).
    void ServeScriptPage(IRequest* request, IResponse* response, const CBstr& application,
                         const CBstr& directory, const CBstr& path, CoreLibrary::CActivity& frame);
    // Copies the page `path` of the application (or its global.asa) and its includes
    // into the temp tree (the page to `relative`, kept as `key`); false when the page
    // cannot be read.
    bool CopyPage(const CBstr& application, const CBstr& directory, const CBstr& path,
                  const CBstr& relative, const CBstr& key, CoreLibrary::CActivity& frame);
    // Copies the application's global.asa again unless its kept copies are current.
    void KeepGlobalAsaCurrent(const CBstr& application, const CBstr& directory);
    // Reads as ReadWhole does; a refusal (reported there) marks the request refused.
    bool Read(const CBstr& directory, const CBstr& name, CoreLibrary::CMemCache& buffer);
    // Whether `path` (decoded, without its leading "/") is an application's name alone.
    bool NamesApplication(const CBstr& path) const;
    // The application a page belongs to, by its path as sent ("/shop/sync.asp"), as its
    // requests are served: the application its first folder names (by its registered
    // name), else the root application ("") when there is one; nothing otherwise, or for
    // a path that cannot be decoded. For the control bridge.
    std::optional<std::u16string> PageApplication(std::u16string_view page) const;
    void DisplayDefaultPage(IRequest* request, IResponse* response);
    // Answers 301 to `sent` (the request page as sent) with "/" added to its path.
    static void AddSlash(IResponse* response, const CBstr& sent);
    // The answer to a request that met a refused file.
    static void RefuseUntrusted(IResponse* response, const CBstr& application);
    static void RefuseWhileSyncing(IResponse* response, const CBstr& application);
    static void ReturnHTTPStatus(IResponse* response, int code);
    // Answers `code` with the host's short page (RefusalPage.h) saying `sentence` and
    // leading back to the application's home.
    static void Refuse(IResponse* response, int code, const char* title, const char* sentence,
                       const CBstr& application);
    void NotFound(IRequest* request, IResponse* response, const CBstr& path, const CBstr& directory,
                  const CBstr& application);
    // A kept copy of the temp tree and what it was made from.
    struct Copy {
        std::unique_ptr<CTempFile> file;
        CBstr destination;                 // its relative path as first written
        CBstr directory, source;           // the location and the name it came from
        std::optional<SourceStamp> stamp;  // the source's, when it can tell a change
        std::vector<CBstr> includes;       // the keys of the includes it names
    };
    // Copies the includes named in `contents`, read from `folder` of the application's
    // directory, and theirs; the keys of those it names.
    std::vector<CBstr> CopyIncludes(const CBstr& tempDirectory, const CBstr& application,
                                    const CBstr& directory, const CBstr& folder,
                                    const CoreLibrary::CMemCache& contents);
    // Whether the kept copy `key` and those of its includes are as their sources are now.
    bool CopiesCurrent(const CBstr& key, std::set<CBstr>& seen) const;
    // Makes room for the copy `key` of `source` at `destination` (as requested), in the
    // temp folder `folder` of its application: the kept copies of earlier requests go when
    // a part of its path is kept in other letter case, and a kept copy of its own. Its
    // entry, without location or stamp yet.
    Copy& NewCopy(const CBstr& key, const CBstr& destination, const CBstr& folder,
                  const CBstr& source);
    void DeleteCopy(const CBstr& key);
    void DeleteCopies();
    // The copies and the temp tree.
    void DeleteTemporaryFiles();
    bool MakeTempTree(const CBstr& tempDirectory);
    // The entry of an application: the exact name, else the first match without regard
    // to case in map order; `registered` (may be null) receives its registered name.
    const VirtualDirectoryEntry* Find(const CBstr& name, CBstr* registered = nullptr) const;
    // The native path of `relative` in the temp tree (what the component opens).
    CBstr NativeTempPath(const CBstr& relative) const;
    // Whether a file of the application is a script source (never served as a file).
    bool IsSource(const CBstr& application, const CBstr& path) const;

    Platform::ComPtr<IServer> m_server;
    bool m_initialised = false;
    bool m_started = false;
    std::atomic<bool> m_paused = false;
    CWaitEvent m_pauseEvent;
    CBstr m_tempDirectory;
    CBstr m_rootDirectory;  // as the server reaches it (VirtualDirectoryEntry::directory)
    std::shared_ptr<const Platform::TrustedLocation> m_rootLocation;
    CBstr m_rootStartPage;
    CoreLibrary::CMemCache m_fileBuffer;
    CoreLibrary::CMemCache m_scanBuffer;
    std::map<CBstr, Copy> m_copies;  // by lower-cased relative path
    std::set<CBstr> m_copiedNow;     // the includes copied for the page in progress
    bool m_refused = false;          // the request in progress met a refused file
    // Written on the server's thread under m_shared, which FindFile's reads take.
    std::map<CBstr, VirtualDirectoryEntry> m_virtualDirectories;
    // FileKey of every file a page has named as an include.
    std::set<CBstr> m_namedIncludes;
    mutable std::mutex m_shared;
    CBstr m_hostName;
    CBstr m_localIP;
    DWORD m_savedOffline = 0;
    bool m_offlineSaved = false;
    WORD m_port = 0;
    bool m_debug = false;
    ControlBridge m_bridge;
};

}  // namespace Brenmoor::ZORRuntime
