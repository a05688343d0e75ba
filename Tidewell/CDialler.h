// CDialler: dial-up for the connection object, and the browser's dial-up settings.
//
// This platform has no dial-up service (no remote-access library, no dial function in
// the internet functions), so the dialler behaves as the component does on a machine
// without one: no entry is ever connected, anonymous dialling is not supported, and a
// dial or hang-up with a user's entry fails with XError 768 "Cannot access
// RASAPI32.DLL". The dial-up password is therefore never read. WininetDial makes a
// plain request to the host ("GET dummy.html"), which is all a dial through the internet
// functions amounts to here. Used by the control's thread only.
#pragma once

#include <string>

#include "Platform/Base/Types.h"
#include "Platform/Net/Internet.h"

namespace Brenmoor::Tidewell {

class CDialler {
public:
    // The browser's settings (HKCU Internet Settings and RemoteAccess).
    bool IEConnectsViaLAN() const;
    bool IEConnectsViaRAS() const;
    std::u16string IERASEntry() const;

    bool IsRASConnected(const std::u16string& entry) const;
    bool SupportsAnonymousRASDial() const;
    bool RASDial(const std::u16string& entry, const std::u16string& user);
    bool AnonymousRASDial(const std::u16string& entry);
    bool RASHangup(const std::u16string& entry);
    // The result of a plain GET of dummy.html on the host of `address` (a URL or a name).
    bool WininetDial(const std::u16string& address, INTERNET_PORT port);
};

}  // namespace Brenmoor::Tidewell
