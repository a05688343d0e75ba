// CSafeArray: a byte array (VT_ARRAY | VT_UI1, lower bound 0) held in a VARIANT, with
// the component's errors for its failures:
//   creation fails   -> XError 768 "Safe Array Create Failed"
//   access fails     -> XError 770 "Safe Array Data Access Failed(%08X"   (the HRESULT)
//   unaccess fails   -> XError 770 "Safe Array Data Unaccess Failed(%08X)"
// The wrapper owns its VARIANT until Detach hands it to the caller (the wrapper is empty
// afterwards) and clears it when it dies. ByteArrayView gives a locked view of a
// caller's byte array for as long as it lives. One object is used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/Com/OleAuto.h"

namespace Brenmoor::Tidewell {

class CSafeArray {
public:
    CSafeArray();
    ~CSafeArray();
    CSafeArray(const CSafeArray&) = delete;
    CSafeArray& operator=(const CSafeArray&) = delete;

    // A new array of n zero bytes in place of the held one.
    void Create(ULONG n);
    // The bytes of the held array; Unaccess ends the access.
    std::uint8_t* Access();
    void Unaccess();
    // *out (cleared first) takes the array over.
    void Detach(VARIANT* out);

private:
    VARIANT var_;
};

// The bytes and their count as a new byte array in *array and the count (VT_I4) in
// *length; both VARIANTs are initialised first. Raises the CSafeArray errors.
void ToByteArray(const std::uint8_t* bytes, std::size_t count, VARIANT* array, VARIANT* length);

// A locked view of the bytes of a VT_ARRAY | VT_UI1 VARIANT (or one reached by
// reference); Data() is null for any other VARIANT. Access failures raise 770.
class ByteArrayView {
public:
    explicit ByteArrayView(const VARIANT* v);
    ~ByteArrayView();
    ByteArrayView(const ByteArrayView&) = delete;
    ByteArrayView& operator=(const ByteArrayView&) = delete;

    const std::uint8_t* Data() const { return data_; }
    std::size_t Size() const { return size_; }

private:
    SAFEARRAY* array_ = nullptr;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace Brenmoor::Tidewell
