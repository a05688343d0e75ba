/*
 * Creates the control's helper objects one at a time and turns each wrapper method into a
 * late-bound call by member name on the matching object. The synchronisation component is the
 * exception: callers get a typed reference to it from Sync() and call it directly. A failed
 * creation or call raises the runtime's error, so callers check no result codes. RecordAndTrace
 * ties two of the objects together, as it reads the trace from the call stack and writes it to the
 * log, so it needs both to exist.
 */
#include "SyncControl/Helpers.h"

#include "FileRegManager/Components.h"
#include "Platform/Basic/LateBound.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Com/Variant.h"

namespace Brenmoor::SyncControl {

using Platform::Basic::Call;
using Platform::Basic::Value;
namespace FRM = FileRegManager;

void Helpers::CreateLog() { log_ = CreateByClass<IDispatch>(FRM::CLSID_ClsLogFileHandler); }
void Helpers::CreateSynchronise() { sync_ = CreateByClass<ISynchronise>(CLSID_Synchronise); }
void Helpers::CreateSyncFiles() {
    syncFiles_ = CreateByClass<IDispatch>(FRM::CLSID_ClsSyncFileHandler);
}
void Helpers::CreateCallStack() { stack_ = CreateByClass<IDispatch>(FRM::CLSID_ClsCallStack); }

void Helpers::Log(std::u16string_view function, std::u16string_view details) {
    Call(log_.Get(), u"WriteToLogFile", {Value(function), Value(details)});
}

void Helpers::Purge() { Call(log_.Get(), u"Purge"); }

void Helpers::Push(std::u16string_view procedure, const std::vector<std::u16string>& params) {
    // The array starts at index 0 and holds one VARIANT for each parameter; an empty list still
    // gives an array, with no elements.
    SAFEARRAYBOUND bound{static_cast<ULONG>(params.size()), 0};
    VARIANT array;
    VariantInit(&array);
    array.parray = SafeArrayCreate(VT_VARIANT, 1, &bound);
    if (!array.parray) Platform::Basic::Raise(Platform::Basic::kOutOfMemory);
    array.vt = VT_ARRAY | VT_VARIANT;
    Value arrayValue = Value::Take(array);
    for (LONG i = 0; i < static_cast<LONG>(params.size()); ++i) {
        Value text(params[static_cast<size_t>(i)]);
        // SafeArrayPutElement stores its own copy of the string, so `text` may end with each pass.
        SafeArrayPutElement(arrayValue.Variant().parray, &i, const_cast<VARIANT*>(&text.Variant()));
    }
    Call(stack_.Get(), u"Push", {Value(procedure), arrayValue});
}

void Helpers::Step(std::u16string_view text) {
    Platform::Basic::Put(stack_.Get(), u"Action", Value(text));
}

void Helpers::Pop() { Call(stack_.Get(), u"Pop"); }

void Helpers::RecordAndTrace(std::u16string_view member, const Platform::Basic::Error& error) {
    Call(stack_.Get(), u"Error",
         {Value(error.Number()), Value(error.Source()), Value(error.Description())});
    // The trace is read after the error has been recorded, so that it can include that error.
    const Value trace = Call(stack_.Get(), u"Trace");
    Log(u"TidewellControl." + std::u16string(member), Platform::Basic::CStr(trace));
}

void Helpers::InitSyncFiles(std::u16string_view application) {
    Call(syncFiles_.Get(), u"Init", {Value(application)});
}

void Helpers::OpenSync(std::u16string_view action) {
    Value name(action);
    // Ref() hands over a reference to `name`, which must therefore stay a named local that
    // outlives the call.
    Call(syncFiles_.Get(), u"OpenSync", {name.Ref()});
}

void Helpers::CloseSync(std::u16string_view action) {
    Value name(action);
    Call(syncFiles_.Get(), u"CloseSync", {name.Ref()});
}

void Helpers::CancelSync() { Call(syncFiles_.Get(), u"CancelSync"); }

ISynchronise& Helpers::Sync() {
    // A typed call has no late binding to catch a null pointer, so the check is made here, before
    // the dereference.
    if (!sync_) Platform::Basic::Raise(Platform::Basic::kObjectNotSet);
    return *sync_;
}

}  // namespace Brenmoor::SyncControl
