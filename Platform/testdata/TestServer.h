// The test local server program (BrenmoorTestServer), as its clients see it.
//
// Started with "-Embedding" it serves the class below over the local-server
// channel until it has had no client for BRENMOOR_TEST_SERVER_IDLE_MS
// milliseconds (default 30000). Requests are ASCII texts:
//   "pid"        -> its process id, in decimal
//   "echo:<x>"   -> "<x>"
//   "slow"       -> "ok" after 20 ms, or "overlap" if another request ran meanwhile
//   "fail"       -> E_FAIL with the reply "failed"
//   "exit"       -> "bye", then the server ends
// "-RegServer" registers the program as the class's LocalServer32 and ends.
#pragma once

#include "Platform/Com/Unknown.h"

// {5A0C1F6E-2B7D-4E43-9C1A-7F3D2E8B6A20}
inline constexpr CLSID CLSID_TestServer = {
    0x5A0C1F6E, 0x2B7D, 0x4E43, {0x9C, 0x1A, 0x7F, 0x3D, 0x2E, 0x8B, 0x6A, 0x20}};
