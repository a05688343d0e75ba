/*
 * Builds one object type from XML into owning maps keyed by lower-cased name, then indexes its
 * members by dispatch id and alias with pointers borrowed from those maps. Names lead to ids
 * through getDispID, and ids to members through the id maps. Data access goes from a query id, or
 * the default query, to the access for a use; getQueryName takes that use from the cache mode.
 * Members are read before they are numbered, and relationships are completed later by resolve.
 */
#include "MetaLibrary/MetaObject.h"

#include "MetaLibrary/MetaModel.h"
#include "Plinth/XError.h"

namespace Brenmoor::MetaLibrary {
using CoreLibrary::toLowerKey;
using CoreLibrary::XError;

CMetaObject::CMetaObject(const Platform::XmlNode& element, CMetaModel* model)
    : CMetaElement(model) {
    readAttributes(element);
    try {
        if (Platform::XmlNode dc = NamedChild(element, u"dcserver")) {
            cacheSettings_ = new CCWCacheSettings(dc, model);
        }
        if (Platform::XmlNode qr = NamedChild(element, u"queryresult")) {
            queryResult_ = new CMetaOption(qr, model);
        }
        readQueries(element);
        for (const Platform::XmlNode& child : ElementChildrenOf(element, u"properties")) {
            auto* property = new CMetaProperty(child, model);
            // Only a filed property gets an alias entry. emplace keeps the first one when two
            // properties share an alias.
            if (FileUnique(properties_, toLowerKey(property->getName()), property) &&
                property->getAlias().Length() > 0) {
                propertiesByAlias_.emplace(toLowerKey(property->getAlias()), property);
            }
        }
        for (const Platform::XmlNode& child : ElementChildrenOf(element, u"relationships")) {
            // This object is unfinished here; the relationship's constructor just stores the
            // pointer, which is first used when resolving.
            auto* relationship = new CMetaRelationship(child, model, this);
            FileUnique(relationships_, toLowerKey(relationship->getName()), relationship);
        }
        for (const Platform::XmlNode& child : ElementChildrenOf(element, u"methods")) {
            auto* method = new CMetaMethod(child, model);
            FileUnique(methods_, toLowerKey(method->getName()), method);
        }
        // readQueries has already run and so takes the name from the attribute, while
        // numberMembers needs name_ for its error text.
        name_ = getAttribute(u"name");
        numberMembers();
    } catch (...) {
        release();
        throw;
    }
}

CMetaObject::~CMetaObject() { release(); }

// The alias and id maps hold borrowed pointers, so nothing is deleted through them. Their entries
// dangle afterwards, so this may run only when the object is ending.
void CMetaObject::release() {
    DeleteAll(methods_);
    DeleteAll(properties_);
    DeleteAll(relationships_);
    DeleteAll(queries_);
    delete cacheSettings_;
    cacheSettings_ = nullptr;
    delete queryResult_;
    queryResult_ = nullptr;
    defaultQuery_ = nullptr;
}

void CMetaObject::readQueries(const Platform::XmlNode& element) {
    for (const Platform::XmlNode& child : ElementChildrenOf(element, u"datasource")) {
        auto* query = new CMetaQuery(child, model());
        if (!FileUnique(queries_, toLowerKey(query->getId()), query)) {
            throw XError(4869, CBstr(u"Duplicate query '") + CBstr(child.getAttribute(u"id").value_or(u"").c_str()) +
                                   u"' in object '" + getAttribute(u"name") + u"' of model '" +
                                   model()->getName() + u"'");
        }
        // Of several queries marked default, the last one read wins.
        if (query->isDefault()) defaultQuery_ = query;
    }
}

void CMetaObject::numberMembers() {
    // Methods start at 2000: more properties and relationships would give two members
    // one dispatch id.
    int members = static_cast<int>(properties_.size() + relationships_.size());
    // The difference is 1000: exactly 1000 members take ids 1000 to 1999, while one more would
    // take 2000, the first method's id.
    if (members > kFirstMethodId - kFirstMemberId) {
        CBstr message;
        message.Format(u"Object (%s) of model (%s) has %d properties and relationships; at most %d are allowed.",
                       name_.c_str(), model()->getName().c_str(), members,
                       kFirstMethodId - kFirstMemberId);
        throw XError(4874, message);
    }
    // Ids follow map order, by lower-cased name and not by place in the XML, so a new property can
    // shift those after it. Properties Age and Name with relationship Orders get 1000, 1001 and
    // 1002.
    int id = kFirstMemberId;
    for (auto& [key, p] : properties_) {
        p->setDispID(id);
        idsByName_.emplace(key, id);
        propertiesById_[id++] = p;
    }
    for (auto& [key, r] : relationships_) {
        r->setDispID(id);
        // emplace leaves an existing entry alone, so with a property of the same name this
        // relationship is reachable by its own id but not through getDispID.
        idsByName_.emplace(key, id);
        relationshipsById_[id++] = r;
    }
    id = kFirstMethodId;
    for (auto& [key, m] : methods_) {
        m->setDispID(id);
        idsByName_.emplace(key, id);
        methodsById_[id++] = m;
    }
}

void CMetaObject::resolve(int pass) {
    if (cacheSettings_ != nullptr) cacheSettings_->resolve(pass);
    if (queryResult_ != nullptr) queryResult_->resolve(pass);
    for (auto& [key, p] : properties_) p->resolve(pass);
    for (auto& [key, m] : methods_) m->resolve(pass);
    for (auto& [key, q] : queries_) q->resolve(pass);
    // Keys on the parent side call this object's getQueryName, which consults the cache settings
    // resolved above.
    for (auto& [key, r] : relationships_) r->resolve(pass);
}

CMetaProperty* CMetaObject::getProperty(const WCHAR* name) const {
    return Find(properties_, name != nullptr ? name : u"");
}
CMetaProperty* CMetaObject::getProperty(int index) const { return ElementAt(properties_, index); }
CMetaProperty* CMetaObject::getPropertyByAlias(const WCHAR* alias) const {
    return Find(propertiesByAlias_, alias != nullptr ? alias : u"");
}
CBstr CMetaObject::getPropertyAlias(const WCHAR* name) const {
    CMetaProperty* p = getProperty(name);
    return p != nullptr ? p->getAlias() : CBstr();
}
CMetaRelationship* CMetaObject::getRelationship(const WCHAR* name) const {
    return Find(relationships_, name != nullptr ? name : u"");
}
CMetaRelationship* CMetaObject::getRelationship(int index) const {
    return ElementAt(relationships_, index);
}
CMetaMethod* CMetaObject::getMethod(const WCHAR* name) const {
    return Find(methods_, name != nullptr ? name : u"");
}
CMetaQuery* CMetaObject::getQueryById(const WCHAR* id) const {
    return Find(queries_, id != nullptr ? id : u"");
}

int CMetaObject::getDispID(const WCHAR* name) const {
    auto it = idsByName_.find(name != nullptr ? name : u"");
    return it == idsByName_.end() ? 0 : it->second;
}

// The answer doubles as a use: getQueryName passes it to getSelect to pick the matching select
// access.
CBstr CMetaObject::getCacheMode() const {
    return cacheSettings_ != nullptr && cacheSettings_->isEnabled() ? CBstr(u"dcserver") : CBstr(u"raw");
}

CDataAccess* CMetaObject::getQuery(int kind, const WCHAR* queryId, const WCHAR* use) const {
    CMetaQuery* query = nullptr;
    CBstr message;
    if (queryId != nullptr && *queryId != 0) {
        query = getQueryById(queryId);
        if (query == nullptr) {
            message.Format(u"Non existant query requested from object (%s) or model (%s).",
                           name_.c_str(), model()->getName().c_str());
            throw XError(4869, message);
        }
    } else {
        query = defaultQuery_;
        if (query == nullptr) {
            message.Format(u"Non existant default query requested from object (%s) or model (%s).",
                           name_.c_str(), model()->getName().c_str());
            throw XError(4874, message);
        }
    }
    // query is not null from here on. A missing select comes back as null, so callers of kind 1
    // must check, while the other kinds raise.
    switch (kind) {
        case 1: return query->getSelect(use);
        case 2: return query->getInsert(use);
        case 3: return query->getUpdate(use);
        case 4: return query->getDelete(use);
        default:
            message.Format(u"Unknown or unsupported query type (%d) requested from object (%s) of model (%s).",
                           kind, name_.c_str(), model()->getName().c_str());
            throw XError(4869, message);
    }
}

CBstr CMetaObject::getQueryName(const WCHAR* queryId) const {
    CBstr mode = getCacheMode();
    // Without a default query the name is empty and no error is raised, unlike getQuery; an
    // unknown id still raises.
    CMetaQuery* query = defaultQuery_;
    if (queryId != nullptr && *queryId != 0) {
        query = getQueryById(queryId);
        if (query == nullptr) {
            throw XError(4869, CBstr(u"Unknown queryid '") + queryId +
                                   u"' accessed (get query name) in object '" + name_ +
                                   u"' of model '" + model()->getName() + u"'");
        }
    }
    CDataAccess* select = query != nullptr ? query->getSelect(mode.c_str()) : nullptr;
    return select != nullptr ? select->getName() : CBstr();
}

CMetaConnection* CMetaObject::getSelectConnection(const WCHAR*, const WCHAR* queryId,
                                                  const WCHAR* use) const {
    bool byId = queryId != nullptr && *queryId != 0;
    CBstr key = toLowerKey(queryId);
    // An unknown id or a missing default falls through to null, where getQuery would raise. The
    // map keys are lower-cased ids, so the requested id is folded before comparing.
    for (auto& [id, query] : queries_) {
        if (byId ? id == key : query->isDefault()) {
            CDataAccess* select = query->getSelect(use);
            return select != nullptr ? select->getConnection() : nullptr;
        }
    }
    return nullptr;
}

CDataAccess* CMetaObject::getDefaultSelect() const {
    for (auto& [id, query] : queries_) {
        // Asks for the raw use whatever the cache mode says, and gives null when that use has no
        // select.
        if (query->isDefault()) return query->getSelect(u"raw");
    }
    return nullptr;
}

}  // namespace Brenmoor::MetaLibrary
