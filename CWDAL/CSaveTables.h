// CSaveTables: the plug-in tables that one save, or one collection write, writes through:
// one table per (plug-in, connection, table name), shared by every row written to it.
// One level of a deep read shares its relationship reads' tables the same way.
// A table store writes its table file back when the table closes, so each file is
// written once per save instead of once per row; the calls each row write makes on the
// table are unchanged.
//
// Close closes the tables in the order of their first use and raises the first close's
// error after trying them all (the others' rows are still stored). Tables not closed,
// when a save fails midway, are released with the object: a table store still stores
// what was written, and a failing write-back is then only logged (CTablePtr).
//
// Owns its shares of the tables; the plug-ins belong to the data source manager. One
// save on one thread.
#pragma once

#include <tuple>
#include <vector>

#include "Conduit/CAbcDatasourcePlugin.h"
#include "Conduit/CTablePtr.h"
#include "Plinth/CBstr.h"

namespace Brenmoor::Strata {

class CSaveTables {
public:
    CSaveTables() = default;
    CSaveTables(const CSaveTables&) = delete;
    CSaveTables& operator=(const CSaveTables&) = delete;

    // The save's table of plugin for the table `name` of `connection`, made on first use.
    Conduit::CTablePtr Table(Conduit::CAbcDatasourcePlugin& plugin,
                             const CoreLibrary::CBstr& connection, const CoreLibrary::CBstr& name);
    // Closes and releases every table.
    void Close();

private:
    using Key = std::tuple<Conduit::CAbcDatasourcePlugin*, CoreLibrary::CBstr, CoreLibrary::CBstr>;
    std::vector<std::pair<Key, Conduit::CTablePtr>> tables_;
};

}  // namespace Brenmoor::Strata
