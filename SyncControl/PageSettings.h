// The settings a page may write through the control (SetSetting, SetM5Setting). Any page
// of any application the host serves can call the control, and the settings the system
// reads decide what runs, which files are served, copied, replaced or deleted, which
// components a synchronisation creates and which packages it takes, where the customer's
// data goes and whether the event log is written: an administrator sets them in the
// registry. A page writes only what is its own to decide:
//
// - of its application's values (SetSetting), First_Run alone: it decides only whether
//   Init raises FirstRun, which a page clears once its first-run work is done. Its value
//   must be one Init reads (a Boolean text, or empty for the default), or every later
//   Init would fail. Its application is the one the host served the page from, which the
//   host names to the control it makes for the page, not the one the page gave Init: a
//   page reads any application's settings but writes only its own, and nothing while the
//   host has named none;
// - of the product's values (SetM5Setting), none: each applies to every application.
//
// Every other write is refused; reading works for every setting. Names compare as the
// registry compares value names: without regard to ASCII case (the registry folds no
// other letter onto an ASCII one) and only up to a NUL, so "First_Run\0x" is First_Run.
//
// Thread-safe (constants and pure functions).
#pragma once

#include <string>
#include <string_view>

namespace Brenmoor::SyncControl {

// Why a page may not write a setting.
struct SettingRefusal {
    const char16_t* pageText;  // the description of the error the page gets
    const char16_t* reason;    // the event log warning's reason, after "the setting ... :"
};

// The refusals of every application value but First_Run, of every product value, and
// of any value for a page whose application the host did not name.
extern const SettingRefusal kOtherApplicationSetting;
extern const SettingRefusal kProductSetting;
extern const SettingRefusal kUnnamedPageApplication;

// A value's name or text as the registry's functions take it: up to its first NUL.
std::u16string_view RegistryText(std::u16string_view text);

// Whether a page may write the application value `name`.
bool PageMayWrite(std::u16string_view name);

// Raises the runtime's conversion error, from `source` and naming the setting, when
// `value` is not one Init reads for the application value `name`.
// Requires: PageMayWrite(name).
void CheckPageValue(std::u16string_view source, std::u16string_view name,
                    const std::u16string& value);

}  // namespace Brenmoor::SyncControl
