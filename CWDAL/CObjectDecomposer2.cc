/*
 * Writes a flat collection by running the same SAX callbacks over the text twice, first only
 * checking and then writing. WriteCollection resolves the path and creates the data source, and
 * Pass sets the mode and restarts the depth count. During each pass startElement gathers an
 * element's attributes through ReadValues, and hands them to WriteRow only when writing. The
 * callbacks share their state through members, so parent_, relationship_, childName_ and source_
 * must be set before the writing pass.
 */
#include "CWDAL/CObjectDecomposer2.h"

#include <string>

#include "CWDAL/CSaveTables.h"
#include "CWDAL/CXPathProcessor.h"
#include "CWDAL/Formatted.h"
#include "CWDAL/MetaSchema.h"
#include "CWDAL/ObjectXml.h"
#include "MetaLibrary/DataAccess.h"
#include "Plinth/cwtry"

namespace Brenmoor::Strata {

using CoreLibrary::CActivity;
using CoreLibrary::XError;
using MetaLibrary::CMetaObject;

namespace {

// The connection of the child's insert data access for the relationship's query, which
// serves every kind of row write of the collection; 8970 without one.
const MetaLibrary::CMetaConnection& InsertConnection(const CMetaObject& child,
                                                     const MetaLibrary::CMetaRelationship& r) {
    const MetaLibrary::CDataAccess* access = nullptr;
    try {
        // A lookup that throws and one that returns null are treated alike: both reach
        // NoWriteAccess below.
        access = child.getQuery(commitInsert, r.getQueryName().c_str(), u"raw");
    } catch (const CoreLibrary::XAbcBase&) {
        // No such query or no insert in it: refused below as a missing data access.
    }
    if (access == nullptr || access->getConnection() == nullptr)
        NoWriteAccess(child, r.getQueryName());
    return *access->getConnection();
}

}  // namespace

CBstr CObjectDecomposer2::WriteCollection(const CBstr& data, const CBstr& path) {
    CActivity activity("CObjectDecomposer2::WriteCollection");
    CActivity main("main", &activity);
    try {
        main.SetAction("Load XPath");
        MetaLibrary::CSchemaSingleton schemas;
        CXPathProcessor processor;
        processor.Load(path.c_str(), schemas, true, false);
        const MetaLibrary::CMetaRelationship* last = processor.GetRelationship();
        if (last == nullptr || !last->isCollection())
            throw XError(8972, u"Collection requires a relationship");
        const CBstr modelName = processor.GetModelName();
        MetaLibrary::CMetaModel* model = GetMetaSchema(modelName.c_str());
        if (model == nullptr)
            throw XError(8962, Formatted(u"Model(%s) not found", modelName.c_str()));
        // Parent, relationship and child are looked up again by name, so all three come from the
        // model found above.
        parent_ = model->getObject(last->getParentObject()->getName().c_str());
        relationship_ =
            parent_ != nullptr ? parent_->getRelationship(last->getName().c_str()) : nullptr;
        const CMetaObject* child = model->getObject(processor.GetObjectName().c_str());
        if (child == nullptr || relationship_ == nullptr)
            throw XError(8962, u"Failed to obtain meta data.");
        childName_ = child->getName();
        const MetaLibrary::CMetaConnection& connection = InsertConnection(*child, *relationship_);
        main.SetAction("Create Data Source");
        CSaveTables tables;
        source_ =
            CreateDatasource(modelName.c_str(), connection.getType().c_str(), nullptr, &tables);
        main.SetAction("Parse XML");
        // The checking pass goes through the same callbacks, so bad nesting or an undecodable
        // value stops the call before any row changes.
        Pass(data, false);
        try {
            Pass(data, true);
        } catch (...) {
            // CActivity is given only a character pointer, so the text is a named string declared
            // before the frame and outlives it.
            const std::string stored =
                std::to_string(written_) + " rows of the collection stored before the failure";
            CActivity frame(stored.c_str(), &main);
            CoreLibrary::RethrowWrapped(frame, __FILE__, __LINE__);
        }
        // The source was created with a pointer to the local tables, so it is released before they
        // are closed.
        source_.reset();
        tables.Close();
        const CBstr keys = KeyXml(childName_.c_str(), {});
        main.SetAction("Results built");
        return keys;
    }
    CW_CATCH_INNER(main)
}

void CObjectDecomposer2::Pass(const CBstr& data, bool writing) {
    writing_ = writing;
    // The second pass must count from zero again, whatever depth the first one ended at.
    depth_ = 0;
    // A callback that returns false has stored its reason with SetLastError, and that text ends up
    // inside the parentheses of the 8974 message.
    if (!parse(data.c_str()))
        throw XError(8974, Formatted(u"Failed to parse XML error(%s)", GetLastError().c_str()));
}

bool CObjectDecomposer2::startElement(const WCHAR* name, int nameLength,
                                      const CoreLibrary::CSAXAttributes& attributes) {
    CActivity activity("CObjectDecomposer2::startElement");
    CActivity main("main", &activity);
    try {
        // The collection element is depth 1 and its objects are depth 2, so a child inside an
        // object makes 3 and is refused. Counting comes before the name test, so elements of other
        // names count too.
        if (++depth_ > 2) {
            SetLastError(u"Deep collection write's not handled");
            return false;
        }
        if (CBstr(name, static_cast<unsigned int>(nameLength)) != childName_) return true;
        // An element without das:state keeps commitNone and writes no row.
        CommitType commit = commitNone;
        main.SetAction("Get Attributes");
        // Runs in both passes; skipping it while checking would let an undecodable value surface
        // only after earlier rows were stored.
        if (!ReadValues(attributes, &commit)) return false;
        main.SetAction("Insert Element");
        if (writing_) WriteRow(commit);
        return true;
    }
    CW_CATCH_INNER(main)
}

bool CObjectDecomposer2::ReadValues(const CoreLibrary::CSAXAttributes& attributes,
                                    CommitType* commit) {
    // The map is shared by all elements, so without this a row would inherit attributes of the one
    // before it.
    values_.clear();
    for (int i = 0; i < attributes.getLength(); ++i) {
        CBstr name, value;
        attributes.getName(i, name);
        if (!attributes.getValue(i, value)) {
            SetLastError(attributes.GetLastError().c_str());
            return false;
        }
        // The state and the namespace declaration are control data and are kept out of the row's
        // values. If a name came twice, emplace would keep the first value.
        if (name == kDasState)
            *commit = stateToCommitType(value.c_str());
        else if (name != kDasNamespaceName)
            values_.emplace(name, value);
    }
    return true;
}

void CObjectDecomposer2::WriteRow(CommitType commit) {
    switch (commit) {
        case commitInsert:
            source_->Insert(values_, *parent_, relationship_);
            break;
        case commitUpdate:
            source_->Update(values_, *parent_, relationship_);
            break;
        case commitDelete:
            source_->Delete(values_, *parent_, relationship_);
            break;
        default:
            // Returns before the counter, so elements that write nothing are not reported as
            // stored rows.
            return;
    }
    // Reached only when the row call returned, so a row that throws is not counted.
    ++written_;
}

bool CObjectDecomposer2::endElement(const WCHAR*, int) {
    // Each end tag undoes one start: <Orders><Order/></Orders></Orders> runs 1, 2, 1, 0, -1 and is
    // refused at the last tag.
    if (--depth_ < 0) {
        SetLastError(u"Invalid xml document, more ends than starts");
        return false;
    }
    return true;
}

}  // namespace Brenmoor::Strata
