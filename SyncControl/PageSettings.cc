/*
 * Decides which application settings a page may write and checks the value offered. Names are cut
 * at their first NUL and then compared with a fixed list. The refusals are texts for callers to
 * report; nothing here raises them.
 */
#include "SyncControl/PageSettings.h"

#include "Platform/Text/Text.h"
#include "SyncControl/Settings.h"

namespace Brenmoor::SyncControl {

namespace {

// The application values a page may write; each is a Boolean that Init converts.
constexpr std::u16string_view kPageWritable[] = {u"First_Run"};

}  // namespace

const SettingRefusal kOtherApplicationSetting{
    u"Pages may write only the setting First_Run of their application: the others decide "
    u"what runs, what is served, synchronised or logged and where the customer's data goes, "
    u"and an administrator sets them.",
    u"pages may write only First_Run."};
const SettingRefusal kProductSetting{
    u"Pages may write no product setting: each applies to every application and decides what "
    u"runs, what is served, synchronised or logged and where the customer's data goes, and an "
    u"administrator sets them.",
    u"pages may write no product setting."};
const SettingRefusal kUnnamedPageApplication{
    u"Pages may write only the setting First_Run of their own application, and the host did "
    u"not name this page's application: it names it to the control a page of it makes.",
    u"the host named no application for the page."};

std::u16string_view RegistryText(std::u16string_view text) {
    // Without a NUL, find gives npos and substr keeps the whole text. The result points into the
    // caller's text, which must outlive it.
    return text.substr(0, text.find(u'\0'));
}

bool PageMayWrite(std::u16string_view name) {
    name = RegistryText(name);
    for (std::u16string_view writable : kPageWritable)
        if (Platform::EqualsNoCaseAscii(name, writable)) return true;
    return false;
}

// BoolValue's result is dropped, as the call is made for the error it raises. An empty value skips
// it. Every accepted name is converted as a Boolean, so a listed setting of another type would
// need its own check here.
void CheckPageValue(std::u16string_view source, std::u16string_view name,
                    const std::u16string& value) {
    // The whole value, NULs included: a text Init could not convert is refused.
    if (!value.empty()) BoolValue(RegistryText(name), value, source);
}

}  // namespace Brenmoor::SyncControl
