/*
 * Answers the dial-up questions of the connection object. The browser's settings come from the
 * current user's registry on each call, the dial-up service calls give fixed answers or throw, and
 * WininetDial turns a dial into one HTTP request. No state is kept between calls.
 */
#include "Tidewell/CDialler.h"

#include "Platform/Text/Text.h"
#include "Plinth/CRegistryEx.h"
#include "Plinth/XError.h"
#include "Tidewell/CHTTPRequest.h"

namespace Brenmoor::Tidewell {

using CoreLibrary::CBstr;
using CoreLibrary::CRegistryEx;
using CoreLibrary::XError;

namespace {

const WCHAR* const kInternetSettings =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

DWORD UserDWORD(const WCHAR* key, const WCHAR* name) {
    DWORD value = 0;
    CRegistryEx::GetDWORDValue(HKEY_CURRENT_USER, key, name, &value, 0);
    return value;
}

}  // namespace

// A missing value reads as 0, so a user without these settings counts as connected by LAN. With
// both values at 1, this and IEConnectsViaRAS are true together, and the caller's order of tests
// decides.
bool CDialler::IEConnectsViaLAN() const {
    return UserDWORD(kInternetSettings, u"EnableAutodial") == 0 ||
           UserDWORD(kInternetSettings, u"NoNetAutodial") != 0;
}

bool CDialler::IEConnectsViaRAS() const {
    return UserDWORD(kInternetSettings, u"EnableAutodial") == 1;
}

std::u16string CDialler::IERASEntry() const {
    CBstr entry;
    CRegistryEx::GetValue(HKEY_CURRENT_USER, u"RemoteAccess", u"InternetProfile", entry, u"");
    return entry.c_str();
}

bool CDialler::IsRASConnected(const std::u16string&) const { return false; }

bool CDialler::SupportsAnonymousRASDial() const { return false; }

bool CDialler::RASDial(const std::u16string&, const std::u16string&) {
    throw XError(768, u"Cannot access RASAPI32.DLL");
}

bool CDialler::AnonymousRASDial(const std::u16string&) { return SupportsAnonymousRASDial(); }

bool CDialler::RASHangup(const std::u16string&) {
    throw XError(768, u"Cannot access RASAPI32.DLL");
}

bool CDialler::WininetDial(const std::u16string& address, INTERNET_PORT port) {
    // The host's name from the address: no scheme, no path.
    std::string server = Platform::WideToNarrow(address);
    if (const std::size_t scheme = server.find("://"); scheme != std::string::npos) {
        server.erase(0, scheme + 3);
    }
    server = server.substr(0, server.find('/'));
    CHTTPRequest request;
    if (!request.open("Agent", server.c_str(), "", port, "GET", "dummy.html", false)) {
        return false;
    }
    CByteBuffer reply;
    std::uint64_t announced = 0;
    // A reply outside 200 to 299 makes this false, even though the host was reached.
    return request.send(nullptr, 0, &reply, &announced);
}

}  // namespace Brenmoor::Tidewell
