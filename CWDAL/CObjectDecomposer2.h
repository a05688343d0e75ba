// CObjectDecomposer2: the flat collection write (IStrata::WriteCollection). It stores a
// collection element of a collection relationship whose object elements carry only
// attributes, without a document or a save tree: the text is read tag by tag
// (CSAXContentHandler) and each element named exactly as the relationship's child object
// becomes one insert, update or delete of its row through one relational data source, in
// document order. das:state is read only as a number (6 insert, 7 update, 1 and 3
// delete, anything else nothing, letter codes included); attribute names are passed as
// written. No keys flow and none are returned: the key XML is the child object's empty
// element with xmlns:das="urn:1".
//
// The whole text is read once before the first row is written, so text the reader
// refuses, nesting deeper than the collection's objects or more end tags than start tags
// write nothing (8974 "Failed to parse XML error(...)"). A row write that fails stops
// the write; its error passes through with a frame telling how many rows were stored
// before it, and those rows stay. The rows go through one table per call, closed at the
// end.
//
// Errors are XError: 8972 (the path does not end at a collection relationship), 8962
// (model, child object), 8970 (the child has no insert data access with a connection for
// the relationship's query), 8974, and those of the path processor and the row writes.
//
// One object serves one call on one thread; it keeps the current element's attributes
// only.
#pragma once

#include <map>
#include <memory>

#include "CWDAL/CAbcDatasource.h"
#include "CWDAL/ObjectXml.h"
#include "Plinth/CSAXContentHandler.h"

namespace Brenmoor::Strata {

class CObjectDecomposer2 : public CoreLibrary::CSAXContentHandler {
public:
    CObjectDecomposer2() = default;
    CObjectDecomposer2(const CObjectDecomposer2&) = delete;
    CObjectDecomposer2& operator=(const CObjectDecomposer2&) = delete;

    // Stores the collection text under the path; returns the key XML.
    CBstr WriteCollection(const CBstr& data, const CBstr& path);

    bool startElement(const WCHAR* name, int nameLength,
                      const CoreLibrary::CSAXAttributes& attributes) override;
    bool endElement(const WCHAR* name, int nameLength) override;

private:
    // One pass of the reader over the text: checking only, or writing.
    void Pass(const CBstr& data, bool writing);
    // The element's attributes into values_; false (error text set) for a value the
    // reader cannot decode.
    bool ReadValues(const CoreLibrary::CSAXAttributes& attributes, CommitType* commit);
    void WriteRow(CommitType commit);

    std::unique_ptr<CAbcDatasource> source_;
    std::map<CBstr, CBstr> values_;
    const MetaLibrary::CMetaObject* parent_ = nullptr;
    const MetaLibrary::CMetaRelationship* relationship_ = nullptr;
    CBstr childName_;
    int depth_ = 0;
    bool writing_ = false;
    long written_ = 0;
};

}  // namespace Brenmoor::Strata
