/*
 * Decides whether the host can be reached and whether a dial is needed first. connect picks a
 * route from a product setting; both dialling routes store the entry in entry_ before asking the
 * dialler, and disconnect later uses that entry for the hang-up. The probe reports its failures as
 * event log warnings and false, while an empty configured entry or a refused dial comes out as an
 * XError.
 */
#include "Tidewell/CInternetConnection.h"

#include "Platform/Com/Com.h"
#include "Platform/Text/Text.h"
#include "Plinth/CActivity.h"
#include "Plinth/CCWEventLogBridge.h"
#include "Plinth/CRegistryEx.h"
#include "Plinth/XError.h"

namespace Brenmoor::Tidewell {

using CoreLibrary::CActivity;
using CoreLibrary::CBstr;
using CoreLibrary::CRegistryEx;
using CoreLibrary::XError;

namespace {

const WCHAR* const kProduct = u"SOFTWARE\\Brenmoor Solutions\\Marlo5";
constexpr DWORD kDefaultOnlineTimeout = 10000;

std::u16string SystemReason() {
    CActivity activity("CInternetConnection::getLastSystemErrorMessage");
    const DWORD code = GetLastError();
    std::u16string text = Platform::SystemMessageText(code);
    // The fallback keeps the reason from being empty, which Warn relies on when it picks the
    // number of arguments.
    if (text.empty()) text = u"Code(" + Platform::NarrowToWide(std::to_string(code)) + u")";
    return text;
}

// Always returns false so that a failing probe can log and return in one statement. An empty b
// means the format has one placeholder; a format with two needs a b that is not empty.
bool Warn(CActivity& activity, const WCHAR* format, const std::u16string& a,
          const std::u16string& b = {}) {
    activity.SetAction("Warning");
    CBstr text;
    if (b.empty()) {
        text.Format(format, a.c_str());
    } else {
        text.Format(format, a.c_str(), b.c_str());
    }
    CoreLibrary::CCWEventLogBridge::_Warning(text.c_str(), u"CInternetConnection::isOnline", 0);
    return false;
}

// The default applies when the setting is missing, so the product works with no registry entries.
DWORD ProductDWORD(const WCHAR* name, DWORD defaultValue) {
    DWORD value = defaultValue;
    CRegistryEx::GetDWORDValue(HKEY_LOCAL_MACHINE, kProduct, name, &value, defaultValue);
    return value;
}

}  // namespace

bool CInternetConnection::isOnline(const std::u16string& url) {
    CActivity activity("CInternetConnection::isOnline");
    DWORD flags = 0;
    if (!InternetGetConnectedState(&flags, 0)) {
        return Warn(activity, u"Online status: No internet connection. System reports: %s",
                    SystemReason());
    }
    activity.SetAction("Internet open");
    HINTERNET session =
        InternetOpenA("Brenmoor Connector", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (session == nullptr) {
        return Warn(activity,
                    u"Online status: Failed to open internet connection. System reports: %s",
                    SystemReason());
    }
    // Set on the session before the URL is opened, because that call is the one that connects and
    // waits.
    DWORD timeout = ProductDWORD(u"OnlineCheckTimeout", kDefaultOnlineTimeout);
    InternetSetOptionA(session, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
    InternetSetOptionA(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
    activity.SetAction("Internet open url");
    // Reload keeps a cached page from passing as a working connection. The handle alone is the
    // answer: neither the status nor the body of the reply is examined.
    HINTERNET page = InternetOpenUrlA(session, Platform::WideToNarrow(url).c_str(), nullptr, 0,
                                      INTERNET_FLAG_RELOAD, 0);
    if (page == nullptr) {
        // Taken before the session is closed, since closing may change the thread's last error.
        const std::u16string reason = SystemReason();
        InternetCloseHandle(session);
        return Warn(activity, u"Online status: Failed to open URL '%s'. System reports %s", url,
                    reason);
    }
    InternetCloseHandle(page);
    InternetCloseHandle(session);
    return true;
}

bool CInternetConnection::connect(const std::u16string& url) {
    CActivity activity("CInternetConnection::connect");
    activity.SetAction("getting InternetAccess-IE-LAN-RAS from Config");
    switch (ProductDWORD(u"InternetAccess-IE-LAN-RAS", 0)) {
        case 0:
            activity.SetAction("calling connectViaIESettings");
            return connectViaIESettings(url);
        case 2: {
            activity.SetAction("getting RAS and Proxy entries from Config");
            CBstr entry, user;
            // When the setting is absent the browser's own entry is the default. The result is
            // kept in given so that connectViaRAS can tell a setting that is present but empty
            // from one that is missing.
            const bool given = CRegistryEx::GetValue(HKEY_LOCAL_MACHINE, kProduct, u"RASEntry",
                                                     entry, dialler_.IERASEntry().c_str());
            CRegistryEx::GetValue(HKEY_LOCAL_MACHINE, kProduct, u"RASUsername", user, u"");
            activity.SetAction("calling connectViaRAS");
            return connectViaRAS(url, entry.c_str(), given, user.c_str());
        }
        // Any value other than 0 and 2 lands here, and the host is not probed.
        default:  // 1: the LAN is taken as connected
            activity.SetAction("calling CTransport->ConnectViaLAN");
            return true;
    }
}

bool CInternetConnection::connectViaIESettings(const std::u16string& url) {
    CActivity activity("CInternetConnection::connectViaIESettings");
    // The probe runs only when the settings allow the LAN. If it fails, the dial-up settings still
    // get their turn.
    if (dialler_.IEConnectsViaLAN() && isOnline(url)) return true;
    // No dial is configured, so there is nothing to do; the result is true even after a failed
    // probe.
    if (!dialler_.IEConnectsViaRAS()) return true;
    entry_ = dialler_.IERASEntry();
    if (dialler_.IsRASConnected(entry_)) return true;
    if (dialler_.SupportsAnonymousRASDial()) return dialler_.AnonymousRASDial(entry_);
    return dialler_.WininetDial(url, 80);
}

bool CInternetConnection::connectViaRAS(const std::u16string& url, const std::u16string& entry,
                                        bool given, const std::u16string& user) {
    CActivity activity("CInternetConnection::connectViaRAS");
    // Only a setting that is present and empty is an error; an empty default from the browser goes
    // on to the dial below.
    if (given && entry.empty()) throw XError(768, u"No RAS Entry Specified");
    // Remembered before the dial, so the entry stays known to disconnect even when RASDial throws.
    entry_ = entry;
    if (dialler_.IsRASConnected(entry_)) return true;
    // A configured user name selects the dial with a user; the other two ways are tried only
    // without one.
    if (!user.empty()) {
        activity.SetAction("Calling CDialler->RASDial");
        return dialler_.RASDial(entry_, user);
    }
    if (dialler_.SupportsAnonymousRASDial()) {
        activity.SetAction("Calling CDialler->AnonymousRASDial");
        return dialler_.AnonymousRASDial(entry_);
    }
    activity.SetAction("Calling CDialler->WininetDial");
    return dialler_.WininetDial(url, 80);
}

bool CInternetConnection::disconnect(bool always) {
    CActivity activity("CInternetConnection::disconnect");
    // With always set, the hang-up is attempted even when no entry is remembered.
    if (!always && entry_.empty()) return false;
    // The entry is forgotten before the hang-up, which may throw; a following disconnect(false)
    // then returns false and does not try again.
    const std::u16string entry = std::move(entry_);
    entry_.clear();
    return dialler_.RASHangup(entry);
}

}  // namespace Brenmoor::Tidewell
