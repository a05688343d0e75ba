// CObjectComposer: the entry of every read. It resolves the schema names, checks that the
// object has a data connection for reading, creates the relational data source for that
// connection with a loader (CStream, which reads revision tables too) and lets it write
// the object elements. For related objects it writes the element that groups them under
// the relationship's name, and it refuses to follow a relationship whose child lives in
// another data connection than its parent (8972): a read never joins two data sources.
//
// Deep reads walk the relationship graph row by row: each loader asks a composer for the
// objects related to its row. The reads of one walk form a chain (CReadLink); a
// relationship read whose object and keys are already on the chain is not read again
// (a schema whose relationships lead back, such as Customer -> Orders -> Customer, reads
// each object once), and a chain longer than kMaxReadDepth relationships is refused
// with 8970.
//
// Errors are XError (8965, 8970, 8972); those of the data source and the loader pass
// through. Elements written before an error stay in the writer's buffer; the caller
// drops the whole result.
//
// A walk reads each child table once per level: the relationship reads of one depth
// share one plug-in table (CReadTables), opened once and filtered again for every
// parent row, so a table store loads the file once per level instead of once per
// parent row. Reads of other depths (a walk that comes back to a table) keep their own.
//
// Keeps nothing but a pointer to the chain of the read that made it (which must outlive
// it). Made on the stack for one call; one thread.
#pragma once

#include <deque>

#include "CWDAL/CSaveTables.h"
#include "CWDAL/KeyMap.h"
#include "MetaLibrary/MetaObject.h"
#include "Plinth/CForwardOnlyXML.h"

namespace Brenmoor::Strata {

// The plug-in tables of one deep read's relationship reads, a set per depth. Released
// with the read that began the walk.
class CReadTables {
public:
    CSaveTables& AtDepth(int depth);

private:
    std::deque<CSaveTables> levels_;
};

// One read of a deep read's chain: the object read and the keys that selected its rows.
struct CReadLink {
    const MetaLibrary::CMetaObject* object;
    const CKeyMap* keys;
    const CReadLink* parent;  // null for the read that began the walk
    int depth;                // relationships followed from that read
    CReadTables* tables;      // the walk's tables
};

// Relationships a deep read follows from its first object, at most.
inline constexpr int kMaxReadDepth = 32;

class CObjectComposer {
public:
    // chain: the read whose row asks for related objects; null for a first read.
    explicit CObjectComposer(const CReadLink* chain = nullptr) : chain_(chain) {}
    virtual ~CObjectComposer() = default;
    CObjectComposer(const CObjectComposer&) = delete;
    CObjectComposer& operator=(const CObjectComposer&) = delete;

    // Writes the elements of the objects the keys select (queryId empty: the default
    // query); nothing when the object has no select connection for the query.
    void ReadKeyed(CoreLibrary::CForwardOnlyXML* writer, const WCHAR* model, const WCHAR* object,
                   const WCHAR* queryId, CKeyMap& keys, bool deep, bool single);
    // Writes one relationship element holding the related objects; nothing when the
    // child has no select connection, or when the same read is already on the chain.
    void ReadRelation(CoreLibrary::CForwardOnlyXML* writer, const WCHAR* model, const WCHAR* object,
                      const WCHAR* relationship, CKeyMap& keys, bool deep);

private:
    // The link of a read of `object` by `keys` below this composer's chain; 8970 past
    // the depth bound.
    CReadLink Link(const MetaLibrary::CMetaObject& object, const CKeyMap& keys,
                   CReadTables* tables) const;
    bool OnChain(const MetaLibrary::CMetaObject& object, const CKeyMap& keys) const;

    const CReadLink* chain_;
};

}  // namespace Brenmoor::Strata
