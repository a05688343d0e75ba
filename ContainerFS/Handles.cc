/*
 * Turns shared objects into numeric handles and back. Adding an object stores it in a slot and
 * yields a number built from the slot's index and generation; a lookup splits that number again
 * and returns null when the kind or generation differs. Removal frees the slot and raises its
 * generation, so the old number stops resolving even after the slot is reused. One mutex guards
 * the slots and the free list. Lookups copy the shared pointer under it, so an object outlives its
 * handle while a caller still holds it.
 */
#include "ContainerFS/Handles.h"

namespace Brenmoor::ContainerFS {

namespace {

constexpr std::intptr_t kHandleBase = 0x1000;
// Twenty bits give 1,048,576 slots. Slot 5 at generation 2 becomes 0x1000 + (2 << 20 | 5) =
// 0x201005.
constexpr unsigned kIndexBits = 20;
constexpr std::uint32_t kIndexMask = (1u << kIndexBits) - 1;

}  // namespace

HandleTable& HandleTable::Instance() {
    static HandleTable* table = new HandleTable;  // never destroyed: used until exit
    return *table;
}

std::intptr_t HandleTable::Add(Kind kind, std::shared_ptr<void> object, const Volume* owner,
                               std::intptr_t volumeHandle) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::uint32_t index;
    if (!free_.empty()) {
        index = free_.back();
        free_.pop_back();
    } else {
        // An index of 0x100000 would spill into the generation bits, so the table refuses to grow
        // past the mask.
        if (slots_.size() > kIndexMask) throw std::bad_alloc();
        index = std::uint32_t(slots_.size());
        slots_.emplace_back();
    }
    Slot& slot = slots_[index];
    slot.kind = kind;
    slot.object = std::move(object);
    slot.owner = owner;
    slot.volumeHandle = volumeHandle;
    // The generation lives in the bits above the index; 31 bits of it keep the
    // handle positive.
    const std::uint64_t generation = slot.generation & 0x7FFFFFFFu;
    return kHandleBase + std::intptr_t(generation << kIndexBits | index);
}

// The caller must hold mutex_ and stop using the pointer before releasing it, because a later Add
// may reallocate slots_.
HandleTable::Slot* HandleTable::Find(std::intptr_t handle, Kind kind) {
    if (handle < kHandleBase) return nullptr;
    const std::uint64_t value = std::uint64_t(handle - kHandleBase);
    const std::uint32_t index = value & kIndexMask;
    if (index >= slots_.size()) return nullptr;
    Slot& slot = slots_[index];
    // The generation is masked as in Add, so a counter that has run past 31 bits still matches its
    // handle.
    if (slot.kind != kind || (slot.generation & 0x7FFFFFFFu) != (value >> kIndexBits)) return nullptr;
    return &slot;
}

std::intptr_t HandleTable::AddVolume(std::shared_ptr<Volume> volume) {
    // Read before the call: arguments may be initialised in either order, so the move could empty
    // the pointer first.
    const Volume* owner = volume.get();
    return Add(Kind::Volume, std::move(volume), owner, 0);
}

std::intptr_t HandleTable::AddFile(std::shared_ptr<FileRecord> file, std::intptr_t volumeHandle) {
    const Volume* owner = file->volume.get();
    return Add(Kind::File, std::move(file), owner, volumeHandle);
}

std::intptr_t HandleTable::AddSearch(std::shared_ptr<SearchRecord> search,
                                     std::intptr_t volumeHandle) {
    const Volume* owner = search->volume.get();
    return Add(Kind::Search, std::move(search), owner, volumeHandle);
}

std::shared_ptr<Volume> HandleTable::FindVolume(std::intptr_t handle) {
    std::lock_guard<std::mutex> guard(mutex_);
    Slot* slot = Find(handle, Kind::Volume);
    return slot ? std::static_pointer_cast<Volume>(slot->object) : nullptr;
}

std::shared_ptr<FileRecord> HandleTable::FindFile(std::intptr_t handle) {
    std::lock_guard<std::mutex> guard(mutex_);
    Slot* slot = Find(handle, Kind::File);
    return slot ? std::static_pointer_cast<FileRecord>(slot->object) : nullptr;
}

std::shared_ptr<SearchRecord> HandleTable::FindSearch(std::intptr_t handle) {
    std::lock_guard<std::mutex> guard(mutex_);
    Slot* slot = Find(handle, Kind::Search);
    return slot ? std::static_pointer_cast<SearchRecord>(slot->object) : nullptr;
}

std::shared_ptr<Volume> HandleTable::FormerVolume(std::intptr_t handle) {
    std::intptr_t volumeHandle = 0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (handle < kHandleBase) return nullptr;
        // Only the index is used, since a removed handle's generation no longer matches its slot.
        const std::uint32_t index = std::uint64_t(handle - kHandleBase) & kIndexMask;
        if (index >= slots_.size()) return nullptr;
        volumeHandle = slots_[index].volumeHandle;
    }
    // Called after the mutex is released, because FindVolume locks it again and std::mutex is not
    // recursive. A volume's own slot holds 0 here, which lies below kHandleBase and gives null.
    return FindVolume(volumeHandle);
}

bool HandleTable::Remove(std::intptr_t handle) {
    // Must stay declared before the guard: locals are destroyed in reverse order, so the unlock
    // comes first.
    std::shared_ptr<void> doomed;  // destroyed outside the table's mutex
    std::lock_guard<std::mutex> guard(mutex_);
    Slot* slot = nullptr;
    for (Kind kind : {Kind::Volume, Kind::File, Kind::Search}) {
        if ((slot = Find(handle, kind)) != nullptr) break;
    }
    if (slot == nullptr) return false;
    doomed = std::move(slot->object);
    slot->kind = Kind::Free;
    slot->owner = nullptr;
    ++slot->generation;
    free_.push_back(std::uint32_t(slot - slots_.data()));
    return true;
}

std::vector<std::shared_ptr<SearchRecord>> HandleTable::RemoveAllOf(const Volume* volume) {
    std::vector<std::shared_ptr<SearchRecord>> searches;
    std::lock_guard<std::mutex> guard(mutex_);
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        Slot& slot = slots_[i];
        // The volume's own handle stays valid. Free slots have a null owner, so the Free test
        // keeps a null `volume` from putting them on the free list twice.
        if (slot.owner != volume || slot.kind == Kind::Volume || slot.kind == Kind::Free) continue;
        // Copied before the reset below, so the search is not destroyed here.
        if (slot.kind == Kind::Search) searches.push_back(std::static_pointer_cast<SearchRecord>(slot.object));
        slot.object.reset();
        slot.kind = Kind::Free;
        slot.owner = nullptr;
        ++slot.generation;
        free_.push_back(std::uint32_t(i));
    }
    return searches;
}

}  // namespace Brenmoor::ContainerFS
