// Object XML: the names every object element carries, the attribute text of a property
// value, and the das:state codec that tells the write side what an element asks for.
//
// Every object element, relationship element and result root declares xmlns:das="urn:1"
// and carries das:state, a set of three bits: 1 stored, 2 changed, 4 live. The write
// side reads the state through its three-letter code (first letter P when stored, second
// P when live, third C when changed; lower case otherwise) and acts only on the four
// codes pPC (insert), PPC (update), PpC and Ppc (delete).
//
// Free functions without state; safe from any thread.
#pragma once

#include <utility>
#include <vector>

#include "Platform/Base/Types.h"
#include "Platform/Com/OleAuto.h"
#include "Plinth/CBstr.h"
#include "Plinth/CForwardOnlyXML.h"

namespace Brenmoor::Strata {

using CoreLibrary::CBstr;
using CoreLibrary::CForwardOnlyXML;

inline constexpr const WCHAR* kDasNamespaceName = u"xmlns:das";
inline constexpr const WCHAR* kDasNamespace = u"urn:1";
inline constexpr const WCHAR* kDasState = u"das:state";

// The state every read from a store writes.
inline constexpr LONG kStateRead = 5;

// What one row write does: the numbers of the schema library's query kinds.
enum CommitType : LONG { commitInsert = 2, commitUpdate = 3, commitDelete = 4, commitNone = 5 };

// Starts the child element `name` of `parent` with xmlns:das and das:state = state;
// returns its writer (null when the parent cannot write).
CForwardOnlyXML* InsertObjectNode(CForwardOnlyXML* parent, const WCHAR* name, LONG state);

// Writes the attribute `name` for a property value by the value's type: nothing for
// VT_EMPTY and VT_NULL (an absent attribute means null); VT_I4 decimal; VT_BOOL "-1" or
// "0"; VT_DATE "YYYY-MM-DD hh:mm:ss"; VT_BSTR the text; other types their invariant text
// ("." as decimal point, currency without trailing zeros), left out when they have
// none. A value held by reference is written as the value it refers to. Values are
// escaped by the writer, so every text reads back unchanged. True when written.
bool AddPropertyAttribute(CForwardOnlyXML* element, const WCHAR* name, const VARIANT& value);

// The key XML a write returns: an empty element `name` with xmlns:das="urn:1" and the
// given attributes in order, then CR LF.
CBstr KeyXml(const WCHAR* name, const std::vector<std::pair<CBstr, CBstr>>& keys);

// The three-letter code of a state 0 to 7 (only the low three bits are read).
CBstr stateToLetters(LONG state);
// The commit type of a three-letter code, compared exactly: pPC insert, PPC update, PpC
// and Ppc delete, any other text none.
CommitType lettersToCommitType(const CBstr& letters);
// The commit type of a das:state text: three or more characters are a code (as above);
// a shorter text is a number (leading blanks, a sign and digits; no digits is 0).
// XError 8976 "Invalid value for das:state." for a number below 0 or above 7.
CommitType CommitTypeOfState(const WCHAR* text);
// The commit type of a das:state text read only as a number (leading blanks, a sign and
// digits; no digits is 0): 6 insert, 7 update, 1 and 3 delete, any other number none.
// Letter codes are none here.
CommitType stateToCommitType(const WCHAR* text);

}  // namespace Brenmoor::Strata
