// CObjectDecomposer: the write of an object graph (IStrata::Write). It parses the posted
// object XML into a document of the module's document class, resolves the object path,
// builds the save tree over the document (CSaveElement), checks the key flow, saves the
// tree in its fixed order and returns the key XML: one empty element named after the
// path's object, with xmlns:das="urn:1" and each non-empty primary-key value the root
// element holds after the save (in the schema's property order), so the caller can merge
// the keys the store assigned.
//
// The XML is one object element with its related objects as children (the path ends at
// the object, or at a single-object relationship), or a collection element whose
// children are the objects of the path's last relationship (collection mode: the root
// stands for the parent object, which is not written, and takes the path's keys as
// pseudo keys).
//
// Parsing goes through the platform's document layer (no network, no DTD, no external
// entities, bounded depth and entity expansion): text that does not parse is 8974 and
// nothing is written. The whole tree is built and its key flow checked before the first
// row is written. The rows of one save share one table per (connection, table name),
// closed at the end of the save. Errors are XError: 8962 (document class, schema), 8974
// and those of the path processor and the save tree. There is no transaction: rows
// written before a failure stay written, and no key XML is returned.
//
// Keeps only the document class's ProgID; every Write has its own document, processor,
// tree and tables. One thread.
#pragma once

#include "Plinth/CBstr.h"

namespace Brenmoor::Strata {

using CoreLibrary::CBstr;

class CObjectDecomposer {
public:
    // progId: the document class to parse with (the module's MSXML_ProgID).
    explicit CObjectDecomposer(const CBstr& progId) : progId_(progId) {}
    virtual ~CObjectDecomposer() = default;
    CObjectDecomposer(const CObjectDecomposer&) = delete;
    CObjectDecomposer& operator=(const CObjectDecomposer&) = delete;

    // Saves the object graph in data at path; returns the key XML.
    CBstr Write(const CBstr& data, const CBstr& path);

private:
    CBstr progId_;
};

}  // namespace Brenmoor::Strata
