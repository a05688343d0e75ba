/*
 * Sorts the exception being handled by rethrowing it, then wraps it with the caller's frame:
 * RethrowWrapped throws the wrapper on to the next layer, ReportCaught reports it and returns an
 * HRESULT. Both must be called while an exception is being handled, as a bare throw without one
 * ends the process.
 */
#include "Plinth/cwtry"

#include <cxxabi.h>

namespace Brenmoor::CoreLibrary {

void RethrowWrapped(const CActivity& frame, const char* file, int line) {
    try {
        throw;
    } catch (const XAbcBase& e) {
        throw XError(e, frame, 0);
    } catch (const _com_error& e) {
        throw XComError(512, e, frame);
    } catch (abi::__forced_unwind&) {
        // Forced unwinding, as in thread cancellation, must go on; swallowing it would abort the
        // process.
        throw;
    } catch (...) {
        throw XAssertError(512, XAssertError::causeCatch, file, line, frame);
    }
}

void RethrowWrapped(const char* frameName, const char* step, const char* file, int line) {
    CActivity frame(frameName);
    frame.SetAction(step);
    RethrowWrapped(frame, file, line);
}

namespace {

HRESULT Report(const XAbcBase& wrapped, HRESULT result) {
    wrapped.ReportError();
    return result;
}

}  // namespace

HRESULT ReportCaught(const CActivity& frame, const char* file, int line) {
    try {
        // The inner try sorts the exception; the outer one stops a failure while wrapping from
        // leaving the function.
        try {
            throw;
        } catch (const XAbcBase& e) {
            XError wrapped(e, frame, 0);
            return Report(wrapped, BoundaryResult(wrapped.GetRootErrorNumber()));
        } catch (const _com_error& e) {
            return Report(XComError(512, e, frame), BoundaryResult(512));
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            return Report(XAssertError(512, XAssertError::causeCatch, file, line, frame),
                          E_UNEXPECTED);
        }
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return E_UNEXPECTED;  // wrapping failed (memory ran out): nothing can be reported
    }
}

}  // namespace Brenmoor::CoreLibrary
