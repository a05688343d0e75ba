// Per-thread error information, the COM error wrapper and the message texts.

#include <gtest/gtest.h>

#include <thread>

#include "Platform/Com/ComPtr.h"
#include "Platform/Text/Text.h"

namespace {

using namespace Brenmoor::Platform;

// Checks the error slot, the _com_error wrapper and the message lookup against exact texts. The
// first test stores an error, finds nothing on a second thread, takes the error on the first and
// then finds the slot empty. The other two cover the table texts, the buffer rules of
// FormatMessage and the fallback wording for codes without a text.
TEST(ErrorInfo, IsPerThreadAndTakenOnce) {
    ASSERT_EQ(S_OK, SetErrorText(u"Brenmoor Marlo", u"<Error class = \"XError\" >"));
    // Joined before this thread takes the error, so the error is still in its slot while the other
    // thread looks.
    std::thread([] {
        ComPtr<IErrorInfo> none;
        EXPECT_EQ(S_FALSE, GetErrorInfo(0, none.ReleaseAndGetAddressOf()));
        EXPECT_FALSE(none);
    }).join();

    ComPtr<IErrorInfo> info;
    ASSERT_EQ(S_OK, GetErrorInfo(0, info.ReleaseAndGetAddressOf()));
    BSTR text = nullptr;
    ASSERT_EQ(S_OK, info->GetSource(&text));
    EXPECT_EQ(u"Brenmoor Marlo", std::u16string(text));
    SysFreeString(text);
    ASSERT_EQ(S_OK, info->GetDescription(&text));
    EXPECT_EQ(u"<Error class = \"XError\" >", std::u16string(text));
    SysFreeString(text);
    EXPECT_EQ(S_FALSE, GetErrorInfo(0, info.ReleaseAndGetAddressOf()));  // taken

    // The wrapper reads what it was given, and copies share it.
    ComPtr<ICreateErrorInfo> create;
    ASSERT_EQ(S_OK, CreateErrorInfo(create.ReleaseAndGetAddressOf()));
    create->SetDescription(const_cast<LPOLESTR>(u"broken"));
    create.As(&info);
    // Passing true adds a reference, because info keeps its own and releases it later.
    _com_error error(E_FAIL, info.Get(), true);
    _com_error copy = error;
    EXPECT_EQ(u"broken", copy.Description());
    // SetSource was not called, so the source is still the empty string it started as.
    EXPECT_EQ(u"", copy.Source());
    EXPECT_EQ(u"", _com_error(E_FAIL).Description());
}

TEST(ErrorMessages, SystemTextsEndInLineBreaks) {
    struct Case {
        DWORD code;
        const char16_t* text;
    } cases[] = {
        {static_cast<DWORD>(E_INVALIDARG), u"The parameter is incorrect.\r\n"},
        {ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified.\r\n"},
        {static_cast<DWORD>(E_FAIL), u"Unspecified error\r\n"},
        {static_cast<DWORD>(DISP_E_EXCEPTION), u"Exception occurred.\r\n"},
        {static_cast<DWORD>(REGDB_E_CLASSNOTREG), u"Class not registered\r\n"},
        {static_cast<DWORD>(0x80040302), u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, SystemMessage(c.code)) << std::hex << c.code;
    }

    WCHAR buffer[64];
    DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    // The text has 17 characters, and CR and LF make 19; the NUL is written but not counted.
    EXPECT_EQ(19u,
              FormatMessageW(flags, nullptr, static_cast<DWORD>(E_FAIL), 0, buffer, 64, nullptr));
    EXPECT_EQ(u"Unspecified error\r\n", std::u16string(buffer));
    // 19 units would hold the text but not its NUL, so the call fails; 20 would be enough.
    EXPECT_EQ(0u,
              FormatMessageW(flags, nullptr, static_cast<DWORD>(E_FAIL), 0, buffer, 19, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(0u, FormatMessageW(flags, nullptr, 0x80040302, 0, buffer, 64, nullptr));
    EXPECT_EQ(ERROR_MR_MID_NOT_FOUND, GetLastError());

    LPSTR allocated = nullptr;
    // With allocation the buffer argument is the address of the pointer, and a size of 0 asks for
    // no minimum.
    ASSERT_EQ(
        19u, FormatMessageA(flags | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, ERROR_ACCESS_DENIED, 0,
                            reinterpret_cast<LPSTR>(&allocated), 0, nullptr));
    EXPECT_STREQ("Access is denied.\r\n", allocated);
    LocalFree(allocated);
}

TEST(ErrorMessages, WrapperMessageForDispatchRangeAndUnknownCodes) {
    EXPECT_EQ(u"Unspecified error", ComErrorMessage(E_FAIL));
    // 0x80043300 - 0x80040200 = 0x3100, which is 12544.
    EXPECT_EQ(u"IDispatch error #12544", ComErrorMessage(static_cast<HRESULT>(0x80043300)));
    EXPECT_EQ(u"IDispatch error #258", ComErrorMessage(static_cast<HRESULT>(0x80040302)));
    // The dispatch range starts just above this value, so it gets the unknown form.
    EXPECT_EQ(u"Unknown error 0x80040200", ComErrorMessage(static_cast<HRESULT>(0x80040200)));
    EXPECT_EQ(u"Unknown error 0x12345678", ComErrorMessage(0x12345678));
    // The std::u16string on the left makes this compare characters, not pointers.
    EXPECT_EQ(std::u16string(u"IDispatch error #12544"),
              _com_error(static_cast<HRESULT>(0x80043300)).ErrorMessage());
}

}  // namespace
