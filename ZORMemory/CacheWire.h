// The request and reply bodies of ICache calls between the client proxy and the
// server program, carried by the local-server channel (Platform/Com/LocalServer.h).
//
// A request is a u16 operation code and its arguments; a reply to a successful call
// holds the out-arguments, a reply to a failed call the error information (source,
// description). Both ends are ours and run on the same machine:
//   text     u32 length in UTF-16 units (0xFFFFFFFF: a null BSTR), then the units
//   variant  u16 type; VT_EMPTY and VT_NULL nothing more; VT_BSTR a text; a plain
//            scalar type (numbers, currency, dates, booleans, errors, decimals) the
//            16 bytes of the value as it lies in a VARIANT
//   date     the 8 bytes of the double; long: u32
// Requests:  Connect, Clear: nothing; Remove, Get, GetProperty: the key or name;
//            Set: date, sliding seconds (long), key, value (variant) - the value
//            last, so that its text goes out straight from the caller's string.
// Every field has an even size, so in a request that starts 2-byte aligned every
// text does too and the server reads keys and values in place (TextView). Every
// length and type is checked on reading: a malformed body reads as false and
// nothing it names is kept. Values only; no shared state.
#pragma once

#include <string>

#include "Platform/Com/LocalServer.h"
#include "Platform/Com/OleAuto.h"
#include "ZORMemory/Export.h"

namespace Brenmoor::ZORMemory {

enum class CacheOp : WORD { Connect = 0, Clear = 1, Remove = 2, Get = 3, Set = 4, GetProperty = 5 };

// True for the types a variant may carry over the wire.
ZORMEMORY_API bool IsWireVariantType(VARTYPE vt);

class ZORMEMORY_API WireWriter {
public:
    explicit WireWriter(Platform::Bytes* out) : out_(out) {}
    void Op(CacheOp op) { U16(static_cast<WORD>(op)); }
    void Byte(BYTE value) { out_->push_back(value); }
    void U16(WORD value);
    void U32(DWORD value);
    void Double(double value);
    void Text(const WCHAR* text, DWORD length);
    void Text(BSTR text);  // null stays null
    // Requires: IsWireVariantType(value.vt).
    void Variant(const VARIANT& value);
    // Variant, except that a text's units are not written but returned: the caller
    // sends them right after the bytes written (nothing for other types).
    Platform::ByteView VariantLeavingText(const VARIANT& value);

private:
    Platform::Bytes* out_;
};

class ZORMEMORY_API WireReader {
public:
    explicit WireReader(Platform::ByteView in) : in_(in) {}
    bool Op(CacheOp* op);
    bool Byte(BYTE* value);
    bool U32(DWORD* value);
    bool Double(double* value);
    // A new BSTR (null for a null text) that the caller frees.
    bool Text(BSTR* text);
    bool Text(std::u16string* text);
    // The text where it lies in the body (null for a null text); false also when it
    // does not lie 2-byte aligned.
    bool TextView(const WCHAR** text, DWORD* length);
    // Fills a VARIANT the caller clears (VariantClear).
    bool Variant(VARIANT* value);
    // A variant's type, then (for any type but VT_BSTR) the rest of it.
    bool Type(VARTYPE* type);
    bool NonText(VARTYPE type, VARIANT* value);
    bool AtEnd() const { return at_ == in_.size(); }

private:
    bool Take(void* to, size_t size);
    bool TextLength(DWORD* length, bool* isNull);
    bool U16(WORD* value);

    Platform::ByteView in_;
    size_t at_ = 0;
};

}  // namespace Brenmoor::ZORMemory
