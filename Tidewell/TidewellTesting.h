// Tests only: a scratch environment with the calling thread in the component model, and
// small readers of the component's results.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "Platform/Base/TestSupport.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Registry/Registry.h"
#include "Tidewell/CSynchronise.h"

namespace Brenmoor::Tidewell::Testing {

class SyncTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        // Needs the apartment entered above; if that fails, ASSERT_TRUE returns here and sync_
        // stays null.
        sync_ = Platform::ComPtr<CSynchronise>(new CSynchronise());
    }
    void TearDown() override {
        // The component must be released while the apartment still exists, so this comes before
        // CoUninitialize.
        sync_ = nullptr;
        CoUninitialize();
    }
    // Values under the product key, as registry-text lines ("\"Name\"=dword:1").
    static void SetProductValues(const std::string& lines) {
        // The key line is fixed here, so callers pass only value lines; the added newline ends the
        // last one.
        Platform::ImportRegistryText(
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5]\n" + lines +
            "\n");
    }

    // Declared ahead of sync_, so the environment is built before the component and destroyed
    // after it.
    Brenmoor::Testing::TestEnvironment env_;
    Platform::ComPtr<CSynchronise> sync_;
};

// The thread's error information: its description (empty when none).
inline std::u16string TakeErrorDescription() {
    Platform::ComPtr<IErrorInfo> info;
    // GetErrorInfo hands over the error object and clears it from the thread, so a second call in
    // a row returns an empty string.
    if (GetErrorInfo(0, info.ReleaseAndGetAddressOf()) != S_OK || !info) return u"";
    BSTR text = nullptr;
    info->GetDescription(&text);
    std::u16string result = text ? text : u"";
    SysFreeString(text);
    return result;
}

inline bool Contains(const std::u16string& text, const std::u16string& part) {
    return text.find(part) != std::u16string::npos;
}

// The messages of a snapshot, as (action code, status, error code, percent, texts).
struct MessageView {
    LONG actionCode, status, errorCode, percent, bytes, totalBytes;
    std::u16string action, errorDescription;
};

// Copies each message into plain values, so the views stay valid after the progress object is
// released. A BSTR is freed as soon as its text is copied.
inline std::vector<MessageView> Messages(IProgress* progress) {
    std::vector<MessageView> out;
    INT count = 0;
    progress->get_Count(&count);
    // The collection counts from 1: with three messages the indexes are 1, 2 and 3, landing in
    // out[0] to out[2].
    for (LONG i = 1; i <= count; ++i) {
        VARIANT index, item;
        VariantInit(&index);
        VariantInit(&item);
        index.vt = VT_I4;
        index.lVal = i;
        progress->get_Item(index, &item);
        // A borrowed pointer: the VARIANT owns the reference, so m must not be used after
        // VariantClear below.
        auto* m = static_cast<IProgressMessage*>(item.pdispVal);
        MessageView v{};
        m->get_ActionCode(&v.actionCode);
        m->get_Status(&v.status);
        m->get_ErrorCode(&v.errorCode);
        m->get_Percent(&v.percent);
        m->get_Bytes(&v.bytes);
        m->get_TotalBytes(&v.totalBytes);
        BSTR text = nullptr;
        m->get_Action(&text);
        v.action = text;
        SysFreeString(text);
        m->get_ErrorDescription(&text);
        v.errorDescription = text;
        SysFreeString(text);
        out.push_back(v);
        VariantClear(&item);
    }
    return out;
}

// Takes a snapshot through get_Progress, passing the timeout as a VT_I4; polling tests give 100 or
// 1000, others keep 0.
inline std::vector<MessageView> Messages(ISynchronise* sync, LONG timeout = 0) {
    VARIANT wait;
    VariantInit(&wait);
    wait.vt = VT_I4;
    wait.lVal = timeout;
    Platform::ComPtr<IProgress> progress;
    // EXPECT rather than ASSERT, because a function returning a value cannot use ASSERT; a failed
    // call is reported and yields an empty list.
    EXPECT_EQ(sync->get_Progress(wait, progress.ReleaseAndGetAddressOf()), S_OK);
    return progress ? Messages(progress.Get()) : std::vector<MessageView>{};
}

}  // namespace Brenmoor::Tidewell::Testing
