// CMetaObject: one object type of a model: its properties, relationships, methods and
// queries, its caching settings, and the member ids the business objects dispatch by
// (properties and relationships from 1000, methods from 2000). Owns all of them.
// Built at load; read-only afterwards. Lookups never raise; the data-access lookups
// raise the errors their comments name.
#pragma once
#include <map>

#include "MetaLibrary/MetaCaching.h"
#include "MetaLibrary/MetaMethod.h"
#include "MetaLibrary/MetaProperty.h"
#include "MetaLibrary/MetaQuery.h"
#include "MetaLibrary/MetaRelationship.h"

namespace Brenmoor::MetaLibrary {

class CMetaConnection;

// First member ids of properties and relationships, and of methods.
inline constexpr int kFirstMemberId = 1000;
inline constexpr int kFirstMethodId = 2000;

class CMetaObject : public CMetaElement {
public:
    // Raises XError 4869 for a duplicate query id, and 4874 when the object has more
    // properties and relationships than member ids below the methods' range; errors of
    // its parts pass through.
    CMetaObject(const Platform::XmlNode& element, CMetaModel* model);
    ~CMetaObject() override;
    void resolve(int pass) override;

    CBstr getName() const { return name_; }
    int getPropertyCount() const { return static_cast<int>(properties_.size()); }
    int getRelationshipCount() const { return static_cast<int>(relationships_.size()); }
    CMetaProperty* getProperty(const WCHAR* name) const;
    CMetaProperty* getProperty(int index) const;
    CMetaProperty* getPropertyByAlias(const WCHAR* alias) const;
    CBstr getPropertyAlias(const WCHAR* name) const;
    CMetaRelationship* getRelationship(const WCHAR* name) const;
    CMetaRelationship* getRelationship(int index) const;
    CMetaMethod* getMethod(const WCHAR* name) const;
    CMetaProperty* getPropertyByDispID(int id) const { return Find(propertiesById_, id); }
    CMetaRelationship* getRelationshipByDispID(int id) const { return Find(relationshipsById_, id); }
    CMetaMethod* getMethodByDispID(int id) const { return Find(methodsById_, id); }
    // Property first, then relationship, then method; 0 for an unknown name.
    int getDispID(const WCHAR* name) const;
    CMetaQuery* getQueryById(const WCHAR* id) const;
    CMetaQuery* getDefaultQuery() const { return defaultQuery_; }
    CMetaOption* getQueryResultOption() const { return queryResult_; }
    CCWCacheSettings* getCWCacheSettings() const { return cacheSettings_; }

    // "dcserver" when the revision cache is enabled for the object, else "raw".
    CBstr getCacheMode() const;
    // kind 1 select (null when absent), 2 insert, 3 update, 4 delete. An empty query id
    // means the default query. Raises 4869 (unknown query, unknown kind) or 4874 (no
    // default query; missing insert, update or delete access).
    CDataAccess* getQuery(int kind, const WCHAR* queryId, const WCHAR* use) const;
    // The select access's name under the cache mode, or empty; 4869 for an unknown id.
    CBstr getQueryName(const WCHAR* queryId) const;
    CMetaConnection* getSelectConnection(const WCHAR* kind, const WCHAR* queryId,
                                         const WCHAR* use) const;
    CDataAccess* getDefaultSelect() const;

private:
    void readQueries(const Platform::XmlNode& element);
    void numberMembers();
    void release();

    FoldedMap<CMetaProperty> properties_;
    FoldedMap<CMetaRelationship> relationships_;
    FoldedMap<CMetaMethod> methods_;
    FoldedMap<CMetaQuery> queries_;
    CCWCacheSettings* cacheSettings_ = nullptr;
    CMetaOption* queryResult_ = nullptr;
    std::map<int, CMetaProperty*> propertiesById_;
    std::map<int, CMetaRelationship*> relationshipsById_;
    std::map<int, CMetaMethod*> methodsById_;
    // Every member's id by name, a property's before a relationship's or a method's of the
    // same name: the one look-up of each late-bound call.
    std::unordered_map<CBstr, int, FoldedHash, FoldedEqual> idsByName_;
    FoldedMap<CMetaProperty> propertiesByAlias_;
    CMetaQuery* defaultQuery_ = nullptr;
    CBstr name_;
};

}  // namespace Brenmoor::MetaLibrary
