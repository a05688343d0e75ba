/*
 * Carries out HTTP exchanges for a scriptable request object and for loads of XML documents by
 * URL, both through the one blocking routine Run. On the object, open stores the request,
 * setRequestHeader adds lines to it, and send hands a copy to Run, either on the calling thread or
 * on a worker. Results come back through Headers, Receiving and Complete, which move the shared
 * state and outcome forward under one lock while the property getters read them. Stop cancels and
 * waits for the worker, and has to run before the object is reused or destroyed. The functions at
 * the end match ProgIDs, create objects and register the class with COM.
 */
#include "Platform/Net/XmlHttp.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cwctype>
#include <future>
#include <memory>
#include <mutex>

#include "Platform/Com/Com.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/Variant.h"
#include "Platform/Net/Internet.h"
#include "Platform/Net/Workers.h"
#include "Platform/Text/Text.h"
#include "Platform/Xml/XmlDispatch.h"

namespace Brenmoor::Platform {
namespace {

const char kAgent[] = "Brenmoor XMLHTTP";
// The reply is not there yet.
constexpr HRESULT kPending = static_cast<HRESULT>(0x8000000A);

// Passed to Run by value, so the worker owns its copy and a later open cannot change a request in
// flight. An entry of headers is one "Name: value" line without its line end; Run adds the CRLF.
struct Exchange {
    std::string method, url, body;
    std::vector<std::string> headers;
};

// error covers transport failures alone: a 404 reply has error 0 and status 404. headers is the
// raw block including the status line, which GetHeader and AllHeaders skip.
struct Outcome {
    DWORD error = 0;  // an internet error number, or 0
    DWORD status = 0;
    std::string statusText, headers, body;
};

std::string QueryText(HINTERNET request, DWORD level) {
    char text[8192];
    DWORD size = sizeof text;
    // A failed query gives an empty string, so the caller cannot tell it from a blank value.
    return HttpQueryInfoA(request, level, text, &size, nullptr) ? std::string(text, size)
                                                                : std::string();
}

// Steps of an exchange seen by its owner: the reply's headers (status and headers set),
// then each piece of the body.
struct Progress {
    virtual void Headers(const Outcome& o) = 0;
    virtual void Receiving() = 0;

protected:
    // Protected and not virtual: nobody can delete an object through a Progress pointer, so the
    // interface carries no ownership.
    ~Progress() = default;
};

// One whole exchange on the internet functions; the request handle is published in
// `live` so that another thread can close it to cancel.
Outcome Run(Exchange x, std::atomic<HINTERNET>* live, Progress* progress) {
    Outcome o;
    HINTERNET session = InternetOpenA(kAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    bool secure = x.url.rfind("https://", 0) == 0;
    size_t hostStart = x.url.find("://") + 3, pathStart = x.url.find_first_of("/?", hostStart);
    std::string authority = x.url.substr(hostStart, pathStart - hostStart);
    std::string object = pathStart == std::string::npos ? "/" : x.url.substr(pathStart);
    size_t colon = authority.rfind(':');
    // A colon with a ']' after it belongs to an IPv6 address: "[::1]" has no port, while
    // "[::1]:81" has port 81. The brackets are taken off the host further down.
    bool hasPort = colon != std::string::npos && authority.find(']', colon) == std::string::npos;
    INTERNET_PORT port =
        hasPort ? static_cast<INTERNET_PORT>(std::atoi(authority.c_str() + colon + 1)) : 0;
    std::string host = hasPort ? authority.substr(0, colon) : authority;
    if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    HINTERNET connection = InternetConnectA(session, host.c_str(), port, nullptr, nullptr,
                                            INTERNET_SERVICE_HTTP, 0, 0);
    HINTERNET request =
        HttpOpenRequestA(connection, x.method.c_str(), object.c_str(), nullptr, nullptr, nullptr,
                         INTERNET_FLAG_RELOAD | (secure ? INTERNET_FLAG_SECURE : 0), 0);
    // Published before the send, which may block for long, so that Stop can close the handle from
    // another thread and break the wait.
    if (live) *live = request;
    std::string headers;
    for (const std::string& h : x.headers) headers += h + "\r\n";
    // A null request skips the send and leaves ok false, so the error of the failed call is picked
    // up below. The body is moved out here and x.body must not be used afterwards.
    bool ok = request && HttpSendRequestBody(request, headers.c_str(),
                                             static_cast<DWORD>(headers.size()), std::move(x.body));
    if (ok) {
        DWORD size = sizeof o.status;
        HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &o.status, &size,
                       nullptr);
        o.statusText = QueryText(request, HTTP_QUERY_STATUS_TEXT);
        o.headers = QueryText(request, HTTP_QUERY_RAW_HEADERS_CRLF);
        if (progress) progress->Headers(o);
        // Read what has arrived as it arrives, so that the owner sees the body coming.
        char chunk[65536];
        for (DWORD available = 0, n = 0; ok;) {
            ok = InternetQueryDataAvailable(request, &available, 0, 0);
            // Success with nothing available marks the end of the body; ok stays true and the
            // exchange counts as complete.
            if (!ok || available == 0) break;
            if (progress) progress->Receiving();
            ok = InternetReadFile(request, chunk, std::min<DWORD>(available, sizeof chunk), &n);
            // Checked before the append, so the collected body cannot grow past the limit. The
            // error is set by hand because the read itself succeeded and line-end handling below
            // takes GetLastError.
            if (ok && o.body.size() + n > kMaxWholeBody) {
                SetLastError(ERROR_HTTP_INVALID_SERVER_RESPONSE);
                ok = false;
            }
            if (ok) o.body.append(chunk, n);
        }
    }
    // Taken before the handle is closed, since closing may change the last error. Closing the
    // session also closes the connection and the request opened under it.
    if (!ok) o.error = GetLastError();
    InternetCloseHandle(session);
    return o;
}

bool FetchUrl(const std::u16string& url, std::string& body) {
    std::string narrow = WideToUtf8(url);
    Outcome o = Run({"GET", narrow, {}, {}}, nullptr, nullptr);
    // Replies outside 200 to 299 count as failures, and body is then left as the caller passed it.
    if (o.error || o.status < 200 || o.status > 299) return false;
    body = std::move(o.body);
    return true;
}

bool IsHttpUrl(std::u16string_view url) {
    std::string lower = WideToUtf8(url.substr(0, 8));
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

// state_ runs from 0 (nothing open) over 1 (opened), 2 (headers in) and 3 (body arriving) to 4
// (complete). sending_ is set from send until Complete or Abort, which tells an opened request
// from one already sent while both are in state 1.
class XmlHttpRequest : public DispatchObject<XmlHttpRequest>, Progress {
public:
    static const DispatchTable<XmlHttpRequest>& Table() {
        static const DispatchTable<XmlHttpRequest> table{
            {u"open",
             1,
             DISPATCH_METHOD,
             {VT_BSTR, VT_BSTR, VT_VARIANT, VT_VARIANT, VT_VARIANT},
             &XmlHttpRequest::Open,
             3},
            {u"setRequestHeader",
             2,
             DISPATCH_METHOD,
             {VT_BSTR, VT_BSTR},
             &XmlHttpRequest::SetHeader},
            {u"send", 3, DISPATCH_METHOD, {VT_VARIANT}, &XmlHttpRequest::Send, 1},
            {u"abort", 4, DISPATCH_METHOD, {}, &XmlHttpRequest::Abort},
            {u"readyState", 5, DISPATCH_PROPERTYGET, {}, &XmlHttpRequest::ReadyState},
            {u"status", 6, DISPATCH_PROPERTYGET, {}, &XmlHttpRequest::Status},
            {u"statusText", 7, DISPATCH_PROPERTYGET, {}, &XmlHttpRequest::StatusText},
            {u"responseText", 8, DISPATCH_PROPERTYGET, {}, &XmlHttpRequest::ResponseText},
            {u"responseXML", 9, DISPATCH_PROPERTYGET, {}, &XmlHttpRequest::ResponseXml},
            {u"getResponseHeader", 10, DISPATCH_METHOD, {VT_BSTR}, &XmlHttpRequest::GetHeader},
            {u"getAllResponseHeaders", 11, DISPATCH_METHOD, {}, &XmlHttpRequest::AllHeaders},
            {u"waitForResponse",
             12,
             DISPATCH_METHOD,
             {VT_VARIANT},
             &XmlHttpRequest::WaitForResponse,
             1},
        };
        return table;
    }
    // The worker's task holds a plain pointer to this object, so the destructor must wait for it;
    // otherwise Complete would write to freed memory.
    ~XmlHttpRequest() override { Stop(); }

private:
    HRESULT Open(DispatchCall& c) {
        // Runs before the arguments are checked, so even a rejected open cancels a running
        // transfer. Once it returns, the worker's Complete has cleared sending_, which is why that
        // flag is not reset below.
        Stop();
        std::u16string url(c.Text(1));
        if (!IsHttpUrl(url)) return E_INVALIDARG;
        for (UINT i : {3u, 4u})
            if (c.Has(i) && c.Arg(i).vt == VT_BSTR && SysStringLen(c.Arg(i).bstrVal) > 0)
                return E_NOTIMPL;
        bool async = true;
        // A missing or empty flag means asynchronous. Other values are converted to a boolean, so
        // the number 0 gives a synchronous request.
        if (c.Has(2) && c.Arg(2).vt != VT_EMPTY) {
            VARIANT flag;
            VariantInit(&flag);
            if (FAILED(VariantChangeType(&flag, &c.Arg(2), 0, VT_BOOL))) return E_INVALIDARG;
            async = flag.boolVal != VARIANT_FALSE;
        }
        std::lock_guard guard(lock_);
        exchange_ = Exchange{WideToUtf8(c.Text(0)), WideToUtf8(url), {}, {}};
        async_ = async;
        outcome_ = Outcome();
        state_ = 1;
        return S_OK;
    }
    HRESULT SetHeader(DispatchCall& c) {
        std::lock_guard guard(lock_);
        // Headers are refused once send has begun, even though state_ may still be 1. Setting the
        // same name twice adds a second line and does not replace the first.
        if (state_ != 1 || sending_) return E_UNEXPECTED;
        exchange_.headers.push_back(WideToUtf8(c.Text(0)) + ": " + WideToUtf8(c.Text(1)));
        return S_OK;
    }
    HRESULT Send(DispatchCall& c) {
        std::string body;
        if (c.Has(0)) {
            // The body is converted before the lock is taken, so serialising a large document does
            // not hold up pollers, and an unusable body leaves the request open for another send.
            HRESULT hr = BodyOf(c.Arg(0), body);
            if (FAILED(hr)) return hr;
        }
        Exchange x;
        {
            std::lock_guard guard(lock_);
            if (state_ != 1 || sending_) return E_UNEXPECTED;
            sending_ = true;
            // The body goes to the exchange without copies: it can be megabytes.
            x = Exchange{exchange_.method, exchange_.url, std::move(body), exchange_.headers};
        }
        if (!async_) {
            // Without a Progress the state goes straight from 1 to 4, and the result is in place
            // when send returns.
            Complete(Run(std::move(x), nullptr, nullptr));
            return S_OK;
        }
        // A packaged_task can only be moved, while the worker's callable may need copying, hence
        // the shared pointer. The lambda is mutable so that the request can be moved on into Run.
        auto exchange = std::make_shared<std::packaged_task<void()>>(
            [this, x = std::move(x)]() mutable { Complete(Run(std::move(x), &live_, this)); });
        finished_ = exchange->get_future();
        Net::RunOnWorker([exchange] { (*exchange)(); });
        return S_OK;
    }
    void Headers(const Outcome& o) override {
        std::lock_guard guard(lock_);
        // The body is still empty at this point, so this copy is small. It makes status and
        // headers readable while the body is on its way.
        outcome_ = o;
        state_ = 2;
    }
    void Receiving() override {
        std::lock_guard guard(lock_);
        // The bytes gathered so far stay inside Run; responseText remains empty until Complete
        // hands over the whole body.
        state_ = 3;
    }
    static HRESULT BodyOf(const VARIANT& v, std::string& body) {
        // The length comes from the BSTR, so text with embedded zero characters is sent whole.
        // Empty, null and VT_ERROR, the form of an omitted argument, leave the body empty.
        if (v.vt == VT_BSTR) {
            body = WideToUtf8(std::u16string_view(v.bstrVal, SysStringLen(v.bstrVal)));
        } else if (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) {
            XmlNode node;
            if (FAILED(XmlNodeFromDispatch(v.punkVal, node))) return E_INVALIDARG;
            body = node.xmlUtf8();
        } else if (v.vt != VT_EMPTY && v.vt != VT_NULL && v.vt != VT_ERROR) {
            return E_INVALIDARG;
        }
        return S_OK;
    }
    void Complete(Outcome o) {
        std::lock_guard guard(lock_);
        if (o.error) {
            // A script sees a transport failure as a status: error 12029 becomes status 12029 with
            // the system's message as statusText.
            o.status = o.error;
            o.statusText = WideToUtf8(SystemMessageText(o.error));
        }
        outcome_ = std::move(o);
        sending_ = false;
        state_ = 4;
        changed_.notify_all();
    }
    // Must be called without lock_ held: the worker needs that lock in Complete, and waiting for
    // it here would deadlock. The future of a packaged_task does not wait when destroyed, so the
    // explicit get is what joins the worker. It also makes the future invalid, so a second Stop
    // has nothing to wait for.
    void Stop() {
        if (HINTERNET live = live_.exchange(nullptr)) InternetCloseHandle(live);
        if (finished_.valid()) finished_.get();
        live_ = nullptr;
    }
    HRESULT Abort(DispatchCall&) {
        Stop();
        std::lock_guard guard(lock_);
        // Has to follow Stop, because the cancelled worker still runs Complete and sets state 4.
        // The old outcome stays stored, but the getters hide it below state 2.
        state_ = 0;
        sending_ = false;
        changed_.notify_all();
        return S_OK;
    }
    HRESULT WaitForResponse(DispatchCall& c) {
        double seconds = -1;  // no limit
        if (c.Has(0) && c.Arg(0).vt != VT_EMPTY) {
            VARIANT limit;
            VariantInit(&limit);
            // Written as a negated comparison so that NaN is refused along with negative limits.
            if (FAILED(VariantChangeType(&limit, &c.Arg(0), 0, VT_R8)) || !(limit.dblVal >= 0))
                return E_INVALIDARG;
            // Keeps the limit within a 64-bit nanosecond clock: 1e9 seconds are 1e18 ns, below the
            // maximum of about 9.2e18.
            seconds = std::min(limit.dblVal, 1e9);
        }
        std::unique_lock hold(lock_);
        // The second condition ends the wait at once for a request that was not sent. The answer
        // is then taken from state_, so that case gives false.
        const auto settled = [this] { return state_ == 4 || !sending_; };
        if (seconds < 0) {
            changed_.wait(hold, settled);
        } else {
            changed_.wait_for(hold, std::chrono::duration<double>(seconds), settled);
        }
        return c.ReturnBool(state_ == 4);
    }
    HRESULT ReadyState(DispatchCall& c) {
        std::lock_guard guard(lock_);
        return c.Return(state_);
    }
    HRESULT Status(DispatchCall& c) {
        std::lock_guard guard(lock_);
        return state_ >= 2 ? c.Return(static_cast<LONG>(outcome_.status)) : kPending;
    }
    HRESULT StatusText(DispatchCall& c) {
        std::lock_guard guard(lock_);
        return state_ >= 2 ? c.Return(Utf8ToWide(outcome_.statusText)) : kPending;
    }
    HRESULT ResponseText(DispatchCall& c) {
        std::lock_guard guard(lock_);
        return c.Return(state_ == 4 ? BodyText() : std::u16string());
    }
    // The caller must hold lock_. The bytes FF FE 41 00 give (4 - 2) / 2 = 1 unit, "A"; an odd
    // last byte is dropped.
    std::u16string BodyText() const {
        const std::string& b = outcome_.body;
        if (b.size() >= 2 && static_cast<unsigned char>(b[0]) == 0xFF &&
            static_cast<unsigned char>(b[1]) == 0xFE) {
            std::u16string text((b.size() - 2) / 2, u'\0');
            std::memcpy(text.data(), b.data() + 2, text.size() * 2);
            return text;
        }
        return Utf8ToWide(b);
    }
    HRESULT ResponseXml(DispatchCall& c) {
        // A new document is built on each call, so changes a script makes to one do not show in
        // the next.
        XmlDocument doc = XmlDocument::New();
        {
            std::lock_guard guard(lock_);
            if (state_ == 4) doc.loadXML(BodyText());
        }
        ComPtr<IDispatch> object;
        HRESULT hr = XmlNodeToDispatch(doc, object.ReleaseAndGetAddressOf());
        return FAILED(hr) ? hr : c.Return(object.Get());
    }
    HRESULT GetHeader(DispatchCall& c) {
        std::lock_guard guard(lock_);
        // The colon is part of the compared text, so "X-A" does not match a line for "X-AB". The
        // search starts after the first line end, which skips the status line.
        std::string name = WideToUtf8(c.Text(0)) + ":";
        const std::string& all = outcome_.headers;
        for (size_t pos = all.find('\n'); pos != std::string::npos && state_ >= 2;) {
            size_t end = all.find('\n', pos + 1);
            std::string line = all.substr(pos + 1, end == std::string::npos ? end : end - pos - 1);
            // For the line "X-A:  b c", a tab and a CR, name.size() is 4, first is 6 and last is
            // 8, so three characters, "b c", are returned. The first matching line wins, and a
            // missing header gives the same empty text as a blank one.
            if (strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
                // Blanks and the line's CR around the value go (a blank value too).
                size_t first = line.find_first_not_of(" \t\r", name.size()),
                       last = line.find_last_not_of(" \t\r");
                return c.Return(Utf8ToWide(
                    first == std::string::npos ? "" : line.substr(first, last - first + 1)));
            }
            pos = end;
        }
        return c.Return(std::u16string());
    }
    HRESULT AllHeaders(DispatchCall& c) {
        std::lock_guard guard(lock_);
        const std::string& all = outcome_.headers;
        size_t first = all.find('\n');
        return c.Return(
            Utf8ToWide(state_ >= 2 && first != std::string::npos ? all.substr(first + 1) : ""));
    }

    // Guards exchange_, outcome_, state_ and sending_, which the worker and the polling threads
    // share.
    std::mutex lock_;
    std::condition_variable changed_;  // the exchange completed or was abandoned
    Exchange exchange_;
    Outcome outcome_;
    LONG state_ = 0;
    bool async_ = true;
    bool sending_ = false;
    std::future<void> finished_;  // of the exchange running on a worker
    std::atomic<HINTERNET> live_{nullptr};
};

struct XmlHttpClass {
    static HRESULT Create(IUnknown* outer, REFIID riid, void** object) {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        auto* request = new XmlHttpRequest;
        // Holds the object across the query, so that a failed QueryInterface followed by Release
        // frees it and leaves the caller with null.
        request->AddRef();
        HRESULT hr = request->QueryInterface(riid, object);
        request->Release();
        return hr;
    }
};

const char16_t* const kProgIds[] = {u"MSXML2.XMLHTTP", u"MSXML2.XMLHTTP.3.0", u"Microsoft.XMLHTTP"};

}  // namespace

bool IsXmlHttpProgID(const std::u16string& progId) {
    for (const char16_t* known : kProgIds) {
        std::u16string k(known);
        // The lengths are compared first because std::equal reads as many characters from progId
        // as k has.
        if (k.size() == progId.size() &&
            std::equal(k.begin(), k.end(), progId.begin(), [](char16_t a, char16_t b) {
                return std::towlower(a) == std::towlower(b);
            })) {
            return true;
        }
    }
    return false;
}

HRESULT CreateXmlHttpObject(const std::u16string& progId, REFIID riid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!IsXmlHttpProgID(progId)) return REGDB_E_CLASSNOTREG;
    return XmlHttpClass::Create(nullptr, riid, object);
}

void InstallXmlUrlFetcher() { SetXmlUrlFetcher(FetchUrl); }

HRESULT RegisterXmlHttpClass() {
    InstallXmlUrlFetcher();
    // Runs once per process, also with several threads calling, and a failure is remembered and
    // returned again by later calls. The fetcher above is installed whatever the result.
    static HRESULT result = [] {
        ComPtr<IClassFactory> factory;
        HRESULT hr =
            ClassFactory<XmlHttpClass>::Get(IID_IClassFactory, factory.ReleaseAndGetVoidAddress());
        DWORD cookie = 0;
        if (SUCCEEDED(hr))
            hr = CoRegisterClassObject(CLSID_XmlHttpRequest, factory.Get(), CLSCTX_INPROC_SERVER,
                                       REGCLS_MULTIPLEUSE, &cookie);
        return hr;
    }();
    if (FAILED(result)) return result;
    return RegisterProgIds(CLSID_XmlHttpRequest, kProgIds, std::size(kProgIds));
}

}  // namespace Brenmoor::Platform
