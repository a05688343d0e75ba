// CFileTable: the row's fields and the changes of files (see CFileTable.h).
#include <algorithm>

#include "Platform/Text/Text.h"
#include "Plinth/CVariant.h"
#include "Plinth/cwtry"
#include "Plugins/Folio/Base64.h"
#include "Plugins/Folio/CFileTable.h"
#include "Plugins/Folio/FileNames.h"

namespace Brenmoor::Folio {

using CoreLibrary::CActivity;
using CoreLibrary::CMemCache;
using CoreLibrary::CVariant;
using CoreLibrary::XError;

namespace {

// The position in this array is the field index that GetFieldValue and SetFieldValue branch on, so
// the order here and those branches must change together, along with kFields.
constexpr const char16_t* kFieldNames[] = {u"Name", u"Size", u"Data"};
constexpr LONG kFields = 3;
// The longest "Data" text a BSTR can carry.
constexpr std::uint64_t kLongestText = 0x3FFFFFFF;

// Passes three strings whatever the format uses; a format with fewer markers ignores the rest.
// Being noreturn, it lets CheckedName dereference its optional right after the test.
[[noreturn]] void FailWith(LONG number, const WCHAR* format, const CBstr& a, const CBstr& b = {},
                           const CBstr& c = {}) {
    CBstr message;
    message.Format(format, a.c_str(), b.c_str(), c.c_str());
    throw XError(number, message);
}

// The bytes as a new base64 BSTR.
BSTR EncodedText(const CMemCache& data, const CBstr& name) {
    const auto* bytes = static_cast<const BYTE*>(data.VoidPtr());
    const std::uint64_t length = Base64EncodedLength(data.getUsed());
    // Compared in 64 bits before the cast to UINT below, so a huge length is refused rather than
    // wrapped to a small allocation.
    if (length > kLongestText) FailWith(kFileStoreError, u"File('%s') too large for Data", name);
    // A null source gives an unfilled string of that length, which the encoder then writes in
    // place. The caller owns the result.
    BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(length));
    if (text == nullptr) throw XError(770, u"Out of memory");
    Base64Encode(bytes, data.getUsed(), text);
    return text;
}

// Data must be text: a string or a reference to one, not a null string.
const WCHAR* DataText(const VARIANT* value, UINT* length) {
    BSTR text = nullptr;
    if (value != nullptr && value->vt == VT_BSTR) text = value->bstrVal;
    if (value != nullptr && value->vt == (VT_BYREF | VT_BSTR) && value->pbstrVal != nullptr)
        text = *value->pbstrVal;
    if (text == nullptr) throw XError(kFieldError, u"File Field(Data) Expecting String");
    *length = SysStringLen(text);
    // The text is borrowed from the caller's variant, not copied. Its length travels separately,
    // so an embedded null character counts as part of the text.
    return text;
}

// An explicit size: any value that converts to a whole number from 0 to 0xFFFFFFFF. A
// file always has a size: a null is refused, never taken for 0 or passed over.
DWORD SizeValue(const VARIANT* value) {
    CVariant number;
    // VT_EMPTY has to be caught before the conversion, which would turn it into 0 without failing.
    if (value == nullptr || value->vt == VT_EMPTY || value->vt == VT_NULL ||
        FAILED(VariantChangeType(number, value, 0, VT_I8)))
        throw XError(kFieldError, u"File Field(Size) Expecting Number");
    // Converting to 64 bits lets 3000000000 through and still shows 99999999999 as too large, so
    // the range test sees the true number.
    const LONGLONG size = static_cast<const VARIANT*>(std::as_const(number))->llVal;
    if (size < 0 || size > 0xFFFFFFFFll)
        throw XError(kFieldError, u"File Field(Size) Out Of Range");
    return static_cast<DWORD>(size);
}

}  // namespace

CBstr CFileTable::GetFieldName(LONG index) {
    return index >= 0 && index < kFields ? CBstr(kFieldNames[index]) : CBstr();
}

LONG CFileTable::GetFieldIndex(const WCHAR* name) {
    for (LONG i = 0; i < kFields; ++i) {
        if (name != nullptr && Platform::EqualsNoCaseAscii(name, kFieldNames[i])) return i;
    }
    return -1;
}

VARTYPE CFileTable::GetFieldType(LONG index) {
    if (index == 1) return VT_I4;
    return index == 0 || index == 2 ? VT_BSTR : VT_NULL;
}

// Fills the row's buffer from the current entry, or blanks it past the end. Clearing dataSet_ lets
// a later explicit size cut the loaded content.
void CFileTable::LoadRow() {
    dataSet_ = false;
    if (tree_.IsEOF()) {
        currentName_ = CBstr();
        currentSize_ = 0;
        data_.SetSize(0);
        return;
    }
    currentName_ = tree_.FullName();
    // Keeps the low 32 bits: a file of 4 GiB + 3 bytes gives 3.
    currentSize_ = static_cast<DWORD>(tree_.Size());
    tree_.GetData(data_);
}

void CFileTable::GetFieldValue(LONG index, VARIANT* value) {
    CActivity activity("CFileTable::GetFieldValue()");
    CActivity main("main", &activity);
    try {
        if (value == nullptr) return;
        // The type is set only after the value is ready, so a failed read or an unknown index
        // leaves the variant VT_EMPTY. The caller must pass an initialised variant, as its old
        // content is freed here.
        VariantClear(value);
        // On an entry the value is read afresh from the tree into the row's buffer; past the end,
        // the buffer itself answers.
        const bool onEntry = !tree_.IsEOF();
        if (index == 0) {
            main.SetAction("Get file path");
            if (onEntry) currentName_ = tree_.FullName();
            value->bstrVal = currentName_.copy();
            value->vt = VT_BSTR;
        } else if (index == 1) {
            main.SetAction("Get size");
            if (onEntry) currentSize_ = static_cast<DWORD>(tree_.Size());
            value->lVal = static_cast<LONG>(currentSize_);
            value->vt = VT_I4;
        } else if (index == 2) {
            main.SetAction("Get data");
            if (onEntry) tree_.GetData(data_);
            value->bstrVal = EncodedText(data_, onEntry ? tree_.FullName() : currentName_);
            value->vt = VT_BSTR;
        }
    }
    CW_CATCH_INNER(main)
}

// Changes only the buffered row; the disk is untouched until Update. A name is accepted here as
// text and checked when Update or Delete uses it.
void CFileTable::SetFieldValue(LONG index, VARIANT* value) {
    CActivity activity("CFileTable::SetFieldValue()");
    CActivity main("main", &activity);
    try {
        if (index == 0) {
            CVariant text;
            if (value == nullptr || FAILED(VariantChangeType(text, value, 0, VT_BSTR)))
                throw XError(kFieldError, u"File Field(Name) Expecting String");
            currentName_ = CBstr(*static_cast<const VARIANT*>(std::as_const(text)));
        } else if (index == 1) {
            // The data's own length wins once "Data" is set.
            const DWORD size = SizeValue(value);
            if (!dataSet_) currentSize_ = size;
        } else if (index == 2) {
            UINT length = 0;
            const WCHAR* text = DataText(value, &length);
            main.SetAction("Decode Base 64 Stream");
            // Decoded aside, so that refused text leaves the row as it was.
            CMemCache decoded;
            // Decoded base64 is shorter than its text, so a buffer of the text's length is enough:
            // "QUJD" reserves 4 bytes and fills 3. The size is trimmed to the count afterwards.
            const std::int64_t count =
                Base64Decode(text, length, static_cast<BYTE*>(decoded.SetSize(length)));
            if (count < 0) throw XError(kFieldError, u"Invalid Base 64 Stream");
            decoded.SetSize(static_cast<std::size_t>(count));
            data_.Exchange(&decoded);
            currentSize_ = static_cast<DWORD>(count);
            dataSet_ = true;
        }
    }
    CW_CATCH_INNER(main)
}

void CFileTable::AddNew() {
    currentName_ = CBstr();
    currentSize_ = 0;
    data_.SetSize(0);
    dataSet_ = false;
}

// Loads the content as well as the name and size, because Update replaces the whole file: a caller
// that sets only the size still needs the old bytes in the buffer.
void CFileTable::Edit() {
    CActivity activity("CFileTable::Edit()");
    CActivity main("main", &activity);
    try {
        LoadRow();
    }
    CW_CATCH_INNER(main)
}

// Returns the cleaned name, so "./new//c.txt" becomes "new\c.txt". A row started by AddNew and
// given no name is refused here, since an empty name is not writable.
CBstr CFileTable::CheckedName() const {
    const auto name = WritableName(currentName_);
    if (!name) FailWith(kFileStoreError, u"Invalid File Name('%s')", currentName_);
    return *name;
}

void CFileTable::Update() {
    CActivity activity("CFileTable::Update()");
    CActivity main("main", &activity);
    try {
        main.SetAction("Close directory");
        // The listing must be released before writing: an open read-only mount of a container
        // shuts a writer out. This comes before the name check, so even a refused name ends the
        // listing.
        tree_.Close();
        main.SetAction("Initialise file");
        const CBstr name = CheckedName();
        auto file = FileObject(name);
        if (!file)
            FailWith(kFileStoreError, u"Create File('%s') in ('%s') failed error('%s')", name,
                     rootPath_, u"no root");
        // Without new data the size can cut but not extend: with 6 bytes loaded, size 2 writes 2
        // bytes and size 10 writes 6. After AddNew with only a size, the file is written empty.
        const std::size_t count =
            dataSet_ ? data_.getUsed() : std::min<std::size_t>(currentSize_, data_.getUsed());
        main.SetAction("Write to File");
        const void* bytes = count > 0 ? data_.VoidPtr() : "";
        if (!file->Replace(bytes, static_cast<DWORD>(count))) {
            CBstr reason;
            file->GetLastError(reason);
            FailWith(kFileStoreError, u"Create File('%s') in ('%s') failed error('%s')", name,
                     rootPath_, reason);
        }
        main.SetAction("Close File");
    }
    CW_CATCH_INNER(main)
}

// Deletes the file named in the row's buffer, which SetFieldValue may have changed, rather than
// asking the tree for its current entry.
void CFileTable::Delete() {
    CActivity activity("CFileTable::Delete()");
    CActivity main("main", &activity);
    try {
        main.SetAction("Delete File");
        tree_.Close();
        const CBstr name = CheckedName();
        auto file = FileObject(name);
        // Without a root there is no file object to ask, so the error is raised with an empty
        // reason.
        if (!file || !file->Delete()) {
            CBstr reason;
            if (file) file->GetLastError(reason);
            FailWith(kFileStoreError, u"Delete File(%s) failed error(%s)", name, reason);
        }
        main.SetAction("Move Next");
        MoveNext();
    }
    CW_CATCH_INNER(main)
}

}  // namespace Brenmoor::Folio
