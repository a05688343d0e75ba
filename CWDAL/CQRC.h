// The query-result cache client: keeps result texts of reads in the cache server
// (ZORMemory), which every process of the user shares, and finds them there later.
//
// CacheKey is the key of a result: the request's normalised object path, "-D" after it
// for a deep read, and "|object" after that for the single-object form (SelectObject's
// elements without a root), so the two forms of one path never meet in one entry. No
// normalised path holds '|' outside quotes, so no other key can end that way.
//
// CQRC is one request's connection to the server: created on the first use (the
// server program is started when it is not running), released with the CQRC. Cache
// trouble never fails a read: Get and Put log a warning (through the event log bridge)
// and act as a miss and as nothing stored, and the CQRC makes no further calls. Only
// Clear reports failure, for the caller that asked for nothing but the clearing.
//
// ReadThroughCache is the front end's read: with caching on, the cached text or the
// text read and then stored; with caching off the server is never contacted.
//
// Needs the calling thread's component model (CoInitialize). One CQRC belongs to one
// thread and one request.
#pragma once

#include <functional>

#include "CWDAL/CCacheRule.h"
#include "Platform/Com/ComPtr.h"
#include "Plinth/CBstr.h"
#include "ZORMemory/ICache.h"

namespace Brenmoor::Strata {

using CoreLibrary::CBstr;

// The shape of a result text.
enum class ResultForm {
    Collection,  // a root element around the objects (Select, and SelectEx unsorted)
    Object,      // the object elements alone (SelectObject)
};

CBstr CacheKey(const CBstr& normalisedPath, bool deep, ResultForm form);

class CQRC {
public:
    CQRC() = default;
    CQRC(const CQRC&) = delete;
    CQRC& operator=(const CQRC&) = delete;

    // Creates the server's Cache object unless one is held. XError 8962 "Failed to
    // create ZORMemory object HRESULT(%08X)" when it cannot be created.
    void Connect();
    // True with the stored text in `text`; false (text unchanged) on a miss or trouble.
    bool Get(const CBstr& key, CBstr& text);
    // Stores `text` under `key` with the rule's lifetimes; a rule that stores nothing
    // (a zero age) makes no call. A key already stored keeps its first text.
    void Put(const CBstr& key, const CBstr& text, const CCacheRule& rule);
    // Empties the server's store: every process's results. XError 8962 as Connect; a
    // failing call raises its COM error (512).
    void Clear();

private:
    template <typename Call>
    void Guarded(const char* what, Call call);

    Platform::ComPtr<ICache> cache_;
    bool troubled_ = false;
};

// The text for `key`: when caching is on and the cache holds the key, the cached text;
// otherwise read(), stored under the rule of `meta` when caching is on. What read()
// raises passes through and nothing is stored.
CBstr ReadThroughCache(const CCachingMeta& meta, const CBstr& key,
                       const std::function<CBstr()>& read);

}  // namespace Brenmoor::Strata
