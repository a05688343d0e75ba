// The test component library's classes, as its clients see them.
//
// BrenmoorTestComponent serves two classes:
//   TestCounter ("Brenmoor.TestCounter.1", version-independent
//   "Brenmoor.TestCounter"): a dual interface ITestCounter, error information, and
//   the event interface DTestCounterEvents through a connection point;
//   TestEcho ("Brenmoor.TestEcho"): IDispatch only, Echo(value) returns value.
// When BRENMOOR_TEST_LOAD_LOG names a file, each load of a test library appends
// one line "<name> <process id>" there, so tests can count loads.
#pragma once

#include "Platform/Com/ComPtr.h"

// {5A0C1F6E-2B7D-4E43-9C1A-7F3D2E8B6A01}
inline constexpr CLSID CLSID_TestCounter = {
    0x5A0C1F6E, 0x2B7D, 0x4E43, {0x9C, 0x1A, 0x7F, 0x3D, 0x2E, 0x8B, 0x6A, 0x01}};
// {5A0C1F6E-2B7D-4E43-9C1A-7F3D2E8B6A02}
inline constexpr CLSID CLSID_TestEcho = {
    0x5A0C1F6E, 0x2B7D, 0x4E43, {0x9C, 0x1A, 0x7F, 0x3D, 0x2E, 0x8B, 0x6A, 0x02}};
// {5A0C1F6E-2B7D-4E43-9C1A-7F3D2E8B6A10}
inline constexpr IID IID_ITestCounter = {
    0x5A0C1F6E, 0x2B7D, 0x4E43, {0x9C, 0x1A, 0x7F, 0x3D, 0x2E, 0x8B, 0x6A, 0x10}};
// {5A0C1F6E-2B7D-4E43-9C1A-7F3D2E8B6A11}
inline constexpr IID DIID_DTestCounterEvents = {
    0x5A0C1F6E, 0x2B7D, 0x4E43, {0x9C, 0x1A, 0x7F, 0x3D, 0x2E, 0x8B, 0x6A, 0x11}};

// Member ids of ITestCounter.
enum : DISPID {
    DISPID_TestCounter_Add =
        1,  // Add(LONG amount, [in, out] LONG* total) -> LONG: total += amount, returns it
    DISPID_TestCounter_Name = 2,  // property Name (BSTR)
    DISPID_TestCounter_Fail = 3,  // Fail(BSTR description): raises kTestCounterError
    DISPID_TestCounter_Fire = 4,  // Fire(LONG value): raises the event Changed(value)
};
// Member id of DTestCounterEvents::Changed(LONG value).
inline constexpr DISPID DISPID_TestCounterEvents_Changed = 1;

// The error Fail raises, with the source "TestCounter::Fail()".
inline constexpr HRESULT kTestCounterError = static_cast<HRESULT>(0x80040000 | 777);

struct ITestCounter : IDispatch {
    virtual HRESULT Add(LONG amount, LONG* total, LONG* result) = 0;
    virtual HRESULT get_Name(BSTR* name) = 0;
    virtual HRESULT put_Name(BSTR name) = 0;
    virtual HRESULT Fail(BSTR description) = 0;
    virtual HRESULT Fire(LONG value) = 0;

protected:
    ~ITestCounter() = default;
};

BRENMOOR_INTERFACE(ITestCounter, IDispatch, IID_ITestCounter);
