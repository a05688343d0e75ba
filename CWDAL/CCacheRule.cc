/*
 * Looks up the caching metadata of a query and works out when a result stored now would expire.
 * The pointers found by getCachingMeta feed the CCacheRule constructor, which copies the spans
 * out, so AbsoluteExpiry needs no further access to the schema.
 */
#include "CWDAL/CCacheRule.h"

#include "CWDAL/MetaSchema.h"
#include "MetaLibrary/MetaObject.h"
#include "Plinth/cwtry"

namespace Brenmoor::Strata {

using CoreLibrary::CActivity;

CCachingMeta getCachingMeta(const WCHAR* model, const WCHAR* object, const WCHAR* query) {
    CActivity activity("getCachingMeta");
    CActivity main("main", &activity);
    try {
        CCachingMeta meta;
        main.SetAction("Get model");
        const MetaLibrary::CMetaModel* m = GetMetaSchema(model);
        if (m == nullptr) return meta;
        main.SetAction("Get object");
        const MetaLibrary::CMetaObject* o = m->getObject(object);
        if (o == nullptr) return meta;
        main.SetAction("Get caching options");
        // Set before the query lookup, so an unknown query id still returns the option.
        meta.option = o->getQueryResultOption();
        if (const MetaLibrary::CMetaQuery* q = o->getQueryById(query)) meta.expiry = q->getExpiry();
        return meta;
    }
    CW_CATCH_INNER(main)
}

CCacheRule::CCacheRule(const CCachingMeta& meta) {
    const MetaLibrary::CMetaExpiry* expiry = meta.expiry;
    if (expiry == nullptr) return;
    hasAge = expiry->hasAge();
    hasInactive = expiry->hasInactive();
    hasTime = expiry->hasTime();
    if (hasAge) age = expiry->getAge();
    if (hasInactive) inactive = expiry->getInactive();
    if (hasTime) time = expiry->getTime();
}

std::optional<CFileTime> CCacheRule::AbsoluteExpiry(const CFileTime& now) const {
    // An age ends the decision here, so a time of day given beside it is not looked at.
    if (hasAge) return now + age;
    if (!hasTime) return std::nullopt;
    SYSTEMTIME midnight = now;
    midnight.wHour = midnight.wMinute = midnight.wSecond = midnight.wMilliseconds = 0;
    // For a time of 06:00, a result stored at 05:00 expires today; one stored at exactly 06:00
    // expires tomorrow.
    CFileTime expiry = CFileTime(midnight) + time;
    // Today's moment has passed: a daily refresh means tomorrow's, not never.
    if (expiry <= now) {
        CFileTimeSpan day;
        day.SetFileTimeSpan(1, 0, 0, 0);
        expiry += day;
    }
    return expiry;
}

}  // namespace Brenmoor::Strata
