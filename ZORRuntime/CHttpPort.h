// CHttpPort: finds a TCP port for the host's local web server before it starts.
//
// FindAvailable probes the loopback address the server listens on, port by port, and
// keeps a text that explains the last failure. The probe socket never stays open.
// Used by one thread at a time.
#pragma once

#include <string>

namespace Brenmoor::ZORRuntime {

class CHttpPort {
public:
    CHttpPort();
    virtual ~CHttpPort();
    CHttpPort(const CHttpPort&) = delete;
    CHttpPort& operator=(const CHttpPort&) = delete;

    // Tries `port`, port + 1, ... port + tries (never past 65535) until one can be
    // bound and listened on, and stores it in `port`. A port under 1024 that needs a
    // privilege this process lacks sends the search to 8080 (with a warning). False
    // with the error text set when none was found or a socket call failed.
    bool FindAvailable(unsigned short& port, int tries);
    const std::string& GetErrorText() const { return m_errorText; }

    // The description of a Windows Sockets error number ("Unknown error" for others).
    static const char* ErrorDescription(int error);

private:
    bool m_started;  // the socket library is ready (always, here: there is no start-up)
    std::string m_errorText;
};

}  // namespace Brenmoor::ZORRuntime
