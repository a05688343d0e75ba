// The synchronisation control as page scripts and its host see it: the class
// TidewellControl ("Tidewell.TidewellControl"), its default dispatch interface
// _TidewellControl, its event interface __TidewellControl, the enumerations and records
// of its type library (version 1.1), and IObjectSafety. Header only.
//
// Page scripts call the members late-bound by name or member id; events go to every sink
// connected at the __TidewellControl connection point, by member id, with the
// parameters listed beside each id. The class, the event interface and the events'
// ids are in Tidewell/TidewellControlIds.h.
#pragma once

#include <string>

#include "Platform/Com/ComPtr.h"
#include "Tidewell/TidewellControlIds.h"

namespace Brenmoor::SyncControl {

// {B4AE4BD4-28E9-4B67-8176-4136014D39EF}, version 1.1
inline constexpr GUID LIBID_TidewellControl = {
    0xB4AE4BD4, 0x28E9, 0x4B67, {0x81, 0x76, 0x41, 0x36, 0x01, 0x4D, 0x39, 0xEF}};
inline constexpr WORD kVersionMajor = 1;
inline constexpr WORD kVersionMinor = 1;
// {5D5D313B-5D91-4FA5-B1B1-F81AB50F07D7}
inline constexpr IID IID__TidewellControl = {
    0x5D5D313B, 0x5D91, 0x4FA5, {0xB1, 0xB1, 0xF8, 0x1A, 0xB5, 0x0F, 0x07, 0xD7}};

// Type-library identities of the enumerations and records (nothing reads them here;
// they name the types for tools that describe the library).
// {4C7374CD-94C9-4A69-993E-23930C1C6D4A}
inline constexpr GUID GUID_CWA_Direction = {
    0x4C7374CD, 0x94C9, 0x4A69, {0x99, 0x3E, 0x23, 0x93, 0x0C, 0x1C, 0x6D, 0x4A}};
// {6DF6E3C4-46CF-4E0F-88FE-9D186CAF6A0A}
inline constexpr GUID GUID_CWM_Status = {
    0x6DF6E3C4, 0x46CF, 0x4E0F, {0x88, 0xFE, 0x9D, 0x18, 0x6C, 0xAF, 0x6A, 0x0A}};
// {D393907E-256E-41FA-85D2-5A4F5FC74547}
inline constexpr GUID GUID_CWM_ActionCode = {
    0xD393907E, 0x256E, 0x41FA, {0x85, 0xD2, 0x5A, 0x4F, 0x5F, 0xC7, 0x45, 0x47}};
// {ACB542D5-9B8A-488A-9B94-1A39460EFD43}
inline constexpr GUID GUID_CW_Action = {
    0xACB542D5, 0x9B8A, 0x488A, {0x9B, 0x94, 0x1A, 0x39, 0x46, 0x0E, 0xFD, 0x43}};
// {C51BB6EC-0797-4FFD-B4A4-A7C289ACF355}
inline constexpr GUID GUID_CW_Message = {
    0xC51BB6EC, 0x0797, 0x4FFD, {0xB4, 0xA4, 0xA7, 0xC2, 0x89, 0xAC, 0xF3, 0x55}};

enum CWA_Direction : LONG {
    Direction_In = 0,         // download
    Direction_InReplace = 1,  // download that replaces the local data
    Direction_Out = 2,        // upload
};

enum CWM_Status : LONG { Done = 0, Busy = 1, failed = 2, Info = 3 };

enum CWM_ActionCode : LONG {
    None = 0,
    Sending = 1,
    Receiving = 2,
    Processing = 3,
    saving = 4,
    Checking = 5,
};

// One queued action, fields in the record's order. The direction is kept as given
// (AddAction does not check it).
struct CW_Action {
    std::u16string ID;
    LONG Direction = Direction_In;
    std::u16string ZORObject;
    std::u16string XPath;
    bool IsDeep = false;
    bool IsSecure = false;
    bool IsCollection = false;
    std::u16string Checksum;
};

// The control's copy of one progress message, fields in the record's order.
struct CW_Message {
    std::u16string Action;
    LONG ActionCode = None;
    LONG Bytes = 0;
    LONG TotalBytes = 0;
    LONG Percent = 0;
    LONG ErrorCode = 0;
    std::u16string ErrorDescription;
    LONG Status = Done;
};

// Member ids of _TidewellControl (those of the members this library answers).
enum : DISPID {
    DISPID_Init = 0x60030002,
    DISPID_IsOnline = 0x68030001,
    DISPID_ClearActions = 0x60030009,
    DISPID_AddAction = 0x6003000a,
    DISPID_ActionCount = 0x6003000b,
    DISPID_StartSyncronisation = 0x6003000c,
    DISPID_CancelSyncronisation = 0x6003000d,
    // The host queries and the further members.
    DISPID_GetSetting = 0x60030003,
    DISPID_GetM5Setting = 0x60030004,
    DISPID_SetSetting = 0x60030005,
    DISPID_SetM5Setting = 0x60030006,
    DISPID_Connect = 0x60030007,
    DISPID_IsModemOnline = 0x68030019,
    DISPID_Disconnect = 0x60030008,
    DISPID_CheckChecksum = 0x6003000f,
    DISPID_AuthenticateGuestOnServer = 0x60030011,
    DISPID_AuthenticateUserOnServer = 0x60030012,
    DISPID_HasLocalData = 0x60030013,
    DISPID_HasRemoteData = 0x60030014,
    DISPID_UpdateServerLastAddressID = 0x60030015,
    DISPID_HasSoftwareUpdate = 0x60030016,
    DISPID_CloseZORRuntime = 0x60030017,
};

// The string table: error n is raised as 0x80040000 + n, except 1010, which carries
// 1002's number (pages have always seen it so).
inline constexpr LONG kFailedToConnect = 1001;        // "Failed to connect to server."
inline constexpr LONG kInvalidServerResponse = 1002;  // "Invalid server response"
inline constexpr LONG kControlNotInitialised = 1010;  // "Control not initialised."
inline constexpr LONG kFailedToParseXml = 1011;       // "Failed to parse XML."
// A setting a page may not write; its description says why (PageSettings.h).
inline constexpr LONG kSettingNotWritable = 1012;

// ---- IObjectSafety --------------------------------------------------------------

// {CB5BDC81-93C1-11CF-8F20-00805F2CD064}
inline constexpr IID IID_IObjectSafety = {
    0xCB5BDC81, 0x93C1, 0x11CF, {0x8F, 0x20, 0x00, 0x80, 0x5F, 0x2C, 0xD0, 0x64}};
inline constexpr DWORD INTERFACESAFE_FOR_UNTRUSTED_CALLER = 1;
inline constexpr DWORD INTERFACESAFE_FOR_UNTRUSTED_DATA = 2;

// What a container asks before it scripts or initialises a control. GUID_NULL stands
// for "no interface named".
struct IObjectSafety : IUnknown {
    virtual HRESULT GetInterfaceSafetyOptions(REFIID riid, DWORD* pdwSupportedOptions,
                                              DWORD* pdwEnabledOptions) = 0;
    virtual HRESULT SetInterfaceSafetyOptions(REFIID riid, DWORD dwOptionSetMask,
                                              DWORD dwEnabledOptions) = 0;

protected:
    ~IObjectSafety() = default;
};

}  // namespace Brenmoor::SyncControl

BRENMOOR_INTERFACE(Brenmoor::SyncControl::IObjectSafety, IUnknown,
                   Brenmoor::SyncControl::IID_IObjectSafety);
