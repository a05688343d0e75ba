// The component model: interfaces, result codes, error information and class
// creation.
//
// Interfaces keep the platform's names, slot order and signatures. Objects are
// reference counted by their own AddRef/Release; every interface pointer handed
// out (an out-pointer, a QueryInterface result) carries one reference that the
// receiver releases. Strings crossing an interface are BSTRs (Bstr.h): the callee
// allocates out-strings, the caller frees them.
//
// Class creation reads HKEY_CLASSES_ROOT of the registry (Registry.h):
//   <ProgID>\CLSID                       = "{clsid}"  (or <ProgID>\CurVer = a versioned ProgID)
//   CLSID\{clsid}\InprocServer32         = absolute path of a shared library
//   CLSID\{clsid}\LocalServer32          = absolute path of a program
//   CLSID\{clsid}\ProgID                 = the ProgID
// An in-process server is a shared library exporting DllGetClassObject,
// DllCanUnloadNow, DllRegisterServer and DllUnregisterServer (declare them with
// STDAPI). It is loaded once per process, its class factories are cached, and it
// stays loaded until the process ends. A local server is reached through a proxy
// factory that its client library registers in the process (CoRegisterClassObject
// with CLSCTX_LOCAL_SERVER) over the channel of LocalServer.h.
//
// Threads: a thread initialises the model with CoInitialize(Ex) before it creates
// objects; the calls are counted per thread and balanced by CoUninitialize. There
// is no marshalling between threads: an interface pointer is called directly from
// whichever thread holds it, so objects that are shared between threads guard
// themselves. Error information is per thread. Everything declared here is
// thread-safe.
#pragma once

#include <cstdarg>
#include <string>

#include "Platform/Com/Bstr.h"
#include "Platform/Com/Guid.h"
#include "Platform/Base/Types.h"
#include "Platform/Com/Unknown.h"
#include "Platform/Com/VariantTypes.h"

// Declares an exported, C-named entry point of a component library, such as
// `STDAPI DllGetClassObject(REFCLSID, REFIID, void**);`.
#define STDAPI extern "C" __attribute__((visibility("default"))) HRESULT

// ---- Result codes --------------------------------------------------------------
// (The conversion and array codes are in VariantTypes.h.)

inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = static_cast<HRESULT>(0x80020001);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = static_cast<HRESULT>(0x80020004);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006);
inline constexpr HRESULT DISP_E_NONAMEDARGS = static_cast<HRESULT>(0x80020007);
inline constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009);
inline constexpr HRESULT DISP_E_UNKNOWNLCID = static_cast<HRESULT>(0x8002000C);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000E);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = static_cast<HRESULT>(0x8002000F);
inline constexpr HRESULT DISP_E_BADCALLEE = static_cast<HRESULT>(0x80020010);
inline constexpr HRESULT DISP_E_NOTACOLLECTION = static_cast<HRESULT>(0x80020011);
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = static_cast<HRESULT>(0x8002802B);

inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111);
inline constexpr HRESULT REGDB_E_READREGDB = static_cast<HRESULT>(0x80040150);
inline constexpr HRESULT REGDB_E_WRITEREGDB = static_cast<HRESULT>(0x80040151);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
inline constexpr HRESULT SELFREG_E_TYPELIB = static_cast<HRESULT>(0x80040200);
inline constexpr HRESULT SELFREG_E_CLASS = static_cast<HRESULT>(0x80040201);
inline constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200);
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = static_cast<HRESULT>(0x80040201);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = static_cast<HRESULT>(0x80040202);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);
inline constexpr HRESULT CO_E_ALREADYINITIALIZED = static_cast<HRESULT>(0x800401F1);
inline constexpr HRESULT CO_E_APPNOTFOUND = static_cast<HRESULT>(0x800401F5);
inline constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9);
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = static_cast<HRESULT>(0x80080005);
inline constexpr HRESULT CO_E_SERVER_STOPPING = static_cast<HRESULT>(0x80080008);
inline constexpr HRESULT RPC_E_CALL_REJECTED = static_cast<HRESULT>(0x80010001);
inline constexpr HRESULT RPC_E_SERVER_DIED = static_cast<HRESULT>(0x80010007);
inline constexpr HRESULT RPC_E_DISCONNECTED = static_cast<HRESULT>(0x80010108);
inline constexpr HRESULT RPC_E_SERVERFAULT = static_cast<HRESULT>(0x80010105);
inline constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106);
inline constexpr HRESULT RPC_E_INVALID_DATAPACKET = static_cast<HRESULT>(0x80010009);
inline constexpr HRESULT RPC_E_TIMEOUT = static_cast<HRESULT>(0x8001011F);
inline constexpr HRESULT RPC_E_ACCESS_DENIED = static_cast<HRESULT>(0x8001011B);
// Module not found (a registered server library that does not exist).
inline constexpr HRESULT HRESULT_MOD_NOT_FOUND = HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);

// ---- Dispatch ------------------------------------------------------------------

using DISPID = LONG;
using MEMBERID = DISPID;

inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr DISPID DISPID_NEWENUM = -4;
inline constexpr DISPID DISPID_EVALUATE = -5;

inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

// Arguments of IDispatch::Invoke. rgvarg runs from the last argument to the
// first; the named arguments (their ids in rgdispidNamedArgs) come first in it.
// A property put passes its value as one named argument DISPID_PROPERTYPUT.
struct DISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

// Exception record of DISP_E_EXCEPTION. The callee allocates the BSTRs, the caller
// frees them. When pfnDeferredFillIn is set the caller calls it first to fill the
// rest (FillExcepInfo in Dispatch.h does both).
struct EXCEPINFO {
    WORD wCode;  // an error code, or 0 when scode holds it
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

// Type information is not provided: GetTypeInfoCount answers 0 and GetTypeInfo
// E_NOTIMPL. The interface is declared only so the slots keep their signatures.
struct ITypeInfo;

// {00020400-0000-0000-C000-000000000046}
inline constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_NULL = GUID_NULL;

struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
    virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    // Names compared without regard to case. rgszNames[0] is the member, the rest
    // its parameter names; an unknown name gives DISP_E_UNKNOWNNAME and
    // DISPID_UNKNOWN in its place.
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                  DISPID* rgDispId) = 0;
    virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                           DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                           UINT* puArgErr) = 0;

protected:
    ~IDispatch() = default;
};

// {00020404-0000-0000-C000-000000000046}
inline constexpr IID IID_IEnumVARIANT = {
    0x00020404, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IEnumVARIANT : IUnknown {
    // S_OK when celt items were fetched, S_FALSE when fewer.
    virtual HRESULT Next(ULONG celt, VARIANT* rgVar, ULONG* pCeltFetched) = 0;
    virtual HRESULT Skip(ULONG celt) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumVARIANT** ppEnum) = 0;

protected:
    ~IEnumVARIANT() = default;
};

// {00000001-0000-0000-C000-000000000046}
inline constexpr IID IID_IClassFactory = {
    0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

struct IClassFactory : IUnknown {
    virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
    virtual HRESULT LockServer(BOOL fLock) = 0;

protected:
    ~IClassFactory() = default;
};

// ---- Error information ----------------------------------------------------------

// {1CF2B120-547D-101B-8E65-08002B2BD119}
inline constexpr IID IID_IErrorInfo = {
    0x1CF2B120, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
// {22F03340-547D-101B-8E65-08002B2BD119}
inline constexpr IID IID_ICreateErrorInfo = {
    0x22F03340, 0x547D, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};
// {DF0B3D60-548F-101B-8E65-08002B2BD119}
inline constexpr IID IID_ISupportErrorInfo = {
    0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

struct IErrorInfo : IUnknown {
    virtual HRESULT GetGUID(GUID* pGUID) = 0;
    virtual HRESULT GetSource(BSTR* pBstrSource) = 0;
    virtual HRESULT GetDescription(BSTR* pBstrDescription) = 0;
    virtual HRESULT GetHelpFile(BSTR* pBstrHelpFile) = 0;
    virtual HRESULT GetHelpContext(DWORD* pdwHelpContext) = 0;

protected:
    ~IErrorInfo() = default;
};

struct ICreateErrorInfo : IUnknown {
    virtual HRESULT SetGUID(REFGUID rguid) = 0;
    virtual HRESULT SetSource(LPOLESTR szSource) = 0;
    virtual HRESULT SetDescription(LPOLESTR szDescription) = 0;
    virtual HRESULT SetHelpFile(LPOLESTR szHelpFile) = 0;
    virtual HRESULT SetHelpContext(DWORD dwHelpContext) = 0;

protected:
    ~ICreateErrorInfo() = default;
};

struct ISupportErrorInfo : IUnknown {
    // S_OK when the object sets error information for calls through riid.
    virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;

protected:
    ~ISupportErrorInfo() = default;
};

// A new, empty error object (source, description and help file empty, GUID null).
PLATFORM_API HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo);
// Makes perrinfo (may be null) the calling thread's error information, replacing
// the one before. dwReserved must be 0.
PLATFORM_API HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
// Hands the calling thread's error information to the caller and clears it:
// S_OK with an object, S_FALSE with *pperrinfo null when there is none.
PLATFORM_API HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);

// ---- Connection points -----------------------------------------------------------

// {B196B284-BAB4-101A-B69C-00AA00341D07}
inline constexpr IID IID_IConnectionPointContainer = {
    0xB196B284, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};
// {B196B286-BAB4-101A-B69C-00AA00341D07}
inline constexpr IID IID_IConnectionPoint = {
    0xB196B286, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

// Enumerators of connection points and connections are not provided (the Enum
// slots answer E_NOTIMPL); declared so the slots keep their signatures.
struct IEnumConnectionPoints;
struct IEnumConnections;
struct IConnectionPointContainer;

struct IConnectionPoint : IUnknown {
    virtual HRESULT GetConnectionInterface(IID* pIID) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) = 0;
    // Connects a sink (which must answer the connection interface, else
    // CONNECT_E_CANNOTCONNECT) and returns a cookie for Unadvise.
    virtual HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) = 0;
    // CONNECT_E_NOCONNECTION for an unknown cookie.
    virtual HRESULT Unadvise(DWORD dwCookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** ppEnum) = 0;

protected:
    ~IConnectionPoint() = default;
};

struct IConnectionPointContainer : IUnknown {
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) = 0;
    // CONNECT_E_NOCONNECTION when the object has no connection point for riid.
    virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) = 0;

protected:
    ~IConnectionPointContainer() = default;
};

// ---- Memory -------------------------------------------------------------------

// The task allocator: memory that crosses an interface outside a BSTR.
PLATFORM_API LPVOID CoTaskMemAlloc(SIZE_T cb);
PLATFORM_API LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
PLATFORM_API void CoTaskMemFree(LPVOID pv);

// ---- Initialisation and class creation --------------------------------------------

enum COINIT : DWORD {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8,
};

enum CLSCTX : DWORD {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
};
inline constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
inline constexpr DWORD CLSCTX_SERVER =
    CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
inline constexpr DWORD CLSCTX_ALL =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

enum REGCLS : DWORD {
    REGCLS_SINGLEUSE = 0,
    REGCLS_MULTIPLEUSE = 1,
    REGCLS_MULTI_SEPARATE = 2,
};

// The first call of a thread answers S_OK, later ones S_FALSE (each still to be
// balanced by CoUninitialize); asking for the other threading model while
// initialised answers RPC_E_CHANGED_MODE and counts nothing.
PLATFORM_API HRESULT CoInitialize(LPVOID pvReserved);
PLATFORM_API HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
PLATFORM_API void CoUninitialize();

// ProgID -> class identifier: CO_E_CLASSSTRING for an unknown ProgID or a bad
// CLSID value, REGDB_E_READREGDB when the registry cannot be read.
PLATFORM_API HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
// Class identifier -> ProgID (CoTaskMemAlloc); REGDB_E_CLASSNOTREG when the class
// has none.
PLATFORM_API HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);

// The class object of rclsid in the first context of dwClsContext that is
// registered: a factory registered in this process (CoRegisterClassObject), the
// in-process server, then the local server's proxy factory. Results:
//   CO_E_NOTINITIALIZED     the thread has not called CoInitialize(Ex)
//   REGDB_E_CLASSNOTREG     no such class in the contexts asked for
//   HRESULT_MOD_NOT_FOUND   the registered server library does not exist
//   CO_E_ERRORINDLL         the library cannot be loaded or lacks DllGetClassObject
//   CLASS_E_CLASSNOTAVAILABLE the library does not serve that class
//   E_NOINTERFACE           a local server without a proxy factory in this process
// A library that failed is remembered and never loaded again in the process.
PLATFORM_API HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved,
                                      REFIID riid, LPVOID* ppv);
// CoGetClassObject, then IClassFactory::CreateInstance.
PLATFORM_API HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext,
                                      REFIID riid, LPVOID* ppv);

// Registers a class object for this process only, in the contexts of
// dwClsContext; CoGetClassObject finds it before the registry. A client library
// of a local server registers its proxy factory this way (CLSCTX_LOCAL_SERVER).
// Holds one reference until CoRevokeClassObject(*lpdwRegister).
PLATFORM_API HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext,
                                           DWORD flags, DWORD* lpdwRegister);
PLATFORM_API HRESULT CoRevokeClassObject(DWORD dwRegister);

// Signatures of the in-process server exports.
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using LPFNCANUNLOADNOW = HRESULT (*)();
using LPFNREGISTERSERVER = HRESULT (*)();

// ---- Message texts -------------------------------------------------------------

inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
inline constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
inline constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
inline constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;
#ifndef LANG_NEUTRAL
#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define MAKELANGID(p, s) ((static_cast<WORD>(s) << 10) | static_cast<WORD>(p))
#endif

using HLOCAL = void*;
// Frees a buffer that FormatMessage allocated (FORMAT_MESSAGE_ALLOCATE_BUFFER).
// Returns null.
PLATFORM_API HLOCAL LocalFree(HLOCAL hMem);

// The system's text for a Win32 error code or an HRESULT (FORMAT_MESSAGE_FROM_SYSTEM
// only; inserts are never expanded, the language is ignored). The texts end in
// CR LF as the platform's do. Returns the characters written without the NUL, or 0
// with the last error ERROR_MR_MID_NOT_FOUND (317) when there is no text,
// ERROR_INSUFFICIENT_BUFFER when nSize is short. With FORMAT_MESSAGE_ALLOCATE_BUFFER,
// lpBuffer is taken as a pointer to a pointer that receives a buffer to free with
// LocalFree.
PLATFORM_API DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId,
                                  DWORD dwLanguageId, LPWSTR lpBuffer, DWORD nSize,
                                  va_list* Arguments);
// The same text in the ANSI code page.
PLATFORM_API DWORD FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId,
                                  DWORD dwLanguageId, LPSTR lpBuffer, DWORD nSize,
                                  va_list* Arguments);
inline constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;

namespace Brenmoor::Platform {

// The system's text for a Win32 error code or HRESULT (with its CR LF), empty when
// there is none.
PLATFORM_API std::u16string SystemMessage(DWORD code);
// The same text without its line end, as a reason within a sentence; empty when none.
PLATFORM_API std::u16string SystemMessageText(DWORD code);

// The error message that the COM error wrapper gives for hr: the system text
// without its line end, "IDispatch error #%d" for 0x80040200..0x8004FFFF (with
// the code minus 0x80040200), else "Unknown error 0x%0lX".
PLATFORM_API std::u16string ComErrorMessage(HRESULT hr);

// Creates error information with the source and description and makes it the
// calling thread's (SetErrorInfo). Returns S_OK or the failure.
PLATFORM_API HRESULT SetErrorText(const WCHAR* source, const WCHAR* description,
                                  REFGUID guid = GUID_NULL);

// Takes the calling thread's error information (GetErrorInfo, which clears it)
// and reads its source and description; false and both empty when there is none.
PLATFORM_API bool TakeErrorText(std::u16string* source, std::u16string* description);

}  // namespace Brenmoor::Platform

// The COM error wrapper: an HRESULT with its optional error information.
// Copies share the error information. Not thread-safe itself (as a value type).
class PLATFORM_API _com_error {
public:
    // Takes over the reference of perrinfo unless fAddRef asks for a new one.
    explicit _com_error(HRESULT hr, IErrorInfo* perrinfo = nullptr, bool fAddRef = false);
    _com_error(const _com_error& that);
    _com_error& operator=(const _com_error& that);
    virtual ~_com_error();

    HRESULT Error() const { return hr_; }
    // The error information with a new reference, or null.
    IErrorInfo* ErrorInfo() const;
    // From the error information; empty when there is none.
    std::u16string Description() const;
    std::u16string Source() const;
    // Brenmoor::Platform::ComErrorMessage(Error()), kept with the object.
    const WCHAR* ErrorMessage() const;

private:
    HRESULT hr_;
    IErrorInfo* info_;
    mutable std::u16string message_;
};

// Throws a _com_error for a failed result: the check after a platform call whose
// failure is exceptional for the caller.
inline void ThrowIfFailed(HRESULT hr) {
    if (FAILED(hr)) throw _com_error(hr);
}
