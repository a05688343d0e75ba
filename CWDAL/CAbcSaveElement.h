// CAbcSaveElement: a node of a save tree, the form in which a write of an object graph
// is carried out (CSaveElement for an object, CCollectionElement for a collection).
//
// A tree is built whole from the posted document by its root's constructor, checked
// (CheckKeyFlow), saved once (Save) and destroyed with its root; each node owns its
// children. One save on one thread.
#pragma once

#include <set>

#include "CWDAL/ObjectXml.h"
#include "Plinth/CBstr.h"

namespace Brenmoor::Strata {

class CAbcSaveElement {
public:
    virtual ~CAbcSaveElement() = default;

    // Saves the element and everything below it, in the fixed save order.
    virtual void Save() = 0;
    // Receives a key value that flows down from the parent.
    virtual void setValue(const CBstr& name, const CBstr& value) = 0;
    // A value by attribute name (any letter case); empty when there is none.
    virtual CBstr getValue(const CBstr& name) = 0;
    virtual CommitType getCommitType() = 0;
    // Before anything is saved: raises the key flow's error (8978, 8970, 8979) when a
    // key value that a down flow of this subtree needs will be missing. incoming: the
    // lower-cased names the parent will give this element.
    virtual void CheckKeyFlow(const std::set<CBstr>& incoming) const = 0;
};

}  // namespace Brenmoor::Strata
