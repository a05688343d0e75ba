// The internet functions: sessions, connections and HTTP requests with the platform's
// names (InternetOpen, InternetConnect, HttpOpenRequest, HttpSendRequest, HttpQueryInfo,
// InternetQueryDataAvailable, InternetReadFile, InternetCloseHandle, InternetOpenUrl,
// InternetGetConnectedState, InternetSetStatusCallback), on libcurl.
//
// Handles: a session (InternetOpen) owns the connections made through it, a connection
// (InternetConnect) the requests opened on it. A handle is an opaque number, never a
// pointer: a closed or unknown handle fails with ERROR_INVALID_HANDLE, never crashes.
// Closing a handle closes its children. Closing a request while a call on it runs (from
// that call's status callback or from another thread) cancels the call: it fails with
// ERROR_INTERNET_OPERATION_CANCELLED and the handle is gone afterwards.
//
// Requests: HttpSendRequest sends the request and returns once the final reply's status
// line and headers have arrived (redirects are followed for GET and HEAD only, to
// http and https only, at most 10). The body is then read in order with
// InternetQueryDataAvailable and InternetReadFile, which wait for data as needed. A reply
// without Content-Length is read to its end; the announced length is never used to size
// anything. The layer buffers a bounded amount ahead of the reader, so memory stays
// bounded whatever the server announces or sends; bytes beyond an announced length are
// dropped and the connection is not reused. A reply cut short fails the read with
// ERROR_INTERNET_CONNECTION_ABORTED once the bytes that did arrive are read.
//
// Only the headers the caller gives are added to Host, User-Agent and, with a body,
// Content-Length: no Content-Type, Expect, Accept or caching header of its own.
//
// Trust: https certificates and host names are always verified; nothing turns that off.
// The CA bundle is the system's, or the PEM file named by the setting below.
//
// Settings (HKEY_LOCAL_MACHINE "SOFTWARE\Brenmoor Solutions\Marlo5", read by each
// InternetOpen; a missing or zero value takes the default):
//   "InternetConnectTimeout" (DWORD, ms, default 30000): time to establish a connection
//     (ERROR_INTERNET_TIMEOUT when exceeded);
//   "InternetReceiveTimeout" (DWORD, ms, default 60000): longest wait without a byte while
//     a call waits for the server (ERROR_INTERNET_TIMEOUT when exceeded);
//   "InternetCertificateAuthorities" (string): path of a PEM file of the only CAs to trust.
// InternetSetOption overrides both time-outs per handle (children inherit them).
//
// Cookies: one cookie store per process, shared by every request of every session (and
// by the script request object and URL loads, which are built on these functions).
//
// Errors: each function sets the thread's last error (GetLastError); the internet error
// numbers below are above 12000 and FormatMessage (FORMAT_MESSAGE_FROM_SYSTEM) and
// SystemMessage give their texts. The layer never logs targets, headers or bodies.
//
// Status callback: set per handle with InternetSetStatusCallback; a handle created from
// another takes its callback. It is called on the thread that makes the call, outside
// any lock of the layer, with the handle's context value (from InternetConnect,
// HttpOpenRequest or InternetOpenUrl). It may close the handle to cancel.
//
// Thread-safety: any function may be called from any thread; calls on one request are
// serialised (a second concurrent call on the same request waits for the first), except
// InternetCloseHandle, which never waits and cancels the running call.
#pragma once

#include <string>

#include "Platform/Base/Types.h"

using HINTERNET = void*;
using INTERNET_PORT = WORD;
using LPDWORD = DWORD*;

// The status callback: handle, its context, one of INTERNET_STATUS_*, and the
// status's information (for INTERNET_STATUS_RESPONSE_RECEIVED a DWORD: bytes of the body
// received so far; otherwise none).
using INTERNET_STATUS_CALLBACK = void (*)(HINTERNET handle, DWORD_PTR context, DWORD status,
                                          LPVOID information, DWORD informationLength);
inline const INTERNET_STATUS_CALLBACK INTERNET_INVALID_STATUS_CALLBACK =
    reinterpret_cast<INTERNET_STATUS_CALLBACK>(static_cast<intptr_t>(-1));

// Access types of InternetOpen.
inline constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;  // the environment's proxy settings
inline constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
inline constexpr DWORD INTERNET_OPEN_TYPE_PROXY = 3;  // the proxy list given ("host:port")

inline constexpr DWORD INTERNET_SERVICE_HTTP = 3;
inline constexpr INTERNET_PORT INTERNET_INVALID_PORT_NUMBER = 0;  // the scheme's default
inline constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;
inline constexpr INTERNET_PORT INTERNET_DEFAULT_HTTPS_PORT = 443;

// Request flags.
inline constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000;  // accepted; nothing is cached
inline constexpr DWORD INTERNET_FLAG_SECURE = 0x00800000;  // https
inline constexpr DWORD INTERNET_FLAG_NO_COOKIES = 0x00080000;
inline constexpr DWORD INTERNET_FLAG_NO_AUTO_REDIRECT = 0x00200000;

// HttpQueryInfo levels and modifiers.
inline constexpr DWORD HTTP_QUERY_CONTENT_TYPE = 1;
inline constexpr DWORD HTTP_QUERY_CONTENT_LENGTH = 5;
inline constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;
inline constexpr DWORD HTTP_QUERY_STATUS_TEXT = 20;
inline constexpr DWORD HTTP_QUERY_RAW_HEADERS_CRLF = 22;
inline constexpr DWORD HTTP_QUERY_CUSTOM = 65;  // the buffer holds the header's name on input
inline constexpr DWORD HTTP_QUERY_FLAG_NUMBER = 0x20000000;

// InternetSetOption / InternetQueryOption (DWORD values in ms).
inline constexpr DWORD INTERNET_OPTION_CONNECT_TIMEOUT = 2;
inline constexpr DWORD INTERNET_OPTION_RECEIVE_TIMEOUT = 6;

// InternetGetConnectedState flags.
inline constexpr DWORD INTERNET_CONNECTION_LAN = 0x02;

// Status codes of the callback: sending starts (HttpSendRequest, InternetOpenUrl), the
// final reply's headers arrived, more body bytes arrived, the body is complete (or the
// transfer failed), the handle is being closed.
inline constexpr DWORD INTERNET_STATUS_SENDING_REQUEST = 30;
inline constexpr DWORD INTERNET_STATUS_RECEIVING_RESPONSE = 40;
inline constexpr DWORD INTERNET_STATUS_RESPONSE_RECEIVED = 41;
inline constexpr DWORD INTERNET_STATUS_HANDLE_CLOSING = 70;
inline constexpr DWORD INTERNET_STATUS_REQUEST_COMPLETE = 100;

// Internet error numbers (last error; also the script request object's status for a
// transport failure).
enum : DWORD {
    ERROR_INTERNET_OUT_OF_HANDLES = 12001,
    ERROR_INTERNET_TIMEOUT = 12002,
    ERROR_INTERNET_INTERNAL_ERROR = 12004,
    ERROR_INTERNET_INVALID_URL = 12005,
    ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006,
    ERROR_INTERNET_NAME_NOT_RESOLVED = 12007,
    ERROR_INTERNET_INVALID_OPTION = 12009,
    ERROR_INTERNET_OPERATION_CANCELLED = 12017,
    ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018,
    ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019,
    ERROR_INTERNET_CANNOT_CONNECT = 12029,
    ERROR_INTERNET_CONNECTION_ABORTED = 12030,
    ERROR_INTERNET_CONNECTION_RESET = 12031,
    ERROR_INTERNET_SEC_CERT_DATE_INVALID = 12037,
    ERROR_INTERNET_SEC_CERT_CN_INVALID = 12038,
    ERROR_INTERNET_INVALID_CA = 12045,
    ERROR_HTTP_HEADER_NOT_FOUND = 12150,
    ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152,
    ERROR_HTTP_INVALID_QUERY_REQUEST = 12154,
    ERROR_HTTP_REDIRECT_FAILED = 12156,
    ERROR_INTERNET_SECURE_FAILURE = 12175,
};

// A session. agent is the User-Agent text; proxy is used with INTERNET_OPEN_TYPE_PROXY
// (an empty list means direct); bypass and flags are accepted and ignored.
PLATFORM_API HINTERNET InternetOpenA(LPCSTR agent, DWORD accessType, LPCSTR proxy,
                                     LPCSTR proxyBypass, DWORD flags);
// A connection to server:port (a host name or address; INTERNET_INVALID_PORT_NUMBER for
// the scheme's default). Nothing is sent yet. user and password must be null or empty.
PLATFORM_API HINTERNET InternetConnectA(HINTERNET session, LPCSTR server, INTERNET_PORT port,
                                        LPCSTR user, LPCSTR password, DWORD service, DWORD flags,
                                        DWORD_PTR context);
// A request: verb (null for GET), object (the target, with or without its leading "/";
// spaces and bytes from 0x80 up are escaped, control characters refused with
// ERROR_INTERNET_INVALID_URL),
// version (null or "HTTP/1.1" for 1.1, "HTTP/1.0" for 1.0), referrer and accept types
// (null-terminated list; sent as one Accept header when given), flags as above.
PLATFORM_API HINTERNET HttpOpenRequestA(HINTERNET connection, LPCSTR verb, LPCSTR object,
                                        LPCSTR version, LPCSTR referrer, LPCSTR* acceptTypes,
                                        DWORD flags, DWORD_PTR context);
// Adds request headers ("Name: value" lines separated by CR LF; headersLength is the
// length or (DWORD)-1 for a NUL-terminated text) before the request is sent.
PLATFORM_API BOOL HttpAddRequestHeadersA(HINTERNET request, LPCSTR headers, DWORD headersLength,
                                         DWORD modifiers);
// Sends the request with the optional headers and body (copied; a body of any bytes is sent
// exactly, with Content-Length) and waits for the final reply's headers. Any status counts
// as success here; the caller reads it with HttpQueryInfo. A request is sent once.
PLATFORM_API BOOL HttpSendRequestA(HINTERNET request, LPCSTR headers, DWORD headersLength,
                                   LPVOID optional, DWORD optionalLength);
// The same with the body handed over instead of copied (uploads can be megabytes).
PLATFORM_API BOOL HttpSendRequestBody(HINTERNET request, LPCSTR headers, DWORD headersLength,
                                      std::string body);
// A header of the final reply: as text (NUL-terminated; *bufferLength in: buffer size,
// out: characters without the NUL, or the size needed with ERROR_INSUFFICIENT_BUFFER) or,
// with HTTP_QUERY_FLAG_NUMBER, as a DWORD. A missing header: ERROR_HTTP_HEADER_NOT_FOUND;
// a header that is no number: ERROR_HTTP_INVALID_QUERY_REQUEST. index is ignored.
PLATFORM_API BOOL HttpQueryInfoA(HINTERNET request, DWORD infoLevel, LPVOID buffer,
                                 LPDWORD bufferLength, LPDWORD index);
// Bytes that can be read now without waiting; waits for at least one when none is
// buffered. 0 with TRUE means the body is complete.
PLATFORM_API BOOL InternetQueryDataAvailable(HINTERNET request, LPDWORD bytesAvailable, DWORD flags,
                                             DWORD_PTR context);
// Reads up to toRead bytes, waiting until that many arrived or the body ended; *read
// is 0 with TRUE at the end of the body.
PLATFORM_API BOOL InternetReadFile(HINTERNET request, LPVOID buffer, DWORD toRead, LPDWORD read);
PLATFORM_API BOOL InternetCloseHandle(HINTERNET handle);
// The previous callback, or INTERNET_INVALID_STATUS_CALLBACK for a bad handle.
PLATFORM_API INTERNET_STATUS_CALLBACK InternetSetStatusCallback(HINTERNET handle,
                                                                INTERNET_STATUS_CALLBACK callback);
PLATFORM_API BOOL InternetSetOptionA(HINTERNET handle, DWORD option, LPVOID buffer,
                                     DWORD bufferLength);
PLATFORM_API BOOL InternetQueryOptionA(HINTERNET handle, DWORD option, LPVOID buffer,
                                       LPDWORD bufferLength);
// Opens an http or https URL with a GET (the headers are added as with HttpSendRequest)
// and returns the request handle once the reply's headers arrived, whatever its status.
// Other schemes: ERROR_INTERNET_UNRECOGNIZED_SCHEME.
PLATFORM_API HINTERNET InternetOpenUrlA(HINTERNET session, LPCSTR url, LPCSTR headers,
                                        DWORD headersLength, DWORD flags, DWORD_PTR context);
// Always TRUE with INTERNET_CONNECTION_LAN: the machine has no dial-up, and whether a host
// answers is for InternetOpenUrl to find out.
PLATFORM_API BOOL InternetGetConnectedState(LPDWORD flags, DWORD reserved);

namespace Brenmoor::Platform {

// Bytes that a whole-body read of this layer (the script request object, URL loads)
// accepts at most; a larger reply fails as ERROR_HTTP_INVALID_SERVER_RESPONSE.
inline constexpr size_t kMaxWholeBody = size_t{256} << 20;

}  // namespace Brenmoor::Platform
