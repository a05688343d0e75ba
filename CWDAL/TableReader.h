// CTableReader: where a read of the relational data source hands the table it opened.
//
// The object XML loader implements ProcessData (object elements of the rows); the
// revision stream implements ProcessRevisions (the revision elements of a revision read
// and its trailer). The table is positioned on its first row; the reader reads it to its
// end (or past the one row of a single read) and never closes it: the data source
// releases it after the reader returns.
//
// The data source does not own its reader; the reader must outlive the read. One thread.
#pragma once

#include "CWDAL/CPositionPredicate.h"
#include "CWDAL/KeyMap.h"
#include "Conduit/CTablePtr.h"
#include "MetaLibrary/MetaObject.h"
#include "Plinth/CForwardOnlyXML.h"

namespace Brenmoor::Strata {

class CTableReader {
public:
    virtual ~CTableReader() = default;

    // deep: read related objects too; single: the first row only; bulk: read the rows in
    // blocks (GetRecords).
    virtual void ProcessData(CoreLibrary::CForwardOnlyXML* writer,
                             const MetaLibrary::CMetaObject& object, CKeyMap& keys,
                             Conduit::CTablePtr& table, const CPositionList& positions, bool deep,
                             bool single, bool bulk) = 0;
    virtual void ProcessRevisions(CoreLibrary::CForwardOnlyXML* writer,
                                  const MetaLibrary::CMetaObject& object, CKeyMap& keys,
                                  Conduit::CTablePtr& table, bool deep, bool single) = 0;
};

}  // namespace Brenmoor::Strata
