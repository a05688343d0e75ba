// The internet functions: argument checks and handle bookkeeping around Transfer.

#include <cstdio>
#include <cstring>

#include "Platform/Net/NetInternal.h"

using namespace Brenmoor::Platform::Net;

namespace {

// Lets the functions below treat a null string argument as an empty one.
std::string Text(LPCSTR text) { return text ? text : ""; }

// The cast is unchecked and relies on `kind` belonging to T, so the two must be given in matching
// pairs. The shared pointer keeps the object alive for the length of the call, even when another
// thread closes the handle meanwhile. Callers return at once on null, without setting an error of
// their own.
template <class T>
std::shared_ptr<T> Find(HINTERNET handle, Kind kind) {
    return std::static_pointer_cast<T>(FindHandle(handle, kind));
}

// A host name or address, nothing that could change what the URL means.
bool ValidHost(const std::string& host) {
    // Null server names arrive here as empty text, so this also refuses null.
    if (host.empty()) return false;
    // Characters such as "/", "?", "#" and "@" would end the host or turn part of it into a user
    // name. Colons and brackets pass because IPv6 addresses need them, and so does the port in an
    // authority such as "host:8080".
    for (unsigned char c : host)
        if (!std::isalnum(c) && c != '.' && c != '-' && c != '_' && c != ':' && c != '[' &&
            c != ']')
            return false;
    return true;
}

// The target with its leading "/"; spaces and bytes from 0x80 up escaped, control
// characters refused.
bool TargetPath(const std::string& object, std::string& path) {
    // "a b" becomes "/a%20b" and "?x=1" becomes "/?x=1". A "%" is copied as it stands, so text
    // that is already escaped is not escaped twice.
    path = object.empty() || object[0] != '/' ? "/" : "";
    // Unsigned, so that bytes from 0x80 up compare as large values and print as two digits, 0xC3
    // as "%C3".
    for (unsigned char c : object) {
        // A CR or LF let through here could start a new line in the request.
        if (c < 0x20 || c == 0x7F) return false;
        if (c == ' ' || c >= 0x80) {
            // Room for "%", two digits and the terminating null.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            path += escaped;
        } else {
            path += static_cast<char>(c);
        }
    }
    return true;
}

// Splits CR LF separated header lines into the request's list.
bool AddHeaders(Request& request, LPCSTR headers, DWORD length) {
    if (headers == nullptr) return true;
    // A length of -1 means null-terminated text; any other length is taken literally and may bring
    // null bytes along.
    std::string text =
        length == static_cast<DWORD>(-1) ? std::string(headers) : std::string(headers, length);
    for (size_t pos = 0; pos < text.size();) {
        // Splits at either character. In "A: 1\r\nB: 2" the first line ends at 4; the scan resumes
        // at 5, finds an empty piece before the LF, skips it, and takes "B: 2" from 6.
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty()) {
            // A header line needs a colon, and a null byte would cut the line short wherever it is
            // used as a C string.
            if (line.find(':') == std::string::npos || line.find('\0') != std::string::npos)
                return false;
            request.headers.push_back(line);
        }
        pos = end + 1;
    }
    return true;
}

// Sends the request and waits for the final reply's headers.
BOOL Send(Request& request, std::string body) {
    // Held until the headers are in, so other calls that take this mutex wait for the reply.
    std::lock_guard call(request.callMutex);
    // A request is sent once: `transfer` marks it as sent and stays set even when the wait below
    // fails.
    if (request.transfer) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE, FALSE);
    request.Notify(INTERNET_STATUS_SENDING_REQUEST);
    request.transfer = std::make_unique<Transfer>(request, std::move(body));
    DWORD error = request.transfer->WaitForHeaders();
    return error == ERROR_SUCCESS ? TRUE : Fail(error, FALSE);
}

// The request object of a handle that was sent.
std::shared_ptr<Request> SentRequest(HINTERNET handle) {
    auto request = Find<Request>(handle, Kind::Request);
    // An opened but unsent request has no reply to ask about. The functions that query or read go
    // through this test before they use `transfer`. A null from the lookup is passed on as it is.
    if (request && !request->transfer) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE, nullptr);
    return request;
}

// The value of a header of the final reply (without surrounding blanks).
bool HeaderValue(const std::string& block, const std::string& name, std::string& value) {
    // Starts after the first line feed, which skips the status line. The first header with the
    // name wins.
    for (size_t pos = block.find('\n'); pos != std::string::npos && pos + 1 < block.size();) {
        size_t start = pos + 1, end = block.find('\n', start);
        std::string line = block.substr(start, end == std::string::npos ? end : end - start);
        size_t colon = line.find(':');
        // The colon must stand right at the end of the name, so asking for "Content" does not
        // match "Content-Type". Case is ignored, as HTTP requires of header names.
        if (colon == name.size() && strncasecmp(line.c_str(), name.c_str(), colon) == 0) {
            // For "Content-Length: 42\r" the colon is at 14, the first digit at 16 and the last at
            // 17, which gives 2 characters, "42", without the blank or the CR.
            size_t first = line.find_first_not_of(" \t", colon + 1);
            size_t last = line.find_last_not_of(" \t\r");
            value = first == std::string::npos ? "" : line.substr(first, last - first + 1);
            return true;
        }
        pos = end;
    }
    return false;
}

// A header of the final reply as text: ERROR_SUCCESS, ERROR_HTTP_HEADER_NOT_FOUND or
// ERROR_HTTP_INVALID_QUERY_REQUEST.
DWORD QueryText(const Transfer& t, DWORD level, LPVOID buffer, std::string& value) {
    // The raw header lines, beginning with the status line.
    const std::string& block = t.headers();
    bool found = true;
    switch (level) {
        case HTTP_QUERY_STATUS_CODE:
            value = std::to_string(t.status());
            break;
        case HTTP_QUERY_STATUS_TEXT: {
            size_t end = block.find_first_of("\r\n");
            // In "HTTP/1.1 404 Not Found" the blanks are at 8 and 12 and the line ends at 22, so
            // the text is the 9 characters from 13. When the status line has no text, the second
            // search may run into a later header; the comparison with `end` below turns that into
            // an empty value.
            size_t first = block.find(' '), second = first < end ? block.find(' ', first + 1) : end;
            value = second < end ? block.substr(second + 1, end - second - 1) : "";
            break;
        }
        case HTTP_QUERY_RAW_HEADERS_CRLF:
            value = block;
            break;
        case HTTP_QUERY_CONTENT_LENGTH:
            found = HeaderValue(block, "Content-Length", value);
            break;
        case HTTP_QUERY_CONTENT_TYPE:
            found = HeaderValue(block, "Content-Type", value);
            break;
        case HTTP_QUERY_CUSTOM:
            // The caller's buffer serves both ways here: it holds the null-terminated header name
            // on entry and receives the value afterwards.
            found = buffer && HeaderValue(block, static_cast<const char*>(buffer), value);
            break;
        default:
            return ERROR_HTTP_INVALID_QUERY_REQUEST;
    }
    return found ? DWORD{ERROR_SUCCESS} : DWORD{ERROR_HTTP_HEADER_NOT_FOUND};
}

// Changes this one object. A child handle takes over its parent's options when it is created, so
// set them on the parent before opening the child.
BOOL SetOption(HandleObject& object, DWORD option, DWORD value) {
    if (option == INTERNET_OPTION_CONNECT_TIMEOUT)
        object.options.connectTimeoutMs = value;
    else if (option == INTERNET_OPTION_RECEIVE_TIMEOUT)
        object.options.receiveTimeoutMs = value;
    else
        return Fail(ERROR_INTERNET_INVALID_OPTION, FALSE);
    return TRUE;
}

std::shared_ptr<HandleObject> AnyHandle(HINTERNET handle) {
    // The lookup wants a kind, so each is tried in turn. Callers set ERROR_INVALID_HANDLE
    // themselves when none fits.
    for (Kind kind : {Kind::Session, Kind::Connection, Kind::Request})
        if (auto object = FindHandle(handle, kind)) return object;
    return nullptr;
}

// Registers a child of a parent handle, inheriting its callback and options.
HINTERNET AddChild(std::shared_ptr<HandleObject> child, const HandleObject& parent,
                   DWORD_PTR context) {
    // Filled in before AddHandle, so the child is complete by the time its handle exists. The
    // callback is read once here: a later change on the parent does not reach this child.
    child->parent = parent.id;
    child->callback = parent.callback.load();
    child->options = parent.options;
    child->context = context;
    return AddHandle(std::move(child));
}

}  // namespace

// The two unnamed arguments are accepted and ignored.
HINTERNET InternetOpenA(LPCSTR agent, DWORD accessType, LPCSTR proxy, LPCSTR, DWORD) {
    if (accessType != INTERNET_OPEN_TYPE_PRECONFIG && accessType != INTERNET_OPEN_TYPE_DIRECT &&
        accessType != INTERNET_OPEN_TYPE_PROXY) {
        return Fail(ERROR_INVALID_PARAMETER, nullptr);
    }
    auto session = std::make_shared<Session>();
    session->agent = Text(agent);
    session->access = accessType;
    session->proxy = Text(proxy);
    // Runs after the caller's values are stored and before the session has a handle, so no other
    // call can see it half set up.
    ReadSessionSettings(*session);
    return AddHandle(session);
}

HINTERNET InternetConnectA(HINTERNET sessionHandle, LPCSTR server, INTERNET_PORT port, LPCSTR user,
                           LPCSTR password, DWORD service, DWORD, DWORD_PTR context) {
    auto session = Find<Session>(sessionHandle, Kind::Session);
    if (!session) return nullptr;
    // Only HTTP is served, and a user name or password is refused openly instead of being dropped
    // in silence.
    if (service != INTERNET_SERVICE_HTTP || !Text(user).empty() || !Text(password).empty())
        return Fail(ERROR_INVALID_PARAMETER, nullptr);
    if (!ValidHost(Text(server))) return Fail(ERROR_INTERNET_INVALID_URL, nullptr);
    auto connection = std::make_shared<Connection>();
    connection->session = session;
    // Cannot be null here: ValidHost has refused the empty text that null turns into.
    connection->host = server;
    connection->port = port;
    return AddChild(connection, *session, context);
}

HINTERNET HttpOpenRequestA(HINTERNET connectionHandle, LPCSTR verb, LPCSTR object, LPCSTR version,
                           LPCSTR, LPCSTR* acceptTypes, DWORD flags, DWORD_PTR context) {
    auto connection = Find<Connection>(connectionHandle, Kind::Connection);
    if (!connection) return nullptr;
    // A missing or empty verb means GET.
    std::string path, method = verb && *verb ? verb : "GET";
    // A blank or line break in the verb would change the shape of the request line.
    if (!TargetPath(Text(object), path) || method.find_first_of(" \t\r\n") != std::string::npos)
        return Fail(ERROR_INTERNET_INVALID_URL, nullptr);
    bool secure = flags & INTERNET_FLAG_SECURE;
    INTERNET_PORT port = connection->port != INTERNET_INVALID_PORT_NUMBER
                             ? connection->port
                             : (secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
    // An IPv6 address needs brackets in a URL to keep its colons apart from the port's; one that
    // already has them is left alone.
    bool ipv6 = connection->host.find(':') != std::string::npos && connection->host[0] != '[';
    std::string host = ipv6 ? "[" + connection->host + "]" : connection->host;
    auto request = std::make_shared<Request>();
    request->session = connection->session;
    request->url = (secure ? "https://" : "http://") + host + ":" + std::to_string(port) + path;
    request->verb = method;
    // Only this exact text selects the older protocol; null or anything else leaves the flag off.
    request->http10 = Text(version) == "HTTP/1.0";
    // Cookies and redirects are on unless a flag turns them off.
    request->cookies = !(flags & INTERNET_FLAG_NO_COOKIES);
    request->followRedirects = !(flags & INTERNET_FLAG_NO_AUTO_REDIRECT);
    if (acceptTypes && acceptTypes[0]) {
        std::string accept = "Accept: ";
        // The list ends with a null pointer: {"text/html", "image/png", null} becomes "Accept:
        // text/html, image/png".
        for (LPCSTR* type = acceptTypes; *type; ++type)
            accept += (type == acceptTypes ? "" : ", ") + std::string(*type);
        request->headers.push_back(accept);
    }
    return AddChild(request, *connection, context);
}

BOOL HttpAddRequestHeadersA(HINTERNET handle, LPCSTR headers, DWORD length, DWORD) {
    auto request = Find<Request>(handle, Kind::Request);
    if (!request) return FALSE;
    // The same mutex as in Send, so headers cannot be added while a request is being sent, and are
    // refused afterwards.
    std::lock_guard call(request->callMutex);
    if (request->transfer) return Fail(ERROR_INTERNET_INCORRECT_HANDLE_STATE, FALSE);
    return AddHeaders(*request, headers, length) ? TRUE : Fail(ERROR_INVALID_PARAMETER, FALSE);
}

BOOL HttpSendRequestA(HINTERNET handle, LPCSTR headers, DWORD headersLength, LPVOID optional,
                      DWORD optionalLength) {
    // Copied by length, so the body may hold null bytes.
    return HttpSendRequestBody(
        handle, headers, headersLength,
        optional ? std::string(static_cast<const char*>(optional), optionalLength) : std::string());
}

BOOL HttpSendRequestBody(HINTERNET handle, LPCSTR headers, DWORD headersLength, std::string body) {
    auto request = Find<Request>(handle, Kind::Request);
    if (!request) return FALSE;
    // Made even when `headers` is null, which adds nothing but still refuses a request already
    // sent. It and Send each take callMutex, so this function holds no lock around them.
    if (!HttpAddRequestHeadersA(handle, headers, headersLength, 0)) return FALSE;
    return Send(*request, std::move(body));
}

BOOL HttpQueryInfoA(HINTERNET handle, DWORD infoLevel, LPVOID buffer, LPDWORD bufferLength,
                    LPDWORD) {
    auto request = SentRequest(handle);
    if (!request) return FALSE;
    if (bufferLength == nullptr) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    std::lock_guard call(request->callMutex);
    std::string value;
    // The low 16 bits choose what is asked for and the rest are flags. The value is copied out
    // before anything is written, since for a custom header `buffer` still holds the name.
    if (DWORD error = QueryText(*request->transfer, infoLevel & 0xFFFF, buffer, value))
        return Fail(error, FALSE);
    if (infoLevel & HTTP_QUERY_FLAG_NUMBER) {
        char* end = nullptr;
        unsigned long long number = std::strtoull(value.c_str(), &end, 10);
        // strtoull alone would accept leading blanks and signs and stop at the first odd
        // character. These tests refuse " 5", "-1" and "12a". A number too large for strtoull
        // comes back as its maximum and fails the range test.
        if (value.empty() || *end != 0 || !std::isdigit(static_cast<unsigned char>(value[0])) ||
            number > 0xFFFFFFFFull) {
            return Fail(ERROR_HTTP_INVALID_QUERY_REQUEST, FALSE);
        }
        // Reports the size needed, so a caller may ask with a null buffer first.
        if (*bufferLength < sizeof(DWORD) || buffer == nullptr) {
            *bufferLength = sizeof(DWORD);
            return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
        }
        *static_cast<DWORD*>(buffer) = static_cast<DWORD>(number);
        *bufferLength = sizeof(DWORD);
        return TRUE;
    }
    // The length counts the terminating null on failure but not on success: "text/html" needs 10
    // and then reports 9. A buffer that is too small is left unwritten, so a custom header's name
    // is still in it.
    if (buffer == nullptr || *bufferLength < value.size() + 1) {
        *bufferLength = static_cast<DWORD>(value.size() + 1);
        return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
    }
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    *bufferLength = static_cast<DWORD>(value.size());
    return TRUE;
}

BOOL InternetQueryDataAvailable(HINTERNET handle, LPDWORD available, DWORD, DWORD_PTR) {
    auto request = SentRequest(handle);
    // A failed lookup keeps the error it already has; only a null argument sets one here.
    if (!request || available == nullptr)
        return request ? Fail(ERROR_INVALID_PARAMETER, FALSE) : FALSE;
    std::lock_guard call(request->callMutex);
    DWORD error = request->transfer->WaitForData();
    if (error != ERROR_SUCCESS) return Fail(error, FALSE);
    // Capped because a DWORD cannot express more than 0xFFFFFFFF bytes.
    size_t n = request->transfer->Buffered();
    *available = static_cast<DWORD>(std::min<size_t>(n, 0xFFFFFFFFu));
    return TRUE;
}

// Fills the whole buffer where it can, waiting as often as needed. A successful call that returns
// fewer bytes than asked has met the end of the body or a failure after some data. Asking for 0
// bytes succeeds without waiting.
BOOL InternetReadFile(HINTERNET handle, LPVOID buffer, DWORD toRead, LPDWORD read) {
    auto request = SentRequest(handle);
    if (!request || read == nullptr || (buffer == nullptr && toRead > 0))
        return request ? Fail(ERROR_INVALID_PARAMETER, FALSE) : FALSE;
    std::lock_guard call(request->callMutex);
    Transfer& t = *request->transfer;
    auto* out = static_cast<char*>(buffer);
    size_t total = 0;
    while (total < toRead) {
        DWORD error = t.WaitForData();
        if (error != ERROR_SUCCESS) {
            // Bytes that arrived before a failure are handed out first; a cancel is at once.
            *read = static_cast<DWORD>(total);
            // With 40 of 100 bytes read when the connection fails, the call succeeds with 40.
            // After a cancel it fails even then, though the count is still stored.
            return total > 0 && error != ERROR_INTERNET_OPERATION_CANCELLED ? TRUE
                                                                            : Fail(error, FALSE);
        }
        // May deliver less than asked, so the loop goes on from `total`.
        size_t n = t.Take(out + total, toRead - total);
        if (n == 0) break;  // end of the body
        total += n;
    }
    *read = static_cast<DWORD>(total);
    return TRUE;
}

BOOL InternetCloseHandle(HINTERNET handle) { return RemoveHandle(handle) ? TRUE : FALSE; }

INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET handle,
                                                   INTERNET_STATUS_CALLBACK callback) {
    auto object = AnyHandle(handle);
    if (!object) return Fail(ERROR_INVALID_HANDLE, INTERNET_INVALID_STATUS_CALLBACK);
    // Swaps in one atomic step and returns the former callback, which may be null; that is why
    // failure has a value of its own.
    return object->callback.exchange(callback);
}

BOOL InternetSetOptionA(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length) {
    auto object = AnyHandle(handle);
    if (!object) return Fail(ERROR_INVALID_HANDLE, FALSE);
    // The size must match exactly here, whereas reading an option accepts a larger buffer.
    if (buffer == nullptr || length != sizeof(DWORD)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
    return SetOption(*object, option, *static_cast<DWORD*>(buffer));
}

BOOL InternetQueryOptionA(HINTERNET handle, DWORD option, LPVOID buffer, LPDWORD length) {
    auto object = AnyHandle(handle);
    if (!object) return Fail(ERROR_INVALID_HANDLE, FALSE);
    if (buffer == nullptr || length == nullptr || *length < sizeof(DWORD))
        return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
    if (option == INTERNET_OPTION_CONNECT_TIMEOUT)
        *static_cast<DWORD*>(buffer) = object->options.connectTimeoutMs;
    else if (option == INTERNET_OPTION_RECEIVE_TIMEOUT)
        *static_cast<DWORD*>(buffer) = object->options.receiveTimeoutMs;
    else
        return Fail(ERROR_INTERNET_INVALID_OPTION, FALSE);
    *length = sizeof(DWORD);
    return TRUE;
}

// Opens and sends a GET in one call, without a connection handle: the request is a direct child of
// the session and inherits that session's callback and options.
HINTERNET InternetOpenUrlA(HINTERNET sessionHandle, LPCSTR url, LPCSTR headers, DWORD headersLength,
                           DWORD flags, DWORD_PTR context) {
    auto session = Find<Session>(sessionHandle, Kind::Session);
    if (!session) return nullptr;
    std::string text = Text(url);
    size_t schemeEnd = text.find("://");
    // Without "://" the scheme is empty and refused below, so the +3 further down is used only
    // with a separator that was found.
    std::string scheme = text.substr(0, schemeEnd == std::string::npos ? 0 : schemeEnd);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "http" && scheme != "https")
        return Fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME, nullptr);
    std::string rest = text.substr(schemeEnd + 3);
    size_t slash = rest.find_first_of("/?#");
    std::string authority = rest.substr(0, slash), path;
    if (!ValidHost(authority) ||
        !TargetPath(slash == std::string::npos ? "" : rest.substr(slash), path))
        return Fail(ERROR_INTERNET_INVALID_URL, nullptr);
    auto request = std::make_shared<Request>();
    request->session = session;
    request->url = scheme + "://" + authority + path;
    request->verb = "GET";
    request->cookies = !(flags & INTERNET_FLAG_NO_COOKIES);
    request->followRedirects = !(flags & INTERNET_FLAG_NO_AUTO_REDIRECT);
    if (!AddHeaders(*request, headers, headersLength))
        return Fail(ERROR_INVALID_PARAMETER, nullptr);
    // Registered before sending, so the callback and context are in place for the notices that
    // Send gives.
    HINTERNET handle = AddChild(request, *session, context);
    if (handle && !Send(*request, {})) {
        // Saved first, because removing the handle may change the last error before the caller
        // reads it.
        DWORD error = GetLastError();
        RemoveHandle(handle);
        return Fail(error, nullptr);
    }
    return handle;
}

// Makes no test of the network: each call reports a LAN connection, and `flags` may be null.
BOOL InternetGetConnectedState(LPDWORD flags, DWORD) {
    if (flags) *flags = INTERNET_CONNECTION_LAN;
    return TRUE;
}
