// The sample shop's data files, written from their sources.
//
// The schema shop.xml (model Shop on the table store container "shop") and the rows
// rows.xml are written by hand. From them come the table files of the container folder
// shop/ (one per table an object's queries read, each with a column per property, the
// rows of rows.xml in the object's default table, or in the table of a relationship's
// query that a <table name="..."> element around them names; a query that is a statement
// reads the tables after its FROM and JOIN) and sync.xml, the same
// objects as model Client_Revision_Schema on the container "shop_Sync", but for the guest's
// store choice, which stays on "shop" (connection "Shop"). The output is the
// same bytes for the same sources, so the files kept beside the sources can be checked
// against them.
//
// The benchmark data is the sample rows and, generated beside them, a real shop's scale of
// rows (BenchRows): it is written into a folder of the build, never over the kept files.
//
// Failures throw std::runtime_error with the reason (a row naming an unknown object or
// property, a value that does not convert, a file that cannot be read or written).
// Single-threaded (it loads a schema of its own).
#pragma once

#include <string>

namespace Brenmoor::SampleShop {

// Writes <output>/shop/<table> for every table and <output>/sync.xml from the sources
// in `sources`; both folders are native paths. A benchScale of 1 or more adds the rows of
// BenchRows(benchScale) to those of rows.xml.
void WriteShopData(const std::string& sources, const std::string& output, int benchScale = 0);

// Row elements (as in rows.xml) of a shop `scale` times this size: 2,000 products
// (numbered from 1001, visible, in store 1's catalogue, stored a kind at a time and so
// not in the order of their numbers: "Organic apples (1001)", "Organic bananas (1009)"...
// then "Value apples (1002)"...), 200 multi-buy promotions and 50 customers ("shopper1"
// ... with the password "Bench-1" ...), each with a basket in store 1 of 20 items, four
// of them under a promotion. Numbers start at 1001 so that no sample row is shadowed;
// the same scale gives the same rows.
std::string BenchRows(int scale);

// The text of sync.xml for the text of shop.xml.
std::string SyncSchema(const std::string& shopSchema);

}  // namespace Brenmoor::SampleShop
