/*
 * Carries one HTTP exchange from opening the handles to a complete body in the caller's buffer.
 * open must succeed before send, which checks the status, reports the announced length and then
 * lets ReadBody pull the data chunk by chunk through ReadAvailable. Failures pass a text to
 * lastError_ and come back as false, so each step can return the failing call directly. Abort may
 * come from another thread; it shares the request handle, a flag and a reason with the thread that
 * runs the transfer.
 */
#include "Tidewell/CHTTPRequest.h"

#include <algorithm>
#include <string_view>

#include "Platform/Com/Com.h"
#include "Platform/Text/Text.h"
#include "Plinth/CActivity.h"
#include "Tidewell/CXMLPackage.h"

namespace Brenmoor::Tidewell {

using CoreLibrary::CActivity;

namespace {

// The request target without its query, for failure texts.
std::u16string WithoutQuery(std::string_view object) {
    // Without a question mark find gives npos and the whole target is kept; "sync.asp?user=x"
    // becomes "sync.asp".
    return Platform::NarrowToWide(object.substr(0, object.find('?')));
}

// The system's text for the thread's last error without its line end, or "Code(n)".
std::u16string LastSystemMessage() {
    CActivity activity("CHTTPRequest::getLastSystemErrorMessage");
    const DWORD code = GetLastError();
    std::u16string text = Platform::SystemMessageText(code);
    if (text.empty()) text = u"Code(" + Platform::NarrowToWide(std::to_string(code)) + u")";
    return text;
}

// The most a reply may hold: a package of the largest allowed text, compressed.
std::uint64_t MaxReplyBytes() {
    // The margin allows for data that compression makes slightly larger, plus a fixed 64 KiB. A
    // setting of 1000000 gives 1000000 + 1000 + 65536 = 1066536 bytes.
    const std::uint64_t max = MaxPackageBytes();
    return max + max / 1000 + 65536;
}

constexpr std::uint64_t kFirstBlock = 1u << 20;

bool QueryNumber(HINTERNET request, DWORD level, DWORD* value) {
    DWORD length = sizeof *value;
    return HttpQueryInfoA(request, level | HTTP_QUERY_FLAG_NUMBER, value, &length, nullptr);
}

// A header of the reply, "" when it has none.
std::string ReplyHeader(HINTERNET request, std::string_view name) {
    // Two attempts are enough: when the first buffer is too small, the call puts the needed size
    // in length and the second attempt allocates that much. Any other error, such as a missing
    // header, ends the loop at once.
    DWORD size = 1024;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string value(std::max<std::size_t>(size, name.size() + 1), '\0');
        name.copy(value.data(), name.size());  // on input the buffer names the header
        DWORD length = static_cast<DWORD>(value.size());
        if (HttpQueryInfoA(request, HTTP_QUERY_CUSTOM, value.data(), &length, nullptr)) {
            // On success length is the number of characters without the terminator, so this cuts
            // off the zero padding.
            value.resize(length);
            return value;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
        size = length;
    }
    return "";
}

// The failure text of a redirect: the status and the target, without its query and
// not too long.
std::u16string RedirectRefused(DWORD status, const std::string& location) {
    constexpr std::size_t kMaxShown = 200;
    std::u16string target = WithoutQuery(location);
    // A target of 250 characters is shown as its first 200 followed by three dots.
    if (target.size() > kMaxShown) target = target.substr(0, kMaxShown) + u"...";
    return u"HTTP server redirected the request (" +
           Platform::NarrowToWide(std::to_string(status)) + u") to " + target +
           u"; redirects are not followed";
}

}  // namespace

CHTTPRequest::~CHTTPRequest() { close(); }

void CHTTPRequest::SetStatusCallback(StatusCallback callback, void* context) {
    callback_ = callback;
    context_ = context;
}

bool CHTTPRequest::Fail(const std::u16string& text) {
    // Closing the handle in Abort makes the waiting call fail with some system error; the caller
    // should see the abort's reason instead, so it replaces whatever text was passed in.
    if (aborted_) {
        std::lock_guard<std::mutex> hold(abortLock_);
        lastError_ = abortReason_;
    } else {
        lastError_ = text;
    }
    return false;
}

bool CHTTPRequest::FailSystem(const char16_t* prefix) { return Fail(prefix + LastSystemMessage()); }

// Also the point where an abort is noticed between network calls. Without a callback the transfer
// simply goes on.
bool CHTTPRequest::Status(TransferStatus kind, std::uint64_t value) {
    if (aborted_) return Fail(u"Terminated by caller");
    if (callback_ == nullptr || callback_(context_, kind, value)) return true;
    CActivity activity("CHTTPRequest::status");
    lastError_ = u"Terminated by caller";
    return false;
}

bool CHTTPRequest::open(const char* agent, const char* server, const char* proxy,
                        INTERNET_PORT port, const char* verb, const char* object, bool secure) {
    CActivity activity("CHTTPRequest::open");
    CActivity main("main", &activity);
    server_ = Platform::NarrowToWide(server);
    object_ = WithoutQuery(object);
    headerOnly_ = std::string_view(verb) == "HEAD";
    // Releases the handles of an earlier open, so the object can be used for another request. If a
    // later step here fails, the handles already made stay in the members until close, the next
    // open or the destructor.
    close();
    main.SetAction("Internet open");
    const DWORD access = proxy ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_PRECONFIG;
    session_ = InternetOpenA(agent, access, proxy, nullptr, 0);
    if (session_ == nullptr) return FailSystem(u"Failed to open: ");
    main.SetAction("Internet connect");
    connection_ =
        InternetConnectA(session_, server, port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    if (connection_ == nullptr) return FailSystem(u"Failed to connect: ");
    main.SetAction("HTTP open request");
    // Automatic redirects are switched off so that a 3xx reply reaches send, which refuses it;
    // reload makes the request go to the server and not to a cache.
    const DWORD flags =
        INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_AUTO_REDIRECT | (secure ? INTERNET_FLAG_SECURE : 0);
    request_ = HttpOpenRequestA(connection_, verb, object, "HTTP/1.0", nullptr, nullptr, flags, 0);
    if (request_ == nullptr) return FailSystem(u"Failed to open request: ");
    return true;
}

bool CHTTPRequest::send(const void* body, DWORD bodyLength, CByteBuffer* result,
                        std::uint64_t* announced) {
    CActivity activity("CHTTPRequest::send");
    CActivity main("main", &activity);
    *announced = 0;
    HINTERNET request = request_;
    if (request == nullptr) return Fail(u"Failed request must be open");
    lastError_ = u"Success";
    main.SetAction("HTTP send request");
    if (!HttpSendRequestA(request, nullptr, 0, const_cast<void*>(body), bodyLength)) {
        return FailSystem(
            (u"Failed to send HTTP request " + object_ + u" to " + server_ + u" error: ").c_str());
    }
    main.SetAction("HTTP query status code");
    DWORD status = 0;
    if (!QueryNumber(request, HTTP_QUERY_STATUS_CODE, &status)) {
        return FailSystem(u"Failed to get HTTP status error: ");
    }
    // Only a 3xx reply that names a Location gets the redirect text. One without it, such as a
    // 304, falls through to the general status failure below.
    if (status >= 300 && status <= 399) {
        const std::string location = ReplyHeader(request, "Location");
        if (!location.empty()) return Fail(RedirectRefused(status, location));
    }
    if (status < 200 || status > 299) {
        return Fail(u"HTTP server request failed invalid status code: " +
                    Platform::NarrowToWide(std::to_string(status)));
    }
    main.SetAction("HTTP query content length");
    DWORD length = 0;
    // A reply without a usable length leaves 0 here, which ReadBody takes as "read to the end".
    if (QueryNumber(request, HTTP_QUERY_CONTENT_LENGTH, &length)) *announced = length;
    main.SetAction("Status callback");
    if (!Status(TransferStatus::kTotalBytes, *announced)) return false;
    // A HEAD reply has no body, so the result buffer is left untouched and the transfer is
    // reported as done.
    if (headerOnly_) return Status(TransferStatus::kDone, 0);
    main.SetAction("Get response");
    return ReadBody(result, *announced);
}

// Reads the body: to the announced length, or to its end when none was announced.
bool CHTTPRequest::ReadBody(CByteBuffer* result, std::uint64_t announced) {
    CActivity activity("CHTTPRequest::getResponse");
    const std::uint64_t limit = MaxReplyBytes();
    // Refused before anything is allocated or read.
    if (announced > limit) return Fail(u"Unexpected error, data overflow");
    // The announced length sizes the first block only up to a point: a hostile length
    // costs no more than what actually arrives.
    result->Resize(static_cast<std::size_t>(std::min<std::uint64_t>(announced, kFirstBlock)));
    std::uint64_t total = 0;
    // With an announced length the loop ends as soon as that many bytes are in. Without one, only
    // a chunk of size 0 ends it.
    while (announced == 0 || total < announced) {
        activity.SetAction("Query data available");
        DWORD available = 0;
        if (!InternetQueryDataAvailable(request_, &available, 0, 0)) {
            return FailSystem(u"Failed querying data available error: ");
        }
        if (available == 0) {
            // The reply ended early: 5000 bytes announced and 3000 received is a failure, not a
            // short result.
            if (announced != 0) return Fail(u"Failed no data available");
            break;
        }
        if (!ReadAvailable(result, &total, announced, available)) return false;
    }
    // Doubling may have left the size above what was received. Cutting it back makes Size() the
    // exact byte count that send promises, and it must come before the done report.
    result->Resize(static_cast<std::size_t>(total));
    return Status(TransferStatus::kDone, 0);
}

// Takes one chunk of exactly the available size and moves the total on only after the whole chunk
// has arrived.
bool CHTTPRequest::ReadAvailable(CByteBuffer* result, std::uint64_t* total, std::uint64_t announced,
                                 DWORD available) {
    const std::uint64_t end = *total + available;
    // Checked before the buffer grows. With 1000 announced, 800 read and 300 available, the end
    // would be 1100 and the reply is refused. The second test also bounds replies that announce no
    // length.
    if ((announced != 0 && end > announced) || end > MaxReplyBytes()) {
        return Fail(u"Unexpected error, data overflow");
    }
    if (end > result->Size()) {
        // Growth by doubling, so reading stays linear.
        result->Resize(static_cast<std::size_t>(std::max<std::uint64_t>(end, 2 * result->Size())));
    }
    DWORD read = 0;
    // Data() must be fetched after the Resize above, which may have moved the block.
    if (!InternetReadFile(request_, result->Data() + *total, available, &read)) {
        return FailSystem(u"Failed reading data error: ");
    }
    if (read != available) return Fail(u"Failed data received does not match data available");
    *total = end;
    return Status(TransferStatus::kReadBytes, end);
}

// Closes the request before the connection and the session it was made from, and clears each
// member, so a repeated call does nothing.
void CHTTPRequest::close() {
    if (HINTERNET request = request_.exchange(nullptr)) InternetCloseHandle(request);
    if (connection_ != nullptr) InternetCloseHandle(connection_);
    if (session_ != nullptr) InternetCloseHandle(session_);
    connection_ = nullptr;
    session_ = nullptr;
}

void CHTTPRequest::Abort(std::u16string reason) {
    {
        // The reason is stored before the flag is raised, because Fail reads the reason as soon as
        // it sees the flag. A second Abort returns here and keeps the first reason.
        std::lock_guard<std::mutex> hold(abortLock_);
        if (aborted_) return;
        abortReason_ = std::move(reason);
        aborted_ = true;
    }
    if (HINTERNET request = request_.load()) InternetCloseHandle(request);
}

}  // namespace Brenmoor::Tidewell
