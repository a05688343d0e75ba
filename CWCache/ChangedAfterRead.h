// The refusal of a change to a table that another writer committed after the
// table was read (CFlatFile, through CVirtualFile::BeginChange). Its error text
// is "Table(<name>) was changed by another writer after it was read: open it
// again"; the data access server finds the refusal by this phrase and repeats
// the write from a fresh read. Header only; thread-safe.
#pragma once

namespace Brenmoor::CWCache {

inline constexpr char kChangedAfterRead[] = "was changed by another writer after it was read";

}  // namespace Brenmoor::CWCache
