// The interfaces of the synchronisation manager as its clients see them: the class
// Synchronise (ISynchronise, "Brenmoor.Tidewell") and its progress objects (IProgress,
// "Brenmoor.TidewellProgress"; IProgressMessage, "Brenmoor.TidewellProgressMessage").
// All three are dual: their IDispatch answers the same members by name or member id.
// Failures follow the component convention: 0x80040000 | the error number (768 for the
// component's own failures, 770 for the data access server, models and arrays) with the
// thread's error information set to the error description XML. Header only.
#pragma once

#include "Platform/Com/ComPtr.h"

// {A5FE869E-FDAA-11D4-8BE9-0080C8473FB3}
inline constexpr CLSID CLSID_Synchronise = {
    0xA5FE869E, 0xFDAA, 0x11D4, {0x8B, 0xE9, 0x00, 0x80, 0xC8, 0x47, 0x3F, 0xB3}};
// {A5FE869D-FDAA-11D4-8BE9-0080C8473FB3}
inline constexpr IID IID_ISynchronise = {
    0xA5FE869D, 0xFDAA, 0x11D4, {0x8B, 0xE9, 0x00, 0x80, 0xC8, 0x47, 0x3F, 0xB3}};
// {A5FE8691-FDAA-11D4-8BE9-0080C8473FB3}
inline constexpr GUID LIBID_TIDEWELLLib = {
    0xA5FE8691, 0xFDAA, 0x11D4, {0x8B, 0xE9, 0x00, 0x80, 0xC8, 0x47, 0x3F, 0xB3}};
// {4033E285-1F6F-11D5-8C10-0080C8473FB3}
inline constexpr CLSID CLSID_Progress = {
    0x4033E285, 0x1F6F, 0x11D5, {0x8C, 0x10, 0x00, 0x80, 0xC8, 0x47, 0x3F, 0xB3}};
// {4033E284-1F6F-11D5-8C10-0080C8473FB3}
inline constexpr IID IID_IProgress = {
    0x4033E284, 0x1F6F, 0x11D5, {0x8C, 0x10, 0x00, 0x80, 0xC8, 0x47, 0x3F, 0xB3}};
// {4033E287-1F6F-11D5-8C10-0080C8473FB3}
inline constexpr CLSID CLSID_ProgressMessage = {
    0x4033E287, 0x1F6F, 0x11D5, {0x8C, 0x10, 0x00, 0x80, 0xC8, 0x47, 0x3F, 0xB3}};
// {4033E286-1F6F-11D5-8C10-0080C8473FB3}
inline constexpr IID IID_IProgressMessage = {
    0x4033E286, 0x1F6F, 0x11D5, {0x8C, 0x10, 0x00, 0x80, 0xC8, 0x47, 0x3F, 0xB3}};

inline constexpr const WCHAR* kTidewellProgId = u"Brenmoor.Tidewell";
inline constexpr const WCHAR* kProgressProgId = u"Brenmoor.TidewellProgress";
inline constexpr const WCHAR* kProgressMessageProgId = u"Brenmoor.TidewellProgressMessage";

// Progress message states.
inline constexpr LONG kStatusDone = 0;
inline constexpr LONG kStatusBusy = 1;
inline constexpr LONG kStatusFailed = 2;

// One step of an operation. Text getters return a new copy; put_ErrorDescription
// appends to the text held, every other put replaces. Safe to share between threads.
struct IProgressMessage : IDispatch {
    virtual HRESULT get_Status(LONG* pVal) = 0;  // dispid 1
    virtual HRESULT put_Status(LONG newVal) = 0;
    virtual HRESULT get_ErrorCode(LONG* pVal) = 0;  // 2
    virtual HRESULT put_ErrorCode(LONG newVal) = 0;
    virtual HRESULT get_Percent(LONG* pVal) = 0;  // 3
    virtual HRESULT put_Percent(LONG newVal) = 0;
    virtual HRESULT get_Bytes(LONG* pVal) = 0;  // 4
    virtual HRESULT put_Bytes(LONG newVal) = 0;
    virtual HRESULT get_TotalBytes(LONG* pVal) = 0;  // 5
    virtual HRESULT put_TotalBytes(LONG newVal) = 0;
    virtual HRESULT get_Action(BSTR* pVal) = 0;  // 6
    virtual HRESULT put_Action(BSTR newVal) = 0;
    virtual HRESULT get_ErrorDescription(BSTR* pVal) = 0;  // 7
    virtual HRESULT put_ErrorDescription(BSTR newVal) = 0;
    virtual HRESULT get_ActionCode(LONG* pVal) = 0;  // 8
    virtual HRESULT put_ActionCode(LONG newVal) = 0;

protected:
    ~IProgressMessage() = default;
};

// A snapshot of the messages of an operation; also its own IEnumVARIANT.
struct IProgress : IDispatch {
    virtual HRESULT get__NewEnum(IUnknown** ppUnk) = 0;          // dispid -4
    virtual HRESULT get_Item(VARIANT Index, VARIANT* pVal) = 0;  // 0: 1-based; 0 = first
    virtual HRESULT get_Count(INT* pVal) = 0;                    // 1

protected:
    ~IProgress() = default;
};

// The synchronisation component. Members in the order of its type library.
struct ISynchronise : IDispatch {
    virtual HRESULT get_HostServer(BSTR* pVal) = 0;  // 1
    virtual HRESULT put_HostServer(BSTR newVal) = 0;
    virtual HRESULT get_HostApplication(BSTR* pVal) = 0;  // 2
    virtual HRESULT put_HostApplication(BSTR newVal) = 0;
    virtual HRESULT get_IsOnline(VARIANT_BOOL* pVal) = 0;  // 3
    virtual HRESULT get_HostPort(LONG* pVal) = 0;          // 4
    virtual HRESULT put_HostPort(LONG newVal) = 0;
    virtual HRESULT get_IsBusy(LONG* pVal) = 0;                                   // 5
    virtual HRESULT get_ContentLength(LONG* pVal) = 0;                            // 6
    virtual HRESULT GoOnline(VARIANT_BOOL* pResult) = 0;                          // 7
    virtual HRESULT GoOffline(VARIANT_BOOL vbAlways, VARIANT_BOOL* pResult) = 0;  // 8
    virtual HRESULT SyncFromServer(BSTR SchemaNameClient, BSTR SchemaNameServer, BSTR ObjectName,
                                   VARIANT_BOOL bCollection, BSTR XPath, VARIANT_BOOL bDeepLoad,
                                   VARIANT_BOOL bHeaderOnly, VARIANT_BOOL bSecure) = 0;  // 9
    virtual HRESULT SyncToServer(BSTR SchemaNameClient, BSTR SchemaNameServer, BSTR ObjectName,
                                 VARIANT_BOOL bCollection, BSTR XPath, IDispatch* pObject,
                                 VARIANT_BOOL bSecure) = 0;  // 10
    virtual HRESULT LocalLoad(BSTR SchemaName, BSTR ObjectName, VARIANT_BOOL bCollection,
                              VARIANT_BOOL bDeepLoad, BSTR XPath, VARIANT* vXMLLength,
                              VARIANT* vXML) = 0;  // 11
    virtual HRESULT LocalSave(BSTR SchemaName, BSTR ObjectName, VARIANT_BOOL bCollection,
                              BSTR XPath, VARIANT* vXMLLength, VARIANT* vXML) = 0;          // 12
    virtual HRESULT GetServerError(VARIANT* vXMLLength, VARIANT* vXML) = 0;                 // 13
    virtual HRESULT EncodeString(BSTR bstrString, VARIANT* vXMLLength, VARIANT* vXML) = 0;  // 14
    virtual HRESULT ProgressReset() = 0;                                                    // 15
    virtual HRESULT get_Progress(VARIANT vTimeout, IProgress** pVal) = 0;                   // 16
    virtual HRESULT Cancel() = 0;                                                           // 17
    virtual HRESULT get_ErrorCode(LONG* pVal) = 0;                                          // 18
    virtual HRESULT ReplaceFromServer(BSTR SchemaNameClient, BSTR SchemaNameServer, BSTR ObjectName,
                                      VARIANT_BOOL bCollection, BSTR XPath, VARIANT_BOOL bDeepLoad,
                                      VARIANT_BOOL bHeaderOnly,
                                      VARIANT_BOOL bSecure) = 0;  // 19
    virtual HRESULT HTTPRequest(BSTR sMethod, VARIANT_BOOL vbSecure, BSTR sUrl, VARIANT vsBody,
                                VARIANT* pvsResponse) = 0;  // 20
    virtual HRESULT HTTPRequestAsync(BSTR sMethod, VARIANT_BOOL vbSecure, BSTR sUrl,
                                     VARIANT vsBody) = 0;  // 21
    virtual HRESULT get_Response(VARIANT* pVal) = 0;       // 22
    virtual HRESULT get_IsModemOnline(LONG* pVal) = 0;     // 23

protected:
    ~ISynchronise() = default;
};

BRENMOOR_INTERFACE(IProgressMessage, IDispatch, IID_IProgressMessage);
BRENMOOR_INTERFACE(IProgress, IDispatch, IID_IProgress);
BRENMOOR_INTERFACE(ISynchronise, IDispatch, IID_ISynchronise);
