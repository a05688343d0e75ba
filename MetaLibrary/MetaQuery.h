// CMetaQuery: a named set of data accesses of an object (one select per use, insert,
// update and delete accesses per use) and the optional expiry of its cached results.
// Owns its accesses and expiry. Read-only after load.
//
// Lookups by use take an empty use as "raw" and ignore letter case.
#pragma once
#include <map>

#include "MetaLibrary/DataAccess.h"
#include "MetaLibrary/MetaCaching.h"

namespace Brenmoor::MetaLibrary {

class CMetaQuery : public CMetaElement {
public:
    // Raises XError 4874 when an access names no connection of the model.
    CMetaQuery(const Platform::XmlNode& element, CMetaModel* model);
    ~CMetaQuery() override;
    void resolve(int pass) override;

    CBstr getId() const { return id_; }
    bool isDefault() const { return default_; }
    CMetaExpiry* getExpiry() const { return expiry_; }
    // Null when absent.
    CDataAccess* getSelect(const WCHAR* use) const;
    // Raise XError 4874 when absent.
    CDataAccess* getInsert(const WCHAR* use) const;
    CDataAccess* getUpdate(const WCHAR* use) const;
    CDataAccess* getDelete(const WCHAR* use) const;

private:
    using AccessMap = std::map<CBstr, CDataAccess*>;
    CDataAccess* getRequired(const AccessMap& map, const WCHAR* use, const WCHAR* kind) const;
    void release();

    AccessMap selects_;
    AccessMap inserts_;
    AccessMap updates_;
    AccessMap deletes_;
    CMetaExpiry* expiry_ = nullptr;
    bool default_ = false;
    CBstr id_;
};

// The use rule: an empty use asks for "raw"; the result is the lower-cased key.
CBstr UseKey(const WCHAR* use);

}  // namespace Brenmoor::MetaLibrary
