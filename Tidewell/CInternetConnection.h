// CInternetConnection: the online state and dial-up of the component (IsOnline,
// GoOnline, GoOffline, IsModemOnline).
//
// isOnline probes the host address with a GET ("Brenmoor Connector"), bounded by the
// OnlineCheckTimeout setting (ms, default 10000) so the control's thread never waits
// the system's minute; a failure is a warning in the event log and false. connect goes
// by the product setting InternetAccess-IE-LAN-RAS: 0 follows the browser's dial-up
// settings, 1 takes the LAN as connected, 2 dials the RASEntry setting ("No RAS Entry
// Specified" when it is set but empty). connect answers the dial's result (true when no
// dial was needed), not a plain true. The entry a connect dials is remembered for
// IsModemOnline and disconnect. Dialling itself is CDialler's. Control's thread only.
#pragma once

#include <string>

#include "Tidewell/CDialler.h"

namespace Brenmoor::Tidewell {

class CInternetConnection {
public:
    bool isOnline(const std::u16string& url);
    bool connect(const std::u16string& url);
    bool disconnect(bool always);
    bool IsModemOnline() const { return dialler_.IsRASConnected(entry_); }

private:
    bool connectViaIESettings(const std::u16string& url);
    bool connectViaRAS(const std::u16string& url, const std::u16string& entry, bool given,
                       const std::u16string& user);

    CDialler dialler_;
    std::u16string entry_;  // the remembered dial-up entry
};

}  // namespace Brenmoor::Tidewell
