// The component's four classes as the control creates them: by class identifier
// only (no ProgID is registered, so pages cannot create them), late-bound through
// IDispatch with the member ids of their default interfaces. Errors raised inside
// reach the caller as DISP_E_EXCEPTION with number, source and description unchanged.
#pragma once

#include "Platform/Com/Com.h"

namespace Brenmoor::FileRegManager {

// {A727594C-849C-44D6-9815-CABF92E8FA96}
inline constexpr CLSID CLSID_ClsRegHandler = {
    0xA727594C, 0x849C, 0x44D6, {0x98, 0x15, 0xCA, 0xBF, 0x92, 0xE8, 0xFA, 0x96}};
// {A4A5D582-F048-4404-A57F-383536D67BC8}
inline constexpr CLSID CLSID_ClsCallStack = {
    0xA4A5D582, 0xF048, 0x4404, {0xA5, 0x7F, 0x38, 0x35, 0x36, 0xD6, 0x7B, 0xC8}};
// {44A4E9F9-B694-44D0-B2C6-5EC2A6BE172D}
inline constexpr CLSID CLSID_ClsLogFileHandler = {
    0x44A4E9F9, 0xB694, 0x44D0, {0xB2, 0xC6, 0x5E, 0xC2, 0xA6, 0xBE, 0x17, 0x2D}};
// {362AAA83-1D46-49B1-9F0F-BA9D59755065}
inline constexpr CLSID CLSID_ClsSyncFileHandler = {
    0x362AAA83, 0x1D46, 0x49B1, {0x9F, 0x0F, 0xBA, 0x9D, 0x59, 0x75, 0x50, 0x65}};

// The class factory of one of the four classes (for tests that link the classes
// directly; the library exports the same through DllGetClassObject).
HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv);

}  // namespace Brenmoor::FileRegManager
