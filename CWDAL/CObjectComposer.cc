/*
 * Resolves schema names to objects and relationships, then has a data source write the selected
 * rows through a CStream loader. Each loader gets a link that points back to the link of the read
 * that asked for it, so nested reads form a chain that bounds the depth and reveals a repeated
 * read. A keyed read without a chain owns the table sets, and the reads below reach them through
 * their links. Links hold bare pointers to the object, keys and tables, so these must stay alive
 * until the data source call returns.
 */
#include "CWDAL/CObjectComposer.h"

#include "CWDAL/CAbcDatasource.h"
#include "CWDAL/CStream.h"
#include "CWDAL/Formatted.h"
#include "CWDAL/MetaSchema.h"
#include "CWDAL/ObjectXml.h"
#include "CWDAL/ValueText.h"
#include "MetaLibrary/DataAccess.h"
#include "Plinth/cwtry"

namespace Brenmoor::Strata {

using CoreLibrary::CActivity;
using CoreLibrary::CForwardOnlyXML;
using CoreLibrary::XError;
using MetaLibrary::CMetaConnection;
using MetaLibrary::CMetaObject;

namespace {

[[noreturn]] void NoSuchObject() {
    throw XError(8965, u"Object does not exist in this model, or object name not found");
}

// An unknown model and an unknown object both end in the same 8965, so callers can use the
// returned reference without a check.
const CMetaObject& FindObject(const WCHAR* model, const WCHAR* object) {
    MetaLibrary::CMetaModel* schema = GetMetaSchema(model);
    const CMetaObject* found = schema != nullptr ? schema->getObject(object) : nullptr;
    if (found == nullptr) NoSuchObject();
    return *found;
}

// Two key maps that select the same rows: the same names, operators and values in
// the same order (whether a key came from a relationship does not count).
bool SameKeys(const CKeyMap& a, const CKeyMap& b) {
    // With equal sizes settled here, the loop needs to test only i for the end.
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        const CKeyEntry& x = i->second;
        const CKeyEntry& y = j->second;
        if (i->first != j->first || x.op != y.op || x.isNull != y.isNull) return false;
        // Values are compared as text. Two null entries match without a look at their values.
        if (!x.isNull && ValueText(x.value) != ValueText(y.value)) return false;
    }
    return true;
}

}  // namespace

// Depths count from 0, so asking for depth 2 on an empty set creates three entries. Appending to a
// deque leaves references to its existing elements valid, which matters because a shallower read
// is still using its tables while a deeper one adds a level.
CSaveTables& CReadTables::AtDepth(int depth) {
    while (static_cast<int>(levels_.size()) <= depth) levels_.emplace_back();
    return levels_[static_cast<size_t>(depth)];
}

CReadLink CObjectComposer::Link(const CMetaObject& object, const CKeyMap& keys,
                                CReadTables* tables) const {
    // A first read has depth 0 and each link below adds one, so depth 32 still passes and 33 is
    // refused.
    const int depth = chain_ != nullptr ? chain_->depth + 1 : 0;
    if (depth > kMaxReadDepth) {
        throw XError(
            8970, Formatted(u"Deep read of more than %d relationships at Object(%s) "
                            u"Model(%s)",
                            kMaxReadDepth, object.getName().c_str(), ModelNameOf(object).c_str()));
    }
    // The link stores the addresses of object and keys, not copies, so the caller must keep both
    // alive as long as the link is in use.
    return CReadLink{&object, &keys, chain_, depth, tables};
}

// Objects are compared by address and keys by content, so the same object with other keys counts
// as a new read.
bool CObjectComposer::OnChain(const CMetaObject& object, const CKeyMap& keys) const {
    for (const CReadLink* link = chain_; link != nullptr; link = link->parent)
        if (link->object == &object && SameKeys(*link->keys, keys)) return true;
    return false;
}

void CObjectComposer::ReadKeyed(CForwardOnlyXML* writer, const WCHAR* model, const WCHAR* object,
                                const WCHAR* queryId, CKeyMap& keys, bool deep, bool single) {
    CActivity activity("CObjectComposer::ReadKeyed");
    CActivity main("Read Keyed", &activity);
    try {
        const CMetaObject& read = FindObject(model, object);
        if (read.getSelectConnection(u"select", queryId, u"raw") == nullptr) return;
        main.SetAction("Creating data connection");
        // Used only when this read begins the walk; a read with a chain takes the tables of its
        // parent link. Declared before the link, reader and source so that it is destroyed after
        // them.
        CReadTables tables;
        const CReadLink link = Link(read, keys, chain_ != nullptr ? chain_->tables : &tables);
        CStream reader(link);
        auto source = CreateDatasource(model, u"", &reader);
        main.SetAction("Getting data");
        // The model and object names passed on come from the schema object, not from the caller's
        // arguments.
        source->ReadKeyed(writer, ModelNameOf(read).c_str(), read.getName().c_str(), queryId, keys,
                          deep, single);
        main.SetAction("Data obtained");
    }
    CW_CATCH_INNER(main)
}

void CObjectComposer::ReadRelation(CForwardOnlyXML* writer, const WCHAR* model, const WCHAR* object,
                                   const WCHAR* relationship, CKeyMap& keys, bool deep) {
    CActivity activity("CObjectComposer::ReadRelation");
    CActivity main("Read Relation", &activity);
    try {
        main.SetAction("Get Meta Schema");
        const CMetaObject& parent = FindObject(model, object);
        main.SetAction("Get Relationship");
        const MetaLibrary::CMetaRelationship* related = parent.getRelationship(relationship);
        if (related == nullptr) {
            throw XError(8965,
                         Formatted(u"Relationship [%s] of Object [%s] in Model [%s] Not Found",
                                   relationship, object, model));
        }
        main.SetAction("Get Relationship Child");
        const CMetaObject* child = related->getChildObject();
        if (child == nullptr) {
            throw XError(8965, Formatted(u"Child Object Of Relationship [%s] of Object [%s] in "
                                         u"Model [%s] Not Found",
                                         relationship, object, model));
        }
        main.SetAction("Get Default Parent Query");
        const CMetaConnection* parentConnection =
            parent.getSelectConnection(u"select", u"", u"raw");
        // A parent without a select connection gets a placeholder name, which fails the comparison
        // below. With a child connection named Main the 8972 text would then show "Parent DC
        // [<parent>] Child DC [Main]".
        const CBstr parentName =
            parentConnection != nullptr ? parentConnection->getName() : CBstr(u"<parent>");
        main.SetAction("Get Child Query");
        const CMetaConnection* childConnection = child->getSelectConnection(u"select", u"", u"raw");
        // Comes before the join check, so a child that cannot be read is left out quietly instead
        // of raising 8972.
        if (childConnection == nullptr) return;
        main.SetAction("Check for joins");
        if (parentName.CompareNoCase(childConnection->getName().c_str()) != 0) {
            throw XError(8972, Formatted(u"DAL does not support joins across data sources ( "
                                         u"Parent DC [%s] Child DC [%s] )",
                                         parentName.c_str(), childConnection->getName().c_str()));
        }
        // Must come before Link: a repeated read met at depth 33 then ends quietly instead of with
        // 8970. It also precedes InsertObjectNode, so no empty relationship element is written.
        if (OnChain(*child, keys)) return;
        const CReadLink link = Link(*child, keys, chain_ != nullptr ? chain_->tables : nullptr);
        main.SetAction("Create Data Source");
        CStream reader(link);
        // Without a chain there are no walk tables, and the source is created with a null table
        // set.
        auto source =
            CreateDatasource(model, childConnection->getType().c_str(), &reader,
                             link.tables != nullptr ? &link.tables->AtDepth(link.depth) : nullptr);
        main.SetAction("Insert Node");
        // Inserted only once the data source exists, so a failure to create it leaves no
        // relationship element in the writer.
        CForwardOnlyXML* element = InsertObjectNode(writer, related->getName().c_str(), kStateRead);
        main.SetAction("Read Relation Data Source");
        source->ReadRelation(element, model, parent, *related, keys, deep);
    }
    CW_CATCH_INNER(main)
}

}  // namespace Brenmoor::Strata
