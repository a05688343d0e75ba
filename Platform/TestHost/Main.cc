// brenmoor_testhost [--fixtures DIR] [--port N] [--tls PEM] [--record DIR]
// Listens on 127.0.0.1 (port 0: a free one), prints "PORT n" on standard output once
// it listens and serves until SIGTERM or SIGINT. --tls serves
// https (only) with the certificate and key of the PEM file. --record keeps each
// request with a body as a file in DIR (TestHost.h) before it is answered.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Kernel/Termination.h"
#include "Platform/TestHost/Routes.h"
#include "Platform/TestHost/TestHost.h"
#include "Platform/TestHost/TlsFront.h"

using namespace Brenmoor::TestHost;

namespace {

std::string g_folder;
std::vector<Route> g_routes;

std::string RawRequest(mg_connection* conn, const mg_request_info* info, const std::string& body) {
    std::string raw = std::string(info->request_method) + " " + info->local_uri_raw;
    if (info->query_string) raw += std::string("?") + info->query_string;
    raw += std::string(" HTTP/") + info->http_version + "\r\n";
    for (int i = 0; i < info->num_headers; ++i)
        raw +=
            std::string(info->http_headers[i].name) + ": " + info->http_headers[i].value + "\r\n";
    return raw + "\r\n" + body;
}

std::string ReadBody(mg_connection* conn) {
    std::string body;
    char chunk[16384];
    for (int n; (n = mg_read(conn, chunk, sizeof chunk)) > 0;) {
        body.append(chunk, n);
        if (body.size() > (64u << 20)) break;  // a test host, not a sink
    }
    return body;
}

int Handle(mg_connection* conn, void*) {
    const mg_request_info* info = mg_get_request_info(conn);
    std::string path = info->local_uri_raw ? info->local_uri_raw : "/";
    std::string query = info->query_string ? info->query_string : "";
    if (HandleControl(conn, path, query)) return 200;
    std::string body = ReadBody(conn);
    const std::string raw = RawRequest(conn, info, body);
    Record(raw);
    // A request the host could not keep is not answered as received.
    if (!body.empty() && !KeepRecord(raw)) {
        SendReply(conn, 500, "text/plain", "Cannot record the request", false);
        return 500;
    }
    // HEAD is answered by the GET route.
    bool head = std::strcmp(info->request_method, "HEAD") == 0;
    const Route* route = MatchRoute(g_routes, head ? "GET" : info->request_method, path, query);
    std::string reply;
    if (route == nullptr || !RouteBody(g_folder, *route, reply)) {
        SendReply(conn, 404, "text/plain", "No fixture", head);
        return 404;
    }
    SendReply(conn, route->status, route->contentType, reply, head);
    return route->status;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread starts, so every thread inherits it: only the termination
    // thread takes the signals.
    Brenmoor::Platform::BlockTerminationSignals();
    std::string port = "0", tls, record;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        if (name == "--fixtures")
            g_folder = argv[i + 1];
        else if (name == "--port")
            port = argv[i + 1];
        else if (name == "--tls")
            tls = argv[i + 1];
        else if (name == "--record")
            record = argv[i + 1];
    }
    if (!record.empty() && !KeepRecordsIn(record)) {
        std::fprintf(stderr, "brenmoor_testhost: cannot keep records in %s\n", record.c_str());
        return 2;
    }
    if (!g_folder.empty()) {
        std::string error;
        g_routes = LoadRoutes(g_folder, error);
        if (!error.empty()) {
            std::fprintf(stderr, "brenmoor_testhost: %s\n", error.c_str());
            return 2;
        }
    }
    signal(SIGPIPE, SIG_IGN);  // a client that goes away ends its connection, not the host
    mg_init_library(0);
    std::string listen = "127.0.0.1:" + (tls.empty() ? port : "0");
    std::vector<const char*> options = {
        "listening_ports", listen.c_str(), "num_threads", "8", "enable_keep_alive", "no"};
    options.push_back(nullptr);
    mg_callbacks callbacks{};
    mg_context* ctx = mg_start(&callbacks, nullptr, options.data());
    if (ctx == nullptr) {
        std::fprintf(stderr, "brenmoor_testhost: cannot listen on %s\n", listen.c_str());
        return 1;
    }
    mg_set_request_handler(ctx, "/", Handle, nullptr);
    mg_server_port ports[1] = {};
    mg_get_server_ports(ctx, 1, ports);
    int served = tls.empty() ? ports[0].port : StartTlsFront(tls, std::stoi(port), ports[0].port);
    if (served == 0) return 1;
    std::printf("PORT %d\n", served);
    std::fflush(stdout);
    std::atomic<bool> stop{false};
    Brenmoor::Platform::TerminationRequests requests([&stop] {
        stop = true;
        stop.notify_one();
    });
    stop.wait(false);
    // Nothing to keep: ending at once spares waiting for stalled replies.
    _exit(0);
}
