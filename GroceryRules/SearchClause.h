// The search clauses of the class Store: product lists and a customer's free-text
// search turned into conditions of the full-text product query
// (FORMSOF (INFLECTIONAL,"..."), "and", "or", " AND NOT ").
//
// The text is data: every apostrophe in the output is doubled and raw double quotes
// are dropped from the list items and from the words of a phrase, so no input can end
// a quoted phrase or the quoted clause the query embeds. Text without quotes gives the
// rules' output unchanged. Stateless and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace Brenmoor::Grocery {

// 12,34 -> '"12" OR "34"' (apostrophes included; spaces after commas stay).
std::u16string FormatDynamicClause(std::u16string_view list);

// The condition for a customer's search text. `search` is replaced by the text the
// walk used: the search with its encoded quotes (&quot;) normalised, padded with one
// space on each side.
std::u16string FormatSearchClause(std::u16string& search);

}  // namespace Brenmoor::Grocery
