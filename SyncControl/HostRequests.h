// The requests the control itself sends to the chain's host: their URLs and the
// synchronous fetch of a query's reply document.
//
// A URL is scheme + HostServer + ":" + port + "/" + application path + query, the
// scheme and port by the addressing rule of the settings. Every query value is
// percent-encoded, so that no value can add or cut parameters: what a person typed
// (login id, password, postcode) with the HTML form encoding the host has always
// decoded, everything else (model, object, XPath, GUID) with the platform's query
// encoding, which keeps an XPath readable on the wire.
//
// A query's reply is fetched by a new request object (the MSXMLHTTP_ProgID setting)
// and parsed into a new document (MSXML_ProgID). The caller's thread waits for it (the
// object's waitForResponse), as pages always have, but never longer than the query
// time-out (30 s): a host that does not answer, answers slowly or drips its reply ends
// the wait.
//
// Thread-safety: none; the control's thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "Platform/Com/ComPtr.h"
#include "SyncControl/Settings.h"

namespace Brenmoor::SyncControl {

// One "&name=value" (or "?name=value" for the first) of a query.
std::u16string QueryPart(std::u16string_view separatorAndName, std::u16string_view value);
// The same for a value a person typed (form-encoded).
std::u16string TypedQueryPart(std::u16string_view separatorAndName, std::u16string_view value);

// The URL of a request to `path` on the host with `query` (already encoded).
std::u16string HostUrl(const Settings& settings, bool secure, std::u16string_view path,
                       std::u16string_view query);

// True for a host name that stays on this machine (localhost, 127.x.x.x, ::1).
bool IsLoopbackHost(std::u16string_view host);

// The reply document of a GET of `url`, or null when the host could not be reached,
// did not answer 2xx within the query time-out, or the reply is not XML.
Platform::ComPtr<IDispatch> FetchReply(const Settings& settings, const std::u16string& url);

// Opens `request` (an XMLHTTP object) for the asynchronous POST of an upload to `url`,
// its body declared as UTF-8 XML (the request object sends a document as UTF-8).
void OpenUpload(IDispatch* request, const std::u16string& url);

// The query time-out; tests shorten it. Returns the one it replaced.
std::chrono::milliseconds SetQueryTimeout(std::chrono::milliseconds timeout);

// The reply's root element, or null for a document without one.
Platform::ComPtr<IDispatch> RootOf(IDispatch* document);
// An attribute of an element: its text, or nothing when it is missing.
bool Attribute(IDispatch* element, std::u16string_view name, std::u16string& text);

}  // namespace Brenmoor::SyncControl
