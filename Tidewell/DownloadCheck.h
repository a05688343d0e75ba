// The check of a downloaded text before the flows remove anything local for it: a
// replacement first removes the old data, and the stores write row by row with no
// transaction across saves, so a text that fails halfway would leave the old data gone
// and the new one partly written. The whole text is read first instead.
//
// A text passes when the tag reader accepts it, its end tags match its start tags, it
// has one root element, every object element (the root's children for a collection,
// the root itself for an object) carries das:state, and every das:state is one of the
// state values (a single digit 0 to 7, the bits live, changed and stored). Otherwise
// XError 768 "Invalid server response(%s)" with the reason. Stateless; thread-safe.
#pragma once

#include <string>

namespace Brenmoor::Tidewell {

void CheckDownload(const std::u16string& xml, bool collection);

}  // namespace Brenmoor::Tidewell
