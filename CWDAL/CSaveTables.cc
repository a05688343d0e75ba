/*
 * Shares tables between writers by searching a list in order and adding an entry on a miss. The
 * list keeps the order of first use, which closing then follows.
 */
#include "CWDAL/CSaveTables.h"

#include <exception>

namespace Brenmoor::Strata {

Conduit::CTablePtr CSaveTables::Table(Conduit::CAbcDatasourcePlugin& plugin,
                                      const CoreLibrary::CBstr& connection,
                                      const CoreLibrary::CBstr& name) {
    Key key{&plugin, connection, name};
    for (const auto& [held, table] : tables_)
        if (held == key) return table;
    tables_.emplace_back(std::move(key), plugin.CreateTable());
    return tables_.back().second;
}

void CSaveTables::Close() {
    std::exception_ptr first;
    for (auto& [key, table] : tables_) {
        try {
            if (table) table->Close();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
        // Released even when its close failed, so the clear below has no share left to drop.
        table.Release();
    }
    tables_.clear();
    if (first) std::rethrow_exception(first);
}

}  // namespace Brenmoor::Strata
