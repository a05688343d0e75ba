// Tests only: an enumerator (IEnumVARIANT) over values taken when it is made, for
// collections that a test builds, as For Each (Basic::Elements) reads them. Next hands
// out copies; Skip, Reset and Clone are not offered. One thread.
#pragma once

#include <vector>

#include "Platform/Basic/Value.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Com/Variant.h"

namespace Brenmoor::Testing {

class ValuesEnumerator final : public Platform::ComObject<ValuesEnumerator, IEnumVARIANT> {
public:
    explicit ValuesEnumerator(std::vector<Platform::Basic::Value> values)
        : values_(std::move(values)) {}
    HRESULT Next(ULONG count, VARIANT* items, ULONG* fetched) override {
        ULONG n = 0;
        for (; n < count && next_ < values_.size(); ++n, ++next_) {
            VariantInit(&items[n]);
            VariantCopy(&items[n], &values_[next_].Variant());
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG) override { return E_NOTIMPL; }
    HRESULT Reset() override { return E_NOTIMPL; }
    HRESULT Clone(IEnumVARIANT**) override { return E_NOTIMPL; }

    // The enumerator as the value a _NewEnum member answers.
    static Platform::Basic::Value Of(std::vector<Platform::Basic::Value> values) {
        Platform::ComPtr<IUnknown> enumerator(new ValuesEnumerator(std::move(values)));
        VARIANT held;
        held.vt = VT_UNKNOWN;
        held.punkVal = enumerator.Get();
        return Platform::Basic::Value::Copy(held);
    }

private:
    std::vector<Platform::Basic::Value> values_;
    size_t next_ = 0;
};

}  // namespace Brenmoor::Testing
