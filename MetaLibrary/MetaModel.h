// CMetaModel and CMetaConnection: a data model of a schema file with its data
// connections and objects. The model owns both (deleted with it); it records the
// registry key through which its repository was loaded. Built and resolved by the
// schema at load; read-only afterwards, so any thread may read it.
#pragma once
#include <map>

#include "MetaLibrary/MetaElement.h"

namespace Brenmoor::MetaLibrary {

class CMetaObject;
class CMetaProperty;

class CMetaConnection : public CMetaElement {
public:
    CMetaConnection(const Platform::XmlNode& element, CMetaElement* model);
    void resolve(int) override {}

    // The name of the data source plug-in that serves the connection.
    CBstr getType() const { return type_; }
    CBstr getName() const { return name_; }
    CBstr getConnectionString() const { return connectionString_; }
    // -1 when the file gives none.
    int getTimeout() const { return timeout_; }

private:
    CBstr type_;
    CBstr name_;
    CBstr connectionString_;
    int timeout_ = -1;
};

class CMetaModel : public CMetaElement {
public:
    // Builds the whole tree: every connection, then every object. Errors of building an
    // object pass through (nothing of the model is kept).
    CMetaModel(const Platform::XmlNode& element, const CBstr& registryKey);
    ~CMetaModel() override;
    void resolve(int pass) override;
    // Passes 2, 1 and 0.
    void resolveAll();

    CBstr getName() const { return name_; }
    CBstr getRegistryKey() const { return registryKey_; }

    virtual CMetaProperty* getObjectProperty(const WCHAR* object, const WCHAR* property) const;
    // By index in order of the lower-cased names; null outside 0 .. count - 1.
    virtual CMetaObject* getObject(int index) const;
    virtual CMetaObject* getObject(const WCHAR* name) const;
    virtual CMetaConnection* getConnection(int index) const;
    virtual CMetaConnection* getConnection(const WCHAR* name) const;
    virtual int getObjectCount() const { return static_cast<int>(objects_.size()); }
    virtual int getConnectionCount() const { return static_cast<int>(connections_.size()); }
    virtual void deleteAll();

private:
    FoldedMap<CMetaConnection> connections_;
    FoldedMap<CMetaObject> objects_;
    CBstr name_;
    CBstr registryKey_;
};

}  // namespace Brenmoor::MetaLibrary
