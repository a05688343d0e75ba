// CFileTable: a directory tree seen as a table, the table of the data source "file".
//
// One row per file under the root, in the tree's pre-order walk. Not rows: folders, the
// root's property file "60FAF3" (a "60FAF3" in a sub-folder is one), and the temporary
// files that writers killed mid-write leave behind (CAbcDirectory::IsTemporaryFile):
//   0 "Name"  VT_BSTR  the path relative to the root, '\' between folders
//   1 "Size"  VT_I4    the file's length, low 32 bits
//   2 "Data"  VT_BSTR  the whole content in base64, no line breaks
// The root is a disk folder, a compound file or a container volume (CDirectoryTree).
// Open's container argument names it directly, or as "%Key\Value%": the value Value of
// HKEY_LOCAL_MACHINE "SOFTWARE\Brenmoor Solutions\Key". The table argument is the file
// spec, a sub-path, file name or pattern under the root; Command fills its "?" markers
// with the parameters' texts. Named table properties live in "60FAF3" at the root: read
// at Open (the earlier ones dropped), written at Close when one was set.
//
// Writing: AddNew (or Edit on a row), SetFieldValue, Update. A row's size follows its
// data when "Data" was set; an explicit "Size" (converted, never negative, never null)
// applies otherwise and cuts the data to that length. Update replaces the file whole through
// the file library (temporary file and rename, every write checked), so a crash or a
// full disk leaves the old content or the new, never a torn file; the property file is
// written the same way, its values checked first.
//
// Every name, spec, filter value and command parameter stays inside the root (see
// FileNames.h); a refused one is XError 0x2300 "Invalid File Name('<name>')". An equality
// filter on "Name" is a keyed read: its value, taken literally (an unquoted value
// trimmed), opens that file directly, and the row it finds must still pass the filter.
//
// Failures: XError 0x2300 (paths, directories, files), 0x2306 (field values), 0x230D
// (operations that do not exist here), 8976 (filter expressions, from CFilterTable) and
// 0 (the property file's format). A root that cannot be opened is an empty table.
// The destructor never throws: a property file that cannot be written is logged as an
// error event. Writers of one folder in several processes are not coordinated.
//
// Thread-safety: one table is used by one thread at a time.
#pragma once

#include "Conduit/CFilterTable.h"
#include "Plinth/CActivity.h"
#include "Plinth/CMemCache.h"
#include "Plugins/Folio/CDirectoryTree.h"
#include "Plugins/Folio/CFilePropertyBag.h"

namespace Brenmoor::Folio {

inline constexpr LONG kFieldError = 0x2306;
inline constexpr LONG kNotImplemented = 0x230D;

class CFileTable : public Conduit::CFilterTable {
public:
    CFileTable();
    ~CFileTable() noexcept override;
    CFileTable(const CFileTable&) = delete;
    CFileTable& operator=(const CFileTable&) = delete;

    void BeginTrans() override;
    void CommitTrans() override;
    void SetTimeout(LONG) override {}
    bool Create(const WCHAR*, const WCHAR*) override { return false; }
    bool Open(const WCHAR* container, const WCHAR* table) override;
    bool Execute(const WCHAR* container, const WCHAR* statement, LONG* rows) override;
    bool Command(const WCHAR* container, const WCHAR* statement, LONG* rows) override;
    void Close() override;
    bool IsOpen() override { return true; }
    LONG GetFieldCount() override { return 3; }
    bool IsEOF() override { return tree_.IsEOF(); }
    void MoveNext() override;
    LONG GetAbsolutePosition() override { return position_; }
    LONG AddField(const WCHAR*, VARTYPE, LONG, bool) override { return -1; }
    CBstr GetFieldName(LONG index) override;
    LONG GetFieldIndex(const WCHAR* name) override;
    void GetFieldValue(LONG index, VARIANT* value) override;
    VARTYPE GetFieldType(LONG index) override;
    bool Reserved(LONG) override { return false; }
    void GetRecords(LONG count, VARIANT* rows) override;
    void SetFieldValue(LONG index, VARIANT* value) override;
    void AddNew() override;
    void Edit() override;
    void Update() override;
    void Delete() override;
    void Filter(const WCHAR* expression) override;
    void GetProperty(const WCHAR* name, VARIANT* value) override;
    void SetProperty(const WCHAR* name, VARIANT* value) override;

private:
    void MoveFirst();
    // Stands on the current entry when it is a row that passes the filter; otherwise
    // moves on to one.
    void Settle(CoreLibrary::CActivity& main);
    bool ExcludeFile();
    void LoadRow();
    void LoadProperties(CoreLibrary::CActivity& main);
    void SaveProperties();
    // The expression to keep for an equality filter on "Name": the value cleaned and
    // taken literally; the expression itself for any other.
    CBstr KeyedExpression(const WCHAR* expression);
    // A file object of the tree's kind for `name` under the root; null without a root.
    std::unique_ptr<FileLibrary::CAbcFile> FileObject(const CBstr& name) const;
    CBstr CheckedName() const;

    CFilePropertyBag properties_;
    CDirectoryTree tree_;
    CBstr rootPath_;
    CBstr fileSpec_;
    CBstr currentName_;
    DWORD currentSize_ = 0;
    CoreLibrary::CMemCache data_;
    bool dataSet_ = false;  // "Data" given since the row was loaded or started
    LONG position_ = -1;
    bool propertiesChanged_ = false;
};

}  // namespace Brenmoor::Folio
