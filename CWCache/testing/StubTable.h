// Tests only: a CVirtualTable whose every operation does nothing and fails (an empty,
// open table without columns). A test derives from it and overrides the few
// operations it exercises.
#pragma once

#include "CWCache/VirtualTable.h"

namespace Brenmoor::CWCache {

// Supplies a body for every pure virtual of CVirtualTable, so a derived test can be instantiated
// with few overrides. It keeps no state, and m_fieldCount stays 0 until the derived class sets it.
class StubTable : public CVirtualTable {
public:
    // Closing changes nothing, so IsOpen still answers true afterwards; a test of a closed table
    // overrides both.
    bool Close() override { return true; }
    LONG AddField(const char*, const char*, const char*, LONG, LONG, bool) override { return -1; }
    using CVirtualTable::GetFieldIndex;
    LONG GetFieldIndex(const char*) override { return -1; }
    const char* GetFieldName(LONG) override { return nullptr; }
    LONG GetFieldType(LONG) override { return 0; }
    bool GetValue(LONG, CSimpleString&) override { return false; }
    bool GetValue(LONG, VARIANT*) override { return false; }
    bool SetValue(LONG, bool) override { return false; }
    bool SetValue(LONG, BYTE) override { return false; }
    bool SetValue(LONG, double) override { return false; }
    bool SetValue(LONG, float) override { return false; }
    // The SHORT overload is not overridden: the base forwards it to this one, so it fails too.
    bool SetValue(LONG, LONG) override { return false; }
    bool SetValue(LONG, const char*) override { return false; }
    bool SetValue(LONG, const WCHAR*) override { return false; }
    bool SetValue(LONG, const VARIANT&) override { return false; }
    bool SetValue(LONG, const void*, LONG) override { return false; }
    using CVirtualTable::SetValue;
    bool Update() override { return false; }
    bool Edit() override { return false; }
    bool Delete() override { return false; }
    bool AddNew(bool) override { return false; }
    // Being open lets GetRecords get past its first check; it then refuses start 0, because the
    // record count is 0.
    bool IsOpen() override { return true; }
    bool IsEmpty() override { return true; }
    // A test that adds rows must override this together with Position and GetRecordCount, since
    // FillRecords reads nothing when Position fails or the end is already reached.
    bool IsEOF() override { return true; }
    bool MoveFirst(LONG) override { return false; }
    bool MoveNext(LONG) override { return false; }
    LONG GetAbsolutePosition() override { return -1; }
    bool Position(LONG) override { return false; }
    LONG GetRecordCount() override { return 0; }
    bool Sort(const char*, LONG) override { return false; }
};

}  // namespace Brenmoor::CWCache
