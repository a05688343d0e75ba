// The worker procedures of downloads, replacements and uploads, run inside the thread
// frame (WorkerFrame.h) on the operation stored in the state:
//
//   RemoteLoadThreadProc     "RemoteLoad" command; a collection goes to the store through
//                            Strata's WriteCollection (a replace-kind package removes the
//                            collection's old rows in the same write), an object through
//                            a ZORObject
//   RemoteReplaceThreadProc  "RemoteLoad" command; the old collection's stored objects
//                            become deletions and the downloaded ones insertions, saved
//                            together; an object is deleted and written anew
//   RemoteSaveThreadProc     packs the object XML and posts a "RemoteSave" command; a
//                            reply whose root is ResponseError fails with its description
//
// Progress: a download adds 1, 2, 3 (the transfer) and 4 "Saving"; an upload 5
// "Packaging", then 1, 2, 3: never more than the four slots the control keeps. A cancel
// seen between steps ends the procedure quietly with nothing more stored. A header-only
// download stores nothing: its result is the announced length (ContentLength).
//
// Before anything local is removed for a download, the text is checked whole
// (DownloadCheck.h), so a bad reply leaves the old data readable. A collection's
// replacement writes its deletions and insertions in one save, which writes each table
// file once and whole: a full disk or a crash leaves a flat collection's table old or
// new, also when a page's script replaces into the master data straight. The control
// works on its "_Sync" copy of the data all the same and discards it on failure: a
// failure inside the save (a row the store refuses) stores the rows written before it,
// and a deep collection's tables are written one after another.
#pragma once

#include <string>
#include <utility>

#include "Plinth/CActivity.h"
#include "Tidewell/CSyncState.h"

namespace Brenmoor::Tidewell {

void RemoteLoadThreadProc(CSyncState& state, CoreLibrary::CActivity& thread);
void RemoteReplaceThreadProc(CSyncState& state, CoreLibrary::CActivity& thread);
void RemoteSaveThreadProc(CSyncState& state, CoreLibrary::CActivity& thread);

// The object name split at its first "/": parent (empty without one) and relationship.
std::pair<std::u16string, std::u16string> SplitObjectName(const std::u16string& name);

// The operation's full object path: client schema + "/" + object name + XPath.
std::u16string FullObjectPath(const COperation& op);

// The text with every das:state="5" (exactly so written) turned into das:state="<to>".
std::u16string WithState5As(const std::u16string& xml, char16_t to);

}  // namespace Brenmoor::Tidewell
