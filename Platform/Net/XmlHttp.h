// The script request object (ProgIDs "MSXML2.XMLHTTP", "MSXML2.XMLHTTP.3.0",
// "Microsoft.XMLHTTP", any letter case) and the URL loads of XML documents, both on the
// internet functions of Internet.h (so they share its cookie store, time-outs and trust).
//
// The object is reached through IDispatch with these members (names without regard to
// case):
//   open(method, url, [async = true], [user], [password]): resets the object to
//     readyState 1; only http and https URLs (E_INVALIDARG otherwise); user and password
//     must be empty (E_NOTIMPL otherwise);
//   setRequestHeader(name, value): adds a header to the next send (readyState 1 only);
//   send([body]): a text (sent as UTF-8), a byte array, an XML document or node (its
//     xml, UTF-8) or nothing. Synchronous: returns when the reply is complete.
//     Asynchronous: returns at once; the transfer runs on a worker thread and readyState
//     moves from 1 to 2 (the reply's status and headers are in), 3 (body bytes are
//     arriving) and 4 (complete). A transport failure completes the request with status
//     set to the internet error number (above 12000, such as 12029 cannot connect or
//     12002 time-out) and statusText to its text;
//   abort(): cancels a running transfer and returns to readyState 0;
//   waitForResponse([seconds]): waits without polling until the reply is complete
//     (true) or the time (fractions allowed; none: no limit) ran out (false); false at
//     once when no request is under way or one is aborted meanwhile;
//   readyState, status, statusText (E_PENDING, 0x8000000A, before readyState 2),
//   responseText (the body as text: UTF-8 unless it starts with a UTF-16 byte mark),
//   responseXML (a document parsed from the body; an empty document when it does not
//     parse), responseBody (the bytes), getResponseHeader(name), getAllResponseHeaders().
// Bodies larger than kMaxWholeBody complete with status ERROR_HTTP_INVALID_SERVER_RESPONSE.
//
// Thread-safety: the object may be polled from any thread; its state is guarded by a
// lock, and the worker never calls back into script.
#pragma once

#include <string>

#include "Platform/Com/ComPtr.h"

// {6B0C3E60-8F41-4D7A-9C35-2E8A1D4F7B10}
inline constexpr CLSID CLSID_XmlHttpRequest = {
    0x6B0C3E60, 0x8F41, 0x4D7A, {0x9C, 0x35, 0x2E, 0x8A, 0x1D, 0x4F, 0x7B, 0x10}};

namespace Brenmoor::Platform {

// True for the ProgIDs above.
PLATFORM_API bool IsXmlHttpProgID(const std::u16string& progId);
// A new request object for one of those ProgIDs; REGDB_E_CLASSNOTREG for any other text.
PLATFORM_API HRESULT CreateXmlHttpObject(const std::u16string& progId, REFIID riid, void** object);
// Makes CLSIDFromProgID and CoCreateInstance create request objects in this process
// (registers the class object once per process and, where the registry lacks them, the
// ProgIDs' CLSID keys), and installs the URL fetcher of XmlDocument::load (a GET that
// needs a 2xx reply). Returns S_OK or the first failure.
PLATFORM_API HRESULT RegisterXmlHttpClass();
// Only the URL fetcher (the part of RegisterXmlHttpClass that documents need).
PLATFORM_API void InstallXmlUrlFetcher();

}  // namespace Brenmoor::Platform
