// TransferDeadline: the time limit of one whole transfer with the host server, from the
// request's sending to the last byte of its reply.
//
// A host that answers a byte at a time never trips the platform's receive time-out, so
// a transfer could otherwise run for as long as the host likes, with the shop's other
// actions off. While the object lives, a waiting task of the platform's worker pool
// aborts the request once the limit has passed; the request then fails with the text
// "Transfer time limit (<n> seconds) exceeded". Destroying the object disarms it: the task
// ends at once and never touches the request again.
//
// The limit is the TransferDeadline setting (HKEY_LOCAL_MACHINE "SOFTWARE\Brenmoor
// Solutions\Marlo5", DWORD seconds; missing or 0: 120).
//
// Thread-safety: one object per transfer, made and destroyed on the transfer's thread.
#pragma once

#include <chrono>
#include <memory>

#include "Tidewell/CHTTPRequest.h"

namespace Brenmoor::Tidewell {

class TransferDeadline {
public:
    TransferDeadline(CHTTPRequest& request, std::chrono::seconds limit);
    ~TransferDeadline();
    TransferDeadline(const TransferDeadline&) = delete;
    TransferDeadline& operator=(const TransferDeadline&) = delete;

    // The limit the setting gives.
    static std::chrono::seconds Setting();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace Brenmoor::Tidewell
