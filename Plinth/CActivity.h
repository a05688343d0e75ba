// CActivity: one frame of the activity trace that every operation keeps on its stack.
//
// A frame has a name ("CCache::Get()", "main"), a parent (null for a root), a depth
// (0 for a root, else the parent's depth + 1) and the current step text set with
// SetAction. PushActivity renames the frame for a nested step and PopActivity gives the
// name back. When an exception of the X family is made, the chain from the root down to
// the given frame is written into its error description.
//
// Ownership: name and action texts are kept as pointers, never copied; they must outlive
// the frame (in practice they are literals). The parent must outlive the frame. A frame
// cannot be copied. Frames cost no allocation unless PushActivity is used.
// Thread-safety: a frame belongs to the thread that opened it.
#pragma once

#include <vector>

#include "Plinth/Export.h"

namespace Brenmoor::CoreLibrary {

class PLINTH_API CActivity {
public:
    // Inline, so that opening a frame costs a few stores where it is used: the table
    // engine opens one per value fetched.
    explicit CActivity(const char* name, const CActivity* parent = nullptr)
        : name_(name), parent_(parent), depth_(parent == nullptr ? 0 : parent->depth_ + 1) {}
    virtual ~CActivity() = default;
    CActivity(const CActivity&) = delete;
    CActivity& operator=(const CActivity&) = delete;

    const char* Name() const { return name_; }
    // The current step; null until the first SetAction.
    const char* Action() const { return action_; }
    const CActivity* Parent() const { return parent_; }
    unsigned int Depth() const { return depth_; }

    void SetAction(const char* text) { action_ = text; }
    // Saves the current name, makes name current and clears the action.
    void PushActivity(const char* name);
    // Makes the most recently saved name current again (the action stays); nothing
    // when no name is saved.
    void PopActivity();

private:
    const char* name_;
    const CActivity* parent_;
    unsigned int depth_;
    const char* action_ = nullptr;
    std::vector<const char*> pushed_;  // most recent last
};

}  // namespace Brenmoor::CoreLibrary
