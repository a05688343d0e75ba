// The exception family and the bytes of its error description XML.
#include "Plinth/XError.h"

#include <gtest/gtest.h>

#include <string>

#include "Platform/Com/Com.h"
#include "Plinth/XAssertError.h"
#include "Plinth/XComError.h"

namespace Brenmoor::CoreLibrary {
namespace {

// Copies into a std::u16string so that EXPECT_EQ compares content, not pointers.
std::u16string Text(const CBstr& s) { return std::u16string(s.c_str()); }

TEST(XError, NewErrorGolden) {
    XError plain(770, u"x");
    EXPECT_EQ(plain.GetRootErrorNumber(), 770);
    EXPECT_EQ(Text(plain.GetRootErrorDescription()), u"x\r\n");
    EXPECT_EQ(Text(plain.GetSingleStringDescription()),
              u"<Error class = \"XError\" >\r\nx\r\n</Error>");
    EXPECT_EQ(std::u16string(plain.ExceptionClassName()), u"XError");

    // The file by its folder and name, however the compiler was handed its path.
    for (const char* file : {"src/a.cc", "/home/builder/tree/src/a.cc", "../../src/a.cc"}) {
        XError located(12, CBstr(u"bad"), file, 40);
        EXPECT_EQ(Text(located.GetRootErrorDescription()), u"bad at line 40 of file src/a.cc\r\n");
    }
    EXPECT_EQ(Text(XError(12, u"bad", "memcache", 3).GetRootErrorDescription()),
              u"bad at line 3 of file memcache\r\n");

    CActivity root("CThing::Do()");
    CActivity main("main", &root);
    // Set after main was linked to root, yet it appears in the expected chain: the frame's action
    // is read when the exception is built, not when the link is made.
    root.SetAction("Open");
    // With a null file the line number is dropped and the message line is just "m" and CR LF.
    // main's own action was never set and prints as an empty attribute.
    XError traced(5, u"m", nullptr, 0, main);
    EXPECT_EQ(Text(traced.GetSingleStringDescription()),
              u"<Error class = \"XError\" >\r\nm\r\n"
              u"<Activity name=\"CThing::Do()\" action=\"Open\" />\r\n"
              u"<Activity name=\"main\" action=\"\" />\r\n"
              u"</Error>");
}

TEST(XError, WrappingKeepsTheRootUnlessANumberIsGiven) {
    // The cause's description has no line end after its closing tag, so the wrapper's Activity
    // line follows that tag directly in the expected text.
    XError cause(770, u"x");
    CActivity frame("F");
    XError kept(cause, frame, 0);
    // The given number replaces 770, while the description stays the cause's "x" line.
    XError renumbered(cause, frame, 9000);
    EXPECT_EQ(kept.GetRootErrorNumber(), 770);
    EXPECT_EQ(renumbered.GetRootErrorNumber(), 9000);
    EXPECT_EQ(Text(renumbered.GetRootErrorDescription()), u"x\r\n");
    EXPECT_EQ(Text(kept.GetSingleStringDescription()),
              u"<Error class = \"XError\" >\r\n<Error class = \"XError\" >\r\nx\r\n</Error>"
              u"<Activity name=\"F\" action=\"\" />\r\n</Error>");
    XError copy(kept);
    EXPECT_EQ(Text(copy.GetSingleStringDescription()), Text(kept.GetSingleStringDescription()));

    // A layer's own failure over its cause: its root, the cause nested beneath.
    XError over(768, u"HTTP(GET) request(x) failed", cause, frame);
    // Unlike a wrap with 0, this form takes 768 and its own message as the root; the cause's 770
    // does not show.
    EXPECT_EQ(over.GetRootErrorNumber(), 768);
    EXPECT_EQ(Text(over.GetRootErrorDescription()), u"HTTP(GET) request(x) failed\r\n");
    EXPECT_EQ(Text(over.GetSingleStringDescription()),
              u"<Error class = \"XError\" >\r\nHTTP(GET) request(x) failed\r\n"
              u"<Error class = \"XError\" >\r\nx\r\n</Error>"
              u"<Activity name=\"F\" action=\"\" />\r\n</Error>");
}

TEST(XError, MarkupInMessagesAndFramesIsEscaped) {
    // The frame name and action hold markup characters too, since they land inside attribute
    // values, where a bare quote would end the attribute.
    CActivity frame("Get<\"T\">()");
    frame.SetAction("a & b");
    XError e(1, u"[@a<5 & b>\"2\"]", nullptr, 0, frame);
    EXPECT_EQ(Text(e.GetRootErrorDescription()), u"[@a<5 & b>\"2\"]\r\n");  // plain text
    EXPECT_EQ(Text(e.GetSingleStringDescription()),
              u"<Error class = \"XError\" >\r\n[@a&lt;5 &amp; b&gt;&quot;2&quot;]\r\n"
              u"<Activity name=\"Get&lt;&quot;T&quot;&gt;()\" action=\"a &amp; b\" />\r\n</Error>");
}

TEST(XAssertError, CauseLinesAndCodeTexts) {
    XAssertError unknown;
    EXPECT_EQ(unknown.GetRootErrorNumber(), 768);
    EXPECT_EQ(Text(unknown.GetRootErrorDescription()), u"Unknown cause");
    EXPECT_EQ(Text(unknown.GetSingleStringDescription()),
              u"<Error class = \"XAssertError\" >\r\nUnknown cause\r\n</Error>\r\n");

    // line is both the whole root description and the whole text inside the Error element, as a
    // cause line here holds nothing that needs escaping.
    struct Case {
        XAssertError::Cause cause;
        const char16_t* line;
    };
    // The last two rows reach the default branch of CauseName: causeCatch has the value 5 but no
    // case of its own, and 11 is outside the enumerators.
    const Case cases[] = {
        {XAssertError::causeUnknown, u"XAssertError::causeUnknown : 9 : f.cc\r\n"},
        {XAssertError::causeThrow, u"XAssertError::causeThrow : 9 : f.cc\r\n"},
        {XAssertError::causeCatch, u"XAssertError::Code5 : 9 : f.cc\r\n"},
        {static_cast<XAssertError::Cause>(11), u"XAssertError::Code5 : 9 : f.cc\r\n"},
    };
    for (const Case& c : cases) {
        XAssertError e(512, c.cause, "f.cc", 9);
        EXPECT_EQ(Text(e.GetRootErrorDescription()), c.line);
        EXPECT_EQ(
            Text(e.GetSingleStringDescription()),
            u"<Error class = \"XAssertError\" >\r\n" + std::u16string(c.line) + u"</Error>\r\n");
    }

    CActivity frame("F");
    XAssertError access(0xC0000005u, 512, frame);
    EXPECT_EQ(Text(access.GetRootErrorDescription()),
              u"The thread attempted to read from or write to a virtual address for which it does "
              u"not have the "
              u"appropriate access.");
    // The code has no row in the table, so nothing follows the cause line.
    XAssertError unlisted(0x12345678u, 512, XAssertError::causeCatch, "f.cc", 9);
    EXPECT_EQ(Text(unlisted.GetRootErrorDescription()), u"XAssertError::Code5 : 9 : f.cc\r\n");
    // The code's text has no line end, so the Activity line starts right after its full stop.
    XAssertError divide(0xC0000094u, 512, XAssertError::causeCatch, "f.cc", 9, frame);
    EXPECT_EQ(Text(divide.GetSingleStringDescription()),
              u"<Error class = \"XAssertError\" >\r\nXAssertError::Code5 : 9 : f.cc\r\n"
              u"The thread attempted to divide an integer value by an integer divisor of zero."
              u"<Activity name=\"F\" action=\"\" />\r\n</Error>\r\n");
}

TEST(XComError, ComTextFromErrorInformationOrTheSystem) {
    // Without error information: the system's text, then the wrapper's message.
    _com_error failed(E_FAIL);
    // Read from the same source as XComError uses, so the test does not depend on the platform's
    // wording.
    std::u16string system = Platform::SystemMessage(static_cast<DWORD>(E_FAIL));
    // An empty text would send ComText to its HRESULT_ branch and the expectations below would not
    // apply.
    ASSERT_FALSE(system.empty());
    XComError plain(0, failed);
    EXPECT_EQ(Text(plain.GetRootErrorDescription()), system + u" :: " + failed.ErrorMessage());
    EXPECT_EQ(Text(plain.GetSingleStringDescription()),
              u"<Error class = \"XComError\">\r\n" + system + u" :: " + failed.ErrorMessage() +
                  u"</Error>\r\n");

    // This HRESULT has no system text, so the hex form is used. Its digits are lower case, those
    // in the wrapper's message upper case.
    XComError numbered(512, _com_error(static_cast<HRESULT>(0x8123ABCD)));
    EXPECT_EQ(Text(numbered.GetRootErrorDescription()),
              u"Error( 512 ) : HRESULT_8123abcd :: Unknown error 0x8123ABCD");
    EXPECT_EQ(numbered.GetRootErrorNumber(), 512);

    // With error information: its description.
    ASSERT_EQ(Platform::SetErrorText(u"Src", u"described <here>"), S_OK);
    IErrorInfo* info = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    CActivity frame("F");
    XComError described(512, _com_error(E_FAIL, info), frame);
    // The error information's text wins over the system's text for E_FAIL; the part after " :: "
    // still comes from the HRESULT, hence the reuse of failed.
    EXPECT_EQ(Text(described.GetSingleStringDescription()),
              u"<Error class = \"XComError\">\r\nError( 512 ) : described &lt;here&gt; :: " +
                  std::u16string(failed.ErrorMessage()) +
                  u"<Activity name=\"F\" action=\"\" />\r\n</Error>\r\n");
}

}  // namespace
}  // namespace Brenmoor::CoreLibrary
