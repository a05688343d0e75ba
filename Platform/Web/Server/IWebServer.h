// The host's web server component: its class and the three dual interfaces the host
// calls (Server, Request, Response). Header only: a client includes it and links
// nothing of the component.
//
// The server listens on 127.0.0.1 only. A connection of another local user ends as it
// is accepted, before a byte of it is read. Each request is parsed on a connection thread
// of its own, then the callback set with SetCallback runs on the thread that created
// the Server object (that thread's message queue: it must run GetMessage or
// PeekMessage) while the connection thread waits; one request at a time reaches it.
// A connection that does not send its request head within 5 s, or its body within 10 s
// more, is ended (the body with 408); so is a kept-alive connection that does not begin
// its next request within 5 s of its last reply. Enough connections may wait so at once
// that a local program cannot hold them all.
// Before the callback, a request is refused with 405 (a method other than GET, HEAD,
// POST), 431 (64 header lines or more), 400 (Content-Length twice with different
// values), 415 (a multipart body: uploads are disabled), 403 (a Host other than
// localhost, 127.0.0.1 or [::1] with the server's port, a peer socket of another local
// user, or a POST from a page of another origin: see RequestOrigin.h; that form gets the
// host's page saying it was not sent, RefusalPage.h) or 413 (a body over 1 MiB). After
// it, what the callback wrote is sent when it cancelled default processing, else 404; an
// exception that leaves it gives 500. No answer to a HEAD has a body. Replies carry
// X-Frame-Options: DENY and Content-Security-Policy: frame-ancestors 'none' unless the
// callback set its own.
#pragma once

#include <cstddef>
#include <string>

#include "Platform/Com/ComPtr.h"

// {E185D653-B192-11D4-99AE-0008C724300C}
inline constexpr CLSID CLSID_WebServer = {
    0xE185D653, 0xB192, 0x11D4, {0x99, 0xAE, 0x00, 0x08, 0xC7, 0x24, 0x30, 0x0C}};
// {E185D654-B192-11D4-99AE-0008C724300C}
inline constexpr IID IID_IServer = {
    0xE185D654, 0xB192, 0x11D4, {0x99, 0xAE, 0x00, 0x08, 0xC7, 0x24, 0x30, 0x0C}};
// {E185D65A-B192-11D4-99AE-0008C724300C}
inline constexpr IID IID_IRequest = {
    0xE185D65A, 0xB192, 0x11D4, {0x99, 0xAE, 0x00, 0x08, 0xC7, 0x24, 0x30, 0x0C}};
// {E185D657-B192-11D4-99AE-0008C724300C}
inline constexpr IID IID_IResponse = {
    0xE185D657, 0xB192, 0x11D4, {0x99, 0xAE, 0x00, 0x08, 0xC7, 0x24, 0x30, 0x0C}};

// The request handler: (request, response, the parameter given with it).
using WEBSERVER_CALLBACK = void (*)(IDispatch* request, IDispatch* response, void* parameter);

// The open connection of a streamed reply, for its writer on the connection thread.
struct IReplyStream {
    // Sends the bytes at once; false when the client has gone or the server is
    // stopping: the writer should then return.
    virtual bool Send(const char* bytes, std::size_t size) = 0;

protected:
    ~IReplyStream() = default;
};

// Finds the plain file that answers a GET or HEAD request without the callback, on the
// request's connection thread (so it must be safe on any thread): `client` is the peer's
// address, `page` the path and query as sent. True with the file's native path and headers
// to add to the reply (each "Name: value\r\n"); false leaves the request to the callback.
using WEBSERVER_FILE_FINDER = bool (*)(const char* client, const char* page, std::string* path,
                                       std::string* headers, void* parameter);

// The writer of a streamed reply: `out` is the connection, or null when the reply is not
// sent after all (the request failed), so the writer can still free its `parameter`.
using WEBSERVER_STREAM = void (*)(IReplyStream* out, void* parameter);

struct IServer : IDispatch {
    virtual HRESULT put_LogLevel(LONG level) = 0;
    virtual HRESULT put_Port(LONG port) = 0;
    // The root of the script pages' tree (their applications are its first folders).
    virtual HRESULT put_DefaultDirectory(BSTR directory) = 0;
    virtual HRESULT put_ProcessDefaultFiles(VARIANT_BOOL process) = 0;
    virtual HRESULT SetCallback(WEBSERVER_CALLBACK callback, void* parameter) = 0;
    virtual HRESULT put_EnableASPDebug(VARIANT_BOOL enable) = 0;
    virtual HRESULT put_DisableUpload(VARIANT_BOOL disable) = 0;
    // *started: listening. On failure get_LastError tells why.
    virtual HRESULT StartServer(BOOL* started) = 0;
    virtual HRESULT get_LastError(BSTR* text) = 0;
    // Waits for the requests in progress, running the creating thread's queue meanwhile.
    virtual HRESULT StopServer(BOOL* stopped) = 0;
    // Runs the script page at `path` (a file of the tree under the default directory) for
    // the request and writes its whole answer (status, headers, body) to the response, with
    // default processing cancelled; a page error is a 500 page, not a failure here. Only
    // on the creating thread (else E_UNEXPECTED), with the request and response the
    // callback was given (else E_INVALIDARG).
    virtual HRESULT ExecuteASPPage_FromFile(BSTR path, IDispatch* request, IDispatch* response) = 0;
    // A file the finder names is sent by the connection thread itself (the kernel copying
    // its bytes to the socket), after the same refusals as any request and with the same
    // framing headers; the creating thread is not asked. Its reply carries Cache-Control:
    // no-cache, Last-Modified and an ETag; a conditional request is answered 304 and one
    // byte range 206 (FileReply.h); a file gone meanwhile gets 404. Set before StartServer.
    virtual HRESULT SetFileFinder(WEBSERVER_FILE_FINDER finder, void* parameter) = 0;

protected:
    ~IServer() = default;
};

struct IRequest : IDispatch {
    virtual HRESULT get_ClientAddress(BSTR* address) = 0;
    // The path as the client sent it (not decoded), from its "/", with "?" and the query
    // when there is one.
    virtual HRESULT get_RequestPage(BSTR* page) = 0;
    virtual HRESULT get_Refferer(BSTR* referrer) = 0;
    virtual HRESULT get_Method(BSTR* method) = 0;
    // The value of the first header `name` (any case); S_FALSE and "" when there is none.
    virtual HRESULT get_Header(BSTR name, BSTR* value) = 0;
    // The body's bytes, valid while the callback runs.
    virtual HRESULT GetBody(const BYTE** bytes, LONG* size) = 0;

protected:
    ~IRequest() = default;
};

struct IResponse : IDispatch {
    virtual HRESULT Clear() = 0;
    virtual HRESULT put_Code(SHORT code) = 0;
    virtual HRESULT put_Status(BSTR status) = 0;
    virtual HRESULT Write(VARIANT text) = 0;
    virtual HRESULT WriteMemBytes(const BYTE* bytes, LONG size) = 0;
    virtual HRESULT put_CancelDefaultProcessing(VARIANT_BOOL cancel) = 0;
    // A header sent with the answer; a Content-Type replaces the default one. A name or
    // value with a line break or NUL is refused (E_INVALIDARG): it would forge headers.
    virtual HRESULT AddHeader(BSTR name, BSTR value) = 0;
    // Answers with a stream instead of the body (default processing cancelled): once the
    // callback returns, the code and headers are sent without a length, and `stream` runs
    // on the connection thread, the creating thread free meanwhile; the connection closes
    // when it returns. `stream` is called exactly once, also when nothing is sent (16
    // streams are being written already: the reply is 503). A stop waits for running
    // writers: each should return soon after a failed Send.
    virtual HRESULT StreamReply(WEBSERVER_STREAM stream, void* parameter) = 0;

protected:
    ~IResponse() = default;
};

BRENMOOR_INTERFACE(IServer, IDispatch, IID_IServer);
BRENMOOR_INTERFACE(IRequest, IDispatch, IID_IRequest);
BRENMOOR_INTERFACE(IResponse, IDispatch, IID_IResponse);
