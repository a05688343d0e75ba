// Answers read from one root of the registry, kept while its tree is unchanged.
//
// A read is an opening and value reads of the hive; a kept answer costs what
// RegistryGeneration does, one stat of the hive's file. A change by any process gives
// the tree a new generation, which drops every kept answer at the next asking. Answers
// that describe the tree are kept, misses too (ERROR_FILE_NOT_FOUND, ERROR_INVALID_DATA:
// a caller may ask again and again for a name that is not there); a failed read is not.
// Once the set holds its bound it is dropped whole: keys may come from outside (a
// script's class names, a statement's container names). Thread-safe.

#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <utility>

#include "Platform/Registry/Registry.h"

namespace Brenmoor::Platform {

template <typename Key, typename Value>
class RegistryAnswers {
public:
    RegistryAnswers(HKEY root, std::size_t bound) : root_(root), bound_(bound) {}
    RegistryAnswers(const RegistryAnswers&) = delete;
    RegistryAnswers& operator=(const RegistryAnswers&) = delete;

    // The answer to `asked`: a kept one, or what `read` (LONG read(Value*)) gives now.
    // Sets *value only on ERROR_SUCCESS. When the hive cannot be read, `read` gives
    // the error with its text.
    template <typename Read>
    LONG Find(const Key& asked, Value* value, Read&& read) {
        ULONGLONG generation = 0;
        if (RegistryGeneration(root_, &generation) != ERROR_SUCCESS) return read(value);
        {
            std::lock_guard hold(mutex_);
            if (generation_ != generation) {
                answers_.clear();
                generation_ = generation;
            }
            if (auto found = answers_.find(asked); found != answers_.end()) {
                if (found->second.rc == ERROR_SUCCESS) *value = found->second.value;
                return found->second.rc;
            }
        }
        // Read after the generation was taken: the answer is from that tree or a later
        // one, whose own generation drops it at the next asking.
        Value fresh{};
        const LONG rc = read(&fresh);
        const bool lasting =
            rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND || rc == ERROR_INVALID_DATA;
        std::lock_guard hold(mutex_);
        if (lasting && generation_ == generation) {
            if (answers_.size() >= bound_) answers_.clear();
            answers_.insert_or_assign(asked, Answer{rc, fresh});
        }
        if (rc == ERROR_SUCCESS) *value = std::move(fresh);
        return rc;
    }

    // Forgets every kept answer; the set stays usable.
    void Clear() {
        std::lock_guard hold(mutex_);
        answers_.clear();
    }

private:
    struct Answer {
        LONG rc;
        Value value;
    };

    const HKEY root_;
    const std::size_t bound_;
    std::mutex mutex_;
    ULONGLONG generation_ = 0;  // of the tree the answers came from; 0: none yet
    std::map<Key, Answer> answers_;
};

}  // namespace Brenmoor::Platform
