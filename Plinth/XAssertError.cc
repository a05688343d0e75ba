/*
 * Builds the exception for failures with no better type: a number, a plain root description and
 * the description XML. Each constructor defined here ends in Build, which fills the base class's
 * root fields, assembles the XML and traces the finished exception. The message is a fixed text, a
 * cause line, the text of a structured-exception code, or a cause line followed by such a text.
 * The forms without a cause line go through the private constructor.
 */
#include "Plinth/XAssertError.h"

#include "Plinth/SourceName.h"

namespace Brenmoor::CoreLibrary {

namespace {

const WCHAR kUnknownCause[] = u"Unknown cause";

// One row of the lookup table; text points at a literal, so CodeText can hand it out without a
// copy or an owner.
struct CodeEntry {
    DWORD code;
    const WCHAR* text;
};

// Searched from the top, so with a repeated code the first row would win. The texts carry no line
// end; whatever is appended follows directly.
const CodeEntry kCodeTexts[] = {
    {0xC0000005,
     u"The thread attempted to read from or write to a virtual address for which it does not "
     u"have the appropriate access."},
    {0x80000003, u"A breakpoint was encountered."},
    {0x80000002,
     u"The thread attempted to read or write data that is misaligned on hardware that does "
     u"not provide alignment. For example, 16-bit values must be aligned on 2-byte "
     u"boundaries, 32-bit values on 4-byte boundaries, and so on."},
    {0x80000004,
     u"A trace trap or other single-instruction mechanism signaled that one instruction has "
     u"been executed."},
    {0xC000008C,
     u"The thread attempted to access an array element that is out of bounds, and the "
     u"underlying hardware supports bounds checking."},
    {0xC000008D,
     u"One of the operands in a floating-point operation is denormal. A denormal value is "
     u"one that is too small to represent as a standard floating-point value."},
    {0xC000008E,
     u"The thread attempted to divide a floating-point value by a floating-point divisor of "
     u"zero."},
    {0xC000008F,
     u"The result of a floating-point operation cannot be represented exactly as a decimal "
     u"fraction."},
    {0xC0000090,
     u"This exception represents any floating-point exception not included in this list."},
    {0xC0000091,
     u"The exponent of a floating-point operation is greater than the magnitude allowed by "
     u"the corresponding type."},
    {0xC0000092,
     u"The stack overflowed or underflowed as the result of a floating-point operation."},
    {0xC0000093,
     u"The exponent of a floating-point operation is less than the magnitude allowed by the "
     u"corresponding type."},
    {0xC0000094, u"The thread attempted to divide an integer value by an integer divisor of zero."},
    {0xC0000095,
     u"The result of an integer operation caused a carry out of the most significant bit of "
     u"the result."},
    {0xC0000096,
     u"The thread attempted to execute an instruction whose operation is not allowed in the "
     u"current machine mode."},
    {0xC0000025,
     u"The thread attempted to continue execution after a noncontinuable exception "
     u"occurred."},
};

// Returns literals with static storage. The default also takes values cast in from outside the
// enumerators, so 5 and 11 both give Code5 and the result is never null.
const WCHAR* CauseName(XAssertError::Cause c) {
    switch (c) {
        case XAssertError::causeUnknown:
            return u"XAssertError::causeUnknown";
        case XAssertError::causeASPASSERT:
            return u"XAssertError::causeASPASSERT";
        case XAssertError::causeMTSASSERT:
            return u"XAssertError::causeMTSASSERT";
        case XAssertError::causeOLMASSERT:
            return u"XAssertError::causeOLMASSERT";
        case XAssertError::causeThrow:
            return u"XAssertError::causeThrow";
        default:
            return u"XAssertError::Code5";  // every other cause, causeCatch included
    }
}

// The line number is printed before the file: causeThrow, "f.cc" and 9 give
// "XAssertError::causeThrow : 9 : f.cc" and CR LF. %hs is needed because the file name is a narrow
// string in a wide format.
CBstr CauseLine(XAssertError::Cause c, const char* file, int line) {
    CBstr text;
    text.Format(u"%s : %d : %hs\r\n", CauseName(c), line, SourceName(file));
    return text;
}

}  // namespace

const WCHAR* XAssertError::CodeText(DWORD code) {
    for (const CodeEntry& entry : kCodeTexts)
        if (entry.code == code) return entry.text;
    return u"";
}

XAssertError::XAssertError() : XAssertError(768, kUnknownCause, nullptr) {}

XAssertError::XAssertError(LONG n, const CActivity& a) : XAssertError(n, kUnknownCause, &a) {}

// An unlisted code leaves the root description empty and puts only a line end in the XML.
XAssertError::XAssertError(DWORD code, LONG n, const CActivity& a)
    : XAssertError(n, CodeText(code), &a) {}

XAssertError::XAssertError(LONG n, Cause c, const char* file, int line) {
    CBstr text = CauseLine(c, file, line);
    Build(n, text, text, nullptr);
}

XAssertError::XAssertError(LONG n, Cause c, const char* file, int line, const CActivity& a) {
    CBstr text = CauseLine(c, file, line);
    Build(n, text, text, &a);
}

XAssertError::XAssertError(DWORD code, LONG n, Cause c, const char* file, int line) {
    // With an unlisted code the appended text is empty and the cause line stands alone.
    CBstr text = CauseLine(c, file, line) + CodeText(code);
    Build(n, text, text, nullptr);
}

XAssertError::XAssertError(DWORD code, LONG n, Cause c, const char* file, int line,
                           const CActivity& a) {
    CBstr text = CauseLine(c, file, line) + CodeText(code);
    Build(n, text, text, &a);
}

// The forms without a cause line: the root description is the bare text, and the
// description adds a line end after it.
XAssertError::XAssertError(LONG n, const WCHAR* text, const CActivity* a) {
    Build(n, text, CBstr(text) + u"\r\n", a);
}

XAssertError::~XAssertError() = default;

// a may be null for an error without a chain. The text is escaped here, while doAppendActivities
// writes markup of its own.
void XAssertError::Build(LONG n, const CBstr& root, const CBstr& text, const CActivity* a) {
    SetRootErrorNumber(n);
    SetRootErrorDescription(root);
    description_ = u"<Error class = \"XAssertError\" >\r\n";
    doAppendEscaped(text, &description_);
    if (a != nullptr) doAppendActivities(*a, &description_);
    description_ += u"</Error>\r\n";
    // Last, because tracing sends the description, which must be complete by now.
    doExceptionTracing();
}

}  // namespace Brenmoor::CoreLibrary
