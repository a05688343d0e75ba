/*
 * Checks what the call-stack tracer keeps and what it raises, first on the class itself and then
 * through IDispatch as an outside caller meets it. The direct tests set their own clock where time
 * matters and cover the trace text, the freeze after an error, and the frame and step limits. The
 * last test creates the object by its class identifier, so it also covers the conversion of
 * parameters and the exception record.
 */
#include "FileRegManager/CallStack.h"

#include "FileRegManager/Errors.h"
#include "FileRegManager/Testing.h"
#include "Platform/Com/SafeArray.h"

namespace Brenmoor::FileRegManager {
namespace {

using namespace Testing;

// The fields left unset stay zero, seconds among them, which is why the golden text shows
// 10:07:00.
SYSTEMTIME At(WORD hour, WORD minute) {
    SYSTEMTIME t{};
    t.wYear = 2026;
    t.wMonth = 3;
    t.wDay = 3;
    t.wHour = hour;
    t.wMinute = minute;
    return t;
}

TEST(CallStackTrace, GoldenTextWithStepsAndWithoutParameters) {
    WORD minute = 0;
    CallStack stack([&] { return At(10, minute); });
    stack.Push(u"Run", {u"abc", u"5", u"True"});
    stack.Action(u"Connecting");
    stack.Action(u"Polling");
    stack.Push(u"IsOnline", {});
    // The clock moves on after the frames are pushed, so the expected 10:07 shows that the time is
    // not taken when the stack is built or pushed.
    minute = 7;
    // As a signed 32-bit LONG, 0x800403E9 is -2147220503, the form in which the trace prints it.
    stack.Error(0x800403E9, u"TidewellControl.IsOnline", u"Failed to connect to server.");
    EXPECT_EQ(U8(stack.Trace()),
              "The following error occured at 2026-03-03 10:07:00\r\n\r\n"
              "Number: \t-2147220503\r\n"
              "Source: \tTidewellControl.IsOnline\r\n"
              "Description: \tFailed to connect to server.\r\n\r\n"
              "Stack trace is as follows:\r\n\r\n"
              "Stack(0) --> Run  Params(3) --> abc, 5, True\r\n\t\t"
              "ACTIVITY: Connecting\r\n\t\tACTIVITY: Polling\r\n\t\t\r\n"
              "Stack(1) --> IsOnline  Params(0) --> \r\n\t\t\r\n");
}

TEST(CallStackTrace, FrozenFromTheFirstErrorUntilTraced) {
    WORD minute = 0;
    CallStack stack([&] { return At(9, minute++); });
    stack.Push(u"A", {});
    stack.Error(1, u"first", u"one");
    stack.Error(2, u"second", u"two");  // the first error stands
    stack.Push(u"B", {});               // ignored while frozen
    stack.Action(u"ignored");
    stack.Pop();
    const std::string frozen = U8(stack.Trace());
    EXPECT_NE(frozen.find("Number: \t1\r\n"), std::string::npos);
    // Frame A still being there shows that the Pop above was ignored too.
    EXPECT_NE(frozen.find("Stack(0) --> A  Params(0) --> \r\n\t\t\r\n"), std::string::npos);
    EXPECT_EQ(frozen.find("Stack(1)"), std::string::npos);
    EXPECT_EQ(frozen.find("ignored"), std::string::npos);
    stack.Error(3, u"third", u"three");  // traced: the next error replaces it
    EXPECT_NE(U8(stack.Trace()).find("Source: \tthird\r\n"), std::string::npos);
}

TEST(CallStackLimits, OverflowUnderflowAndTooManySteps) {
    CallStack stack;
    auto raised = [](auto&& body) -> Error {
        try {
            body();
        } catch (const Error& e) {
            return e;
        }
        // Error number 0 stands for "nothing was raised", so a missing error fails the comparison
        // of numbers and does not end the test.
        return Error(0, u"", u"");
    };
    Error under = raised([&] { stack.Pop(); });
    EXPECT_EQ(under.Number(), kStackUnderflow);
    EXPECT_EQ(under.Source(), u"Stack.Pop");
    EXPECT_EQ(under.Description(), u"Stack Underflow");
    EXPECT_EQ(raised([&] { stack.Action(u"no frame"); }).Number(),
              Platform::Basic::kSubscriptOutOfRange);
    for (int i = 0; i < CallStack::kMaxFrames; ++i) stack.Push(u"P", {});
    Error over = raised([&] { stack.Push(u"P", {}); });
    EXPECT_EQ(over.Number(), kStackOverflow);
    EXPECT_EQ(over.Source(), u"Stack.Push");
    EXPECT_EQ(over.Description(), u"Stack Overflow");
    // The refused push left the 200 frames in place, so these steps go to the last of them: 51 fit
    // and the next one raises.
    for (int i = 0; i < CallStack::kMaxSteps; ++i) stack.Action(u"step");
    EXPECT_EQ(raised([&] { stack.Action(u"52nd"); }).Number(),
              Platform::Basic::kSubscriptOutOfRange);
}

TEST(CallStackLateBound, PushesAParameterArrayAndRaisesThroughTheExceptionRecord) {
    Brenmoor::Testing::TestEnvironment env;
    ComPtr<IDispatch> stack = Create(CLSID_ClsCallStack);
    // Three elements with lower bound 0.
    SAFEARRAYBOUND bound{3, 0};
    Var params;
    params.v.vt = VT_ARRAY | VT_VARIANT;
    params.v.parray = SafeArrayCreate(VT_VARIANT, 1, &bound);
    Var items[] = {Var(u"abc"), Var(LONG{5}), Var(true)};
    // SafeArrayPutElement stores a copy, so the items and the array each free their own text.
    for (LONG i = 0; i < 3; ++i) SafeArrayPutElement(params.v.parray, &i, &items[i].v);
    Var name(u"Run");
    Var ref = Var::Ref(params);
    EXPECT_EQ(Call(stack.Get(), u"Push", {&name, &ref}).hr, S_OK);
    Var step(u"Step one");
    // Action is exposed only as a property put, so the call must carry that flag.
    EXPECT_EQ(Call(stack.Get(), u"Action", {&step}, DISPATCH_PROPERTYPUT).hr, S_OK);
    const std::string trace = U8(Call(stack.Get(), u"Trace").result.AsText());
    EXPECT_NE(trace.find("Stack(0) --> Run  Params(3) --> abc, 5, True\r\n\t\tACTIVITY: Step one"),
              std::string::npos)
        << trace;

    // The first Pop removes Run; the second finds an empty stack and must report the underflow.
    Call(stack.Get(), u"Pop");
    Outcome under = Call(stack.Get(), u"Pop");
    EXPECT_EQ(under.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(under.scode, kStackUnderflow);
    EXPECT_EQ(under.source, u"Stack.Pop");
    EXPECT_EQ(under.description, u"Stack Underflow");

    const std::string file = (env / "trace.txt").string();
    Var path(U16(file));
    Call(stack.Get(), u"TraceToFile", {&path});
    Call(stack.Get(), u"TraceToFile", {&path});
    std::string written;
    Platform::ReadWholeFile(file, &written);
    // Nothing is recorded between these calls, so the traces are equally long and two appends give
    // twice one trace; overwriting would leave only one length.
    EXPECT_EQ(written.size(), 2 * U8(Call(stack.Get(), u"Trace").result.AsText()).size());
}

}  // namespace
}  // namespace Brenmoor::FileRegManager
