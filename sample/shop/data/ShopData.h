// The sample shop's data files, written from their sources.
//
// The schema shop.xml (model Shop on the table store container "shop") and the rows
// rows.xml are written by hand. From them come the table files of the container folder
// shop/ (one per table an object's queries read, each with a column per property, the
// rows of rows.xml in the object's default table, or in the table of a relationship's
// query that a <table name="..."> element around them names) and sync.xml, the same
// objects as model Client_Revision_Schema on the container "shop_Sync". The output is the
// same bytes for the same sources, so the files kept beside the sources can be checked
// against them.
//
// Failures throw std::runtime_error with the reason (a row naming an unknown object or
// property, a value that does not convert, a file that cannot be read or written).
// Single-threaded (it loads a schema of its own).
#pragma once

#include <string>

namespace Brenmoor::SampleShop {

// Writes <output>/shop/<table> for every table and <output>/sync.xml from the sources
// in `sources`; both folders are native paths.
void WriteShopData(const std::string& sources, const std::string& output);

// The text of sync.xml for the text of shop.xml.
std::string SyncSchema(const std::string& shopSchema);

}  // namespace Brenmoor::SampleShop
