// The loopback test host: a small HTTP server for tests and the sample run.
//
// Replies come from a folder of canned replies described by its "routes.txt" (see
// Routes.h) and from a few coded handlers under /_host/ (faults, generated bodies, the
// recorded requests). Every request (other than to /_host/) is recorded as received,
// in memory and, for a request with a body, in the record folder when one is given.
// The host listens on 127.0.0.1 only.
#pragma once

#include <civetweb.h>

#include <string>

namespace Brenmoor::TestHost {

// The fault applied to every routed reply until it is cleared (/_host/fault).
struct Fault {
    // none; status (fail with `status`); silent (no reply); stall (half the body, then
    // nothing; both hold the connection until the fault is set again or reset); cut (half
    // the body, then close); nolength (no Content-Length, body to
    // the close); overlong (Content-Length half the body); hugelength (Content-Length
    // 99999999999); cookie (Set-Cookie: `cookie`); drip (the body one byte every `delay`
    // ms); hold (drip until the fault is changed, then the rest at once: a transfer that
    // lasts until the test lets it end); redirect (302 to `to`).
    std::string mode = "none";
    int status = 500;
    std::string cookie;  // "name=value" for mode cookie
    int delay = 1000;    // ms between the bytes of modes drip and hold
    std::string to;      // the target of mode redirect
    std::string path;    // when not empty, only replies to this path have the fault
};

// Handles /_host/... requests; true when the request was one of them.
bool HandleControl(mg_connection* conn, const std::string& path, const std::string& query);
// Sends a routed reply with the current fault applied; for a HEAD request (`headOnly`)
// the same headers without the body.
void SendReply(mg_connection* conn, int status, const std::string& contentType,
               const std::string& body, bool headOnly);
// Records the request as received: request line, headers, blank line, body.
void Record(const std::string& raw);

// The record folder (--record): each request with a body is also written there whole,
// as "000001.http", "000002.http", ... numbered on after the records already there.
// False when the folder cannot be made or read.
bool KeepRecordsIn(const std::string& folder);
// Writes one record durably (nothing when no folder is set); false when it could not.
bool KeepRecord(const std::string& raw);

}  // namespace Brenmoor::TestHost
