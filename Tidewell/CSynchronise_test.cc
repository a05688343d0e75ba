// The component's own members: host settings and address, byte-array texts, the
// progress members, cancel while idle, online state and dial-up on a machine without
// dial-up, and the late-bound interface.
#include "Tidewell/CSynchronise.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Platform/Kernel/Message.h"
#include "Tidewell/TidewellTesting.h"

namespace Brenmoor::Tidewell {
namespace {

using Testing::Contains;
using Testing::SyncTest;
using Testing::TakeErrorDescription;

// Exercises the component mostly through direct calls on the fixture's sync_, and at the end by
// name through its dispatch table. Tests that depend on settings write them with SetProductValues
// before the call under test, and failures are checked by HRESULT and by the thread's error
// description. Strings made by this helper belong to the test, which frees them with SysFreeString
// or by clearing the VARIANT that holds them.
BSTR Bstr(const char16_t* text) { return SysAllocString(text); }

TEST_F(SyncTest, HostAddressTakesTheSchemeItIsGivenOrHttpAndAPortOtherThan80) {
    // The fallback for the two rows with an empty server. With port 8080 it is expected unchanged,
    // so HostPort is not added to it.
    SetProductValues("\"DefaultHostAddress\"=\"http://shop.example/\"");
    LONG port = 0;
    sync_->get_HostPort(&port);
    EXPECT_EQ(port, 80);
    // Another port joins the host name unless the server text names one.
    const struct Case {
        const char16_t* server;
        LONG port;
        const char16_t* address;
    } cases[] = {
        {u"", 80, u"http://shop.example/"},
        {u"host", 80, u"http://host"},
        {u"http://x", 80, u"http://x"},
        {u"HTTP://X", 80, u"HTTP://X"},
        {u"https://x", 80, u"https://x"},
        {u"", 8080, u"http://shop.example/"},
        {u"127.0.0.1", 8080, u"http://127.0.0.1:8080"},
        {u"http://x/shop/", 8080, u"http://x:8080/shop/"},
        {u"x:81", 8080, u"http://x:81"},
        {u"http://[::1]/", 8080, u"http://[::1]:8080/"},
        {u"http://[::1]:81/", 8080, u"http://[::1]:81/"},
    };
    // One component serves all rows, so both server and port are set each time; otherwise a row
    // would inherit the previous one's values. In the bracketed rows the colons inside the
    // brackets must not be taken for a port: the first still gets 8080, the second keeps its 81.
    for (const Case& c : cases) {
        BSTR server = Bstr(c.server);
        sync_->put_HostServer(server);
        SysFreeString(server);
        sync_->put_HostPort(c.port);
        EXPECT_EQ(sync_->HostAddress(), c.address);
        BSTR back = nullptr;
        sync_->get_HostServer(&back);
        EXPECT_EQ(std::u16string(back), c.server);  // the property keeps what was given
        SysFreeString(back);
    }
}

TEST_F(SyncTest, EncodeStringAndServerErrorGiveAnsiBytesWithTheirNul) {
    // Neither VARIANT is initialised, so EncodeString has to treat them as pure outputs and must
    // not clear them first.
    VARIANT length, bytes;
    BSTR abc = Bstr(u"abc\u00e9");
    ASSERT_EQ(sync_->EncodeString(abc, &length, &bytes), S_OK);
    SysFreeString(abc);
    ASSERT_EQ(length.vt, VT_I4);
    // Four characters of one byte each plus the NUL. In UTF-8 the last character would take two
    // bytes and the length would be 6.
    EXPECT_EQ(length.lVal, 5);
    ASSERT_EQ(bytes.vt, VT_ARRAY | VT_UI1);
    const auto* data = static_cast<const unsigned char*>(bytes.parray->pvData);
    EXPECT_EQ(std::vector<unsigned char>(data, data + 5),
              (std::vector<unsigned char>{0x61, 0x62, 0x63, 0xE9, 0x00}));
    VariantClear(&bytes);

    // No failure yet: the empty text, one NUL.
    ASSERT_EQ(sync_->GetServerError(&length, &bytes), S_OK);
    EXPECT_EQ(length.lVal, 1);
    VariantClear(&bytes);
}

TEST_F(SyncTest, ProgressMembersAndCancelWhileIdle) {
    sync_->ProgressReset();
    EXPECT_TRUE(Testing::Messages(sync_.Get(), 1000).empty());
    EXPECT_EQ(sync_->Cancel(), S_OK);
    EXPECT_FALSE(sync_->HostAddress().empty());
    // Starting at 7 shows that the getters really write the 0 expected below.
    LONG busy = 7, code = 7, length = 7;
    sync_->get_IsBusy(&busy);
    sync_->get_ErrorCode(&code);
    sync_->get_ContentLength(&length);
    EXPECT_EQ(busy, 0);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(length, 0);
    VARIANT response;
    ASSERT_EQ(sync_->get_Response(&response), S_OK);
    EXPECT_EQ(response.vt, VT_EMPTY);
    // A timeout that is no number does not wait.
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = Bstr(u"soon");
    Platform::ComPtr<IProgress> progress;
    EXPECT_EQ(sync_->get_Progress(text, progress.ReleaseAndGetAddressOf()), S_OK);
    VariantClear(&text);
}

// Dial-up on a machine without it, by the connection mode.
TEST_F(SyncTest, ConnectionModesWithoutDialUp) {
    // Starts at 5, and result below at VARIANT_TRUE, so the expected zero values can come from the
    // calls alone.
    LONG modem = 5;
    EXPECT_EQ(sync_->get_IsModemOnline(&modem), S_OK);
    EXPECT_EQ(modem, 0);
    VARIANT_BOOL result = VARIANT_TRUE;
    // Nothing has been dialled yet, so hanging up succeeds and reports VARIANT_FALSE. This has to
    // run before the loop, whose last row changes the outcome.
    EXPECT_EQ(sync_->GoOffline(VARIANT_FALSE, &result), S_OK);
    EXPECT_EQ(result, VARIANT_FALSE);

    struct Case {
        const char* name;
        std::string values;
        HRESULT hr;
        const char16_t* error;  // null: no error
    };
    // The row that names an entry comes last because the GoOffline check after the loop depends on
    // the entry it leaves behind.
    const Case cases[] = {
        {"LAN", "\"InternetAccess-IE-LAN-RAS\"=dword:00000001", S_OK, nullptr},
        {"RAS, entry set empty", "\"InternetAccess-IE-LAN-RAS\"=dword:00000002\n\"RASEntry\"=\"\"",
         static_cast<HRESULT>(0x80040300), u"No RAS Entry Specified"},
        {"RAS with a user",
         "\"InternetAccess-IE-LAN-RAS\"=dword:00000002\n\"RASEntry\"=\"Shop\"\n"
         "\"RASUsername\"=\"me\"\n\"RASPassword\"=\"secret\"",
         static_cast<HRESULT>(0x80040300), u"Cannot access RASAPI32.DLL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetProductValues(c.values);
        result = VARIANT_FALSE;
        // The expected 0x80040300 is 0x80040000 combined with error number 0x300, which is 768.
        EXPECT_EQ(sync_->GoOnline(&result), c.hr);
        const std::u16string error = TakeErrorDescription();
        if (c.error) {
            EXPECT_TRUE(Contains(error, c.error)) << std::string(error.begin(), error.end());
            // The last row configures a password, which must not appear in the error text.
            EXPECT_FALSE(Contains(error, u"secret"));
        } else {
            EXPECT_EQ(result, VARIANT_TRUE);
        }
    }
    // The RAS connect remembered its entry: hanging up fails as dialling does.
    EXPECT_EQ(sync_->GoOffline(VARIANT_FALSE, &result), static_cast<HRESULT>(0x80040300));
    EXPECT_TRUE(Contains(TakeErrorDescription(), u"Cannot access RASAPI32.DLL"));
}

// At namespace scope because the timer callback has to convert to a plain function pointer, and a
// lambda with captures cannot.
std::atomic<int> g_ticks{0};

// A poll with nothing new keeps its thread's messages moving, and its thread's quit ends
// it. On a thread of its own, whose queue (and quit) goes with it.
TEST_F(SyncTest, APollDispatchesTheThreadsMessagesAndEndsAtItsQuit) {
    std::thread poller([&] {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        Testing::Messages(sync_.Get());
        // With no window, the timer's messages go to this thread's queue and the callback runs
        // when they are dispatched. A 500 ms poll leaves room for about 25 ticks of 20 ms; asking
        // for one keeps the test steady on a slow machine.
        const UINT_PTR timer =
            SetTimer(nullptr, 0, 20, [](HWND, UINT, UINT_PTR, DWORD) { ++g_ticks; });
        Testing::Messages(sync_.Get(), 500);
        KillTimer(nullptr, timer);
        EXPECT_GE(g_ticks.load(), 1);
        PostQuitMessage(0);
        const auto start = std::chrono::steady_clock::now();
        // A poll that missed the quit would wait about 60 s, so finishing in under 30 s shows that
        // the quit ended it.
        Testing::Messages(sync_.Get(), 60000);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
        CoUninitialize();
    });
    // The thread uses sync_ by reference, so it has to finish before the fixture goes away.
    poller.join();
}

TEST_F(SyncTest, LateBoundMembersAnswerByName) {
    // The arguments stand in declaration order, text first and then length, unlike the reversed
    // order of a raw DISPPARAMS array.
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    args[0].vt = VT_BSTR;
    args[0].bstrVal = Bstr(u"abc");
    VARIANT length;
    VariantInit(&length);
    args[1].vt = VT_BYREF | VT_VARIANT;
    args[1].pvarVal = &length;
    VARIANT bytes;
    VariantInit(&bytes);
    ASSERT_EQ(
        Platform::DispatchInvoke(sync_.Get(), u"EncodeString", DISPATCH_METHOD, args, 2, &bytes),
        S_OK);
    // Three characters and the NUL, written through the by-reference argument into the local
    // length.
    EXPECT_EQ(length.lVal, 4);
    EXPECT_EQ(bytes.vt, VT_ARRAY | VT_UI1);
    VariantClear(&bytes);
    VariantClear(&args[0]);

    VARIANT port;
    VariantInit(&port);
    port.vt = VT_I4;
    port.lVal = 8080;
    ASSERT_EQ(
        Platform::DispatchInvoke(sync_.Get(), u"HostPort", DISPATCH_PROPERTYPUT, &port, 1, nullptr),
        S_OK);
    LONG value = 0;
    // Reads back through the direct interface, showing that both routes reach the same setting.
    sync_->get_HostPort(&value);
    EXPECT_EQ(value, 8080);

    EXPECT_EQ(sync_->InterfaceSupportsErrorInfo(IID_ISynchronise), S_OK);
    EXPECT_EQ(sync_->InterfaceSupportsErrorInfo(IID_IProgress), S_FALSE);
}

}  // namespace
}  // namespace Brenmoor::Tidewell
