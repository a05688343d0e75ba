/*
 * Presents the files below a root folder as the rows of a table. Open closes what was open,
 * resolves the root, starts the walk and then loads the properties. The walk passes by folders,
 * temporary files and the property file, applies the current condition through Match and calls
 * LoadRow for the entry it stops on; Settle does this for the first entry, MoveNext for later
 * ones. tree_ holds the place in the walk, and rootPath_ has to stay set until Close has written
 * changed properties.
 */
#include "Plugins/Folio/CFileTable.h"

#include "FileLibrary/CFileLib.h"
#include "Platform/Registry/Registry.h"
#include "Plinth/CBstrEx.h"
#include "Plinth/CCWEventLogBridge.h"
#include "Plinth/CRegistryEx.h"
#include "Plinth/cwtry"
#include "Plugins/Folio/FileNames.h"

namespace Brenmoor::Folio {

using CoreLibrary::CActivity;
using CoreLibrary::CBstrEx;
using CoreLibrary::XError;

namespace {

[[noreturn]] void FailWith(LONG number, const WCHAR* format, const CBstr& a) {
    CBstr message;
    message.Format(format, a.c_str());
    throw XError(number, message);
}

// The value of an equality as written after its '=', and whether it is quoted.
CBstr RawValue(const WCHAR* expression, bool* quoted) {
    const CBstrEx text(expression);
    CBstr value = text.Mid(text.FindExcludeInQuotes(u'=', 0) + 1);
    value.Trim();
    // Name = 'a=b' gives 'a=b', quotes kept, and sets *quoted; the length test stops a single
    // quote mark from counting as both ends.
    const WCHAR first = value.GetAt(0);
    *quoted = value.Length() >= 2 && (first == u'\'' || first == u'"') &&
              value.GetAt(value.Length() - 1) == first;
    return value;
}

}  // namespace

CFileTable::CFileTable() = default;

// Close may have properties to write and can throw; a destructor must not, so failures go to the
// event log.
CFileTable::~CFileTable() noexcept {
    try {
        Close();
    } catch (const CoreLibrary::XAbcBase& e) {
        CoreLibrary::CCWEventLogBridge::_Error(e.GetSingleStringDescription().c_str(),
                                               u"CFileTable", 0);
    } catch (...) {
        CoreLibrary::CCWEventLogBridge::_Error(u"A file table failed to close.", u"CFileTable", 0);
    }
}

void CFileTable::BeginTrans() {
    throw XError(kNotImplemented, u"BeginTrans method not implemented");
}

void CFileTable::CommitTrans() {
    throw XError(kNotImplemented, u"CommitTrans method not implemented");
}

void CFileTable::GetRecords(LONG, VARIANT*) {
    throw XError(kNotImplemented, u"CFileTable::GetRecords not implemented");
}

bool CFileTable::Open(const WCHAR* container, const WCHAR* table) {
    CActivity activity("CFileTable::Open()");
    CActivity main("main", &activity);
    try {
        main.SetAction("Close");
        // Must come before the new root is set, since it saves changed properties under the old
        // one.
        Close();
        main.SetAction("Calculate Path");
        CBstr root(container);
        root.Trim();
        // A root that starts with % names a registry value: the text between the % signs is split
        // into a key and a value name, and what is read there becomes the root.
        if (root.GetAt(0) == u'%') {
            root.TrimLeft(u'%');
            root.TrimRight(u'%');
            CBstr key, valueName;
            FileLibrary::SplitPath(root, key, valueName);
            const CBstr keyPath = CBstr(u"SOFTWARE\\Brenmoor Solutions\\") + key;
            CoreLibrary::CRegistryEx::GetValue(HKEY_LOCAL_MACHINE, keyPath.c_str(),
                                               valueName.c_str(), root, nullptr);
            root.Trim();
            if (root.Length() == 0)
                FailWith(kFileStoreError, u"Path Not Found in Registry('%s')", keyPath);
        }
        main.SetAction("Set Filter");
        // Checked before rootPath_ is set, so a refused name leaves the table closed.
        const auto spec = ConfinedSpec(CBstr(table));
        if (!spec) FailWith(kFileStoreError, u"Invalid File Name('%s')", CBstr(table));
        rootPath_ = root;
        fileSpec_ = *spec;
        main.SetAction("Move First");
        MoveFirst();
        main.SetAction("Open Properties");
        LoadProperties(main);
        return true;
    }
    CW_CATCH_INNER(main)
}

void CFileTable::LoadProperties(CActivity& main) {
    properties_.Clear();  // another root's values must not answer for this one
    auto file = FileObject(kPropertyFileName);
    if (!file || !file->Open()) return;
    main.SetAction("Load properties");
    properties_.Load(file.get());
    propertiesChanged_ = false;
}

bool CFileTable::Execute(const WCHAR* container, const WCHAR* statement, LONG* rows) {
    return Command(container, statement, rows);
}

bool CFileTable::Command(const WCHAR* container, const WCHAR* statement, LONG*) {
    CActivity activity("CFileTable::Command()");
    CActivity main("main", &activity);
    try {
        // The statement is a file specification, not a query: once its parameters are filled in,
        // it goes to Open as the table name.
        const CBstr text = SubstituteParameters(statement, Substitution::PlainValues, main);
        main.SetAction("Open");
        return Open(container, text.c_str());
    }
    CW_CATCH_INNER(main)
}

void CFileTable::Close() {
    CActivity activity("CFileTable::Close()");
    CActivity main("main", &activity);
    try {
        tree_.Close();
        position_ = -1;
        // Needs rootPath_, through FileObject, and so runs before the members are cleared. A
        // failed save throws with propertiesChanged_ and rootPath_ still set, so another Close
        // tries again.
        if (propertiesChanged_ && rootPath_.Length() > 0) {
            main.SetAction("Create properties file");
            auto file = FileObject(kPropertyFileName);
            main.SetAction("Save properties");
            if (file && !properties_.Save(file.get())) {
                CBstr reason, message;
                file->GetLastError(reason);
                message.Format(u"Create File('%s') in ('%s') failed error('%s')", kPropertyFileName,
                               rootPath_.c_str(), reason.c_str());
                throw XError(kFileStoreError, message);
            }
            main.SetAction("Close properties file");
        }
        propertiesChanged_ = false;
        currentName_ = CBstr();
        rootPath_ = CBstr();
        fileSpec_ = CBstr();
        Filter(u"");
    }
    CW_CATCH_INNER(main)
}

void CFileTable::MoveFirst() {
    CActivity activity("CFileTable::MoveFirst()");
    CActivity main("main", &activity);
    try {
        position_ = 0;
        main.SetAction("Open Directory");
        tree_.Open(rootPath_, fileSpec_);
        Settle(main);
    }
    CW_CATCH_INNER(main)
}

// tree_.Open already stands on an entry, which MoveNext would step over, so that one is tested
// here; only if it fails does the walk go on. An empty tree falls through to MoveNext, whose loop
// then does not run.
void CFileTable::Settle(CActivity& main) {
    main.SetAction("Exclude File");
    if (!tree_.IsEOF() && !ExcludeFile()) {
        main.SetAction("Match");
        if (Match()) {
            LoadRow();
            return;
        }
    }
    main.SetAction("Move Next");
    MoveNext();
}

void CFileTable::MoveNext() {
    CActivity activity("CFileTable::MoveNext()");
    CActivity main("main", &activity);
    try {
        while (!tree_.IsEOF()) {
            main.SetAction("Directory Move Next");
            tree_.MoveNext();
            // Counts entries passed, not rows: if a folder comes first and a matching file second,
            // that row has position 1.
            ++position_;
            if (tree_.IsEOF()) return;
            main.SetAction("Exclude File");
            if (ExcludeFile()) continue;
            main.SetAction("Match");
            if (!Match()) continue;
            LoadRow();
            return;
        }
    }
    CW_CATCH_INNER(main)
}

bool CFileTable::ExcludeFile() {
    CActivity activity("CFileTable::ExcludeFile()");
    CActivity main("main", &activity);
    try {
        main.SetAction("Is Directory?");
        if (tree_.IsDirectory()) return true;
        // Left by a writer killed before its rename; never deleted here, since a writer
        // in another process may still be about to rename it.
        main.SetAction("Is Temporary File?");
        if (tree_.IsTemporaryFile()) return true;
        main.SetAction("Is Property File?");
        // FullName includes the sub-path, so a file of this name in a subfolder is still listed.
        return tree_.FullName() == kPropertyFileName;
    }
    CW_CATCH_INNER(main)
}

void CFileTable::Filter(const WCHAR* expression) {
    CActivity activity("CFileTable::Filter()");
    CActivity main("main", &activity);
    try {
        ProcessExpression(expression);
        LONG field = -1;
        CBstr op, value;
        if (GetExpressionCount() == 1) GetExpression(0, &field, op, value);
        // A single equality on the name needs no full walk: the tree is opened again from the
        // start with the name as its specification. fileSpec_ stays, so a later MoveFirst walks
        // the whole selection again with the condition applied.
        if (field == 0 && op == u"=") {
            const CBstr key = KeyedExpression(expression);
            main.SetAction("Open Directory");
            tree_.Close();
            position_ = 0;
            tree_.Open(rootPath_, key);
            Settle(main);
            return;
        }
        // Other conditions search on from the current entry; earlier entries are not revisited.
        main.SetAction("Find First Match");
        while (!tree_.IsEOF() && !Match()) MoveNext();
    }
    CW_CATCH_INNER(main)
}

CBstr CFileTable::KeyedExpression(const WCHAR* expression) {
    bool quoted = false;
    CBstr key = RawValue(expression, &quoted);
    if (quoted) {
        LONG field = 0;
        CBstr op;
        GetExpression(0, &field, op, key);
    }
    const auto cleaned = ConfinedSpec(key);
    if (!cleaned) FailWith(kFileStoreError, u"Invalid File Name('%s')", key);
    // The kept condition compares with the cleaned name, quoted so that it is taken
    // exactly as it stands.
    CBstr literal(*cleaned);
    // The name it's becomes Name='it''s'; a quote left single would end the literal early.
    literal.Replace(u"'", u"''");
    ProcessExpression((CBstr(u"Name='") + literal + u"'").c_str());
    return *cleaned;
}

std::unique_ptr<FileLibrary::CAbcFile> CFileTable::FileObject(const CBstr& name) const {
    // Without a root a name would be taken from the process's current folder.
    if (rootPath_.Length() == 0) return nullptr;
    auto file = tree_.CreateFileObject();
    if (!file) return nullptr;
    file->SetWorkingDirectory(rootPath_.c_str());
    file->SetFileName(name.c_str());
    return file;
}

void CFileTable::GetProperty(const WCHAR* name, VARIANT* value) {
    CActivity activity("CFileTable::GetProperty()");
    CActivity main("main", &activity);
    try {
        // The answer is dropped: an unknown name leaves *value as it was and raises nothing.
        properties_.GetValue(name, value);
    }
    CW_CATCH_INNER(main)
}

void CFileTable::SetProperty(const WCHAR* name, VARIANT* value) {
    CActivity activity("CFileTable::SetProperty()");
    CActivity main("main", &activity);
    try {
        properties_.SetValue(name, value);
        // Set even when the new value equals the old one, so the next Close with a root rewrites
        // the property file.
        propertiesChanged_ = true;
    }
    CW_CATCH_INNER(main)
}

}  // namespace Brenmoor::Folio
