// The control's settings, read by Init from the application's key and the product key
// through the registry handler, and the addressing rule of every request to the host.
//
// A value that is empty or missing takes its default. HostPort and HostPortSecure
// accept 1 to 65535, every port a host may listen on; the secure default stays 433,
// which the synchronisation component's own default also is.
// Update_Poll_Interval is a 16-bit number of at least 1 (at 0 or below the timer would
// never tick and a run would hang) and First_Run a Boolean text; anything else raises
// the runtime's conversion error, naming the value.
//
// A value type.
#pragma once

#include <string>
#include <string_view>

#include "Platform/Base/Types.h"

namespace Brenmoor::SyncControl {

struct Settings {
    std::u16string HostServer;
    LONG HostPort = 80;
    LONG HostPortSecure = 433;
    std::u16string HostApplication;
    std::u16string LoginApplication;
    bool First_Run = false;
    std::u16string Application_Install_Directory;
    std::u16string ChecksumApplication;
    std::u16string Client_Revision_Schema;
    std::u16string Server_Revision_Schema;
    SHORT Update_Poll_Interval = 100;
    std::u16string MSXML_ProgID = u"MSXML2.DOMDocument.3.0";
    std::u16string MSXMLHTTP_ProgID = u"MSXML2.XMLHTTP.3.0";

    // The addressing rule: "https://" and HostPortSecure for a secure request,
    // "http://" and HostPort otherwise.
    LONG Port(bool secure) const { return secure ? HostPortSecure : HostPort; }
    static const char16_t* Scheme(bool secure) { return secure ? u"https://" : u"http://"; }
};

// Where a setting's error comes from, unless a caller names another.
inline constexpr std::u16string_view kInitSource = u"TidewellControl.Init";

// A port setting's text as a port: 1 to 65535, else raises naming the value.
LONG PortValue(std::u16string_view name, const std::u16string& text);
// A poll interval in milliseconds: 1 to 32767.
SHORT IntervalValue(std::u16string_view name, const std::u16string& text);
// A Boolean setting (the runtime's conversion); its error comes from `source`.
bool BoolValue(std::u16string_view name, const std::u16string& text,
               std::u16string_view source = kInitSource);

}  // namespace Brenmoor::SyncControl
