// Per-thread error information and the COM error wrapper.

#include <mutex>
#include <string>

#include "Platform/Com/Com.h"
#include "Platform/Com/ComObject.h"

namespace Brenmoor::Platform {
namespace {

// Keeps one error object per thread and wraps such objects for C++ callers. SetErrorText builds an
// ErrorObject through CreateErrorInfo, fills it and parks it in the thread's slot with
// SetErrorInfo; GetErrorInfo moves it out again, so a stored error is taken once and on the same
// thread. Text is held as std::u16string and leaves as a new BSTR that the receiver frees.
// _com_error pairs an HRESULT with a counted reference to such an object.
HRESULT CopyOut(const std::u16string& text, BSTR* out) {
    if (!out) return E_POINTER;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

std::u16string Copy(LPCOLESTR text) { return text ? std::u16string(text) : std::u16string(); }

// The error object: written once by its creator, then read by whoever takes it,
// possibly on another thread; a mutex keeps the two apart.
class ErrorObject final : public ComObject<ErrorObject, IErrorInfo, ICreateErrorInfo> {
public:
    HRESULT GetGUID(GUID* pGUID) override {
        if (!pGUID) return E_INVALIDARG;
        std::lock_guard lock(mutex_);
        *pGUID = guid_;
        return S_OK;
    }
    HRESULT GetSource(BSTR* out) override { return Read(source_, out); }
    HRESULT GetDescription(BSTR* out) override { return Read(description_, out); }
    HRESULT GetHelpFile(BSTR* out) override { return Read(helpFile_, out); }
    HRESULT GetHelpContext(DWORD* out) override {
        if (!out) return E_INVALIDARG;
        std::lock_guard lock(mutex_);
        *out = helpContext_;
        return S_OK;
    }
    HRESULT SetGUID(REFGUID guid) override {
        return Write([&] { guid_ = guid; });
    }
    HRESULT SetSource(LPOLESTR text) override {
        return Write([&] { source_ = Copy(text); });
    }
    HRESULT SetDescription(LPOLESTR text) override {
        return Write([&] { description_ = Copy(text); });
    }
    HRESULT SetHelpFile(LPOLESTR text) override {
        return Write([&] { helpFile_ = Copy(text); });
    }
    HRESULT SetHelpContext(DWORD context) override {
        return Write([&] { helpContext_ = context; });
    }

private:
    HRESULT Read(const std::u16string& field, BSTR* out) {
        // The field arrives by reference, so its text is first read in CopyOut, when the lock is
        // already held.
        std::lock_guard lock(mutex_);
        return CopyOut(field, out);
    }
    template <class F>
    HRESULT Write(F change) {
        std::lock_guard lock(mutex_);
        change();
        return S_OK;
    }

    std::mutex mutex_;
    GUID guid_ = GUID_NULL;
    std::u16string source_, description_, helpFile_;
    DWORD helpContext_ = 0;
};

ComPtr<IErrorInfo>& ThreadErrorInfo() {
    // The slot starts empty on each thread and drops what it still holds when the thread ends.
    thread_local ComPtr<IErrorInfo> info;
    return info;
}

std::u16string ReadText(IErrorInfo* info, HRESULT (IErrorInfo::*get)(BSTR*)) {
    BSTR text = nullptr;
    if (!info || FAILED((info->*get)(&text))) return {};
    // A null BSTR has length 0 and gives an empty string. The BSTR's own length is used, not a
    // search for a NUL.
    std::u16string result(text ? text : u"", SysStringLen(text));
    SysFreeString(text);
    return result;
}

}  // namespace

HRESULT SetErrorText(const WCHAR* source, const WCHAR* description, REFGUID guid) {
    ComPtr<ICreateErrorInfo> create;
    HRESULT hr = CreateErrorInfo(create.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return hr;
    create->SetGUID(guid);
    create->SetSource(const_cast<LPOLESTR>(source));
    create->SetDescription(const_cast<LPOLESTR>(description));
    ComPtr<IErrorInfo> info;
    hr = create.As(&info);
    // The slot needs a reference of its own, since create and info drop theirs on return.
    return SUCCEEDED(hr) ? SetErrorInfo(0, info.Get()) : hr;
}

bool TakeErrorText(std::u16string* source, std::u16string* description) {
    ComPtr<IErrorInfo> info;
    // The result is not checked: with nothing to take, info stays null, the texts come back empty
    // and the function returns false. The slot is emptied even if neither text is wanted.
    GetErrorInfo(0, info.ReleaseAndGetAddressOf());
    if (source) *source = ReadText(info.Get(), &IErrorInfo::GetSource);
    if (description) *description = ReadText(info.Get(), &IErrorInfo::GetDescription);
    return static_cast<bool>(info);
}

}  // namespace Brenmoor::Platform

using namespace Brenmoor::Platform;

HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo) {
    if (!pperrinfo) return E_INVALIDARG;
    // Create leaves the caller holding the only reference to the new object.
    return ErrorObject::Create(nullptr, IID_ICreateErrorInfo, reinterpret_cast<void**>(pperrinfo));
}

HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo) {
    if (dwReserved != 0) return E_INVALIDARG;
    // A null perrinfo clears the slot.
    ThreadErrorInfo() = perrinfo;
    return S_OK;
}

HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo) {
    if (!pperrinfo) return E_INVALIDARG;
    *pperrinfo = nullptr;
    // Tested before the slot is touched, so a refused call does not lose the stored error.
    if (dwReserved != 0) return E_INVALIDARG;
    *pperrinfo = ThreadErrorInfo().Detach();
    return *pperrinfo ? S_OK : S_FALSE;
}

// ---- _com_error -------------------------------------------------------------------

_com_error::_com_error(HRESULT hr, IErrorInfo* perrinfo, bool fAddRef) : hr_(hr), info_(perrinfo) {
    // With fAddRef false the wrapper takes over the caller's reference; the destructor releases
    // one either way.
    if (info_ && fAddRef) info_->AddRef();
}

_com_error::_com_error(const _com_error& that) : hr_(that.hr_), info_(that.info_) {
    if (info_) info_->AddRef();
}

_com_error& _com_error::operator=(const _com_error& that) {
    if (this != &that) {
        // Taking the new reference first keeps the count of an object both wrappers share from
        // dipping during the exchange.
        if (that.info_) that.info_->AddRef();
        if (info_) info_->Release();
        hr_ = that.hr_;
        info_ = that.info_;
        // The cached text belongs to the old hr_; ErrorMessage builds the new one on demand.
        message_.clear();
    }
    return *this;
}

_com_error::~_com_error() {
    if (info_) info_->Release();
}

IErrorInfo* _com_error::ErrorInfo() const {
    // The caller gets a reference of its own and must release it.
    if (info_) info_->AddRef();
    return info_;
}

std::u16string _com_error::Description() const {
    return ReadText(info_, &IErrorInfo::GetDescription);
}

std::u16string _com_error::Source() const { return ReadText(info_, &IErrorInfo::GetSource); }

const WCHAR* _com_error::ErrorMessage() const {
    // Built on first use and kept, so the returned pointer stays valid until the wrapper is
    // assigned to or destroyed.
    if (message_.empty()) message_ = ComErrorMessage(hr_);
    return message_.c_str();
}
