// CXPathLocation: splits an object path ("Customer[@ID='5']/Order") into its steps,
// each an object name and the predicate text that follows it (brackets included).
//
// Steps are split at '/' outside quoted text; empty steps ("/a//b/") are skipped; a '|'
// outside quotes (a compound path) is refused. It only parses: what the names and
// predicates mean is the caller's business. The values inside predicates are data: a
// caller that builds a query from them passes them as literals, never as pasted text.
//
// Owns its list of steps; copies are independent. Not for concurrent use.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/Base/Types.h"
#include "Plinth/CBstr.h"
#include "Plinth/CBstrEx.h"
#include "Plinth/Export.h"

namespace Brenmoor::CoreLibrary {

class PLINTH_API CXPathLocation {
public:
    CXPathLocation() = default;
    CXPathLocation(const CXPathLocation&) = default;
    CXPathLocation& operator=(const CXPathLocation&) = default;
    virtual ~CXPathLocation();

    // Parses path and appends its steps to those held; false with the last error set on
    // a syntax error (steps added before the error stay). A null or empty path adds
    // nothing.
    bool Load(const WCHAR* path);
    unsigned int size() const { return static_cast<unsigned int>(steps_.size()); }

    // Cursor to 0, + 1, - 1, size - 1; each answers !IsEOF().
    bool MoveFirst();
    bool MoveNext();
    bool MovePrev();
    bool MoveLast();
    // True when the cursor is not on a step (moving before the first also ends).
    bool IsEOF() const { return cursor_ >= steps_.size(); }

    // The current step's name and predicate text; empty at the end.
    CBstr GetObjectName();
    CBstr GetPredicates();
    CBstr GetLastError() { return error_; }

private:
    struct Step {
        CBstr name;
        CBstrEx predicates;
    };
    bool AddStep(const CBstr& piece);

    std::vector<Step> steps_;
    std::uint32_t cursor_ = 0;
    CBstr error_;
};

}  // namespace Brenmoor::CoreLibrary
