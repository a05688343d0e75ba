// The progress queue and its snapshots: indexing, enumeration, shared messages, the wait
// for a change, and text fields written by one thread while another reads them.
#include "Tidewell/CProgress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Platform/Base/TestSupport.h"
#include "Platform/Kernel/Kernel.h"
#include "Platform/Kernel/Message.h"

namespace Brenmoor::Tidewell {
namespace {

using Platform::ComPtr;

// ResetQueue leaves one change unseen, so a WaitForChange on this queue returns at once until Snap
// has been called.
ComPtr<CProgress> NewQueue() {
    ComPtr<CProgress> queue(new CProgress());
    queue->ResetQueue();
    return queue;
}

// Also marks the changes so far as seen, which the wait tests rely on to make the next
// WaitForChange really wait.
ComPtr<IProgress> Snap(CProgress& queue) {
    ComPtr<IProgress> snapshot;
    EXPECT_EQ(queue.Snapshot(snapshot.ReleaseAndGetAddressOf()), S_OK);
    return snapshot;
}

// The result holds its own reference, so the caller may clear or reuse v while it keeps the
// message, and still has to clear v itself.
ComPtr<IProgressMessage> Message(const VARIANT& v) {
    EXPECT_EQ(v.vt, VT_DISPATCH);
    ComPtr<IProgressMessage> message;
    v.pdispVal->QueryInterface(IID_IProgressMessage, message.ReleaseAndGetVoidAddress());
    return message;
}

// The snapshot's first message (Item(1)).
ComPtr<IProgressMessage> FirstMessage(IProgress* snapshot) {
    VARIANT first;
    VariantInit(&first);
    first.vt = VT_I4;
    first.lVal = 1;
    VARIANT item;
    VariantInit(&item);
    EXPECT_EQ(snapshot->get_Item(first, &item), S_OK);
    ComPtr<IProgressMessage> message = Message(item);
    VariantClear(&item);
    return message;
}

std::u16string Action(IProgressMessage* m) {
    BSTR text = nullptr;
    m->get_Action(&text);
    std::u16string result(text ? text : u"");
    SysFreeString(text);
    return result;
}

LONG Number(IProgressMessage* m, HRESULT (IProgressMessage::*get)(LONG*)) {
    // Stays -99 if the getter writes nothing, so a getter that fails cannot pass for a real 0.
    LONG value = -99;
    (m->*get)(&value);
    return value;
}

// Runs a table of indexes against a two-message snapshot. Numbers out of range and values that are
// not numbers must still answer S_OK, with a new message in place of a queued one.
TEST(ProgressTest, ItemIndexesFromOneAndAnswersAFreshMessageOutside) {
    ComPtr<CProgress> queue = NewQueue();
    queue->Add(1, u"Sending Request");
    queue->Add(2, u"Receiving Response");
    ComPtr<IProgress> snapshot = Snap(*queue);
    INT count = 0;
    snapshot->get_Count(&count);
    EXPECT_EQ(count, 2);

    struct Case {
        const char* name;
        VARIANT index;
        const char16_t* action;  // null: a fresh message
    };
    auto number = [](LONG n) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = n;
        return v;
    };
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(u"x");
    // VT_ERROR with DISP_E_PARAMNOTFOUND is how Automation passes an omitted optional argument. It
    // does not convert to VT_I4, so get_Item takes the fresh-message path and does not treat it as
    // index 0.
    VARIANT missing;
    VariantInit(&missing);
    missing.vt = VT_ERROR;
    missing.scode = DISP_E_PARAMNOTFOUND;
    const Case cases[] = {
        {"1", number(1), u"Sending Request"},
        {"0", number(0), u"Sending Request"},
        {"2", number(2), u"Receiving Response"},
        {"Count+1", number(3), nullptr},
        {"-1", number(-1), nullptr},
        {"x", text, nullptr},
        {"missing", missing, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VARIANT item;
        VariantInit(&item);
        ASSERT_EQ(snapshot->get_Item(c.index, &item), S_OK);
        ComPtr<IProgressMessage> m = Message(item);
        if (c.action) {
            EXPECT_EQ(Action(m.Get()), c.action);
        } else {
            EXPECT_EQ(Action(m.Get()), u"");
            EXPECT_EQ(Number(m.Get(), &IProgressMessage::get_Status), kStatusBusy);
        }
        VariantClear(&item);
    }
    // The cases array holds a bitwise copy of text that shares its BSTR, so the string is freed
    // once, here, after the loop.
    VariantClear(&text);
}

// Walks the snapshot through IEnumVARIANT. The enumerator is the snapshot object itself, so Next
// and Skip move one cursor, and the expected texts depend on the order of the calls.
TEST(ProgressTest, EnumerationTakesOneAtATimeAndStartsOverAfterTheEnd) {
    ComPtr<CProgress> queue = NewQueue();
    queue->Add(5, u"Packaging");
    queue->Add(1, u"Sending Request");
    ComPtr<IProgress> snapshot = Snap(*queue);
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(snapshot->get__NewEnum(unknown.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IEnumVARIANT> items;
    ASSERT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, items.ReleaseAndGetVoidAddress()), S_OK);

    VARIANT v[2];
    VariantInit(&v[0]);
    VariantInit(&v[1]);
    // Starts at a value Next does not write, so the later checks for 1 and 0 prove that Next set
    // it. The call for two items is refused before it touches the cursor or this count.
    ULONG fetched = 9;
    EXPECT_EQ(items->Next(2, v, &fetched), E_INVALIDARG);
    std::u16string seen;
    // The first round ends with S_FALSE, which puts the cursor back to 0, so the second reads the
    // same two texts with no Reset between them.
    for (int round = 0; round < 2; ++round) {
        while (items->Next(1, v, &fetched) == S_OK) {
            EXPECT_EQ(fetched, 1u);
            seen += Action(Message(v[0]).Get()) + u";";
        }
        EXPECT_EQ(fetched, 0u);
    }
    EXPECT_EQ(seen, u"Packaging;Sending Request;Packaging;Sending Request;");

    // The second round left the cursor at 0. Skip(1) moves it to 1, so Next returns the second
    // message; the null count pointer is allowed.
    ASSERT_EQ(items->Skip(1), S_OK);
    ASSERT_EQ(items->Next(1, v, nullptr), S_OK);
    EXPECT_EQ(Action(Message(v[0]).Get()), u"Sending Request");
    ComPtr<IEnumVARIANT> clone;
    // The original stands at 2, past the last message, but the clone has a cursor of its own that
    // starts at 0.
    ASSERT_EQ(items->Clone(clone.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(clone->Next(1, v, nullptr), S_OK);
    EXPECT_EQ(Action(Message(v[0]).Get()), u"Packaging");
    VariantClear(&v[0]);
}

// Changes the last message after the snapshot was taken and reads the result through that
// snapshot, then checks which writes reach the queue's own copy of the last error.
TEST(ProgressTest, SnapshotsShareTheMessagesAndTheLastErrorIsKept) {
    ComPtr<CProgress> queue = NewQueue();
    queue->Add(1, u"Sending Request");
    ComPtr<IProgress> early = Snap(*queue);
    queue->SetLast(CProgressMessage::kPercent, 60);
    queue->SetErrorCode(static_cast<LONG>(0x80040300));
    queue->SetErrorDescription(u"root");
    queue->SetErrorDescription(u"<Error/>");

    ComPtr<IProgressMessage> m = FirstMessage(early.Get());
    ASSERT_TRUE(m);
    EXPECT_EQ(Number(m.Get(), &IProgressMessage::get_Percent), 60);
    EXPECT_EQ(Number(m.Get(), &IProgressMessage::get_ErrorCode), static_cast<LONG>(0x80040300));
    BSTR text = nullptr;
    m->get_ErrorDescription(&text);
    EXPECT_EQ(std::u16string(text), u"root<Error/>");
    SysFreeString(text);
    // put_ErrorDescription appends; put_Action replaces.
    BSTR more = SysAllocString(u"!");
    m->put_ErrorDescription(more);
    m->put_Action(more);
    SysFreeString(more);
    m->get_ErrorDescription(&text);
    EXPECT_EQ(std::u16string(text), u"root<Error/>!");
    SysFreeString(text);
    EXPECT_EQ(Action(m.Get()), u"!");

    // The puts made through the message changed only the message; the queue's code and text still
    // come from SetErrorCode and the second SetErrorDescription.
    EXPECT_EQ(queue->LastErrorCode(), static_cast<LONG>(0x80040300));
    EXPECT_EQ(queue->LastErrorDescription(), u"<Error/>");
    queue->ResetQueue();
    EXPECT_EQ(queue->LastErrorCode(), 0);
    EXPECT_EQ(queue->LastErrorDescription(), u"");
    // A setter on an empty queue changes only the stored values.
    queue->SetErrorCode(7);
    EXPECT_EQ(queue->LastErrorCode(), 7);
}

// The wait counts its 100 ms steps through the hook that runs before each one, so the
// test needs no clock: a poll after a change takes no step, a poll with nothing new
// takes every step, and a change made during a long wait ends it.
TEST(ProgressTest, AWaitEndsAtAChangeAndOtherwiseUsesItsWholeTime) {
    ComPtr<CProgress> queue = NewQueue();
    std::atomic<int> steps{0};
    auto count = [&] {
        ++steps;
        return true;
    };
    queue->WaitForChange(1000, count);
    EXPECT_EQ(steps.load(), 0);  // the reset is a change
    INT n = -1;
    // Marks the reset as seen; otherwise the next wait would also return before its first step.
    Snap(*queue)->get_Count(&n);
    EXPECT_EQ(n, 0);

    queue->WaitForChange(300, count);
    EXPECT_EQ(steps.load(), 3);
    steps = 0;
    // 99 / 100 is 0 in whole numbers, so there is no step and the hook does not run.
    queue->WaitForChange(99, count);
    EXPECT_EQ(steps.load(), 0);

    std::thread worker([&] {
        // Once the wait is under way (it took a step).
        EXPECT_TRUE(Brenmoor::Testing::WaitUntil([&] { return steps > 0; }));
        queue->Add(1, u"Sending Request");
    });
    queue->WaitForChange(60000, count);
    worker.join();
    // 60000 ms would be 600 steps, so ending below 100 shows that the Add ended the wait and not
    // the timeout.
    EXPECT_LT(steps.load(), 100);
    Snap(*queue)->get_Count(&n);
    EXPECT_EQ(n, 1);

    // The hook ends the wait (its thread is asked to quit).
    steps = 0;
    // The first call answers true and lets a step pass; the second answers false, and the wait
    // returns there.
    queue->WaitForChange(60000, [&] { return ++steps < 2; });
    EXPECT_EQ(steps.load(), 2);
}

// Input reaching the waiting thread is dispatched as it comes, not once per step: of
// tasks sent one after the other, a wait of ten steps runs more than the one a step (and
// the one at its end) that a wait looking at its queue only between steps would run.
TEST(ProgressTest, AWaitDispatchesInputAsItComes) {
    ComPtr<CProgress> queue = NewQueue();
    Snap(*queue);
    MSG msg;
    PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
    const DWORD self = GetCurrentThreadId();
    std::atomic<bool> waiting{true}, sent{false};
    int insideTheWait = 0;
    std::thread sender([&] {
        for (int i = 0; i < 40; ++i)
            Platform::RunOnThread(self, [&] { insideTheWait += waiting ? 1 : 0; });
        sent = true;
    });
    const auto dispatch = [] {
        MSG m;
        while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
        return true;
    };
    queue->WaitForChange(1000, dispatch);
    // Tasks that run from here on add 0, so insideTheWait counts only those run during
    // WaitForChange. The loop below goes on dispatching until the sender has finished, because a
    // thread blocked in join dispatches nothing.
    waiting = false;
    while (!sent) dispatch();  // the tasks left, if any
    sender.join();
    EXPECT_GT(insideTheWait, 11);
}

// Reads the error text on this thread while the worker appends ten characters at a time to the
// same message. Each length read must be a multiple of 10 and no shorter than the one before,
// since text is only ever added; a half-finished append could break either check.
TEST(ProgressTest, TextsReadWhileTheWorkerAppends) {
    ComPtr<CProgress> queue = NewQueue();
    queue->Add(2, u"Receiving Response");
    ComPtr<IProgress> snapshot = Snap(*queue);
    ComPtr<IProgressMessage> m = FirstMessage(snapshot.Get());
    ASSERT_TRUE(m);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 2000; ++i) {
            queue->AppendLastErrorDescription(u"0123456789");
            queue->SetLast(CProgressMessage::kBytes, i);
        }
        done = true;
    });
    std::size_t last = 0;
    while (!done) {
        BSTR text = nullptr;
        m->get_ErrorDescription(&text);
        EXPECT_GE(SysStringLen(text), last);
        EXPECT_EQ(SysStringLen(text) % 10, 0u);
        last = SysStringLen(text);
        SysFreeString(text);
    }
    worker.join();
}

// Goes through DispatchInvoke by name or member id and not through the typed getters, so it
// exercises the dispatch tables and the Call handlers.
TEST(ProgressTest, LateBoundMembersAnswerByName) {
    ComPtr<CProgress> queue = NewQueue();
    queue->Add(3, u"Processing Response ...");
    ComPtr<IProgress> snapshot = Snap(*queue);
    VARIANT count;
    VariantInit(&count);
    // The table spells it Count; the lookup by name ignores case.
    ASSERT_EQ(Platform::DispatchInvoke(snapshot.Get(), u"count", DISPATCH_PROPERTYGET, nullptr, 0,
                                       &count),
              S_OK);
    EXPECT_EQ(count.lVal, 1);
    VARIANT item;
    VariantInit(&item);
    // count still holds the 1 from the call above and serves as the index here, so this asks for
    // Item(1).
    ASSERT_EQ(Platform::DispatchInvoke(snapshot.Get(), DISPID_VALUE, DISPATCH_PROPERTYGET, &count,
                                       1, &item),
              S_OK);
    VARIANT code;
    VariantInit(&code);
    ASSERT_EQ(Platform::DispatchInvoke(item.pdispVal, u"ActionCode", DISPATCH_PROPERTYGET, nullptr,
                                       0, &code),
              S_OK);
    EXPECT_EQ(code.lVal, 3);
    VARIANT status;
    VariantInit(&status);
    status.vt = VT_I4;
    status.lVal = kStatusFailed;
    ASSERT_EQ(Platform::DispatchInvoke(item.pdispVal, u"Status", DISPATCH_PROPERTYPUT, &status, 1,
                                       nullptr),
              S_OK);
    // Reads back through the typed getter, which shows that the late-bound put reached the same
    // stored number.
    EXPECT_EQ(Number(Message(item).Get(), &IProgressMessage::get_Status), kStatusFailed);
    VARIANT items;
    VariantInit(&items);
    ASSERT_EQ(Platform::DispatchInvoke(snapshot.Get(), DISPID_NEWENUM, DISPATCH_PROPERTYGET,
                                       nullptr, 0, &items),
              S_OK);
    EXPECT_EQ(items.vt, VT_UNKNOWN);
    VariantClear(&items);
    VariantClear(&item);
}

}  // namespace
}  // namespace Brenmoor::Tidewell
