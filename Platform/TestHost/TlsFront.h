// The https side of the test host: a TLS listener that relays each connection to the
// plain listener (the web server library's own TLS is not used).
#pragma once

#include <string>

namespace Brenmoor::TestHost {

// Listens on 127.0.0.1:port (0: a free one) with the certificate and key of the PEM
// file and relays to 127.0.0.1:backendPort on threads of its own. Returns the port,
// or 0 with a message on standard error.
int StartTlsFront(const std::string& pem, int port, int backendPort);

}  // namespace Brenmoor::TestHost
