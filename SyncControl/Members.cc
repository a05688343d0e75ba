// The control's small members: settings, the connection, the checksum and local data
// checks, the software update test and closing the runtime host.
//
// HasLocalData refuses to run while a synchronisation runs: its copy of the data folder
// would replace the run's sync copy and then be swapped into place. HasSoftwareUpdate
// with no install folder set finds no update; it never looks for a "bin" folder at the
// drive's root.
//
// SetSetting writes only First_Run of the page's application, and only a value Init
// reads; SetM5Setting writes no product value (PageSettings.h). Any other write is refused: the
// page gets error 1012 with the reason, the event log a warning naming the setting, the value and
// the reason, and nothing is written; reading works for every setting. A write the registry does
// not make is an error for the page as well.
//
// CheckChecksum reads the checksum object's row count, so a missing one fails, but
// compares it with nothing: nothing may rely on it as an integrity check.
#include "EventLog/EventLogWarning.h"
#include "FileRegManager/Components.h"
#include "Platform/Basic/LateBound.h"
#include "Platform/Com/ComCall.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Kernel/Message.h"
#include "SyncControl/Control.h"
#include "SyncControl/HostWindow.h"
#include "SyncControl/PageSettings.h"
#include "ZORBusinessObjects/IZORObject.h"

namespace Brenmoor::SyncControl {

using Platform::ComPtr;
using Platform::Basic::Error;
using Platform::Basic::Value;
namespace Basic = Platform::Basic;

namespace {

ComPtr<IDispatch> RegHandler() {
    return CreateByClass<IDispatch>(FileRegManager::CLSID_ClsRegHandler);
}

// Whether `path` names an existing folder (or, with `folder` false, file).
bool Exists(const std::u16string& path, bool folder) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == folder;
}

}  // namespace

// ---- Settings ---------------------------------------------------------------------

std::u16string Control::GetSetting(const std::u16string& name, const Value& fallback) {
    helpers_.Log(u"GetSetting", u"Reading Application Setting");
    const std::u16string value =
        Basic::CStr(Basic::Call(RegHandler().Get(), u"LoadApplicationRegValue",
                                {Value(application_), Value(name), fallback}));
    helpers_.Log(u"GetSetting", u"Application Setting " + name + u" = " + value);
    return value;
}

std::u16string Control::GetM5Setting(const std::u16string& name, const Value& fallback) {
    helpers_.Log(u"GetM5Setting", u"Reading M5 Setting");
    const std::u16string value = Basic::CStr(Basic::Call(
        RegHandler().Get(), u"LoadMarlo5RegValue", {Value(u"Marlo5"), Value(name), fallback}));
    helpers_.Log(u"GetM5Setting", u"M5 Setting " + name + u" = " + value);
    return value;
}

void Control::RefuseSetting(std::u16string_view member, const std::u16string& name,
                            const std::u16string& value, const SettingRefusal& refusal) const {
    std::u16string text = u"A page was refused writing the setting ";
    text.append(RegistryText(name)).append(u" = \"");
    text.append(RegistryText(value)).append(u"\" ");
    text.append(pageApplication_ ? u"of the application \"" + *pageApplication_ + u"\""
                                 : u"of a page the host named no application for");
    text.append(u": ").append(refusal.reason);
    const std::u16string source = u"TidewellControl." + std::u16string(member);
    EventLog::WarnInEventLog(source, text);
    throw Error(Platform::Basic::ObjectError(kSettingNotWritable), source, refusal.pageText);
}

void Control::SetSetting(const std::u16string& name, const std::u16string& value) {
    if (!PageMayWrite(name)) RefuseSetting(u"SetSetting", name, value, kOtherApplicationSetting);
    if (!pageApplication_) RefuseSetting(u"SetSetting", name, value, kUnnamedPageApplication);
    CheckPageValue(u"TidewellControl.SetSetting", name, value);
    helpers_.Log(u"SetSetting", u"Changing Application Setting");
    Basic::Call(RegHandler().Get(), u"WriteApplicationRegValue",
                {Value(*pageApplication_), Value(name), Value(value)});
    helpers_.Log(u"SetSetting", u"Application Setting " + name + u" set to value " + value);
}

void Control::SetM5Setting(const std::u16string& name, LONG value) {
    RefuseSetting(u"SetM5Setting", name, Decimal(value), kProductSetting);
}

// ---- Connection -------------------------------------------------------------------

bool Control::Connect() {
    helpers_.Log(u"Connect", u"Connecting");
    VARIANT_BOOL online = VARIANT_FALSE;
    Basic::CheckCall(helpers_.Sync().GoOnline(&online));
    const bool result = online != VARIANT_FALSE;
    helpers_.Log(u"Connect", u"Connection result " + Basic::CStr(Value(result)));
    return result;
}

bool Control::IsModemOnline() {
    helpers_.Log(u"IsModemOnline", u"Check");
    LONG modem = 0;
    Basic::CheckCall(helpers_.Sync().get_IsModemOnline(&modem));
    const bool result = modem != 0;
    helpers_.Log(u"IsModemOnline", u"IsModemOnline Check value " + Basic::CStr(Value(result)));
    return result;
}

bool Control::Disconnect() {
    helpers_.Log(u"Disconnect", u"Called");
    VARIANT_BOOL done = VARIANT_FALSE;
    Basic::CheckCall(helpers_.Sync().GoOffline(VARIANT_TRUE, &done));  // always hangs up
    const bool result = done != VARIANT_FALSE;
    helpers_.Log(u"Disconnect", u"Disconnect completed with value " + Basic::CStr(Value(result)));
    return result;
}

// ---- Checks -----------------------------------------------------------------------

bool Control::CheckChecksum(const std::u16string& object, const std::u16string& checksum,
                            const std::u16string& xpath) {
    bool result = false;
    Trap(
        u"CheckChecksum", {object, checksum, xpath},
        [&] {
            if (!initialised_) RaiseOwn(kControlNotInitialised, u"CheckChecksum");
            const ComPtr<IDispatch> rows = Basic::CreateObject(kZORCollectionProgId);
            Basic::Call(rows.Get(), u"Init",
                        {Value(settings_.Client_Revision_Schema), Value(checksum)});
            Basic::Call(rows.Get(), u"Load", {Value(xpath), Value(false)});
            const Value first = Basic::Call(rows.Get(), u"Item", {Value(LONG{0})});
            Basic::Get(Basic::ObjectOf(first), u"RowCnt");
            result = true;
        },
        [&](const Error& e) {
            if (paused_) PostZORRuntime(kResumeMessage);
            RaiseError(e);
        });
    return result;
}

bool Control::HasLocalData(const std::u16string& object, const std::u16string& xpath,
                           bool collection) {
    bool result = false;
    Trap(
        u"HasLocalData", {object, xpath, Basic::CStr(Value(collection))},
        [&] {
            if (timer_.Enabled() || polling_) {
                throw Error(Basic::kInvalidProcedureCall, u"TidewellControl.HasLocalData",
                            u"A synchronisation is running; its data is not checked meanwhile");
            }
            helpers_.Step(u"Open data sync to check the local data");
            helpers_.OpenSync(u"Data");
            helpers_.Step(u"Create object for local data check");
            const ComPtr<IDispatch> local =
                Basic::CreateObject(collection ? kZORCollectionProgId : kZORObjectProgId);
            helpers_.Step(u"Initialise object [" + object + u"] Schema [" +
                          settings_.Client_Revision_Schema + u"]");
            Basic::Call(local.Get(), u"Init",
                        {Value(settings_.Client_Revision_Schema), Value(object)});
            helpers_.Step(u"Loading Object with xPath [" + xpath + u"]");
            result = Basic::CBool(Basic::Call(local.Get(), u"Load", {Value(xpath)}));
            helpers_.Step(u"Object Loaded = " + Basic::CStr(Value(result)));
            PostZORRuntime(kPauseMessage);
            helpers_.CloseSync(u"Data");
            PostZORRuntime(kResumeMessage);
            helpers_.Step(u"Close Data Sync Session");
        },
        [&](const Error&) {
            if (paused_) PostZORRuntime(kResumeMessage);
        });
    return result;
}

bool Control::HasSoftwareUpdate() {
    std::u16string& folder = settings_.Application_Install_Directory;
    if (folder.empty()) return false;
    if (folder.back() != u'\\') folder += u'\\';
    return Exists(folder + u"bin", true) && Exists(folder + u"bin\\Update.exe", false);
}

bool Control::CloseZORRuntime() {
    helpers_.Log(u"CloseZORRuntime", u"Called");
    return PostZORRuntime(WM_DESTROY);
}

}  // namespace Brenmoor::SyncControl
