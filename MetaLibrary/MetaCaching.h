// The caching settings of an object and of its queries:
//   CMetaExpiry       the "expiry" of a query: lifetimes of a cached query result;
//   CMetaOption       the object's "queryresult" element: query-result caching on or off;
//   CCWCacheSettings  the object's "dcserver" element: the revision cache's settings,
//                     read when the model resolves (pass 2).
// Each keeps its attributes. Owned by the query or object; read-only after load.
#pragma once
#include "MetaLibrary/MetaElement.h"
#include "Plinth/CFileTimeSpan.h"

namespace Brenmoor::MetaLibrary {

class CMetaConnection;

class CMetaExpiry : public CMetaElement {
public:
    // A span text that is not days:hours:minutes:seconds counts as a zero span (the
    // result is never cached) and logs a warning.
    CMetaExpiry(const Platform::XmlNode& element, CMetaElement* model);
    void resolve(int) override {}

    bool hasAge() const { return hasAge_; }
    bool hasInactive() const { return hasInactive_; }
    bool hasTime() const { return hasTime_; }
    CoreLibrary::CFileTimeSpan getAge() const { return age_; }
    CoreLibrary::CFileTimeSpan getInactive() const { return inactive_; }
    // The time of day: hours, minutes and seconds only.
    CoreLibrary::CFileTimeSpan getTime() const { return time_; }

private:
    bool readSpan(const WCHAR* name, CoreLibrary::CFileTimeSpan* span) const;

    bool hasAge_ = false;
    bool hasInactive_ = false;
    bool hasTime_ = false;
    CoreLibrary::CFileTimeSpan age_;
    CoreLibrary::CFileTimeSpan inactive_;
    CoreLibrary::CFileTimeSpan time_;
};

class CMetaOption : public CMetaElement {
public:
    CMetaOption(const Platform::XmlNode& element, CMetaElement* model);
    void resolve(int) override {}
    bool isEnabled() const { return enabled_; }

private:
    bool enabled_;
};

class CCWCacheSettings : public CMetaElement {
public:
    CCWCacheSettings(const Platform::XmlNode& element, CMetaElement* model);
    // Pass 2 reads the settings; raises XError 4874 when "dc" names no connection.
    void resolve(int pass) override;

    bool isEnabled() const { return enabled_; }
    int getMaxRevDepth() const { return maxRevDepth_; }
    bool isFullUpdate() const { return fullUpdate_; }
    CMetaConnection* getDCConnection() const { return dcConnection_; }

private:
    bool enabled_ = false;
    int maxRevDepth_ = 1;
    bool fullUpdate_ = true;
    CBstr dc_;
    CMetaConnection* dcConnection_ = nullptr;
};

}  // namespace Brenmoor::MetaLibrary
