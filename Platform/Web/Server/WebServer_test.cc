#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/tcp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Base/TestSupport.h"
#include "Platform/Com/ComCall.h"
#include "Platform/Script/RefusalPage.h"
#include "Platform/Text/Time.h"
#include "Platform/Web/Server/WebServerTesting.h"

namespace {

using namespace Brenmoor::Testing::WebServer;
using Brenmoor::Platform::HttpDate;
namespace fs = std::filesystem;

TEST(WebServer, TheCallbackAnswersOnTheCreatingThread) {
    Brenmoor::Testing::TestEnvironment env;
    Handler handler;
    IRequest* thrownWith = nullptr;  // a reference of the test's own
    handler.body = [&](IRequest* in, IResponse* out) {
        BSTR page = nullptr;
        in->get_RequestPage(&page);
        const std::string path = Text(page);
        if (path.rfind("/missing", 0) == 0) return;  // no cancel: not found
        if (path == "/throw") {
            in->AddRef();
            thrownWith = in;
            throw std::runtime_error("page failed");
        }
        BSTR client = nullptr, referrer = nullptr;
        in->get_ClientAddress(&client);
        in->get_Refferer(&referrer);
        const std::string text = path + "|" + Text(client) + "|" + Text(referrer);
        std::u16string wide(text.begin(), text.end());
        WriteText(out, wide.c_str());
        out->put_CancelDefaultProcessing(VARIANT_TRUE);
    };
    Serve(handler, [&](std::uint16_t port) {
        // The page comes as sent: nothing decoded, the query kept.
        std::string reply = Get(port, "/shop/a%2Fb.asp?x=%2F1", "Referer: http://localhost/a\r\n");
        EXPECT_EQ(StatusOf(reply), 200) << reply;
        EXPECT_EQ(BodyOf(reply), "/shop/a%2Fb.asp?x=%2F1|127.0.0.1|http://localhost/a");
        EXPECT_NE(reply.find("Content-Type: text/html"), std::string::npos);
        // No other page may frame it.
        EXPECT_EQ(HeaderOf(reply, "X-Frame-Options"), "DENY");
        EXPECT_EQ(HeaderOf(reply, "Content-Security-Policy"), "frame-ancestors 'none'");
        EXPECT_NE(Get(port, "/shop/logo.gif").find("Content-Type: image/gif"), std::string::npos);
        EXPECT_EQ(StatusOf(Get(port, "/missing/x.htm")), 404);
        EXPECT_EQ(StatusOf(Get(port, "/throw")), 500);
        // The server let go of the request of the failed callback.
        ASSERT_NE(thrownWith, nullptr);
        EXPECT_EQ(thrownWith->Release(), 0u);
        // Serving goes on after a failure.
        EXPECT_EQ(StatusOf(Get(port, "/again")), 200);
    });
}

using Brenmoor::Platform::OwnedBstr;

std::string Header(IRequest* in, const char16_t* name) {
    BSTR value = nullptr;
    in->get_Header(OwnedBstr(name).Get(), &value);
    return Text(value);
}

HRESULT AddHeader(IResponse* out, std::u16string_view name, std::u16string_view value) {
    return out->AddHeader(OwnedBstr(name).Get(), OwnedBstr(value).Get());
}

// The request's method, "|", `also` and the request's body.
std::string MethodAnd(IRequest* in, const std::string& also) {
    BSTR method = nullptr;
    in->get_Method(&method);
    const BYTE* bytes = nullptr;
    LONG size = -1;
    EXPECT_EQ(in->GetBody(&bytes, &size), S_OK);
    return Text(method) + "|" + also + std::string(reinterpret_cast<const char*>(bytes), size);
}

TEST(WebServer, TheCallbackSeesMethodHeadersAndBodyAndSetsHeaders) {
    Brenmoor::Testing::TestEnvironment env;
    Handler handler;
    handler.body = [](IRequest* in, IResponse* out) {
        BSTR none = nullptr;
        EXPECT_EQ(in->get_Header(OwnedBstr(u"X-Absent").Get(), &none), S_FALSE);
        EXPECT_EQ(Text(none), "");
        const std::string text = MethodAnd(in, Header(in, u"x-control-call") + "|");
        std::u16string wide(text.begin(), text.end());
        WriteText(out, wide.c_str());
        EXPECT_EQ(AddHeader(out, u"Set-Cookie", u"t=1; HttpOnly"), S_OK);
        EXPECT_EQ(AddHeader(out, u"Content-Security-Policy", u"default-src 'self'"), S_OK);
        // A line break in a header would forge the next one.
        for (auto [name, value] : {std::pair{u"X-A", u"1\r\nSet-Cookie: evil=1"},
                                   std::pair{u"X-A\r\nB", u"1"}, std::pair{u"", u"1"}})
            EXPECT_EQ(AddHeader(out, name, value), E_INVALIDARG);
        out->put_CancelDefaultProcessing(VARIANT_TRUE);
    };
    Serve(handler, [](std::uint16_t port) {
        const std::string reply = Fetch(
            port, "POST /a HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                      "\r\nX-Control-Call: 1\r\nContent-Length: 7\r\nConnection: close\r\n\r\n"
                      "{\"a\":1}");
        EXPECT_EQ(BodyOf(reply), "POST|1|{\"a\":1}") << reply;
        EXPECT_EQ(HeaderOf(reply, "Set-Cookie"), "t=1; HttpOnly");
        EXPECT_EQ(reply.find("evil"), std::string::npos);
        // The callback's own policy replaces the default one; the frame option stays.
        EXPECT_EQ(HeaderOf(reply, "Content-Security-Policy"), "default-src 'self'");
        EXPECT_EQ(reply.find("frame-ancestors"), std::string::npos) << reply;
        EXPECT_EQ(HeaderOf(reply, "X-Frame-Options"), "DENY");
    });
}

// The segments with data that have come in on a client's socket.
std::uint32_t SegmentsIn(int fd) {
    tcp_info info{};
    socklen_t size = sizeof info;
    EXPECT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size), 0);
    return info.tcpi_data_segs_in;
}

// Reads one reply of a kept-alive connection: its head and as many bytes as it says
// (none for the reply to a HEAD).
std::string ReadReply(int fd, bool head = false) {
    std::string reply;
    char buffer[4096];
    for (;;) {
        const std::size_t end = reply.find("\r\n\r\n");
        if (end != std::string::npos &&
            reply.size() >=
                end + 4 + (head ? 0 : std::stoul("0" + HeaderOf(reply, "Content-Length"))))
            return reply;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return reply + "<closed>";
        reply.append(buffer, static_cast<std::size_t>(n));
    }
}

// The plain files the finder names, by page ("/plain.htm" -> its path).
using Files = std::map<std::string, std::string>;

bool FindListedFile(const char*, const char* page, std::string* path, std::string* headers,
                    void* files) {
    const Files& listed = *static_cast<const Files*>(files);
    const auto found = listed.find(page);
    if (found == listed.end()) return false;
    *path = found->second;
    *headers = "X-Found: 1\r\n";
    return true;
}

// Writes `bytes` to `path`, last modified at `modified` (seconds since 1970).
void WriteDated(const fs::path& path, const std::string& bytes, long long modified) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(
                                  std::chrono::sys_seconds(std::chrono::seconds(modified))));
}

TEST(WebServer, EachReplyLeavesWholeOnAConnectionKeptAlive) {
    Brenmoor::Testing::TestEnvironment env;
    Files files{{"/plain.htm", (env / "plain.htm").string()}};
    std::ofstream(files["/plain.htm"]) << std::string(4000, 'f');
    Handler handler;
    handler.finder = FindListedFile;
    handler.finderParameter = &files;
    handler.body = [](IRequest*, IResponse* out) {
        WriteText(out, std::u16string(4000, u'p').c_str());
        out->put_CancelDefaultProcessing(VARIANT_TRUE);
    };
    Serve(handler, [](std::uint16_t port) {
        const std::string host = "Host: localhost:" + std::to_string(port) + "\r\n\r\n";
        const int fd = SendRequest(port, "");
        ASSERT_GE(fd, 0);
        // Head and body leave together, not a segment for each header line: the client
        // is woken once a reply (a page's, then a file's). At most a second segment, when
        // the sender stalls past the kernel's 200 ms bound on holding a reply back.
        for (const char* page : {"/page", "/plain.htm", "/page", "/plain.htm"}) {
            const std::uint32_t before = SegmentsIn(fd);
            const std::string request = std::string("GET ") + page + " HTTP/1.1\r\n" + host;
            ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(request.size()));
            const std::string reply = ReadReply(fd);
            ASSERT_EQ(StatusOf(reply), 200) << page << ": " << reply;
            EXPECT_EQ(BodyOf(reply).size(), 4000u) << page;
            EXPECT_EQ(HeaderOf(reply, "Connection"), "keep-alive") << page;
            EXPECT_EQ(HeaderOf(reply, "X-Frame-Options"), "DENY") << page;
            EXPECT_EQ(HeaderOf(reply, "X-Found"), page == std::string("/plain.htm") ? "1" : "")
                << page;
            EXPECT_LE(SegmentsIn(fd) - before, 2u) << page << ": " << reply;
        }
        ::close(fd);
    });
}

// A request for `page` on a kept-alive connection to `port`, and its reply.
std::string Ask(int fd, std::uint16_t port, const std::string& method, const std::string& page,
                const std::string& headers = "") {
    const std::string request = method + " " + page +
                                " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n" +
                                headers + "\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
        return "<not sent>";
    return ReadReply(fd, method == "HEAD");
}

// Plain files of different dates sent on many connections at once: every reply carries
// the time it was sent and its own file's date, never another reply's. (civetweb's own
// file sending wrote both with gmtime, whose one buffer its connection threads share.)
TEST(WebServer, EveryFileReplyCarriesItsOwnDatesOnManyConnections) {
    Brenmoor::Testing::TestEnvironment env;
    constexpr int kFiles = 8, kConnections = 16, kRequests = 1500;
    Files files;
    std::vector<std::string> modified;  // by file
    for (int i = 0; i < kFiles; ++i) {
        const long long when = 978'307'200 + i * 100'000'000LL;  // from 2001 on, years apart
        const std::string page = "/f" + std::to_string(i) + ".css";
        files[page] = (env / page.substr(1)).string();
        WriteDated(files[page], std::string(100 + i, 'x'), when);
        modified.push_back(HttpDate(when));
    }
    Handler handler;
    handler.finder = FindListedFile;
    handler.finderParameter = &files;
    handler.body = [](IRequest*, IResponse*) { ADD_FAILURE() << "a file went to the callback"; };
    std::mutex lock;
    std::map<std::string, int> dates;  // Date -> replies
    std::vector<std::string> wrong;    // replies of the wrong file, status or date
    const std::time_t start = std::time(nullptr);
    Serve(handler, [&](std::uint16_t port) {
        std::vector<std::thread> clients;
        for (int c = 0; c < kConnections; ++c)
            clients.emplace_back([&, c] {
                int fd = SendRequest(port, "");
                std::map<std::string, int> seen;
                std::vector<std::string> bad;
                for (int r = 0; r < kRequests && bad.size() < 10; ++r) {
                    const int i = (c + r) % kFiles;
                    const std::string page = "/f" + std::to_string(i) + ".css";
                    std::string reply = Ask(fd, port, "GET", page);
                    // The server may end a kept-alive connection this client left idle
                    // (a thread starved of a processor on a loaded machine): a client
                    // connects again, as a browser does. Only a reply counts.
                    if (reply == "<closed>" || reply == "<not sent>") {
                        ::close(fd);
                        fd = SendRequest(port, "");
                        reply = Ask(fd, port, "GET", page);
                    }
                    ++seen[HeaderOf(reply, "Date")];
                    if (StatusOf(reply) != 200 || HeaderOf(reply, "Last-Modified") != modified[i] ||
                        BodyOf(reply).size() != 100u + i)
                        bad.push_back("file " + std::to_string(i) + ": " + reply.substr(0, 400));
                }
                ::close(fd);
                const std::lock_guard hold(lock);
                for (const auto& [date, count] : seen) dates[date] += count;
                wrong.insert(wrong.end(), bad.begin(), bad.end());
            });
        for (std::thread& client : clients) client.join();
    });
    std::set<std::string> now;
    for (std::time_t t = start; t <= std::time(nullptr); ++t) now.insert(HttpDate(t));
    for (const auto& [date, count] : dates)
        EXPECT_TRUE(now.contains(date)) << count << " replies dated " << date;
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " wrong replies, the first:\n" << wrong.front();
}

// A plain file's replies to conditional, range and HEAD requests, one after another on a
// kept-alive connection that each leaves ready for the next.
TEST(WebServer, PlainFilesAnswerConditionalRangeAndHeadRequests) {
    Brenmoor::Testing::TestEnvironment env;
    constexpr long long kModified = 1'000'000'000;
    Files files{{"/a.css", (env / "a.css").string()}, {"/gone.css", (env / "gone.css").string()}};
    WriteDated(files["/a.css"], "0123456789", kModified);
    Handler handler;
    handler.finder = FindListedFile;
    handler.finderParameter = &files;
    Serve(handler, [&](std::uint16_t port) {
        const int fd = SendRequest(port, "");
        const std::string first = Ask(fd, port, "GET", "/a.css");
        EXPECT_EQ(BodyOf(first), "0123456789");
        const std::string tag = HeaderOf(first, "ETag");
        const std::string date = HeaderOf(first, "Last-Modified");
        EXPECT_EQ(date, HttpDate(kModified));
        EXPECT_TRUE(tag.size() > 2 && tag.front() == '"' && tag.back() == '"') << tag;
        EXPECT_EQ(HeaderOf(first, "Cache-Control"), "no-cache");
        EXPECT_EQ(HeaderOf(first, "Content-Type"), "text/css");
        struct Case {
            const char* method;
            std::string headers;
            int status;
            const char* body;
            const char* contentRange;
        } cases[] = {
            {"GET", "If-None-Match: " + tag + "\r\n", 304, "", ""},
            {"GET", "If-Modified-Since: " + date + "\r\n", 304, "", ""},
            // If-None-Match decides when sent: its tag holds whatever the date says...
            {"GET", "If-None-Match: " + tag + "\r\nIf-Modified-Since: " + HttpDate(0) + "\r\n", 304,
             "", ""},
            // ...and another tag gets the file even with its own date.
            {"GET", "If-None-Match: \"x\"\r\nIf-Modified-Since: " + date + "\r\n", 200,
             "0123456789", ""},
            // A date is compared exactly: a later one proves nothing (see below).
            {"GET", "If-Modified-Since: " + HttpDate(kModified + 1) + "\r\n", 200, "0123456789",
             ""},
            {"GET", "Range: bytes=2-4\r\n", 206, "234", "bytes 2-4/10"},
            {"GET", "Range: bytes=8-20\r\n", 206, "89", "bytes 8-9/10"},
            {"GET", "Range: bytes=20-30\r\n", 416, "", "bytes */10"},
            {"GET", "Range: bytes=0-0\r\nIf-Range: \"x\"\r\n", 200, "0123456789", ""},
            {"HEAD", "", 200, "", ""},
        };
        for (const Case& c : cases) {
            const std::string reply = Ask(fd, port, c.method, "/a.css", c.headers);
            EXPECT_EQ(StatusOf(reply), c.status) << c.headers << reply;
            EXPECT_EQ(BodyOf(reply), c.body) << c.headers;
            EXPECT_EQ(HeaderOf(reply, "Content-Range"), c.contentRange) << c.headers;
            EXPECT_EQ(HeaderOf(reply, "ETag"), tag) << c.headers;
            EXPECT_EQ(HeaderOf(reply, "X-Found"), "1") << c.headers;
            EXPECT_EQ(HeaderOf(reply, "X-Frame-Options"), "DENY") << c.headers;
            EXPECT_EQ(HeaderOf(reply, "Connection"), "keep-alive") << c.headers;
        }
        EXPECT_EQ(HeaderOf(Ask(fd, port, "HEAD", "/a.css"), "Content-Length"), "10");
        // Changed, to an older date as a synchronisation may bring: a client holding the
        // earlier validators gets the file whole.
        WriteDated(files["/a.css"], "changed", kModified - 86'400);
        for (const std::string& held : {"If-None-Match: " + tag + "\r\nIf-Modified-Since: " + date,
                                        "If-Modified-Since: " + date}) {
            const std::string reply = Ask(fd, port, "GET", "/a.css", held + "\r\n");
            EXPECT_EQ(StatusOf(reply), 200) << held << "\n" << reply;
            EXPECT_EQ(BodyOf(reply), "changed") << held;
            EXPECT_EQ(HeaderOf(reply, "Last-Modified"), HttpDate(kModified - 86'400)) << held;
        }
        // A file gone since the finder named it.
        for (const char* method : {"HEAD", "GET"})
            EXPECT_EQ(StatusOf(Ask(fd, port, method, "/gone.css")), 404) << method;
        EXPECT_EQ(BodyOf(Ask(fd, port, "GET", "/a.css")), "changed") << "the connection goes on";
        ::close(fd);
    });
}

// Sets the modification time of `path` to the nanosecond.
void SetModified(const fs::path& path, long long seconds, long nanoseconds) {
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A file rewritten with its size within the second its client's copy was sent, or
// replaced by another file of the same size and time to the nanosecond, is not the copy
// the client holds: the client's ETag no longer names it, and the new bytes go.
TEST(WebServer, AFileRewrittenWithinOneSecondIsSentAgain) {
    Brenmoor::Testing::TestEnvironment env;
    constexpr long long kModified = 1'000'000'000;
    const fs::path path = env / "a.css";
    Files files{{"/a.css", path.string()}};
    std::ofstream(path, std::ios::binary) << "AAAA";
    SetModified(path, kModified, 100);
    Handler handler;
    handler.finder = FindListedFile;
    handler.finderParameter = &files;
    Serve(handler, [&](std::uint16_t port) {
        const int fd = SendRequest(port, "");
        std::string held = HeaderOf(Ask(fd, port, "GET", "/a.css"), "ETag");
        const auto rewrite = [&](const char* bytes) {
            std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
            SetModified(path, kModified, 200);
        };
        const auto replace = [&](const char* bytes) {
            const fs::path next = env / "next.css";
            std::ofstream(next, std::ios::binary) << bytes;
            SetModified(next, kModified, 200);
            fs::rename(next, path);
        };
        const std::pair<const char*, std::function<void(const char*)>> changes[] = {
            {"BBBB", rewrite}, {"CCCC", replace}};
        for (const auto& [bytes, change] : changes) {
            change(bytes);
            const std::string reply =
                Ask(fd, port, "GET", "/a.css", "If-None-Match: " + held + "\r\n");
            EXPECT_EQ(StatusOf(reply), 200) << bytes << ": " << reply;
            EXPECT_EQ(BodyOf(reply), bytes);
            EXPECT_EQ(HeaderOf(reply, "Last-Modified"), HttpDate(kModified));
            EXPECT_NE(HeaderOf(reply, "ETag"), held) << bytes;
            held = HeaderOf(reply, "ETag");
            EXPECT_EQ(StatusOf(Ask(fd, port, "GET", "/a.css", "If-None-Match: " + held + "\r\n")),
                      304)
                << bytes;
        }
        ::close(fd);
    });
}

// The answers the server gives in place of a page (the callback did not answer, or
// failed) carry no body to a HEAD request, and say the length a GET would get: on a
// kept-alive connection the next reply follows intact.
TEST(WebServer, FallbackAnswersToHeadRequestsHaveNoBody) {
    Brenmoor::Testing::TestEnvironment env;
    Handler handler;
    handler.body = [](IRequest* in, IResponse* out) {
        BSTR page = nullptr;
        in->get_RequestPage(&page);
        const std::string path = Text(page);
        if (path == "/missing") return;
        if (path == "/throw") throw std::runtime_error("page failed");
        WriteText(out, u"page");
        out->put_CancelDefaultProcessing(VARIANT_TRUE);
    };
    Serve(handler, [&](std::uint16_t port) {
        const int fd = SendRequest(port, "");
        for (const auto& [page, status] : {std::pair{"/missing", 404}, std::pair{"/throw", 500}}) {
            const std::string got = Ask(fd, port, "GET", page);
            const std::string head = Ask(fd, port, "HEAD", page);
            EXPECT_EQ(StatusOf(head), status) << head;
            EXPECT_EQ(BodyOf(head), "") << page;
            EXPECT_EQ(HeaderOf(head, "Content-Length"), HeaderOf(got, "Content-Length")) << head;
            const std::string next = Ask(fd, port, "GET", "/page");
            EXPECT_EQ(StatusOf(next), 200) << page << " left on the connection:\n" << next;
            EXPECT_EQ(BodyOf(next), "page") << page;
        }
        ::close(fd);
    });
}

// A stream writer that sends three parts and counts its calls.
struct Streamed {
    std::atomic<int> calls{0};
    std::atomic<bool> sawConnection{false};
    std::atomic<DWORD> thread{0};
};
void WriteThree(IReplyStream* out, void* parameter) {
    auto* streamed = static_cast<Streamed*>(parameter);
    streamed->thread = GetCurrentThreadId();
    streamed->sawConnection = out != nullptr;
    if (out != nullptr)
        for (const char* part : {"data: 1\n\n", "data: 2\n\n", "data: 3\n\n"})
            if (!out->Send(part, std::strlen(part))) break;
    ++streamed->calls;
}

TEST(WebServer, AStreamedReplyRunsOnTheConnectionThreadAndItsWriterAlwaysOnce) {
    Brenmoor::Testing::TestEnvironment env;
    Streamed streamed;
    Handler handler;
    handler.body = [&](IRequest* in, IResponse* out) {
        BSTR page = nullptr;
        in->get_RequestPage(&page);
        const std::string path = Text(page);
        AddHeader(out, u"Content-Type", u"text/event-stream");
        ASSERT_EQ(out->StreamReply(WriteThree, &streamed), S_OK);
        if (path == "/throw") throw std::runtime_error("failed after the stream was set");
    };
    Serve(handler, [&](std::uint16_t port) {
        const std::string reply = Get(port, "/events");
        EXPECT_EQ(StatusOf(reply), 200) << reply;
        EXPECT_EQ(HeaderOf(reply, "Content-Type"), "text/event-stream");
        EXPECT_EQ(HeaderOf(reply, "Content-Length"), "");
        EXPECT_EQ(BodyOf(reply), "data: 1\n\ndata: 2\n\ndata: 3\n\n");
        EXPECT_EQ(streamed.calls, 1);
        EXPECT_TRUE(streamed.sawConnection);
        EXPECT_NE(streamed.thread, handler.thread);

        EXPECT_EQ(StatusOf(Get(port, "/throw")), 500);
        EXPECT_EQ(streamed.calls, 2);
        EXPECT_FALSE(streamed.sawConnection);
    });
}

// `count` header lines X-0: 0, X-1: 1, ...
std::string HeaderLines(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += "X-" + std::to_string(i) + ": 1\r\n";
    return lines;
}

TEST(WebServer, RequestsAreRefusedBeforeTheCallback) {
    Brenmoor::Testing::TestEnvironment env;
    Handler handler;
    handler.body = [](IRequest*, IResponse*) { ADD_FAILURE() << "a refused request got through"; };
    Serve(handler, [](std::uint16_t port) {
        const std::string p = std::to_string(port);
        const std::string post = "POST /a HTTP/1.1\r\nHost: localhost:" + p + "\r\n";
        struct Case {
            std::string request;
            int status;
        } cases[] = {
            {"OPTIONS /a HTTP/1.1\r\nHost: localhost:" + p +
                 "\r\nOrigin: http://evil.example\r\nAccess-Control-Request-Method: POST\r\n",
             405},
            {"PUT /a HTTP/1.1\r\nHost: localhost:" + p + "\r\nContent-Length: 0\r\n", 405},
            {"GET /a HTTP/1.1\r\nHost: evil.example:" + p + "\r\n", 403},
            {"GET /a HTTP/1.1\r\nHost: localhost:1\r\n", 403},
            {"GET /a HTTP/1.1\r\nHost: 127.0.0.1.evil.example:" + p + "\r\n", 403},
            {"GET /a HTTP/1.0\r\n", 403},
            {"POST /a HTTP/1.1\r\nHost: localhost:" + p + "\r\nContent-Length: 2000000\r\n", 413},
            {"POST /a HTTP/1.1\r\nHost: localhost:" + p +
                 "\r\nContent-Type: multipart/form-data; boundary=x\r\nContent-Length: 0\r\n",
             415},
            // Two lengths: which body is meant?
            {post + "Content-Length: 2\r\nContent-Length: 3\r\n", 400},
            // With Connection, 64 lines: the server may have dropped more unseen.
            {"GET /a HTTP/1.1\r\nHost: localhost:" + p + "\r\n" + HeaderLines(62), 431},
            // Forms posted by pages of another origin: another port of this host is the
            // same site, so only the server's own origin counts.
            {post + "Origin: http://localhost:1\r\nContent-Length: 0\r\n", 403},
            {post + "Origin: http://127.0.0.1:" + p + "\r\nContent-Length: 0\r\n", 403},
            {post + "Origin: null\r\nContent-Length: 0\r\n", 403},
            {post + "Sec-Fetch-Site: same-site\r\nContent-Length: 0\r\n", 403},
            {post + "Sec-Fetch-Site: cross-site\r\nContent-Length: 0\r\n", 403},
        };
        for (const Case& c : cases)
            EXPECT_EQ(StatusOf(Fetch(port, c.request + "Connection: close\r\n\r\n")), c.status)
                << c.request;
        // A form of another origin is told so by the host's refusal page, which leads to
        // the home of the application asked for (the site's home when the path names none
        // that a link could safely lead to).
        const struct {
            const char* path;
            const char* application;
        } forms[] = {{"/shop/basket.asp", "shop"},
                     {"/basket.asp", ""},
                     {"/shop", ""},
                     {"/\\evil.example/x.asp", ""},
                     {"/%2F%2Fevil.example/x.asp", ""}};
        for (const auto& form : forms) {
            const std::string reply =
                Fetch(port, std::string("POST ") + form.path + " HTTP/1.1\r\nHost: localhost:" + p +
                                "\r\nOrigin: http://localhost:1\r\nContent-Length: "
                                "0\r\nConnection: close\r\n\r\n");
            EXPECT_EQ(StatusOf(reply), 403) << form.path << "\n" << reply;
            EXPECT_EQ(HeaderOf(reply, "Content-Type"), "text/html; charset=utf-8") << form.path;
            EXPECT_EQ(BodyOf(reply), Brenmoor::Platform::FormNotSentPage(form.application))
                << form.path;
        }
        // Heads the server cannot read go out as its other refusals do: its headers, one
        // date it wrote itself (civetweb's own uses the C library's shared gmtime buffer).
        const Case unread[] = {{"GARBAGE\r\n\r\n", 400},
                               {"GET /a HTTP/9.9\r\nHost: localhost:" + p + "\r\n\r\n", 505}};
        for (const Case& c : unread) {
            const std::string reply = Fetch(port, c.request);
            EXPECT_EQ(StatusOf(reply), c.status) << reply;
            EXPECT_EQ(HeaderOf(reply, "X-Frame-Options"), "DENY") << reply;
            EXPECT_NE(reply.find(" GMT\r\n"), std::string::npos) << reply;
            EXPECT_EQ(reply.find("Date: "), reply.rfind("Date: ")) << reply;
        }
    });
}

TEST(WebServer, TheServersOwnPagesAndProgramsGetThrough) {
    Brenmoor::Testing::TestEnvironment env;
    Handler handler;
    handler.body = [](IRequest* in, IResponse* out) {
        const std::string text = MethodAnd(in, "");
        WriteText(out, std::u16string(text.begin(), text.end()).c_str());
        out->put_CancelDefaultProcessing(VARIANT_TRUE);
    };
    Serve(handler, [](std::uint16_t port) {
        const std::string p = std::to_string(port);
        const std::string post = "POST /a HTTP/1.1\r\nHost: localhost:" + p + "\r\n";
        struct Case {
            std::string request;
            std::string body;
        } cases[] = {
            {post + "Origin: http://localhost:" + p +
                 "\r\nSec-Fetch-Site: same-origin\r\nContent-Length: 3\r\n\r\nabc",
             "POST|abc"},
            // Neither header: whoever answers checks the form's token.
            {post + "Content-Length: 3\r\n\r\nabc", "POST|abc"},
            {post + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc", "POST|abc"},
            // A link on another site's page may open a page.
            {"GET /a HTTP/1.1\r\nHost: localhost:" + p + "\r\nSec-Fetch-Site: cross-site\r\n\r\n",
             "GET|"},
            {"GET /a HTTP/1.1\r\nHost: localhost:" + p + "\r\n" + HeaderLines(61) + "\r\n", "GET|"},
        };
        for (Case& c : cases) {
            const std::string reply =
                Fetch(port, c.request.insert(c.request.find("\r\n") + 2, "Connection: close\r\n"));
            EXPECT_EQ(StatusOf(reply), 200) << c.request << "\n" << reply;
            EXPECT_EQ(BodyOf(reply), c.body) << c.request;
        }
    });
}

// A connection to 127.0.0.1:port that has sent `start` (nothing: idle).
int Connect(std::uint16_t port, const std::string& start = "") {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, start.data(), start.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(start.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What the server sends on a connection until it closes it, or "(open)" when it has not
// closed it within `patience`.
std::string UntilClosed(int fd, std::chrono::milliseconds patience = std::chrono::minutes(2)) {
    const auto until = std::chrono::steady_clock::now() + patience;
    std::string got;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            return "(open)";
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return got;
        got.append(buffer, static_cast<std::size_t>(n));
    }
}

// The pages a test server answered, in order, each as "METHOD path|body".
struct Answered {
    std::mutex mutex;
    std::vector<std::string> pages;

    // Serves "page" to every request, recording it, while `client` runs.
    void Serve(const std::function<void(std::uint16_t)>& client) {
        Handler handler;
        handler.body = [this](IRequest* in, IResponse* out) {
            BSTR page = nullptr;
            in->get_RequestPage(&page);
            const std::lock_guard<std::mutex> lock(mutex);
            pages.push_back(MethodAnd(in, Text(page) + "|"));
            WriteText(out, u"page");
            out->put_CancelDefaultProcessing(VARIANT_TRUE);
        };
        Brenmoor::Testing::WebServer::Serve(handler, client);
    }
    std::vector<std::string> Take() {
        const std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(pages, {});
    }
};

// A request head that HTTP/1.1's message syntax forbids may be read as another request
// by whatever passed it on (a length, chunks, a header hidden by a fold): it gets 400
// before any page sees it and its connection ends, so nothing after its head is run as
// a request of its own.
TEST(WebServer, AHeadTheMessageSyntaxForbidsGets400AndEndsItsConnection) {
    Answered answered;
    answered.Serve([&](std::uint16_t port) {
        const std::string host = "Host: localhost:" + std::to_string(port) + "\r\n";
        const std::string smuggled = "GET /smuggled HTTP/1.1\r\n" + host + "\r\n";
        const std::string post = "POST /a HTTP/1.1\r\n" + host;
        const std::string notDigits = "a Content-Length that is not digits alone";
        const std::string folded = "a folded line, or a line not ended by CR LF";
        const std::string notCrLf = "a line not ended by CR LF";
        // Each request, and the fault the reply names.
        const std::pair<std::string, std::string> cases[] = {
            {post + "Transfer-Encoding : chunked\r\n\r\n0\r\n\r\n" + smuggled,
             "whitespace between a field name and its colon"},
            {post + "Content-Length: +8\r\n\r\n12345678", notDigits},
            {post + "Content-Length: -0\r\n\r\n" + smuggled, notDigits},
            {post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + smuggled,
             "a Content-Length with a Transfer-Encoding"},
            {post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n\r\n0\r\n\r\n" +
                 smuggled,
             "a Transfer-Encoding other than chunked alone"},
            {"GET /a HTTP/1.1\r\n" + host + "X-A: a\r\n b\r\n\r\n", folded},
            // The fold hides the length: the body would be the next request.
            {post + "X-A: a\r\n b\r\nContent-Length: " + std::to_string(smuggled.size()) +
                 "\r\n\r\n" + smuggled,
             folded},
            {"GET /a HTTP/1.1\r\n X-A: a\r\n" + host + "\r\n", "a line led by whitespace"},
            {"GET /a HTTP/1.1\r" + host + "\r\n", notCrLf},
            {"GET /a HTTP/1.1\r\n" + host.substr(0, host.size() - 2) + "\nX-A: a\r\n\r\n", notCrLf},
            {"GET /a HTTP/1.1\r\n" + host + "Host: evil.example\r\n\r\n", "two Host fields"},
        };
        for (const auto& [request, fault] : cases) {
            const std::string reply = Fetch(port, request);
            EXPECT_EQ(StatusOf(reply), 400) << request << "\n" << reply;
            EXPECT_EQ(BodyOf(reply), "400 Bad Request: " + fault + "\n") << request;
            EXPECT_EQ(HeaderOf(reply, "Connection"), "close") << request;
            EXPECT_EQ(answered.Take(), std::vector<std::string>{}) << request;
        }
    });
}

// What browsers send keeps being served, also where it fills the server's buffer (a
// head and its body that arrive together, requests sent one after another at once); a
// head that alone fills the buffer gets 431.
TEST(WebServer, HeadsWithinTheMessageSyntaxAreServed) {
    Answered answered;
    answered.Serve([&](std::uint16_t port) {
        const std::string host = "Host: localhost:" + std::to_string(port) + "\r\n";
        const std::string post = "POST /a HTTP/1.1\r\n" + host + "Connection: close\r\n";
        const std::string large(100000, 'b');
        const struct {
            std::string request;
            std::string page;
        } cases[] = {
            {post + "Content-Length: 3 \r\n\r\nabc", "POST|/a|abc"},
            {post + "content-length: 3\r\nContent-Length: 3\r\n\r\nabc", "POST|/a|abc"},
            {post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "POST|/a|abc"},
            {post + "X-Empty:\r\nX-Spaced:   a b  \r\nContent-Length: 0\r\n\r\n", "POST|/a|"},
            {"\r\n" + post + "Content-Length: 0\r\n\r\n", "POST|/a|"},
            {post + "Content-Length: " + std::to_string(large.size()) + "\r\n\r\n" + large,
             "POST|/a|" + large},
        };
        for (const auto& c : cases) {
            const std::string reply = Fetch(port, c.request);
            EXPECT_EQ(StatusOf(reply), 200) << c.request.substr(0, 200) << "\n" << reply;
            EXPECT_EQ(answered.Take(), std::vector<std::string>{c.page})
                << c.request.substr(0, 200);
        }
        // Requests sent together are answered in turn.
        std::string together;
        for (const char* page : {"/1", "/2", "/3"})
            together += std::string("GET ") + page + " HTTP/1.1\r\n" + host + "\r\n";
        const std::string replies =
            Fetch(port, together + "GET /4 HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
        const std::string one = "HTTP/1.1 200 OK\r\n";
        std::size_t count = 0;
        for (std::size_t at = replies.find(one); at != std::string::npos;
             at = replies.find(one, at + 1))
            ++count;
        EXPECT_EQ(count, 4u) << replies;
        EXPECT_EQ(answered.Take(),
                  (std::vector<std::string>{"GET|/1|", "GET|/2|", "GET|/3|", "GET|/4|"}));
        // A head that fills the server's buffer to its last byte, whose last line ends
        // in a bare LF: nothing past the buffer is looked at to find where it ends.
        std::string filling = "GET /a HTTP/1.1\r\n" + host + "X-Fill: ";
        filling += std::string(16384 - filling.size() - 2, 'f') + "\n\n";
        EXPECT_EQ(StatusOf(Fetch(port, filling)), 431);
        EXPECT_EQ(answered.Take(), std::vector<std::string>{});
        // Also when the request before it left the head's start in the buffer.
        const int fd =
            SendRequest(port, "GET /first HTTP/1.1\r\n" + host + "\r\n" + filling.substr(0, 1000));
        EXPECT_EQ(BodyOf(ReadReply(fd)), "page");
        ::send(fd, filling.data() + 1000, filling.size() - 1000, MSG_NOSIGNAL);
        EXPECT_EQ(StatusOf(UntilClosed(fd)), 431);
        ::close(fd);
        EXPECT_EQ(answered.Take(), std::vector<std::string>{"GET|/first|"});
    });
}

// Deadlines no test waits for: a connection ends only as its client ends it.
const ConnectionDeadlines kPatient{std::chrono::minutes(10), std::chrono::minutes(10)};

// Serves "page" to every request while `client` runs.
void ServePage(const std::function<void(std::uint16_t)>& client, ConnectionDeadlines deadlines) {
    Brenmoor::Testing::TestEnvironment env;
    Handler handler;
    handler.body = [](IRequest*, IResponse* out) {
        WriteText(out, u"page");
        out->put_CancelDefaultProcessing(VARIANT_TRUE);
    };
    Serve(handler, client, deadlines);
}

// A client that sends its request too slowly loses the connection, and the server goes
// on serving.
TEST(WebServer, ASlowRequestEndsAtItsDeadline) {
    const ConnectionDeadlines deadlines{std::chrono::milliseconds(300), std::chrono::seconds(1)};
    ServePage(
        [](std::uint16_t port) {
            const std::string p = std::to_string(port);
            const std::string head = "POST /a HTTP/1.1\r\nHost: localhost:" + p +
                                     "\r\nContent-Length: 100\r\nConnection: close\r\n\r\n";
            const int idle = Connect(port);
            const int halfHead = Connect(port, head.substr(0, 20));
            const int halfBody = Connect(port, head + std::string(10, 'x'));
            EXPECT_EQ(UntilClosed(idle), "") << "ended without a word";
            EXPECT_NE(UntilClosed(halfHead), "(open)");
            EXPECT_EQ(StatusOf(UntilClosed(halfBody)), 408);
            // A body sent a byte at a time, each in time, but not the whole in time.
            // Sending stops once the server has begun its reply, which is then read whole.
            const int trickle = Connect(port, head);
            for (int sent = 0; sent < 100; ++sent) {
                ::send(trickle, "x", 1, MSG_NOSIGNAL);
                pollfd replied{trickle, POLLIN, 0};
                if (::poll(&replied, 1, 50) > 0) break;
            }
            const std::string reply = UntilClosed(trickle);
            EXPECT_EQ(StatusOf(reply), 408) << reply;
            for (int fd : {idle, halfHead, halfBody, trickle}) ::close(fd);
            EXPECT_EQ(BodyOf(Get(port, "/a")), "page");
        },
        deadlines);
}

// A kept-alive connection waits for its next request as long as a new connection waits
// for its first (civetweb's own wait, 500 ms, ended connections that a browser was about
// to reuse, or a client thread briefly without a processor). The idle pause is what is
// tested, so the test sleeps.
TEST(WebServer, AKeptAliveConnectionWaitsAsLongAsANewOne) {
    ServePage(
        [](std::uint16_t port) {
            const int fd = SendRequest(port, "");
            for (int request = 0; request < 3; ++request) {
                if (request > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                const std::string reply = Ask(fd, port, "GET", "/a");
                EXPECT_EQ(BodyOf(reply), "page") << request << ": " << reply;
                EXPECT_EQ(HeaderOf(reply, "Connection"), "keep-alive") << request;
            }
            ::close(fd);
        },
        kPatient);
}

// Stopping the server ends its idle kept-alive connections at once: their wait for a
// next request does not hold the stop, which the host's exit waits for.
TEST(WebServer, AStopEndsIdleKeptAliveConnections) {
    std::vector<int> idle;
    ServePage(
        [&](std::uint16_t port) {
            for (int i = 0; i < 4; ++i) {
                idle.push_back(SendRequest(port, ""));
                EXPECT_EQ(BodyOf(Ask(idle.back(), port, "GET", "/a")), "page");
            }
        },
        kPatient);
    // The connections would wait ten minutes for their next request: the stop, which
    // does not wait for them, has ended each one.
    for (int fd : idle) {
        EXPECT_EQ(UntilClosed(fd), "") << "the server ended it";
        ::close(fd);
    }
}

// Whether the server has neither answered nor closed a connection.
bool StillHeld(int fd) {
    pollfd ready{fd, POLLIN, 0};
    return fd >= 0 && ::poll(&ready, 1, 0) == 0;
}

// Connections of the server's own user held idle or half sent (here past any deadline)
// leave threads for the pages: a page is answered while they are all still held.
TEST(WebServer, HeldConnectionsOfTheSameUserLeaveRoomForPages) {
    ServePage(
        [](std::uint16_t port) {
            std::vector<int> held;
            for (int i = 0; i < 64; ++i) {
                held.push_back(Connect(port));
                held.push_back(Connect(port, "GET /a HTTP/1.1\r\nHost: local"));
            }
            const int page =
                Connect(port, "GET /a HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                                  "\r\nConnection: close\r\n\r\n");
            EXPECT_EQ(BodyOf(UntilClosed(page)), "page");
            int stillHeld = 0;
            for (int fd : held) stillHeld += StillHeld(fd) ? 1 : 0;
            EXPECT_EQ(stillHeld, 128) << "the page came only as held connections ended";
            for (int fd : held) ::close(fd);
            ::close(page);
        },
        kPatient);
}

// Event streams that stay open, released together.
struct HeldStreams {
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::atomic<int> unsent{0};  // writers told that nothing is sent
};
void HoldStream(IReplyStream* out, void* parameter) {
    auto* held = static_cast<HeldStreams*>(parameter);
    if (out == nullptr) {
        ++held->unsent;
        return;
    }
    out->Send("data: 1\n\n", 9);
    std::unique_lock<std::mutex> lock(held->mutex);
    held->released.wait(lock, [&] { return held->release; });
}

// Event streams have threads of their own: a further one is refused while the most are
// open, and pages are still answered.
TEST(WebServer, StreamsBeyondTheMostAreRefusedAndPagesGoOn) {
    Brenmoor::Testing::TestEnvironment env;
    HeldStreams held;
    Handler handler;
    handler.body = [&](IRequest* in, IResponse* out) {
        BSTR page = nullptr;
        in->get_RequestPage(&page);
        if (Text(page) == "/events") {
            out->StreamReply(HoldStream, &held);
            return;
        }
        WriteText(out, u"page");
        out->put_CancelDefaultProcessing(VARIANT_TRUE);
    };
    Serve(handler, [&](std::uint16_t port) {
        const std::string events =
            "GET /events HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
            "\r\nConnection: close\r\n\r\n";
        std::vector<int> open;
        for (int i = 0; i < 16; ++i) {
            open.push_back(Connect(port, events));
            std::string got;
            char buffer[512];
            ssize_t n;
            while (got.find("data: 1") == std::string::npos &&
                   (n = ::recv(open.back(), buffer, sizeof buffer, 0)) > 0)
                got.append(buffer, static_cast<std::size_t>(n));
            EXPECT_EQ(StatusOf(got), 200) << got;
        }
        EXPECT_EQ(StatusOf(Fetch(port, events)), 503);
        EXPECT_EQ(held.unsent, 1);
        EXPECT_EQ(BodyOf(Get(port, "/page")), "page");
        {
            const std::lock_guard<std::mutex> lock(held.mutex);
            held.release = true;
        }
        held.released.notify_all();
        for (int fd : open) ::close(fd);
    });
}

// Another local user's connections end as they are accepted, before a byte is read: they
// hold no thread however many there are, and are not kept until a deadline.
TEST(WebServer, AnotherUsersConnectionsEndAtTheAccept) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    ServePage(
        [](std::uint16_t port) {
            // The child exits 0 when the server ended all its connections without a word,
            // 1 when one was kept (or answered), 2 when it cannot become another user.
            const pid_t child = ::fork();
            if (child == 0) {
                if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
                std::vector<int> connections;
                for (int i = 0; i < 64; ++i) connections.push_back(Connect(port));
                for (int fd : connections)
                    if (fd < 0 || UntilClosed(fd) != "") ::_exit(1);
                ::_exit(0);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            ASSERT_TRUE(WIFEXITED(status));
            if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot become another user here";
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(BodyOf(Get(port, "/a")), "page");
        },
        kPatient);
}

}  // namespace
