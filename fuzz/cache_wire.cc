// Fuzz target: the wire format between the cache's client proxy and its server
// (ZORMemory/CacheWire.h).
//
// The input is read as a Set request, as the server reads one, and from the start as a
// variant and as texts. Checked: every read stays inside the body and fails cleanly;
// a value read writes and reads back the same; a value the server would store converts
// to its text or fails with an HRESULT.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "Platform/Com/OleAuto.h"
#include "ZORMemory/CacheWire.h"
#include "fuzz/FuzzSupport.h"

using namespace Brenmoor::ZORMemory;
using Brenmoor::Platform::Bytes;
using Brenmoor::Platform::ByteView;

namespace {

bool SameVariant(const VARIANT& a, const VARIANT& b) {
    if (a.vt != b.vt) return false;
    if (a.vt == VT_BSTR) {
        if ((a.bstrVal == nullptr) != (b.bstrVal == nullptr)) return false;
        return a.bstrVal == nullptr ||
               (SysStringLen(a.bstrVal) == SysStringLen(b.bstrVal) &&
                std::memcmp(a.bstrVal, b.bstrVal, SysStringLen(a.bstrVal) * sizeof(WCHAR)) == 0);
    }
    // A scalar travels as the first 16 bytes of its VARIANT, its type first.
    return a.vt == VT_EMPTY || a.vt == VT_NULL ||
           std::memcmp(reinterpret_cast<const BYTE*>(&a) + 2, reinterpret_cast<const BYTE*>(&b) + 2,
                       sizeof(DECIMAL) - 2) == 0;
}

// A value read: it writes and reads back the same, and converts to text or fails.
void CheckValue(const VARIANT& value) {
    Bytes written;
    WireWriter(&written).Variant(value);
    VARIANT back;
    WireReader reader(ByteView(written.data(), written.size()));
    FUZZ_CHECK(reader.Variant(&back) && reader.AtEnd(), "a written value reads back");
    FUZZ_CHECK(SameVariant(value, back), "the same value");
    VariantClear(&back);
    VARIANT text;
    VariantInit(&text);
    if (SUCCEEDED(VariantChangeType(&text, &value, 0, VT_BSTR)))
        FUZZ_CHECK(text.vt == VT_BSTR, "a value converts to a text");
    VariantClear(&text);
}

void ReadSet(ByteView body) {
    WireReader in(body);
    CacheOp op;
    double date = 0;
    DWORD sliding = 0;
    const WCHAR* key = nullptr;
    DWORD keyLength = 0;
    VARTYPE type = VT_EMPTY;
    if (!in.Op(&op) || !in.Double(&date) || !in.U32(&sliding) || !in.TextView(&key, &keyLength) ||
        !in.Type(&type))
        return;
    FUZZ_CHECK(IsWireVariantType(type), "only wire types are read");
    if (key != nullptr) {
        FUZZ_CHECK(reinterpret_cast<const BYTE*>(key) >= body.data() &&
                       reinterpret_cast<const BYTE*>(key + keyLength) <= body.data() + body.size(),
                   "a key lies in the body");
    }
    if (type == VT_BSTR) {
        const WCHAR* text = nullptr;
        DWORD length = 0;
        in.TextView(&text, &length);
        return;
    }
    VARIANT value;
    if (in.NonText(type, &value)) CheckValue(value);
    VariantClear(&value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The server reads in place from a 2-byte aligned body.
    Bytes aligned(data, data + size);
    const ByteView body(aligned.data(), aligned.size());
    ReadSet(body);
    VARIANT value;
    WireReader variants(body);
    while (variants.Variant(&value)) {
        CheckValue(value);
        VariantClear(&value);
    }
    WireReader texts(body);
    BSTR text = nullptr;
    while (texts.Text(&text)) SysFreeString(std::exchange(text, nullptr));
    std::u16string wide;
    WireReader more(body);
    while (more.Text(&wide)) {
    }
    return 0;
}
