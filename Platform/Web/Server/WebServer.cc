#include "Platform/Web/Server/WebServer.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "Platform/Base/Log.h"
#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/Variant.h"
#include "Platform/Files/FileGate.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Kernel/Message.h"
#include "Platform/Script/RefusalPage.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/Time.h"
#include "Platform/Web/BytesTaken.h"
#include "Platform/Web/PeerUser.h"
#include "Platform/Web/RequestOrigin.h"
#include "Platform/Web/Server/FileReply.h"
#include "Platform/Web/Server/RequestHead.h"

namespace Brenmoor::Platform::Web {
namespace {

constexpr long long kMostBody = 1 << 20;
// civetweb's buffer for a request's head (its max_request_size, which is civetweb's own
// default): a longer head civetweb refuses itself. The end of a head is looked at only
// where it lies inside this buffer (JudgeEnd).
constexpr std::uint64_t kHeadBuffer = 16384;
// Connection threads. A connection holds one from its accept until it closes, so these
// bound what the server takes at once: connections of the server's own user that a local
// program holds idle or slow (each until its head deadline; another user's end at the
// accept), the event streams (a further one is refused), and the browser's pages.
constexpr int kHeldConnections = 128;
constexpr int kMostStreams = 16;
constexpr int kPageThreads = 16;

HRESULT ReturnText(const std::string& text, BSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = SysAllocString(Utf8ToWide(text).c_str());
    return S_OK;
}

std::string Utf8(BSTR text) {
    return text == nullptr ? std::string()
                           : WideToUtf8(std::u16string_view(text, SysStringLen(text)));
}

// Every reply carries its Date from here: civetweb would otherwise write one with gmtime,
// whose one buffer its connection threads share.
void AddDate(mg_connection* connection) {
    const std::string now = HttpDate(std::time(nullptr));
    mg_response_header_add(connection, "Date", now.c_str(), -1);
}

// Whether the request is a HEAD: its answer says the length a GET would get, and sends no
// body (on a kept-alive connection, the client would read a body as the next reply).
bool HeadRequest(const mg_connection* connection) {
    const mg_request_info* info = mg_get_request_info(connection);
    return info != nullptr && info->request_method != nullptr &&
           std::strcmp(info->request_method, "HEAD") == 0;
}

void Send(mg_connection* connection, int code, const std::string& body, const char* type,
          const HeaderList& headers = {}) {
    mg_response_header_start(connection, code);
    bool typed = false, framing = false, policy = false, dated = false;
    for (const auto& [name, value] : headers) {
        if (strcasecmp(name.c_str(), "Content-Length") == 0) continue;
        dated = dated || strcasecmp(name.c_str(), "Date") == 0;
        typed = typed || strcasecmp(name.c_str(), "Content-Type") == 0;
        framing = framing || strcasecmp(name.c_str(), "X-Frame-Options") == 0;
        policy = policy || strcasecmp(name.c_str(), "Content-Security-Policy") == 0;
        mg_response_header_add(connection, name.c_str(), value.c_str(), -1);
    }
    if (!dated) AddDate(connection);
    if (!typed) mg_response_header_add(connection, "Content-Type", type, -1);
    // No page is shown inside another page's frame, where that page could lay its own
    // controls over it, unless the callback says otherwise.
    if (!framing) mg_response_header_add(connection, "X-Frame-Options", "DENY", -1);
    if (!policy)
        mg_response_header_add(connection, "Content-Security-Policy", "frame-ancestors 'none'", -1);
    const std::string length = std::to_string(body.size());
    mg_response_header_add(connection, "Content-Length", length.c_str(), -1);
    mg_response_header_send(connection);
    if (!HeadRequest(connection) && !body.empty()) mg_write(connection, body.data(), body.size());
}

// The connection of a streamed reply.
class ReplyStream final : public IReplyStream {
public:
    ReplyStream(mg_connection* connection, const std::atomic<bool>& stopping)
        : connection_(connection), stopping_(stopping) {}
    bool Send(const char* bytes, std::size_t size) override {
        return !stopping_ && mg_write(connection_, bytes, size) > 0;
    }

private:
    mg_connection* connection_;
    const std::atomic<bool>& stopping_;
};

// A place among the streamed replies being written, taken for one while it is written.
class StreamPlace {
public:
    explicit StreamPlace(std::atomic<int>& count) : count_(count), held_(++count <= kMostStreams) {}
    ~StreamPlace() { --count_; }
    StreamPlace(const StreamPlace&) = delete;
    StreamPlace& operator=(const StreamPlace&) = delete;
    bool Held() const { return held_; }

private:
    std::atomic<int>& count_;
    const bool held_;
};

// What the server keeps of a connection, from its first request on (once its peer is
// known to be the server's own user): a connection thread serves one connection at a
// time, so the state is the thread's, and InitConnection clears each new connection's
// pointer to it.
struct ConnectionState {
    int socket = -1;  // the connection's descriptor; -1 when it was not found
    // What civetweb had read from the socket when the connection's last request was
    // judged, and at most how many of those bytes wait unused in its buffer (the start of
    // a request sent before the last one was answered).
    std::uint64_t taken = 0;
    std::uint64_t unused = 0;
};

// Whether the other end of a connection belongs to the server's own user.
bool FromOwnUser(const mg_request_info& info) {
    return LoopbackPeerUser(info.remote_addr, static_cast<std::uint16_t>(info.remote_port),
                            "127.0.0.1",
                            static_cast<std::uint16_t>(info.server_port)) == CurrentUserId();
}

ConnectionState* FirstRequestState(const mg_request_info& info) {
    static thread_local ConnectionState state;
    state = ConnectionState{};
    state.socket = ConnectionSocket("127.0.0.1", static_cast<std::uint16_t>(info.server_port),
                                    info.remote_addr, static_cast<std::uint16_t>(info.remote_port))
                       .value_or(-1);
    return &state;
}

// The state of a connection whose first request got through; nullptr before.
ConnectionState* StateOf(const mg_connection* connection) {
    return static_cast<ConnectionState*>(mg_get_user_connection_data(connection));
}

// The descriptor of a connection that has its state; -1 when it is not known.
int SocketOf(const mg_connection* connection) {
    const ConnectionState* state = StateOf(connection);
    return state != nullptr ? state->socket : -1;
}

// Holds a connection's reply back while it is written (TCP_CORK), so that its head,
// which civetweb writes a line at a time, and its body leave in as few segments as they
// fill: the server sends without delay, so each write would otherwise go out alone and
// wake the client once more. Released, what is held goes at once.
class HeldReply {
public:
    explicit HeldReply(const mg_connection* connection) : socket_(SocketOf(connection)) { Cork(1); }
    ~HeldReply() { Release(); }
    HeldReply(const HeldReply&) = delete;
    HeldReply& operator=(const HeldReply&) = delete;
    // For a reply whose parts must go as they are written.
    void Release() {
        Cork(0);
        socket_ = -1;
    }

private:
    void Cork(int on) const {
        if (socket_ >= 0) ::setsockopt(socket_, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    }
    int socket_;
};

// The head of a streamed reply: no length, the connection ends with the stream.
void SendStreamHead(mg_connection* connection, const CResponse& response) {
    mg_disable_connection_keep_alive(connection);
    mg_response_header_start(connection, response.Code());
    bool dated = false;
    for (const auto& [name, value] : response.Headers()) {
        if (strcasecmp(name.c_str(), "Content-Length") == 0) continue;
        dated = dated || strcasecmp(name.c_str(), "Date") == 0;
        mg_response_header_add(connection, name.c_str(), value.c_str(), -1);
    }
    if (!dated) AddDate(connection);
    mg_response_header_send(connection);
}

void SendStatus(mg_connection* connection, int code, const char* text) {
    Send(connection, code, std::to_string(code) + " " + text + "\n", "text/plain; charset=utf-8");
}

// Refuses a request whose body may be unread: the connection ends with the reply. The
// status, for the handler to return.
int Close(mg_connection* connection, int code, const char* text) {
    mg_disable_connection_keep_alive(connection);
    SendStatus(connection, code, text);
    return code;
}

// Refuses a request whose head the message syntax forbids (RequestHead.h), saying what
// breaks it; nothing after the head is read.
int RefuseHead(mg_connection* connection, const char* fault) {
    return Close(connection, 400, (std::string("Bad Request: ") + fault).c_str());
}

// The application a request's path names, for a link to its home: the path's first
// folder as sent, when it is a plain name (letters, digits, '-', '_', '.'); else "", the
// site's home, as for a page of the root: a link to anything else might lead elsewhere
// (a browser reads a backslash as a slash, so "/\host/" leads to another host).
std::string ApplicationOfPath(std::string_view path) {
    const std::size_t slash = path.find('/', 1);
    if (!path.starts_with('/') || slash == std::string_view::npos) return "";
    const std::string_view name = path.substr(1, slash - 1);
    const bool plain =
        !name.empty() && name != "." && name != ".." &&
        std::all_of(name.begin(), name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
        });
    return plain ? std::string(name) : "";
}

// Refuses a form that a page of another origin posted with the host's page saying it was
// not sent, which leads to the home of the application asked for. Its body is not read:
// the connection ends with the reply.
int RefuseForeignForm(mg_connection* connection) {
    mg_disable_connection_keep_alive(connection);
    const char* path = mg_get_request_info(connection)->local_uri_raw;
    Send(connection, 403, FormNotSentPage(ApplicationOfPath(path != nullptr ? path : "")),
         "text/html; charset=utf-8");
    return 403;
}

// civetweb's own refusals (a head it cannot read, a version it does not speak) go out as
// the server's, with its headers and date.
int SendRefusal(mg_connection* connection, int code, const char*) {
    Close(connection, code, mg_get_response_code_text(connection, code));
    return 0;
}

std::optional<std::string_view> HeaderValue(const mg_connection* connection, const char* name) {
    const char* value = mg_get_header(connection, name);
    return value != nullptr ? std::optional<std::string_view>(value) : std::nullopt;
}

// The Content-Type of a reply by the extension of the path asked for; pages are HTML.
const char* ContentType(const std::string& path) {
    std::string lower = path;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t slash = lower.rfind('/');
    const std::string last = lower.substr(slash == std::string::npos ? 0 : slash + 1);
    if (lower.find(".asp") != std::string::npos || last.find('.') == std::string::npos)
        return "text/html; charset=utf-8";
    return mg_get_builtin_mime_type(last.c_str());
}

// A plain file opened for reading once, through the file gate, so that what its reply
// says of it (length, validators) is what is sent. Not opened: a file that is missing,
// unreadable, refused by the gate or not a regular file (a pipe is not waited on).
class OpenFile {
public:
    explicit OpenFile(const std::string& path) {
        if (OpenThroughGate(path, O_RDONLY | O_NONBLOCK, 0, &fd_) != ERROR_SUCCESS) fd_ = -1;
        struct stat status {};
        if (fd_ >= 0 && ::fstat(fd_, &status) == 0 && S_ISREG(status.st_mode))
            stamp_ = FileStamp{status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec,
                               status.st_dev, status.st_ino};
    }
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    const std::optional<FileStamp>& Stamp() const { return stamp_; }
    int Descriptor() const { return fd_; }

private:
    int fd_ = -1;
    std::optional<FileStamp> stamp_;
};

// The head of a plain file's reply. Every date in it is the server's own: civetweb's file
// sending formats Date and Last-Modified with gmtime, whose one buffer its connection
// threads share, so that under load a reply carried another reply's date.
void SendFileHead(mg_connection* connection, const FilePart& part, const FileStamp& file,
                  const char* type, const std::string& headers) {
    mg_response_header_start(connection, part.status);
    AddDate(connection);
    // Asked again each time (a synchronisation may change a file), an unchanged one
    // answered 304 by its validators.
    mg_response_header_add(connection, "Cache-Control", "no-cache", -1);
    mg_response_header_add(connection, "Last-Modified", HttpDate(file.modified).c_str(), -1);
    mg_response_header_add(connection, "ETag", EntityTag(file).c_str(), -1);
    if (part.status != 304) {
        mg_response_header_add(connection, "Content-Type", type, -1);
        mg_response_header_add(connection, "Content-Length", std::to_string(part.length).c_str(),
                               -1);
        mg_response_header_add(connection, "Accept-Ranges", "bytes", -1);
    }
    if (!part.contentRange.empty())
        mg_response_header_add(connection, "Content-Range", part.contentRange.c_str(), -1);
    mg_response_header_add_lines(connection, headers.c_str());
    mg_response_header_send(connection);
}

// Sends `length` bytes of the file from `offset`. The kernel copies them to the socket
// while it takes them at once; the rest (the socket's buffer full, or the socket not
// known) is read here and written through civetweb, which waits for a slow client within
// the server's deadlines. False when the file ended early or the client went.
bool SendFileBytes(mg_connection* connection, int socket, int file, off_t offset, off_t length) {
    while (length > 0 && socket >= 0) {
        const ssize_t sent = ::sendfile(socket, file, &offset, static_cast<std::size_t>(length));
        if (sent <= 0) break;
        length -= sent;
    }
    char buffer[16384];
    while (length > 0) {
        const ssize_t got = ::pread(file, buffer, std::min<off_t>(length, sizeof buffer), offset);
        if (got <= 0 || mg_write(connection, buffer, static_cast<std::size_t>(got)) != got)
            return false;
        offset += got;
        length -= got;
    }
    return true;
}

enum class BodyRead { kWhole, kTooLarge, kTooSlow };

// Reads the body within `deadline` (the watch stops a read that lasts past it). A read
// that waited the head deadline in vain ends the body early too: a body shorter than its
// length was not sent in time.
BodyRead ReadBody(mg_connection* connection, std::string& body, std::chrono::milliseconds deadline,
                  BodyWatch& watch) {
    const mg_request_info* info = mg_get_request_info(connection);
    // Neither a length nor chunks: the request has no body (civetweb reads none).
    const bool none =
        info->content_length == 0 ||
        (info->content_length < 0 && mg_get_header(connection, "Transfer-Encoding") == nullptr);
    if (none) return BodyRead::kWhole;
    const auto until = std::chrono::steady_clock::now() + deadline;
    const BodyWatch::Watched watched(watch, info->remote_addr,
                                     static_cast<std::uint16_t>(info->remote_port), until);
    char buffer[8192];
    int got;
    while ((got = mg_read(connection, buffer, sizeof buffer)) > 0) {
        body.append(buffer, static_cast<std::size_t>(got));
        if (static_cast<long long>(body.size()) > kMostBody) return BodyRead::kTooLarge;
        if (std::chrono::steady_clock::now() > until) return BodyRead::kTooSlow;
    }
    const long long length = info->content_length;
    return length > 0 && static_cast<long long>(body.size()) < length ? BodyRead::kTooSlow
                                                                      : BodyRead::kWhole;
}

// Judges the end of the request's head once its body is read (0 when it ended well) and
// keeps the connection's account of what civetweb read. EndFault looks at up to two bytes
// past the end of a head whose last line ends in a bare LF, which for a head that fills
// civetweb's buffer lie past it, so it looks only when they are inside: civetweb holds at
// most what it read since the last request was judged plus what that one left unused,
// and that is at least two bytes short of a full buffer, or at least two bytes of the
// body came from the buffer after the head. Otherwise the head, which may fill the
// buffer, gets 431.
int JudgeEnd(mg_connection* connection, std::uint64_t start, std::size_t bodySize) {
    ConnectionState& state = *StateOf(connection);
    const std::optional<std::uint64_t> end =
        bodySize > 0 ? BytesTaken(state.socket) : std::optional<std::uint64_t>(start);
    if (!end) return Close(connection, 500, "Internal Server Error");
    const std::uint64_t buffered = state.unused + (start - state.taken);
    const std::uint64_t fromSocket = *end - start;
    // A chunked body counts what its chunks held, less than was read: never too much.
    const std::uint64_t bodyInBuffer = bodySize > fromSocket ? bodySize - fromSocket : 0;
    if (buffered + 2 > kHeadBuffer && bodyInBuffer < 2)
        return Close(connection, 431, "Request Header Fields Too Large");
    const mg_request_info& info = *mg_get_request_info(connection);
    if (const char* fault = EndFault(info)) return RefuseHead(connection, fault);
    const std::uint64_t used = HeadLength(info) + bodyInBuffer;
    state.unused = buffered > used ? buffered - used : 0;
    state.taken = *end;
    return 0;
}

// The decoded path of a page as sent ("/shop/a%20b.asp?x" -> "/shop/a b.asp").
std::string DecodedPath(const std::string& page) {
    const std::string raw = page.substr(0, page.find('?'));
    std::string decoded(raw.size() + 1, '\0');
    const int length = mg_url_decode(raw.c_str(), static_cast<int>(raw.size()), decoded.data(),
                                     static_cast<int>(decoded.size()), 0);
    decoded.resize(length < 0 ? 0 : static_cast<std::size_t>(length));
    return decoded;
}

PageRequest ToPageRequest(const RequestData& data) {
    PageRequest page;
    page.method = data.method;
    page.path = DecodedPath(data.page);
    page.query = data.query;
    page.body = data.body;
    page.headers = data.headers;
    page.clientAddress = data.clientAddress;
    page.serverPort = data.localPort;
    return page;
}

// A warning in the system's event log under the server's name.
void Warn(const std::string& text) {
    HANDLE source = RegisterEventSourceW(nullptr, u"WebServer");
    if (source == nullptr) return;
    const std::u16string wide = Utf8ToWide(text);
    LPCWSTR strings[] = {wide.c_str()};
    ReportEventW(source, EVENTLOG_WARNING_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
}

int HandleRequest(mg_connection* connection, void* server) {
    return static_cast<CServer*>(server)->Handle(connection);
}

int InitConnection(const mg_connection* connection, void** data) {
    *data = nullptr;
    static_cast<const CServer*>(mg_get_user_data(mg_get_context(connection)))->Accepted();
    return 0;
}

// Keeps [::1]:port bound so that no other program answers "localhost" there.
int HoldIpv6(std::uint16_t port) {
    int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    int on = 1;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

// ---- Request -----------------------------------------------------------------------

const DispatchTable<CRequest>& CRequest::Table() {
    static const DispatchTable<CRequest> table{};
    return table;
}

HRESULT CRequest::get_ClientAddress(BSTR* address) {
    return ReturnText(data_.clientAddress, address);
}
HRESULT CRequest::get_RequestPage(BSTR* page) { return ReturnText(data_.page, page); }
HRESULT CRequest::get_Refferer(BSTR* referrer) { return ReturnText(data_.referrer, referrer); }
HRESULT CRequest::get_Method(BSTR* method) { return ReturnText(data_.method, method); }

HRESULT CRequest::get_Header(BSTR name, BSTR* value) {
    const std::string wanted = Utf8(name);
    for (const auto& [header, text] : data_.headers)
        if (strcasecmp(header.c_str(), wanted.c_str()) == 0) return ReturnText(text, value);
    const HRESULT hr = ReturnText("", value);
    return FAILED(hr) ? hr : S_FALSE;
}

HRESULT CRequest::GetBody(const BYTE** bytes, LONG* size) {
    if (bytes == nullptr || size == nullptr) return E_POINTER;
    *bytes = reinterpret_cast<const BYTE*>(data_.body.data());
    *size = static_cast<LONG>(data_.body.size());
    return S_OK;
}

// ---- Response ----------------------------------------------------------------------

const DispatchTable<CResponse>& CResponse::Table() {
    static const DispatchTable<CResponse> table{};
    return table;
}

HRESULT CResponse::Clear() {
    body_.clear();
    return S_OK;
}

HRESULT CResponse::put_Code(SHORT code) {
    if (code < 100 || code > 999) return E_INVALIDARG;
    code_ = code;
    return S_OK;
}

HRESULT CResponse::put_Status(BSTR status) {
    status_ = Utf8(status);
    return S_OK;
}

HRESULT CResponse::Write(VARIANT text) {
    VARIANT converted;
    VariantInit(&converted);
    HRESULT hr = VariantChangeType(&converted, &text, 0, VT_BSTR);
    if (FAILED(hr)) return hr;
    body_ += Utf8(converted.bstrVal);
    VariantClear(&converted);
    return S_OK;
}

HRESULT CResponse::WriteMemBytes(const BYTE* bytes, LONG size) {
    if (size < 0 || (bytes == nullptr && size > 0)) return E_INVALIDARG;
    body_.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
    return S_OK;
}

HRESULT CResponse::put_CancelDefaultProcessing(VARIANT_BOOL cancel) {
    cancelled_ = cancel != VARIANT_FALSE;
    return S_OK;
}

HRESULT CResponse::AddHeader(BSTR name, BSTR value) {
    std::string header = Utf8(name);
    std::string text = Utf8(value);
    const auto forged = [](const std::string& s) {
        return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
    };
    if (header.empty() || header.find_first_of(" :") != std::string::npos || forged(header) ||
        forged(text))
        return E_INVALIDARG;
    AddHeader(std::move(header), std::move(text));
    return S_OK;
}

HRESULT CResponse::StreamReply(WEBSERVER_STREAM stream, void* parameter) {
    if (stream == nullptr) return E_INVALIDARG;
    if (stream_.first != nullptr) stream_.first(nullptr, stream_.second);
    stream_ = {stream, parameter};
    cancelled_ = true;
    return S_OK;
}

CResponse::~CResponse() {
    if (stream_.first != nullptr) stream_.first(nullptr, stream_.second);
}

// ---- Server ------------------------------------------------------------------------

CServer::CServer() : owner_(GetCurrentThreadId()) {
    MSG msg;
    PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);  // requests arrive on this queue
}

CServer::~CServer() {
    BOOL stopped;
    StopServer(&stopped);
}

const DispatchTable<CServer>& CServer::Table() {
    static const DispatchTable<CServer> table{};
    return table;
}

HRESULT CServer::put_LogLevel(LONG) { return S_OK; }

HRESULT CServer::put_Port(LONG port) {
    if (port <= 0 || port > 65535) return E_INVALIDARG;
    port_ = static_cast<std::uint16_t>(port);
    return S_OK;
}

// Default processing serves nothing; the folder is the root of the script pages. A new
// root gives a new engine at the next page (the old one ends its sessions).
HRESULT CServer::put_DefaultDirectory(BSTR directory) {
    std::string root = Utf8(directory);
    if (root != directory_) engine_.reset();
    directory_ = std::move(root);
    return S_OK;
}
HRESULT CServer::put_ProcessDefaultFiles(VARIANT_BOOL) { return S_OK; }
HRESULT CServer::put_EnableASPDebug(VARIANT_BOOL) { return S_OK; }
// Uploads are always refused.
HRESULT CServer::put_DisableUpload(VARIANT_BOOL) { return S_OK; }

HRESULT CServer::SetCallback(WEBSERVER_CALLBACK callback, void* parameter) {
    callback_ = callback;
    parameter_ = parameter;
    return S_OK;
}

HRESULT CServer::SetFileFinder(WEBSERVER_FILE_FINDER finder, void* parameter) {
    finder_ = finder;
    finderParameter_ = parameter;
    return S_OK;
}

HRESULT CServer::StartServer(BOOL* started) {
    if (started == nullptr) return E_POINTER;
    *started = FALSE;
    if (context_ != nullptr) {
        lastError_ = "The server is running";
        return S_OK;
    }
    const std::string listening = "127.0.0.1:" + std::to_string(port_);
    const std::string threads = std::to_string(kHeldConnections + kMostStreams + kPageThreads);
    const std::string head = std::to_string(deadlines_.head.count());
    const std::string headBuffer = std::to_string(kHeadBuffer);
    // clang-format off
    const char* options[] = {
        "listening_ports", listening.c_str(),
        "num_threads", threads.c_str(),
        "tcp_nodelay", "1",
        "enable_keep_alive", "yes",
        // The head deadline: civetweb ends a connection whose request head is not whole
        // by then (and waits no longer for each part of a body).
        "request_timeout_ms", head.c_str(),
        "max_request_size", headBuffer.c_str(),
        // A kept-alive connection waits as long for its next request to begin (whose head
        // then has the head deadline). civetweb's own 500 ms ended connections a browser was
        // about to reuse, and a client briefly without a processor lost its connection;
        // seconds cover a page's files and the visitor's next click, and an idle connection
        // holds its connection thread no longer than a new one may (kHeldConnections).
        "keep_alive_timeout_ms", head.c_str(),
        // The page is handed on as sent; the host decodes it once.
        "decode_url", "no",
        // No cross-origin preflight is answered: every OPTIONS gets 405.
        "access_control_allow_origin", "",
        nullptr};
    // clang-format on
    static const unsigned initialised = mg_init_library(0);
    (void)initialised;
    mg_callbacks callbacks{};
    callbacks.init_connection = InitConnection;
    callbacks.http_error = SendRefusal;
    mg_init_data init{};
    init.callbacks = &callbacks;
    init.user_data = this;
    init.configuration_options = options;
    mg_error_data error{};
    char text[256] = {};
    error.text = text;
    error.text_buffer_size = sizeof text;
    bodyWatch_ = std::make_unique<BodyWatch>(port_);
    context_ = mg_start2(&init, &error);
    if (context_ == nullptr) {
        bodyWatch_.reset();
        lastError_ = text[0] != '\0' ? text : "The server could not start";
        return S_OK;
    }
    mg_set_request_handler(context_, "/", HandleRequest, this);
    ipv6Hold_ = HoldIpv6(port_);
    lastError_.clear();
    *started = TRUE;
    return S_OK;
}

HRESULT CServer::get_LastError(BSTR* text) { return ReturnText(lastError_, text); }

HRESULT CServer::StopServer(BOOL* stopped) {
    if (stopped == nullptr) return E_POINTER;
    *stopped = TRUE;
    if (context_ == nullptr) return S_OK;
    stopping_ = true;
    // Stopping waits for the connection threads, which may be waiting for this thread
    // to run their requests: keep running them until the stop is done.
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread stopper([this, done] {
        // Replies the callback has given are written first (for at most two seconds: a
        // stop from inside a callback waits for its own request).
        for (int waited = 0; replying_ > 0 && waited < 200; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // civetweb looks at its stop flag only between polls of up to two seconds, on the
        // listening socket and on each kept-alive connection: ended here, each wait ends at
        // once (a reply being written still goes out).
        StopReadingServerSockets("127.0.0.1", port_);
        mg_stop(context_);
        SetEvent(done);
    });
    MSG msg;
    while (MsgWaitForMultipleObjects(1, &done, FALSE, INFINITE, QS_SENDMESSAGE) != WAIT_OBJECT_0)
        PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);
    stopper.join();
    CloseHandle(done);
    context_ = nullptr;
    bodyWatch_.reset();
    stopping_ = false;
    if (ipv6Hold_ >= 0) ::close(ipv6Hold_);
    ipv6Hold_ = -1;
    return S_OK;
}

HRESULT CServer::ExecuteASPPage_FromFile(BSTR path, IDispatch* request, IDispatch* response) {
    if (path == nullptr || request == nullptr || response == nullptr) return E_INVALIDARG;
    // Only the component's own request and response carry what a page needs.
    auto* in = dynamic_cast<CRequest*>(request);
    auto* out = dynamic_cast<CResponse*>(response);
    if (in == nullptr || out == nullptr) return E_INVALIDARG;
    if (GetCurrentThreadId() != owner_)
        return E_UNEXPECTED;  // the engine belongs to the creating thread
    if (engine_ == nullptr) {
        PageEngine::Options options;
        options.root = directory_;
        engine_ = std::make_unique<PageEngine>(std::move(options));
    }
    PageResponse page;
    engine_->Execute(Utf8(path), ToPageRequest(in->Data()), page);
    out->Clear();
    out->put_Code(static_cast<SHORT>(page.status));
    out->SetStatus(page.reason);
    for (auto& [name, value] : page.headers) out->AddHeader(std::move(name), std::move(value));
    out->WriteMemBytes(reinterpret_cast<const BYTE*>(page.body.data()),
                       static_cast<LONG>(page.body.size()));
    out->put_CancelDefaultProcessing(VARIANT_TRUE);
    return S_OK;
}

bool CServer::HostAllowed(const char* host) const {
    if (host == nullptr) return false;
    const std::string port = ":" + std::to_string(port_);
    for (const char* name : {"localhost", "127.0.0.1", "[::1]"}) {
        if (strcasecmp(host, (name + port).c_str()) == 0) return true;
        if (port_ == 80 && strcasecmp(host, name) == 0) return true;
    }
    return false;
}

bool CServer::RunCallback(const RequestData& data, CResponse* response, bool& ran) {
    return RunOnThread(owner_, [&] {
        // Counted here, on the owner's thread, so a stop that follows waits for the reply.
        ++replying_;
        ran = true;
        if (callback_ == nullptr) return;
        // Released on every way out, a throwing callback's too.
        const ComPtr<CRequest> request(new CRequest);
        request->Set(data);
        callback_(static_cast<IRequest*>(request.Get()), static_cast<IResponse*>(response),
                  parameter_);
    });
}

void CServer::Accepted() const { DropOtherUsersConnections("127.0.0.1", port_); }

int CServer::Refuse(mg_connection* connection, std::string& body) const {
    const mg_request_info* info = mg_get_request_info(connection);
    const std::string method = info->request_method;
    if (method != "GET" && method != "POST" && method != "HEAD")
        return Close(connection, 405, "Method Not Allowed");
    // civetweb keeps the first MG_MAX_HEADERS header lines and drops the rest unseen: a
    // request that fills them all may have had more.
    if (info->num_headers >= MG_MAX_HEADERS)
        return Close(connection, 431, "Request Header Fields Too Large");
    if (const char* fault = HeadFault(*info)) return RefuseHead(connection, fault);
    const char* type = mg_get_header(connection, "Content-Type");
    if (type != nullptr && strncasecmp(type, "multipart/", 10) == 0)
        return Close(connection, 415, "Unsupported Media Type");
    // The peer of a connection cannot change: its first request looks it up, and the
    // connection gets its state (InitConnection clears it for each new one).
    const bool known = mg_get_user_connection_data(connection) != nullptr;
    const char* host = mg_get_header(connection, "Host");
    if (!HostAllowed(host) || (!known && !FromOwnUser(*info)))
        return Close(connection, 403, "Forbidden");
    if (!known) mg_set_user_connection_data(connection, FirstRequestState(*info));
    // A page of another origin (another port of this host among them) posts nothing here.
    if (method == "POST" && FromAnotherOrigin(HeaderValue(connection, "Origin"),
                                              HeaderValue(connection, "Sec-Fetch-Site"), host))
        return RefuseForeignForm(connection);
    if (info->content_length > kMostBody) return Close(connection, 413, "Payload Too Large");
    const std::optional<std::uint64_t> start = BytesTaken(SocketOf(connection));
    if (!start) return Close(connection, 500, "Internal Server Error");
    switch (ReadBody(connection, body, deadlines_.body, *bodyWatch_)) {
        case BodyRead::kTooLarge:
            return Close(connection, 413, "Payload Too Large");
        case BodyRead::kTooSlow:
            return Close(connection, 408, "Request Timeout");
        case BodyRead::kWhole:
            break;
    }
    return JudgeEnd(connection, *start, body.size());
}

int CServer::WriteStream(mg_connection* connection, CResponse& response, bool& ran) {
    const StreamPlace place(streams_);
    // The other connection threads stay for the pages; the writer hears that nothing is
    // sent when the response goes.
    if (!place.Held()) {
        SendStatus(connection, 503, "Service Unavailable");
        return 503;
    }
    const auto [writer, parameter] = response.TakeStream();
    SendStreamHead(connection, response);
    // The head is the reply given: a stop need not wait for the stream, which ends at its
    // first Send once the server is stopping.
    if (std::exchange(ran, false)) --replying_;
    ReplyStream out(connection, stopping_);
    writer(&out, parameter);
    return response.Code();
}

int CServer::SendFoundFile(mg_connection* connection, const std::string& page, bool head) const {
    std::string path, headers;
    const mg_request_info* info = mg_get_request_info(connection);
    if (finder_ == nullptr ||
        !finder_(info->remote_addr, page.c_str(), &path, &headers, finderParameter_))
        return 0;
    const OpenFile file(path);
    if (!file.Stamp()) {
        SendStatus(connection, 404, "Not Found");
        return 404;
    }
    FileConditions conditions;
    conditions.ifNoneMatch = HeaderValue(connection, "If-None-Match");
    conditions.ifModifiedSince = HeaderValue(connection, "If-Modified-Since");
    conditions.range = HeaderValue(connection, "Range");
    conditions.ifRange = HeaderValue(connection, "If-Range");
    const FilePart part = PlanFileReply(*file.Stamp(), conditions);
    headers += "X-Frame-Options: DENY\r\nContent-Security-Policy: frame-ancestors 'none'\r\n";
    SendFileHead(connection, part, *file.Stamp(),
                 ContentType(info->local_uri_raw != nullptr ? info->local_uri_raw : "/"), headers);
    // A reply cut short ends its connection: the client must not take what follows
    // for the next reply.
    if (!head && !SendFileBytes(connection, SocketOf(connection), file.Descriptor(), part.offset,
                                part.length))
        mg_disable_connection_keep_alive(connection);
    return part.status;
}

int CServer::Handle(mg_connection* connection) {
    RequestData data;
    if (int refused = Refuse(connection, data.body)) return refused;
    HeldReply held(connection);
    const mg_request_info* info = mg_get_request_info(connection);
    const bool head = HeadRequest(connection);
    data.method = info->request_method;
    data.query = info->query_string != nullptr ? info->query_string : "";
    data.localPort = info->server_port;
    for (int i = 0; i < info->num_headers; ++i)
        data.headers.emplace_back(info->http_headers[i].name, info->http_headers[i].value);
    data.clientAddress = info->remote_addr;
    data.page = info->local_uri_raw != nullptr ? info->local_uri_raw : "/";
    if (info->query_string != nullptr) data.page += std::string("?") + info->query_string;
    if (head || data.method == "GET")
        if (const int code = SendFoundFile(connection, data.page, head)) return code;
    const char* referrer = mg_get_header(connection, "Referer");
    data.referrer = referrer != nullptr ? referrer : "";

    // Bodies up to this size keep their buffer for the thread's next request.
    constexpr std::size_t kKeptBuffer = 1 << 20;
    static thread_local std::string spare;
    auto* response = new CResponse(std::move(spare));
    response->AddRef();
    int code;
    bool ran = false;
    try {
        if (!RunCallback(data, response, ran)) {
            SendStatus(connection, code = 503, "Service Unavailable");
        } else if (!response->Cancelled()) {
            SendStatus(connection, code = 404, "Not Found");
        } else if (response->StreamSet()) {
            // A stream's parts go as they are written.
            held.Release();
            code = WriteStream(connection, *response, ran);
        } else {
            Send(connection, code = response->Code(), response->Body(),
                 ContentType(info->local_uri_raw != nullptr ? info->local_uri_raw : "/"),
                 response->Headers());
        }
    } catch (const std::exception& e) {
        Warn(std::string("Request handler failed: ") + e.what());
        SendStatus(connection, code = 500, "Internal Server Error");
    } catch (...) {
        Warn("Request handler failed");
        SendStatus(connection, code = 500, "Internal Server Error");
    }
    if (ran) --replying_;
    spare = response->TakeBody();
    if (spare.capacity() > kKeptBuffer) spare = std::string();
    response->Release();
    return code;
}

}  // namespace Brenmoor::Platform::Web
