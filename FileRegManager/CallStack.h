// The call-stack tracer: a stack of procedure frames that a traced caller keeps as it
// runs (each member pushes a frame with its name and parameters, names its steps,
// pops the frame at its end). Recording an error freezes the stack, so that the
// trace written after the failure shows the stack as it was when it happened; the
// trace unfreezes it.
//
// Limits: 200 frames, 51 step texts a frame. Push beyond the limit raises "Stack
// Overflow" (0x80040065, "Stack.Push"); Pop of an empty stack "Stack Underflow"
// (0x80040066, "Stack.Pop"); a step with no frame or past the 51st a subscript error.
// While frozen, Push, Action and Pop do nothing and raise nothing.
//
// Thread-safety: none; one owner thread.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "FileRegManager/Clock.h"
#include "Platform/Base/Types.h"

namespace Brenmoor::FileRegManager {

class CallStack {
public:
    static constexpr int kMaxFrames = 200;
    static constexpr int kMaxSteps = 51;

    explicit CallStack(Clock clock = LocalNow);

    // Records the error and freezes, unless an error is already recorded and not traced.
    void Error(LONG number, std::u16string source, std::u16string description);
    void Clear();
    // The trace text (see CallStack.cc for its exact form); unfreezes.
    std::u16string Trace();
    // Appends the trace to the file (a native path), created when missing; failures
    // are raised as the file system reports them.
    void TraceToFile(const std::string& path);
    // `params` are the parameters already converted to text.
    void Push(std::u16string procedure, std::vector<std::u16string> params);
    void Action(std::u16string step);
    void Pop();

private:
    struct Frame {
        std::u16string procedure;
        std::vector<std::u16string> params;
        std::vector<std::u16string> steps;
    };

    Clock clock_;
    std::vector<Frame> frames_;
    LONG number_ = 0;
    std::u16string source_;
    std::u16string description_;
    SYSTEMTIME time_{};
    bool frozen_ = false;
};

}  // namespace Brenmoor::FileRegManager
