// The bodies of ICache calls on the local-server channel; see CacheWire.h.

#include "ZORMemory/CacheWire.h"

#include <cstdint>
#include <cstring>

namespace Brenmoor::ZORMemory {

namespace {

// Marks a null BSTR, so it stays distinct from an empty one, which is written as length 0.
constexpr DWORD kNullText = 0xFFFFFFFFu;
constexpr size_t kScalarBytes = sizeof(DECIMAL);  // a scalar's whole VARIANT image

// Writer and reader both ask this whether a 16-byte image follows the type, so a change here
// changes the format at both ends. Types that hold pointers fall to the default, since an address
// means nothing in another process.
bool IsScalar(VARTYPE vt) {
    switch (vt) {
        case VT_I2:
        case VT_I4:
        case VT_R4:
        case VT_R8:
        case VT_CY:
        case VT_DATE:
        case VT_ERROR:
        case VT_BOOL:
        case VT_DECIMAL:
        case VT_I1:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_I8:
        case VT_UI8:
        case VT_INT:
        case VT_UINT:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool IsWireVariantType(VARTYPE vt) {
    return vt == VT_EMPTY || vt == VT_NULL || vt == VT_BSTR || IsScalar(vt);
}

void WireWriter::U16(WORD value) {
    out_->push_back(static_cast<BYTE>(value));
    out_->push_back(static_cast<BYTE>(value >> 8));
}

// Low byte first: 0x00000102 goes out as 02 01 00 00.
void WireWriter::U32(DWORD value) {
    for (int i = 0; i < 4; ++i) out_->push_back(static_cast<BYTE>(value >> (8 * i)));
}

void WireWriter::Double(double value) {
    const BYTE* bytes = reinterpret_cast<const BYTE*>(&value);
    out_->insert(out_->end(), bytes, bytes + sizeof value);
}

void WireWriter::Text(const WCHAR* text, DWORD length) {
    U32(length);
    const BYTE* bytes = reinterpret_cast<const BYTE*>(text);
    out_->insert(out_->end(), bytes, bytes + size_t{length} * sizeof(WCHAR));
}

void WireWriter::Text(BSTR text) {
    if (!text) {
        U32(kNullText);
        return;
    }
    Text(text, SysStringLen(text));
}

void WireWriter::Variant(const VARIANT& value) {
    // The view points into the caller's string, not into the output, so growing the output leaves
    // it valid.
    Platform::ByteView text = VariantLeavingText(value);
    out_->insert(out_->end(), text.begin(), text.end());
}

Platform::ByteView WireWriter::VariantLeavingText(const VARIANT& value) {
    U16(value.vt);
    if (value.vt == VT_BSTR) {
        if (!value.bstrVal) {
            U32(kNullText);
            return {};
        }
        const DWORD length = SysStringLen(value.bstrVal);
        U32(length);
        return {reinterpret_cast<const BYTE*>(value.bstrVal), size_t{length} * sizeof(WCHAR)};
    }
    // A DECIMAL fills the VARIANT from its first byte, so copying only the 8-byte value field
    // would lose part of it. The image repeats the type: a scalar takes 2 + 16 bytes.
    if (IsScalar(value.vt)) {
        const BYTE* bytes = reinterpret_cast<const BYTE*>(&value);
        out_->insert(out_->end(), bytes, bytes + kScalarBytes);
    }
    return {};
}

bool WireReader::Take(void* to, size_t size) {
    // at_ never passes the end, so this subtraction cannot wrap, whereas at_ + size could. A
    // refused read leaves the position where it was.
    if (in_.size() - at_ < size) return false;
    std::memcpy(to, in_.data() + at_, size);
    at_ += size;
    return true;
}

bool WireReader::Byte(BYTE* value) { return Take(value, 1); }

bool WireReader::U16(WORD* value) {
    BYTE b[2];
    if (!Take(b, 2)) return false;
    *value = static_cast<WORD>(b[0] | b[1] << 8);
    return true;
}

// The code is not checked against the enumerators; any u16 comes back as a CacheOp, so the caller
// must handle unknown values.
bool WireReader::Op(CacheOp* op) {
    WORD code = 0;
    if (!U16(&code)) return false;
    *op = static_cast<CacheOp>(code);
    return true;
}

bool WireReader::U32(DWORD* value) {
    BYTE b[4];
    if (!Take(b, 4)) return false;
    *value = DWORD{b[0]} | DWORD{b[1]} << 8 | DWORD{b[2]} << 16 | DWORD{b[3]} << 24;
    return true;
}

bool WireReader::Double(double* value) { return Take(value, sizeof *value); }

bool WireReader::TextLength(DWORD* length, bool* isNull) {
    if (!U32(length)) return false;
    *isNull = *length == kNullText;
    if (*isNull) return true;
    // Dividing avoids overflow from a huge length: with 5 bytes left, 2 units fit and a length of
    // 3 is refused. Callers allocate only after this check.
    return (in_.size() - at_) / sizeof(WCHAR) >= *length;
}

bool WireReader::Text(BSTR* text) {
    *text = nullptr;
    DWORD length = 0;
    bool isNull = false;
    if (!TextLength(&length, &isNull)) return false;
    if (isNull) return true;
    *text = SysAllocStringLen(nullptr, length);
    if (!*text) return false;
    // Cannot fail, because TextLength has already found the units present.
    Take(*text, size_t{length} * sizeof(WCHAR));
    return true;
}

bool WireReader::Text(std::u16string* text) {
    DWORD length = 0;
    bool isNull = false;
    if (!TextLength(&length, &isNull)) return false;
    // A null text becomes an empty string here, unlike in the BSTR overload.
    text->resize(isNull ? 0 : length);
    return Take(text->data(), text->size() * sizeof(WCHAR));
}

bool WireReader::TextView(const WCHAR** text, DWORD* length) {
    *text = nullptr;
    bool isNull = false;
    if (!TextLength(length, &isNull)) return false;
    if (isNull) {
        *length = 0;
        return true;
    }
    const BYTE* at = in_.data() + at_;
    if (reinterpret_cast<std::uintptr_t>(at) % alignof(WCHAR) != 0) return false;
    *text = reinterpret_cast<const WCHAR*>(at);
    // The returned text points into the body, has no terminator and lasts only as long as the
    // body's buffer.
    at_ += size_t{*length} * sizeof(WCHAR);
    return true;
}

bool WireReader::Type(VARTYPE* type) {
    WORD vt = 0;
    if (!U16(&vt) || !IsWireVariantType(vt)) return false;
    *type = vt;
    return true;
}

bool WireReader::NonText(VARTYPE type, VARIANT* value) {
    VariantInit(value);
    // Expects a type that Type accepted. VT_EMPTY and VT_NULL consume no bytes.
    if (type == VT_BSTR || (IsScalar(type) && !Take(value, kScalarBytes))) {
        VariantInit(value);
        return false;
    }
    // The copied image overwrote vt with its own first two bytes. Restoring the checked type keeps
    // a body from passing off its bytes as a BSTR pointer that VariantClear would free.
    value->vt = type;
    return true;
}

bool WireReader::Variant(VARIANT* value) {
    VariantInit(value);
    VARTYPE type = VT_EMPTY;
    if (!Type(&type)) return false;
    if (type != VT_BSTR) return NonText(type, value);
    BSTR text = nullptr;
    if (!Text(&text)) return false;
    // Set only once the text is read, so a failure leaves VT_EMPTY; from here the VARIANT owns the
    // string.
    value->vt = VT_BSTR;
    value->bstrVal = text;
    return true;
}

}  // namespace Brenmoor::ZORMemory
