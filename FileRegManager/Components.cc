/*
 * Exposes four classes to late-bound callers. GetClassObject picks the factory for a class
 * identifier; the object's table then leads from a member name or id to a method, which reads its
 * arguments from the DispatchCall, calls the class behind it and puts the result back into the
 * call. Errors raised inside Guard become the call's exception record. The call stack, log and
 * sync objects each own the instance they forward to, so its state lasts from call to call; the
 * registry object keeps no state.
 */
#include "FileRegManager/Components.h"

#include <new>

#include "FileRegManager/CallStack.h"
#include "FileRegManager/Errors.h"
#include "FileRegManager/LogFileHandler.h"
#include "FileRegManager/RegHandler.h"
#include "FileRegManager/SyncFileHandler.h"
#include "FileRegManager/SyncPaths.h"
#include "Platform/Basic/Value.h"
#include "Platform/Com/Dispatch.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Com/Variant.h"
#include "Platform/Files/Path.h"
#include "Platform/Text/Text.h"

namespace Brenmoor::FileRegManager {

namespace {

using namespace Platform;

// Runs a member; a raised error becomes the call's exception record.
template <class F>
HRESULT Guard(F&& body) {
    return Basic::Guarded(u"ZORFileRegManager", std::forward<F>(body));
}

// A value as the runtime shows it in text: booleans as True/False, Empty and Null
// as nothing.
std::u16string TextOf(const VARIANT& value) {
    // Works on a copy, so the caller's variant keeps its type and value. Null is answered here and
    // never reaches CStr.
    const Basic::Value copy = Basic::Value::Copy(value);
    return copy.IsNull() ? std::u16string() : Basic::CStr(copy);
}

// Replaces the variant's content with a new BSTR that the variant then owns. The type is set last:
// VariantClear leaves the variant empty, so a failed allocation leaves it empty and not marked as
// text without a string. The text must not point into the target's own string, which is freed
// before the copy is made.
HRESULT SetText(VARIANT& target, std::u16string_view text) {
    VariantClear(&target);
    target.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!target.bstrVal) return E_OUTOFMEMORY;
    target.vt = VT_BSTR;
    return S_OK;
}

// The elements of a parameter array (by value or by reference) as text.
std::vector<std::u16string> ParamTexts(const VARIANT& params) {
    // The argument may be a reference to a variant that is itself a reference, so the chain is
    // followed to the variant that holds the array.
    const VARIANT* v = &params;
    while (v->vt == (VT_BYREF | VT_VARIANT)) v = v->pvarVal;
    SAFEARRAY* array = nullptr;
    // VT_BYREF on an array means that the variant points to the caller's array pointer, which
    // takes one more step to reach. A value that is no array leaves the pointer null and gives an
    // empty list, not an error.
    if ((v->vt & VT_ARRAY) != 0) array = (v->vt & VT_BYREF) ? *v->pparray : v->parray;
    std::vector<std::u16string> texts;
    // The bounds are inclusive and the lower one need not be 0: an array declared 1 To 3 is read
    // at 1, 2 and 3. An array without elements has its upper bound one below the lower, so the
    // loop does not run.
    LONG low = 0, high = -1;
    if (!array || FAILED(SafeArrayGetLBound(array, 1, &low)) ||
        FAILED(SafeArrayGetUBound(array, 1, &high)))
        return texts;
    for (LONG i = low; i <= high; ++i) {
        VARIANT element;
        VariantInit(&element);
        // SafeArrayGetElement writes in the array's own element type, so a VARIANT can receive
        // only the elements of a variant array. Other arrays yield an empty text per element,
        // which keeps the count right: three Longs become three empty parameters.
        if ((v->vt & VT_TYPEMASK) == VT_VARIANT) {
            SafeArrayGetElement(array, &i, &element);
            texts.push_back(TextOf(element));
        } else {
            texts.emplace_back();
        }
        // The element read is a copy that belongs to this loop and has to be freed here; in the
        // other branch the variant is still empty and clearing it does nothing.
        VariantClear(&element);
    }
    return texts;
}

// ---- ClsRegHandler ------------------------------------------------------------------

class CRegHandler final : public DispatchObject<CRegHandler> {
public:
    // Built on first use and shared by the objects of this class. The default of the three Load
    // members may be left out, so their methods ask Has before they use it.
    static const DispatchTable<CRegHandler>& Table() {
        // The interface's by-reference parameters are never changed: taken by value.
        constexpr VARTYPE S = VT_BSTR, V = VT_VARIANT;
        static const DispatchTable<CRegHandler> table{
            {u"LoadMarlo5RootValue",
             0x60030000,
             DISPATCH_METHOD,
             {S, V},
             &CRegHandler::RootValue,
             1},
            {u"LoadMarlo5RegValue",
             0x60030001,
             DISPATCH_METHOD,
             {S, S, V},
             &CRegHandler::RegValue,
             1},
            {u"LoadApplicationRegValue",
             0x60030002,
             DISPATCH_METHOD,
             {S, S, V},
             &CRegHandler::AppValue,
             1},
            {u"WriteApplicationRegValue",
             0x60030003,
             DISPATCH_METHOD,
             {S, S, S},
             &CRegHandler::WriteApp},
            {u"WriteM5DWORDRegValue",
             0x60030004,
             DISPATCH_METHOD,
             {VT_BSTR, VT_BSTR, VT_I4},
             &CRegHandler::WriteDWord},
        };
        return table;
    }

private:
    static std::u16string Text(DispatchCall& call, UINT i) { return TextOf(call.Arg(i)); }
    // The text read, else the default converted to text.
    static HRESULT TextOrDefault(DispatchCall& call, const std::u16string& text, UINT defaultAt) {
        // Empty text counts as "no value", so a value stored as an empty string also yields the
        // default. Without a default the empty text is returned.
        if (!text.empty() || !call.Has(defaultAt)) return call.Return(text);
        return call.Return(TextOf(call.Arg(defaultAt)));
    }
    // Unlike the other two Load members, this one does not convert the default: with no value
    // stored and a default of Long 5, it returns the Long 5, where TextOrDefault returns the text
    // "5".
    HRESULT RootValue(DispatchCall& call) {
        const std::u16string text = ModRegHandler::ReadMakerKeyValue(u"Marlo5", Text(call, 0));
        if (!text.empty() || !call.Has(1)) return call.Return(text);
        return call.ReturnCopy(call.Arg(1));  // the default as it is, of whatever type
    }
    HRESULT RegValue(DispatchCall& call) {
        return TextOrDefault(call, ModRegHandler::ReadMakerKeyValue(Text(call, 0), Text(call, 1)),
                             2);
    }
    HRESULT AppValue(DispatchCall& call) {
        return TextOrDefault(call,
                             ModRegHandler::ReadApplicationValue(Text(call, 0), Text(call, 1)), 2);
    }
    HRESULT WriteApp(DispatchCall& call) {
        return Guard([&] {
            const std::u16string path =
                u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\CWRuntime\\Applications\\" +
                Text(call, 0);
            const std::u16string name = Text(call, 1);
            // The write is an argument of CheckWritten, so its status is examined before the
            // member can report success.
            CheckWritten(u"WriteApplicationRegValue", path, name,
                         ModRegHandler::SetStringValue(path, name, Text(call, 2)));
            // Success returns an empty string here, while WriteDWord sets no result.
            return call.Return(std::u16string_view());
        });
    }
    HRESULT WriteDWord(DispatchCall& call) {
        return Guard([&] {
            // Argument 0 is joined directly below the maker's key, so it must begin with the
            // product's own key; WriteApp starts two levels deeper.
            const std::u16string path =
                u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\" + Text(call, 0);
            const std::u16string name = Text(call, 1);
            CheckWritten(u"WriteM5DWORDRegValue", path, name,
                         ModRegHandler::SetDWordValue(path, name, call.Long(2)));
            return S_OK;
        });
    }
    // Raises a write that did not happen, so the caller (a page, through the control)
    // never takes it for done.
    static void CheckWritten(std::u16string_view member, const std::u16string& path,
                             const std::u16string& name, LONG status) {
        if (status == ERROR_SUCCESS) return;
        // A missing key gets its own wording. Other statuses show the system's message and the
        // number, so status 5 ends in "(error 5)".
        const std::u16string reason = status == ERROR_FILE_NOT_FOUND
                                          ? u"the key does not exist"
                                          : SystemMessageText(static_cast<DWORD>(status)) +
                                                u" (error " + Utf8ToWide(std::to_string(status)) +
                                                u")";
        // Thrown and not returned, so a caller of this function has to run inside Guard, as both
        // write members do.
        throw Error(kRegistryWriteError, u"ClsRegHandler." + std::u16string(member),
                    u"The value \"" + name + u"\" of " + path + u" was not written: " + reason);
    }
};

// ---- ClsCallStack -------------------------------------------------------------------

class CCallStack final : public DispatchObject<CCallStack> {
public:
    static const DispatchTable<CCallStack>& Table() {
        static const DispatchTable<CCallStack> table{
            {u"Error",
             0x60030001,
             DISPATCH_METHOD,
             {VT_I4, VT_BSTR, VT_BSTR},
             &CCallStack::CallError},
            {u"Clear", 0x60030002, DISPATCH_METHOD, {}, &CCallStack::CallClear},
            {u"Trace", 0x60030004, DISPATCH_METHOD, {}, &CCallStack::CallTrace},
            {u"TraceToFile", 0x60030005, DISPATCH_METHOD, {VT_BSTR}, &CCallStack::CallTraceToFile},
            {u"Push", 0x60030006, DISPATCH_METHOD, {VT_BSTR, VT_VARIANT}, &CCallStack::CallPush},
            {u"Action", 0x68030000, DISPATCH_PROPERTYPUT, {}, &CCallStack::CallAction, 0, VT_BSTR},
            {u"Pop", 0x60030007, DISPATCH_METHOD, {}, &CCallStack::CallPop},
        };
        return table;
    }

private:
    HRESULT CallError(DispatchCall& call) {
        // The texts are copied out of the call's arguments, because the trace may be asked for
        // long after this call has ended.
        stack_.Error(call.Long(0), std::u16string(call.Text(1)), std::u16string(call.Text(2)));
        return S_OK;
    }
    HRESULT CallClear(DispatchCall&) {
        stack_.Clear();
        return S_OK;
    }
    HRESULT CallTrace(DispatchCall& call) { return call.Return(stack_.Trace()); }
    HRESULT CallTraceToFile(DispatchCall& call) {
        return Guard([&] {
            std::string native;
            // A path with no native form is refused before the stack is asked to write, so in that
            // case the stack is not traced and stays frozen if it was.
            if (!NativePath(call.Text(0), &native))
                Basic::Raise(Basic::kInvalidProcedureCall, u"Stack.TraceToFile");
            stack_.TraceToFile(native);
            return S_OK;
        });
    }
    HRESULT CallPush(DispatchCall& call) {
        return Guard([&] {
            // The parameters become text at once, so the trace shows their values at the time of
            // the push even if the caller changes the variables later.
            stack_.Push(std::u16string(call.Text(0)), ParamTexts(call.Arg(1)));
            return S_OK;
        });
    }
    // Action is a property that can only be set: the step arrives as the assigned value, not as an
    // argument. A Null step is recorded as empty text.
    HRESULT CallAction(DispatchCall& call) {
        return Guard([&] {
            stack_.Action(TextOf(call.Value()));
            return S_OK;
        });
    }
    HRESULT CallPop(DispatchCall& call) {
        return Guard([&] {
            stack_.Pop();
            return S_OK;
        });
    }

    CallStack stack_;
};

// ---- ClsLogFileHandler --------------------------------------------------------------

class CLogFileHandler final : public DispatchObject<CLogFileHandler> {
public:
    static const DispatchTable<CLogFileHandler>& Table() {
        // Get and put of a property share one table row and one method, which asks IsPut to tell
        // them apart.
        constexpr WORD kGetPut = DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT;
        static const DispatchTable<CLogFileHandler> table{
            {u"FileExtention", 0x68030000, kGetPut, {}, &CLogFileHandler::Extension, 0, VT_BSTR},
            {u"FilePrefix", 0x68030001, kGetPut, {}, &CLogFileHandler::Prefix, 0, VT_BSTR},
            {u"Path", 0x68030002, DISPATCH_PROPERTYGET, {}, &CLogFileHandler::GetPath},
            {u"FileName", 0x68030003, DISPATCH_PROPERTYGET, {}, &CLogFileHandler::GetFileName},
            {u"WriteToLogFile",
             0x60030004,
             DISPATCH_METHOD,
             {VT_BSTR, VT_BSTR},
             &CLogFileHandler::Write},
            {u"Purge", 0x60030005, DISPATCH_METHOD, {}, &CLogFileHandler::CallPurge},
        };
        return table;
    }

private:
    // What is read back can differ from what was set: after a put of "txt" a get returns ".txt",
    // because the log adds the missing dot. A put also rebuilds the file name.
    HRESULT Extension(DispatchCall& call) {
        if (call.IsPut()) log_.SetFileExtention(TextOf(call.Value()));
        return call.IsPut() ? S_OK : call.Return(log_.FileExtention());
    }
    HRESULT Prefix(DispatchCall& call) {
        if (call.IsPut()) log_.SetFilePrefix(TextOf(call.Value()));
        return call.IsPut() ? S_OK : call.Return(log_.FilePrefix());
    }
    HRESULT GetPath(DispatchCall& call) { return call.Return(log_.Path()); }
    HRESULT GetFileName(DispatchCall& call) { return call.Return(log_.FileName()); }
    HRESULT Write(DispatchCall& call) {
        log_.WriteToLogFile(call.Text(0), call.Text(1));
        return call.ReturnBool(false);  // always false; nobody reads it
    }
    // Purge raises when the configured total is no 16-bit number or the folder cannot be listed,
    // so it needs Guard.
    HRESULT CallPurge(DispatchCall& call) {
        return Guard([&] {
            log_.Purge();
            return S_OK;
        });
    }

    LogFileHandler log_;
};

// ---- ClsSyncFileHandler -------------------------------------------------------------

class CSyncFileHandler final : public DispatchObject<CSyncFileHandler> {
public:
    static const DispatchTable<CSyncFileHandler>& Table() {
        // These arguments stay references, unlike those of CRegHandler, because the action name is
        // written back into the caller's variable.
        constexpr VARTYPE V = VT_BYREF | VT_VARIANT;
        using C = CSyncFileHandler;
        static const DispatchTable<C> table{
            {u"Init", 0x60030000, DISPATCH_METHOD, {VT_BSTR}, &C::CallInit},
            {u"AddActionPath", 0x60030001, DISPATCH_METHOD, {V, V, V}, &C::CallAddActionPath},
            {u"OpenSync", 0x60030002, DISPATCH_METHOD, {V}, &C::CallOpenSync},
            {u"CloseSync", 0x60030004, DISPATCH_METHOD, {V}, &C::CallCloseSync},
            {u"CancelSync", 0x60030005, DISPATCH_METHOD, {}, &C::CallCancelSync},
            {u"Copy", 0x60030006, DISPATCH_METHOD, {VT_I4, VT_BSTR, VT_BSTR}, &C::CallCopy},
            {u"Delete", 0x60030007, DISPATCH_METHOD, {VT_I4, VT_BSTR}, &C::CallDelete},
            {u"Move", 0x60030008, DISPATCH_METHOD, {VT_I4, VT_BSTR, VT_BSTR}, &C::CallMove},
        };
        return table;
    }

private:
    // Runs `member` on the action name of argument 0 and writes the lower-cased name back.
    template <class F>
    HRESULT WithName(DispatchCall& call, F&& member) {
        // The member works on a local copy of the name and may change it. The write-back comes
        // after the member, so if the member raises, the caller's variable keeps its old content.
        return Guard([&] {
            std::u16string name = TextOf(call.Arg(0));
            member(name);
            return SetText(call.Arg(0), name);
        });
    }
    // There are three outcomes: True, False, or no result at all. In VBScript Empty compares equal
    // to False, so a caller that must tell the last two apart has to test for Empty.
    static HRESULT ReturnOutcome(DispatchCall& call, std::optional<bool> done) {
        return done ? call.ReturnBool(*done) : S_OK;  // nothing there: Empty
    }
    HRESULT CallInit(DispatchCall& call) {
        return Guard([&] {
            handler_.Init(std::u16string(call.Text(0)));
            return S_OK;
        });
    }
    HRESULT CallAddActionPath(DispatchCall& call) {
        // The two other arguments are converted inside the lambda, so an error in their conversion
        // is also caught by the Guard in WithName. Only argument 0 is written back.
        return WithName(call, [&](std::u16string& name) {
            handler_.AddActionPath(name, TextOf(call.Arg(1)), TextOf(call.Arg(2)));
        });
    }
    HRESULT CallOpenSync(DispatchCall& call) {
        return WithName(call, [&](std::u16string& name) { handler_.OpenSync(name); });
    }
    HRESULT CallCloseSync(DispatchCall& call) {
        return WithName(call, [&](std::u16string& name) { handler_.CloseSync(name); });
    }
    HRESULT CallCancelSync(DispatchCall& call) {
        return Guard([&] {
            handler_.CancelSync();
            return S_OK;
        });
    }
    HRESULT CallCopy(DispatchCall& call) {
        return Guard([&] {
            return call.Return(handler_.Copy(call.Long(0), std::u16string(call.Text(1)),
                                             std::u16string(call.Text(2))));
        });
    }
    HRESULT CallDelete(DispatchCall& call) {
        return Guard([&] {
            return ReturnOutcome(call, handler_.Delete(call.Long(0), std::u16string(call.Text(1))));
        });
    }
    HRESULT CallMove(DispatchCall& call) {
        return Guard([&] {
            return ReturnOutcome(call, handler_.Move(call.Long(0), std::u16string(call.Text(1)),
                                                     std::u16string(call.Text(2))));
        });
    }

    // A member and not a local, so that it lives from one call to the next; a sequence such as
    // Init, AddActionPath, OpenSync and Copy belongs on one object.
    SyncFileHandler handler_;
};

}  // namespace

HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (clsid == CLSID_ClsRegHandler) return ClassFactory<CRegHandler>::Get(riid, ppv);
    if (clsid == CLSID_ClsCallStack) return ClassFactory<CCallStack>::Get(riid, ppv);
    if (clsid == CLSID_ClsLogFileHandler) return ClassFactory<CLogFileHandler>::Get(riid, ppv);
    if (clsid == CLSID_ClsSyncFileHandler) return ClassFactory<CSyncFileHandler>::Get(riid, ppv);
    // COM expects the out pointer to be null when a call fails, so a caller that looks only at the
    // pointer does not pick up a stale one.
    if (ppv) *ppv = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace Brenmoor::FileRegManager
