/*
 * Runs requests to a server on the calling thread, either as a command whose reply is an unpacked
 * package or as a free request whose reply is returned as text. Both go through the same steps:
 * add a progress message, open, send, close, then convert the reply. The CSyncState is the shared
 * part: the status callback writes the transfer's figures to its last progress message, and its
 * cancel flag and registered abort function can end a request early. Failures leave as exceptions,
 * which skip the lines that would mark the current step done.
 */
#include "Tidewell/HostTransfer.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "Platform/Net/UrlEncode.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/Time.h"
#include "Plinth/CRegistryEx.h"
#include "Plinth/cwtry"
#include "Tidewell/CXMLPackage.h"
#include "Tidewell/TransferDeadline.h"

namespace Brenmoor::Tidewell {

using CoreLibrary::CActivity;
using CoreLibrary::CBstr;
using CoreLibrary::XError;

namespace {

constexpr std::size_t kMaxTarget = 8192;
constexpr DWORD kDefaultSecurePort = 443;

std::string Ansi(const std::u16string& text) { return Platform::WideToNarrow(text); }

// The conversion to the narrow code page comes first, so a percent escape stands for one byte of
// that code page and not for a UTF-16 unit.
std::string Encoded(const std::u16string& value) {
    return Platform::EncodeUrlQueryValue(Ansi(value));
}

LONG Clamped(std::uint64_t value) {
    return static_cast<LONG>(std::min<std::uint64_t>(value, LONG_MAX));
}

[[noreturn]] void RaiseTransferError(const std::u16string& text) { throw XError(768, CBstr(text.c_str())); }

void CheckCancel(const CSyncState& state) {
    if (state.cancel) throw XError(768, u"Cancel Requested");
}

// Lets Cancel abort the request while it is registered.
class AbortRegistration {
public:
    // Registering comes before the test of the flag. A cancel that arrived earlier found no abort
    // function for this request, and testing first would leave a gap between the test and the
    // registration.
    AbortRegistration(CSyncState& state, CHTTPRequest& request) : state_(state) {
        state_.SetAbort([&request] { request.Abort(); });
        if (state_.cancel) request.Abort();
    }
    // The lambda holds a reference to the request, so it has to be withdrawn while the request
    // still exists. Declaring this object after the request ensures that on a return and on a
    // throw alike.
    ~AbortRegistration() { state_.SetAbort(nullptr); }
    // A copy's destructor would withdraw the abort function while the request is still running.
    AbortRegistration(const AbortRegistration&) = delete;
    AbortRegistration& operator=(const AbortRegistration&) = delete;

private:
    CSyncState& state_;
};

DWORD SecurePort() {
    DWORD port = kDefaultSecurePort;
    CoreLibrary::CRegistryEx::GetDWORDValue(HKEY_LOCAL_MACHINE,
                                            u"SOFTWARE\\Brenmoor Solutions\\Marlo5", u"SecurePort",
                                            &port, kDefaultSecurePort);
    return port;
}

struct FreeTarget {
    std::string server;
    std::string object;
    INTERNET_PORT port = 80;
    bool secure = false;
};

// Scheme (at the start only), server[:port] and object of a free request's URL.
FreeTarget SplitUrl(const std::u16string& url, bool secure) {
    FreeTarget target;
    std::string rest = Ansi(url);
    // The lower-case copy serves only to recognise the scheme; server and object are cut from the
    // text in its own case.
    const std::string lower = Ansi(Platform::ToLowerAscii(url));
    if (lower.rfind("https://", 0) == 0) {
        secure = true;
        rest.erase(0, 8);
    } else if (lower.rfind("http://", 0) == 0) {
        rest.erase(0, 7);
    }
    const std::size_t slash = rest.find('/');
    // Without a slash the whole rest is the server and the object stays empty. "h:81/a/b" gives
    // server "h:81" and object "a/b", without the slash between them.
    target.server = rest.substr(0, slash);
    if (slash != std::string::npos) target.object = rest.substr(slash + 1);
    target.secure = secure;
    target.port = static_cast<INTERNET_PORT>(secure ? SecurePort() : 80);
    // The last colon starts a port only if no "]" follows it. "[::1]:8080" gives port 8080 and
    // server "[::1]", while in "[::1]" the colon belongs to the address and the default port
    // stays.
    const std::size_t colon = target.server.rfind(':');
    if (colon != std::string::npos && target.server.find(']', colon) == std::string::npos) {
        target.port = static_cast<INTERNET_PORT>(std::atoi(target.server.c_str() + colon + 1));
        target.server.erase(colon);
    }
    return target;
}

}  // namespace

bool TransferStatusCallback(void* context, TransferStatus kind, std::uint64_t value) {
    CActivity activity("CSynchronise::httpRequestStatusCallback");
    CActivity main("main", &activity);
    // The context must be the CSyncState given to SetStatusCallback, and a progress message must
    // have been added before the transfer starts, since the figures go to the last one.
    auto& state = *static_cast<CSyncState*>(context);
    CProgress& progress = state.Progress();
    switch (kind) {
        case TransferStatus::kTotalBytes:
            main.SetAction("Status Total Bytes");
            progress.SetLast(CProgressMessage::kTotalBytes, Clamped(value));
            // Kept for the kReadBytes reports that follow, which carry only the bytes read and
            // need the total for their percentage.
            state.contentLength = Clamped(value);
            break;
        case TransferStatus::kReadBytes: {
            main.SetAction("Status Read Bytes");
            // Multiplying before dividing keeps the fraction: 600 of 1000 gives 60000 / 1000 = 60,
            // where 600 / 1000 would be 0. The 64-bit type leaves room for 1500000000 * 100, and a
            // total of 0 reports 0 percent instead of dividing by it.
            const std::uint64_t length = static_cast<std::uint64_t>(state.contentLength.load());
            progress.SetLast(CProgressMessage::kPercent,
                             length == 0 ? 0 : Clamped(value * 100 / length));
            progress.SetLast(CProgressMessage::kBytes, Clamped(value));
            break;
        }
        case TransferStatus::kDone:
            main.SetAction("Status Done");
            progress.SetLast(CProgressMessage::kStatus, kStatusDone);
            progress.SetLast(CProgressMessage::kPercent, 100);
            break;
    }
    // False tells the transfer to stop. It is returned for any kind of report once cancel is set,
    // after the figures were written.
    return !state.cancel;
}

std::string CommandTarget(const CHostSettings& host, const char* command, const COperation& op,
                          const SYSTEMTIME& date) {
    // The remainders hold the fields to 4, 2 and 2 digits, so eight characters and the NUL fit
    // whatever the date holds. 2 March 2005 gives 20050302.
    char day[16];
    std::snprintf(day, sizeof day, "%04u%02u%02u", date.wYear % 10000u, date.wMonth % 100u,
                  date.wDay % 100u);
    // The application and the command go in unencoded, so they must already be fit for a URL; only
    // the operation's text values are encoded.
    std::string target =
        Ansi(host.application) + "?command=" + command + "&model=" + Encoded(op.schemaServer) +
        "&object=" + Encoded(op.objectName) + "&collection=" + (op.collection ? "1" : "0") +
        "&deep=" + (op.deep ? "1" : "0") + "&xpath=" + Encoded(op.xpath) + "&date=" + day;
    // Measured after encoding, where a space counts as the three bytes of %20. A target of exactly
    // 8192 bytes still passes.
    if (target.size() > kMaxTarget) throw XError(768, u"Request too long (above 8 KB)");
    return target;
}

void HttpTransfer(CSyncState& state, const char* command, const char* verb, const COperation& op,
                  const void* body, DWORD bodyLength, CByteBufferPtr* result, bool* replace) {
    CActivity activity("CSynchronise::HttpTransfer");
    CActivity main("main", &activity);
    try {
        CProgress& progress = state.Progress();
        progress.Add(1, u"Sending Request");
        SYSTEMTIME today{};
        GetSystemTime(&today);
        main.SetAction("Format request");
        const std::string target = CommandTarget(op.host, command, op, today);
        CHTTPRequest request;
        request.SetStatusCallback(&TransferStatusCallback, &state);
        AbortRegistration abort(state, request);
        TransferDeadline deadline(request, TransferDeadline::Setting());
        main.SetAction("Open request");
        if (!request.open("agent", Ansi(op.host.server).c_str(), nullptr,
                          static_cast<INTERNET_PORT>(op.host.port), verb, target.c_str(),
                          op.secure)) {
            RaiseTransferError(request.LastError());
        }
        progress.SetLast(CProgressMessage::kStatus, kStatusDone);
        CheckCancel(state);
        // Added before send, because the callback would otherwise write the byte counts to the
        // message of step 1.
        progress.Add(2, u"Receiving Response");
        main.SetAction("Send request");
        CByteBuffer reply;
        std::uint64_t announced = 0;
        if (!request.send(body, bodyLength, &reply, &announced)) RaiseTransferError(request.LastError());
        main.SetAction("Close request");
        request.close();
        // Catches a cancel that came too late to stop the transfer, before any work goes into the
        // reply.
        CheckCancel(state);
        progress.Add(3, u"Processing Response ...");
        // A header-only request has its answer in ContentLength: there is no package.
        if (std::strcmp(verb, "HEAD") == 0) {
            progress.SetLast(CProgressMessage::kStatus, kStatusDone);
            return;
        }
        main.SetAction("Unpack data");
        CXMLPackage package;
        if (FAILED(package.Unpack(reply.Data(), reply.Size(), replace))) {
            const CBstr& message = package.Message();
            // On a line of its own, ahead of the failure's root and trace.
            progress.AppendLastErrorDescription(std::u16string(message.c_str(), message.Length()) +
                                                u"\r\n");
            progress.SetErrorCode(static_cast<LONG>(E_FAIL));
            throw XError(768, message);
        }
        // The buffer passes to the caller only after a successful unpack; every earlier exit
        // leaves *result as it was.
        main.SetAction("Get data");
        *result = package.TakeBuffer();
        progress.SetLast(CProgressMessage::kStatus, kStatusDone);
    }
    CW_CATCH_INNER(main)
}

void FreeHttpRequest(CSyncState& state, const std::u16string& method, bool secure,
                     const std::u16string& url, const VARIANT& body, VARIANT* response) {
    CActivity activity("CSynchronise::HTTPRequest");
    try {
        activity.SetAction("Get server");
        const FreeTarget target = SplitUrl(url, secure);
        CProgress& progress = state.Progress();
        progress.Add(1, u"Sending Request");
        CHTTPRequest request;
        request.SetStatusCallback(&TransferStatusCallback, &state);
        AbortRegistration abort(state, request);
        TransferDeadline deadline(request, TransferDeadline::Setting());
        activity.SetAction("Open request");
        if (!request.open("agent", target.server.c_str(), nullptr, target.port,
                          Ansi(method).c_str(), target.object.c_str(), target.secure)) {
            RaiseTransferError(request.LastError());
        }
        progress.SetLast(CProgressMessage::kStatus, kStatusDone);
        progress.Add(2, u"Receiving Response");
        activity.SetAction("Format body");
        // The text up to its first NUL, and that NUL: the host may count on it.
        std::string text;
        // Any other variant type, or an empty string, sends no body: null and length 0. The text
        // "a=1" goes out as 4 bytes, its NUL included.
        if (body.vt == VT_BSTR && SysStringLen(body.bstrVal) != 0) {
            text = Ansi(std::u16string(body.bstrVal, SysStringLen(body.bstrVal)));
            text.resize(std::strlen(text.c_str()) + 1);
        }
        activity.SetAction("Send request");
        CByteBuffer reply;
        std::uint64_t announced = 0;
        if (!request.send(text.empty() ? nullptr : text.data(), static_cast<DWORD>(text.size()),
                          &reply, &announced)) {
            RaiseTransferError(request.LastError());
        }
        activity.SetAction("Close request");
        request.close();
        progress.Add(3, u"Processing Response ...");
        activity.SetAction("Write response");
        if (response != nullptr) {
            const char* bytes = reinterpret_cast<const char*>(reply.Data());
            const std::size_t size = reply.Size();
            // The reply need not contain a NUL, so the search is bounded by its size; without one
            // the whole reply is the text. An empty reply skips the search and gives an empty
            // string.
            const void* nul = size ? std::memchr(bytes, 0, size) : nullptr;
            const std::size_t n = nul ? static_cast<const char*>(nul) - bytes : size;
            const std::u16string wide = Platform::NarrowToWide(std::string_view(bytes, n));
            // Frees what the variant held, so the caller must pass an initialised one. Clearing
            // after the conversion leaves the old value in place if the conversion throws.
            VariantClear(response);
            response->vt = VT_BSTR;
            response->bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
            // The variant is then a VT_BSTR with a null pointer, which counts as an empty string
            // and can still be cleared by the caller.
            if (response->bstrVal == nullptr) throw std::bad_alloc();
        }
        progress.SetLast(CProgressMessage::kStatus, kStatusDone);
    }
    CW_CATCH_INNER(activity)
}

}  // namespace Brenmoor::Tidewell
