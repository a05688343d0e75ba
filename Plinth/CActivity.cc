/*
 * Swaps a frame's name in and out through a stack of saved pointers, last saved first out.
 */
#include "Plinth/CActivity.h"

namespace Brenmoor::CoreLibrary {

void CActivity::PushActivity(const char* name) {
    pushed_.push_back(name_);
    name_ = name;
    action_ = nullptr;
}

void CActivity::PopActivity() {
    if (pushed_.empty()) return;
    name_ = pushed_.back();
    pushed_.pop_back();
}

}  // namespace Brenmoor::CoreLibrary
