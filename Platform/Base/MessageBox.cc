// The headless message box.

#include "Platform/Base/MessageBox.h"

#include <string>

#include "Platform/Base/Log.h"
#include "Platform/Text/Text.h"

int MessageBoxW(void*, LPCWSTR text, LPCWSTR caption, UINT type) {
    using namespace Brenmoor::Platform;
    // The caption serves twice: as the line's prefix and as the event source's name.
    const std::u16string title = caption ? caption : u"Error";
    const std::u16string body = text ? text : u"";
    const std::string line = WideToUtf8(title) + ": " + WideToUtf8(body);
    WriteStandardError(line);
    HANDLE log = RegisterEventSourceW(nullptr, title.c_str());
    LPCWSTR strings[] = {body.c_str()};
    ReportEventW(log, EVENTLOG_WARNING_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(log);
    // The mask drops the icon and default-button bits: 0x124 (yes/no, question icon, second
    // button) leaves 4, MB_YESNO, and its 0x100 bit selects IDNO.
    if ((type & 0xF) == MB_YESNO) return (type & MB_DEFBUTTON2) ? IDNO : IDYES;
    return IDOK;
}
