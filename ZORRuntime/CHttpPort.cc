/*
 * Searches for a usable TCP port by really binding and listening on candidates with a single
 * PortProbe. FindAvailable takes the probe through create, non-blocking, bind and listen in that
 * order; a failing stage stores its text in m_errorText and returns false, with ErrorDescription
 * wording the socket errors. The probe is closed before a port is reported, so the number is not
 * reserved for the caller. A success does not clear the text of an earlier failure.
 */
#include "ZORRuntime/CHttpPort.h"

#include <algorithm>
#include <string>

#include "Platform/Web/Port.h"
#include "Plinth/CActivity.h"
#include "Plinth/CCWEventLogBridge.h"

namespace Brenmoor::ZORRuntime {
namespace {

using Platform::PortProbe;

constexpr unsigned kHighestPort = 65535;
// Where the search goes on when the configured port needs a privilege.
constexpr unsigned kUnprivilegedStart = 8080;

}  // namespace

CHttpPort::CHttpPort() : m_started(true) {}

CHttpPort::~CHttpPort() = default;

const char* CHttpPort::ErrorDescription(int error) {
    switch (error) {
        case 10024:
            return "No more socket descriptors are available.";
        case 10036:
            return "A blocking Windows Sockets 1.1 call is in progress, or the service provider "
                   "is still processing a callback function.";
        case 10041:
            return "The specified protocol is the wrong type for this socket.";
        case 10043:
            return "The specified protocol is not supported.";
        case 10044:
            return "The specified socket type is not supported in this address family.";
        case 10047:
            return "The specified address family is not supported.";
        case 10050:
            return "The network subsystem or the associated service provider has failed.";
        case 10055:
            return "No buffer space is available. The socket cannot be created.";
        case 10093:
            return "A successful WSAStartup call must occur before using this function.";
        default:
            return "Unknown error";
    }
}

bool CHttpPort::FindAvailable(unsigned short& port, int tries) {
    CoreLibrary::CActivity frame("CHttpPort::FindAvailable");
    if (!m_started) {
        m_errorText = "Failed to initialise library";
        return false;
    }
    PortProbe probe;
    if (!probe.Create()) {
        m_errorText = std::string("Socket create failed: ") + ErrorDescription(probe.LastError());
        return false;
    }
    if (!probe.SetNonBlocking()) {
        m_errorText =
            std::string("Socket initialise failed: ") + ErrorDescription(probe.LastError());
        return false;
    }
    frame.SetAction("Bind");
    // A negative count becomes 0 before the cast, which would otherwise make it huge; the given
    // port itself is still tried.
    const unsigned span = static_cast<unsigned>(std::max(tries, 0));
    unsigned first = std::max<unsigned>(port, 1);  // port 0 would bind any port at all
    // Both ends are included: port 41000 with 3 tries covers 41000 to 41003. The sum is unsigned,
    // not 16 bits wide, so 65534 + 100 is cut to 65535 rather than wrapping.
    unsigned last = std::min(first + span, kHighestPort);
    unsigned found = 0;
    for (unsigned candidate = first; candidate <= last && found == 0; ++candidate) {
        if (probe.Bind(static_cast<std::uint16_t>(candidate))) {
            // Other bind failures just move on to the next candidate.
            found = candidate;
        } else if (probe.LastError() == Platform::WSAEACCES && candidate < 1024 && first < 1024) {
            const std::string digits = std::to_string(candidate);
            const std::u16string text = u"Port " + std::u16string(digits.begin(), digits.end()) +
                                        u" needs a privilege: searching from 8080";
            CoreLibrary::CCWEventLogBridge::_Warning(text.c_str(), u"ZORRuntime", 0);
            // The range restarts with its full span: port 80 with 100 tries goes on to cover 8080
            // to 8180.
            first = kUnprivilegedStart;
            last = std::min(first + span, kHighestPort);
            // The loop's increment turns 8079 into 8080.
            candidate = first - 1;
        }
    }
    if (found == 0) {
        m_errorText = "Failed to find free socket";
        return false;
    }
    // Written only after a successful bind, so an exhausted search leaves the caller's value
    // alone.
    port = static_cast<unsigned short>(found);
    frame.SetAction("Listen");
    const bool listening = probe.Listen();
    // Read before Close, so the text below describes the Listen call.
    const int error = probe.LastError();
    probe.Close();
    if (!listening) {
        m_errorText =
            std::string("Failed to open socket for listenning: ") + ErrorDescription(error);
        return false;
    }
    return true;
}

}  // namespace Brenmoor::ZORRuntime
