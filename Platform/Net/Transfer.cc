// One HTTP exchange on libcurl's multi interface, driven by the caller's own calls:
// nothing runs between them, so a reader that stops reading holds the transfer where it
// is, and the buffer ahead of it never grows past kAhead (libcurl is paused instead).

#include <algorithm>
#include <cstring>

#include "Platform/Net/NetInternal.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::Platform::Net {
namespace {

// Unread body bytes, 1 MiB, from which OnBody pauses libcurl.
constexpr size_t kAhead = size_t{1} << 20;
// Limit for one reply's headers; the count restarts with each status line.
constexpr size_t kMaxHeaderBlock = 256 * 1024;
// The longest sleep in one poll, and so about how late an idle wait notices that the request was
// closed.
constexpr long kWaitStepMs = 50;
constexpr long kMaxRedirects = 10;

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        // The casts matter: tolower is undefined for the negative values a plain char can have.
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

// Whether the block of headers names the header (as its own line).
bool HasHeader(const std::string& block, std::string_view name) {
    for (size_t pos = 0; pos < block.size();) {
        size_t end = block.find('\n', pos);
        if (end == std::string::npos) end = block.size();
        std::string_view line(block.data() + pos, end - pos);
        // The colon must follow at once, so "Location" is not found in "Location-Id: 7".
        if (StartsWithNoCase(line, name) && line.size() > name.size() && line[name.size()] == ':')
            return true;
        pos = end + 1;
    }
    return false;
}

// Same rule as HasHeader: "Accept-Language: en" does not count as "Accept".
bool CallerGave(const std::vector<std::string>& headers, std::string_view name) {
    for (const std::string& h : headers)
        if (StartsWithNoCase(h, name) && h.size() > name.size() && h[name.size()] == ':')
            return true;
    return false;
}

// The proxy of an explicit list: its first entry, without a "scheme=" prefix.
std::string FirstProxy(const std::string& list) {
    // For "http=one:8080;https=two:8080" the entry is "http=one:8080" and the result "one:8080". A
    // list of blanks and semicolons gives an empty string.
    size_t start = list.find_first_not_of(" ;");
    if (start == std::string::npos) return {};
    size_t end = list.find_first_of(" ;", start);
    std::string entry = list.substr(start, end == std::string::npos ? end : end - start);
    size_t eq = entry.find('=');
    return eq == std::string::npos ? entry : entry.substr(eq + 1);
}

}  // namespace

// Only prepares the exchange; nothing is sent until a wait runs Pump. The request is held by
// reference and must outlive the transfer.
Transfer::Transfer(Request& request, std::string body) : request_(request), body_(std::move(body)) {
    CookieShare();  // initialises libcurl once per process
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    // Passes the member, not the parameter, which has been moved from: libcurl keeps a pointer
    // into these bytes.
    Configure(body_);
    curl_multi_add_handle(multi_, easy_);
    // The receive time-out counts from here until the first byte arrives, so it covers connecting
    // as well.
    lastProgress_ = std::chrono::steady_clock::now();
}

Transfer::~Transfer() {
    // The easy handle leaves the multi handle before either is cleaned up. The header list goes
    // last, because libcurl uses it without copying it.
    curl_multi_remove_handle(multi_, easy_);
    curl_easy_cleanup(easy_);
    curl_multi_cleanup(multi_);
    curl_slist_free_all(headerList_);
}

void Transfer::Configure(const std::string& body) {
    const Request& r = request_;
    const Session& s = *r.session;
    curl_easy_setopt(easy_, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for time-outs, which would not suit a process with several
    // threads.
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorText_);
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION,
                     r.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(r.options.connectTimeoutMs));
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, 256L * 1024);
    // Trust is never optional: peer and host name are checked against the CAs.
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!s.caFile.empty()) curl_easy_setopt(easy_, CURLOPT_CAINFO, s.caFile.c_str());
    if (!s.agent.empty()) curl_easy_setopt(easy_, CURLOPT_USERAGENT, s.agent.c_str());
    if (s.access == INTERNET_OPEN_TYPE_DIRECT) curl_easy_setopt(easy_, CURLOPT_PROXY, "");
    if (s.access == INTERNET_OPEN_TYPE_PROXY)
        curl_easy_setopt(easy_, CURLOPT_PROXY, FirstProxy(s.proxy).c_str());
    if (r.cookies) {
        curl_easy_setopt(easy_, CURLOPT_SHARE, CookieShare());
        curl_easy_setopt(easy_, CURLOPT_COOKIEFILE, "");
    }
    bool get = r.verb == "GET", head = r.verb == "HEAD";
    if (head) {
        curl_easy_setopt(easy_, CURLOPT_NOBODY, 1L);
    } else if (get && body.empty()) {
        curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    } else {
        // A POST comes here even with an empty body, and a GET that has a body is sent as post
        // data with its verb restored below. Another verb without a body, such as DELETE, only
        // replaces the method name.
        if (r.verb == "POST" || !body.empty()) {
            curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(body.size()));
            // Not copied by libcurl, so body_ must stay unchanged while the transfer lives. The
            // explicit size lets the body contain zero bytes.
            curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body.data());
        }
        if (r.verb != "POST") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, r.verb.c_str());
    }
    // For other verbs a 3xx reply is the final one. OnHeader repeats this condition and must
    // change with it, or it would wait for a reply that never comes or publish an intermediate
    // one.
    if ((get || head) && r.followRedirects) {
        curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, kMaxRedirects);
    }
    // Only the caller's headers: libcurl's own defaults are switched off.
    for (const char* name : {"Accept", "Content-Type", "Expect"})
        if (!CallerGave(r.headers, name))
            headerList_ = curl_slist_append(headerList_, (std::string(name) + ":").c_str());
    for (const std::string& h : r.headers) headerList_ = curl_slist_append(headerList_, h.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headerList_);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
}

// Called by libcurl for each header line, including the status line and the closing blank line.
// Returning anything but the line's length aborts the transfer.
size_t Transfer::OnHeader(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string_view line(data, size * count);
    t->lastProgress_ = std::chrono::steady_clock::now();
    if (t->headersDone_) return line.size();  // trailers
    // A new reply begins, so headers of an interim reply or a followed redirect never mix with
    // those of the next.
    if (line.starts_with("HTTP/")) t->block_.clear();
    if (t->block_.size() + line.size() > kMaxHeaderBlock) {
        // Lets Finish name the reply as the cause, whatever code libcurl gives for the abort.
        t->badReply_ = true;
        return 0;
    }
    if (line != "\r\n" && line != "\n") {
        // A CR or NUL inside a line is no line end: it becomes a blank, so that no
        // reader of the headers takes it for one.
        const std::size_t end = line.ends_with("\r\n") ? 2 : line.ends_with("\n") ? 1 : 0;
        // Only the line just added is changed, and its real ending is spared: "A: b\rc\r\n" is
        // stored as "A: b c\r\n".
        const std::size_t at = t->block_.size();
        t->block_.append(line);
        std::replace_if(
            t->block_.begin() + static_cast<std::ptrdiff_t>(at),
            t->block_.end() - static_cast<std::ptrdiff_t>(end),
            [](char c) { return c == '\r' || c == '\0'; }, ' ');
        return line.size();
    }
    // The blank line ends this reply's headers; it is not stored itself.
    long code = 0;
    curl_easy_getinfo(t->easy_, CURLINFO_RESPONSE_CODE, &code);
    bool interim = code >= 100 && code < 200;
    // A 3xx reply is passed over only if libcurl will follow it, which takes a Location header.
    // Without one, or with 304, it is the final reply.
    bool redirect = code >= 300 && code < 400 && code != 304 && t->request_.followRedirects &&
                    (t->request_.verb == "GET" || t->request_.verb == "HEAD") &&
                    HasHeader(t->block_, "Location");
    if (!interim && !redirect) {
        t->status_ = code;
        t->finalHeaders_ = t->block_;
        t->headersDone_ = true;
    }
    return line.size();
}

size_t Transfer::OnBody(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t n = size * count;
    // Tested before appending, so a delivery is taken whole or not at all: with 1,048,575 bytes
    // unread the next one still goes in. libcurl keeps a refused delivery and offers it again once
    // resumed.
    if (t->Buffered() >= kAhead) {
        t->paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    // Read bytes are dropped only when they make up half the buffer, so an erase never moves more
    // than it frees. Of 600,000 bytes with 200,000 read nothing moves; with 300,000 read they go.
    if (t->readPos_ > 0 && t->readPos_ >= t->buffer_.size() / 2) {
        t->buffer_.erase(0, t->readPos_);
        t->readPos_ = 0;
    }
    t->buffer_.append(data, n);
    t->received_ += n;
    t->lastProgress_ = std::chrono::steady_clock::now();
    return n;
}

// Drives libcurl on the caller's thread until ready() holds, the request is closed, the transfer
// ends or the server is silent too long. ready() is tested before done_, so what has already
// arrived is handed out before the outcome is reported.
template <class Ready>
DWORD Transfer::Pump(Ready ready) {
    while (!ready()) {
        if (request_.closed) return ERROR_INTERNET_OPERATION_CANCELLED;
        if (done_) return Finish();
        if (paused_ && Buffered() < kAhead) {
            // Cleared before the call, because curl_easy_pause may run OnBody at once, and that
            // may set it again.
            paused_ = false;
            curl_easy_pause(easy_, CURLPAUSE_CONT);
        }
        int running = 0;
        curl_multi_perform(multi_, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
            if (msg->msg == CURLMSG_DONE) {
                done_ = true;
                result_ = msg->data.result;
            }
        }
        // Fires once: after done_ is set, the next turn of the loop returns before it gets back
        // here.
        if (done_) request_.Notify(INTERNET_STATUS_REQUEST_COMPLETE);
        if (received_ != notified_) {
            notified_ = received_;
            // The callback gets a running total that stops at the DWORD limit: 5,000,000,000 bytes
            // are reported as 4,294,967,295. It points to a local, valid during the call only.
            DWORD total = static_cast<DWORD>(received_ > 0xFFFFFFFFu ? 0xFFFFFFFFu : received_);
            request_.Notify(INTERNET_STATUS_RESPONSE_RECEIVED, &total, sizeof total);
        }
        // Goes back to the loop's head for the result without a needless poll.
        if (ready() || done_) continue;
        auto idle = std::chrono::steady_clock::now() - lastProgress_;
        // A paused transfer is not timed, since the reader is holding it up and not the server.
        if (!paused_ && idle > std::chrono::milliseconds(request_.options.receiveTimeoutMs))
            return ERROR_INTERNET_TIMEOUT;
        curl_multi_poll(multi_, nullptr, 0, kWaitStepMs, nullptr);
    }
    return ERROR_SUCCESS;
}

// The outcome of a finished transfer, once its buffered bytes are all read.
DWORD Transfer::Finish() {
    if (badReply_) return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    // libcurl can call an exchange good that never brought a final reply; without a status that is
    // no success.
    if (result_ == CURLE_OK && !headersDone_) return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    // May be ERROR_SUCCESS, so Pump can succeed without ready() holding: a body that has simply
    // ended does this.
    return InternetErrorFromCurl(result_);
}

// Success means status() and headers() are filled, since Finish refuses a good result without
// final headers.
DWORD Transfer::WaitForHeaders() {
    DWORD error = Pump([this] { return headersDone_; });
    if (error == ERROR_SUCCESS) request_.Notify(INTERNET_STATUS_RECEIVING_RESPONSE);
    return error;
}

DWORD Transfer::WaitForData() {
    DWORD error = Pump([this] { return Buffered() > 0; });
    // Checked again because Pump succeeds without looking at the flag when bytes are already
    // buffered, and a callback may have closed the request meanwhile.
    if (request_.closed) return ERROR_INTERNET_OPERATION_CANCELLED;
    // The end of a complete body is success; a failed one reports once its bytes are read.
    if (error == ERROR_SUCCESS || Buffered() > 0) return ERROR_SUCCESS;
    return error;
}

// Copies what is buffered, up to `size`, and never waits: with 10 bytes buffered and 4 asked for
// it returns 4, and with none it returns 0. Falling below kAhead lets the next Pump resume a
// paused transfer.
size_t Transfer::Take(void* out, size_t size) {
    size_t n = std::min(size, Buffered());
    std::memcpy(out, buffer_.data() + readPos_, n);
    readPos_ += n;
    return n;
}

}  // namespace Brenmoor::Platform::Net
