// The component's requests to the host server: the command request of downloads and
// uploads (HttpTransfer) and the free request (HTTPRequest), both on the calling thread,
// with progress messages 1 "Sending Request", 2 "Receiving Response" and 3 "Processing
// Response ..." and the transfer's figures on the last message.
//
// Command target: <HostApplication>?command=<c>&model=<m>&object=<o>&collection=<0|1>
// &deep=<0|1>&xpath=<x>&date=<yyyymmdd, UTC>, the values in the ANSI code page and
// URL-encoded (so "&", "#", "%", "+" and spaces in them cannot break or add fields,
// while an XPath such as [@ID=5][@Revision=3] reads the same); a target above 8 KB is
// refused. The free request takes its scheme from the start of the URL only, goes to
// the URL's port, else 80, or for a secure request the SecurePort setting (default 443),
// and sends a text body with its terminating NUL (counted in its length).
//
// Failures raise XError 768 with the request's text; a cancel seen between steps gives
// "Cancel Requested", one seen by the transfer "Terminated by caller". While a request
// runs, Cancel can abort it (CSyncState::SetAbort), and so does the time limit of a
// whole transfer (TransferDeadline.h). A redirect is refused (CHTTPRequest.h).
#pragma once

#include <cstdint>
#include <string>

#include "Platform/Base/Types.h"
#include "Platform/Com/OleAuto.h"
#include "Tidewell/CByteBuffer.h"
#include "Tidewell/CHTTPRequest.h"
#include "Tidewell/CSyncState.h"

namespace Brenmoor::Tidewell {

// The command's request target for that date.
std::string CommandTarget(const CHostSettings& host, const char* command, const COperation& op,
                          const SYSTEMTIME& date);

// Sends the command with the operation's host, model, object, flags and XPath, reads the
// reply and unpacks it: *result takes the unpacked text's buffer, *replace the package
// kind. An unpack failure also appends its message to the last progress message. A
// "HEAD" request reads no body and unpacks nothing (*result stays null).
void HttpTransfer(CSyncState& state, const char* command, const char* verb, const COperation& op,
                  const void* body, DWORD bodyLength, CByteBufferPtr* result, bool* replace);

// The free request; *response (when given) becomes the reply as text.
void FreeHttpRequest(CSyncState& state, const std::u16string& method, bool secure,
                     const std::u16string& url, const VARIANT& body, VARIANT* response);

// The component's status callback (context: the CSyncState).
bool TransferStatusCallback(void* context, TransferStatus kind, std::uint64_t value);

}  // namespace Brenmoor::Tidewell
