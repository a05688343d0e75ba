/*
 * Builds the URLs of the control's own requests and reads the host's XML replies. Values are
 * encoded with QueryPart or TypedQueryPart and joined into a query, HostUrl puts the address in
 * front, and FetchReply waits for the answer and parses it; RootOf and Attribute then read the
 * document. FetchReply returns null alike for a wait that ran out, a status outside 200 to 299 and
 * text that does not parse, so a caller cannot tell these apart. The wait limit is shared state
 * without a lock, and SetQueryTimeout changes it for later fetches.
 */
#include "SyncControl/HostRequests.h"

#include "Platform/Basic/LateBound.h"
#include "Platform/Net/UrlEncode.h"
#include "Platform/Text/Text.h"
#include "SyncControl/Helpers.h"

namespace Brenmoor::SyncControl {

using Platform::ComPtr;
using Platform::Basic::Value;
namespace Basic = Platform::Basic;

namespace {

std::chrono::milliseconds queryTimeout = std::chrono::seconds(30);

std::u16string Encoded(std::string (*encode)(std::string_view), std::u16string_view value) {
    return Platform::Utf8ToWide(encode(Platform::WideToUtf8(value)));
}

bool Loopback(std::u16string_view host) {
    if (host == u"localhost" || host == u"::1" || host == u"[::1]") return true;
    if (host.substr(0, 4) != u"127.") return false;
    for (char16_t c : host)
        if (c != u'.' && (c < u'0' || c > u'9')) return false;
    return true;
}

}  // namespace

std::u16string QueryPart(std::u16string_view separatorAndName, std::u16string_view value) {
    return std::u16string(separatorAndName) + u"=" + Encoded(Platform::EncodeUrlQueryValue, value);
}

std::u16string TypedQueryPart(std::u16string_view separatorAndName, std::u16string_view value) {
    return std::u16string(separatorAndName) + u"=" + Encoded(Platform::EncodeFormValue, value);
}

std::u16string HostUrl(const Settings& settings, bool secure, std::u16string_view path,
                       std::u16string_view query) {
    // One slash is added before the path and nothing before the query, so path comes without a
    // leading slash and a query brings its own question mark.
    return Settings::Scheme(secure) + settings.HostServer + u":" + Decimal(settings.Port(secure)) +
           u"/" + std::u16string(path) + std::u16string(query);
}

bool IsLoopbackHost(std::u16string_view host) { return Loopback(Platform::ToLowerAscii(host)); }

ComPtr<IDispatch> FetchReply(const Settings& settings, const std::u16string& url) {
    const ComPtr<IDispatch> request = Basic::CreateObject(settings.MSXMLHTTP_ProgID);
    Basic::Call(request.Get(), u"open", {Value(u"GET"), Value(url), Value(true)});
    Basic::Call(request.Get(), u"send");
    // The request runs on its own worker; the page waits here, bounded.
    const double seconds = std::chrono::duration<double>(queryTimeout).count();
    // The limit is passed in seconds as a double, so a shortened one keeps its fraction: 250 ms
    // becomes 0.25.
    if (!Basic::CBool(Basic::Call(request.Get(), u"waitForResponse", {Value(seconds)}))) {
        Basic::Call(request.Get(), u"abort");
        return nullptr;
    }
    const LONG status = Basic::CLng(Basic::Get(request.Get(), u"status"));
    if (status < 200 || status > 299) return nullptr;
    ComPtr<IDispatch> document = Basic::CreateObject(settings.MSXML_ProgID);
    Basic::Put(document.Get(), u"async", Value(false));
    const Value text = Basic::Get(request.Get(), u"responseText");
    if (!Basic::CBool(Basic::Call(document.Get(), u"loadXML", {text}))) return nullptr;
    return document;
}

void OpenUpload(IDispatch* request, const std::u16string& url) {
    Basic::Call(request, u"open", {Value(u"POST"), Value(url)});
    Basic::Call(request, u"setRequestHeader",
                {Value(u"Content-Type"), Value(u"text/xml; charset=utf-8")});
}

std::chrono::milliseconds SetQueryTimeout(std::chrono::milliseconds timeout) {
    std::swap(queryTimeout, timeout);
    return timeout;
}

ComPtr<IDispatch> RootOf(IDispatch* document) {
    const Value root = Basic::Get(document, u"documentElement");
    if (!root.IsObject() || root.Variant().pdispVal == nullptr) return nullptr;
    return ComPtr<IDispatch>(root.Variant().pdispVal);
}

bool Attribute(IDispatch* element, std::u16string_view name, std::u16string& text) {
    const Value value = Basic::Call(element, u"getAttribute", {Value(name)});
    // A missing attribute leaves text untouched. One that is present but empty is a string, so it
    // counts as found and sets text to empty.
    if (value.IsNull() || value.IsEmpty()) return false;
    text = Basic::CStr(value);
    return true;
}

}  // namespace Brenmoor::SyncControl
