/*
 * Keeps a stack of procedure frames, each with its parameters and the steps taken in it, and turns
 * it into a readable report when an error occurs. Callers pair Push with Pop and note steps with
 * Action in between. Recording an error freezes the stack, so that unwinding callers cannot pop
 * the frames the report needs. Trace or Clear lifts the freeze; only Clear empties the stack.
 */
#include "FileRegManager/CallStack.h"

#include "FileRegManager/Errors.h"
#include "Platform/Files/FileTree.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::FileRegManager {

namespace {

std::u16string Number(long long n) { return Platform::Utf8ToWide(std::to_string(n)); }

}  // namespace

// time_ is set by calling clock_, so clock_ must be declared before time_ in the class.
CallStack::CallStack(Clock clock) : clock_(std::move(clock)), time_(clock_()) {}

void CallStack::Error(LONG number, std::u16string source, std::u16string description) {
    if (frozen_) return;  // the first error stands until it is traced
    number_ = number;
    source_ = std::move(source);
    description_ = std::move(description);
    time_ = clock_();
    frozen_ = true;
}

void CallStack::Clear() {
    frames_.clear();
    number_ = 0;
    source_.clear();
    description_.clear();
    time_ = clock_();
    frozen_ = false;
}

// The text people read in the sync log; its words ("occured" too) are kept as they
// have always been.
std::u16string CallStack::Trace() {
    // With no error recorded, the report shows number 0 and the time of construction or of the
    // last Clear.
    frozen_ = true;
    std::u16string text = u"The following error occured at " + DateTimeText(time_) + u"\r\n\r\n";
    text += u"Number: \t" + Number(number_) + u"\r\n";
    text += u"Source: \t" + source_ + u"\r\n";
    text += u"Description: \t" + description_ + u"\r\n\r\n";
    text += u"Stack trace is as follows:\r\n\r\n";
    // Frames run from the outermost call inward. A frame with two parameters reads "Stack(0) -->
    // Name  Params(2) --> a, b".
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        const Frame& frame = frames_[i];
        text += u"Stack(" + Number(static_cast<long long>(i)) + u") --> " + frame.procedure +
                u"  Params(" + Number(static_cast<long long>(frame.params.size())) + u") --> ";
        for (std::size_t p = 0; p < frame.params.size(); ++p) {
            if (p > 0) text += u", ";
            text += frame.params[p];
        }
        text += u"\r\n\t\t";
        for (const std::u16string& step : frame.steps) text += u"ACTIVITY: " + step + u"\r\n\t\t";
        text += u"\r\n";
    }
    frozen_ = false;
    return text;
}

void CallStack::TraceToFile(const std::string& path) {
    // Trace has lifted the freeze by the time the file is written, so a failed append still leaves
    // the stack recording.
    const std::string bytes = Platform::WideToNarrow(Trace());
    if (DWORD e = Platform::AppendToFile(path, bytes); e != ERROR_SUCCESS)
        throw Platform::Basic::Error(HRESULT_FROM_WIN32(e), u"Stack.TraceToFile",
                                     u"The trace was not written");
}

void CallStack::Push(std::u16string procedure, std::vector<std::u16string> params) {
    if (frozen_) return;
    // Checked before the frame is added, so a refused Push leaves the stack as it was.
    if (static_cast<int>(frames_.size()) >= kMaxFrames)
        throw Platform::Basic::Error(kStackOverflow, u"Stack.Push", u"Stack Overflow");
    frames_.push_back(Frame{std::move(procedure), std::move(params), {}});
}

void CallStack::Action(std::u16string step) {
    if (frozen_) return;
    // The empty test must come first, as back() on an empty stack is undefined.
    if (frames_.empty() || static_cast<int>(frames_.back().steps.size()) >= kMaxSteps)
        Platform::Basic::Raise(Platform::Basic::kSubscriptOutOfRange, u"Stack.Action");
    frames_.back().steps.push_back(std::move(step));
}

void CallStack::Pop() {
    if (frozen_) return;
    if (frames_.empty())
        throw Platform::Basic::Error(kStackUnderflow, u"Stack.Pop", u"Stack Underflow");
    frames_.pop_back();
}

}  // namespace Brenmoor::FileRegManager
