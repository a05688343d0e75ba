/*
 * Turns a model element into connections and objects, held in maps by lower-cased name, and
 * answers lookups from those maps, with null for an unknown name. Construction creates the
 * elements; resolveAll must follow once it has finished, because relationships look up other
 * objects through the model.
 */
#include "MetaLibrary/MetaModel.h"

#include "MetaLibrary/DataType.h"
#include "MetaLibrary/MetaObject.h"

namespace Brenmoor::MetaLibrary {
using CoreLibrary::toLowerKey;

CMetaConnection::CMetaConnection(const Platform::XmlNode& element, CMetaElement* model)
    : CMetaElement(model) {
    readAttributes(element);
    type_ = getAttribute(u"type");
    name_ = getAttribute(u"name");
    connectionString_ = getAttribute(u"connectionstring");
    CBstr timeout = getAttribute(u"timeout");
    // A missing or empty timeout keeps the preset -1.
    if (timeout.Length() > 0) timeout_ = ReadSignedDecimal(timeout.c_str());
}

CMetaModel::CMetaModel(const Platform::XmlNode& element, const CBstr& registryKey)
    : CMetaElement(nullptr), registryKey_(registryKey) {
    setParent(this);
    readAttributes(element);
    // Read before the objects are built, because their errors for duplicate queries and too many
    // members quote the model's name.
    name_ = getAttribute(u"name");
    try {
        for (const Platform::XmlNode& child : ElementChildrenOf(element, u"dataconnections")) {
            auto* connection = new CMetaConnection(child, this);
            FileUnique(connections_, toLowerKey(connection->getName()), connection);
        }
        for (const Platform::XmlNode& child : ElementChildrenOf(element, u"objects")) {
            auto* object = new CMetaObject(child, this);
            FileUnique(objects_, toLowerKey(object->getName()), object);
        }
    } catch (...) {
        // The destructor does not run when a constructor throws, so what was filed so far is
        // deleted here.
        deleteAll();
        throw;
    }
}

CMetaModel::~CMetaModel() { deleteAll(); }

void CMetaModel::deleteAll() {
    DeleteAll(objects_);
    DeleteAll(connections_);
}

void CMetaModel::resolve(int pass) {
    for (auto& [key, connection] : connections_) connection->resolve(pass);
    for (auto& [key, object] : objects_) object->resolve(pass);
}

void CMetaModel::resolveAll() {
    // Relationship keys act in pass 0 alone, but a relationship ignores the pass and resolves its
    // keys with 0 in all three.
    resolve(2);
    resolve(1);
    resolve(0);
}

CMetaProperty* CMetaModel::getObjectProperty(const WCHAR* object, const WCHAR* property) const {
    CMetaObject* o = getObject(object);
    return o != nullptr ? o->getProperty(property) : nullptr;
}

CMetaObject* CMetaModel::getObject(int index) const { return ElementAt(objects_, index); }
CMetaObject* CMetaModel::getObject(const WCHAR* name) const {
    return Find(objects_, name != nullptr ? name : u"");
}
CMetaConnection* CMetaModel::getConnection(int index) const {
    return ElementAt(connections_, index);
}
CMetaConnection* CMetaModel::getConnection(const WCHAR* name) const {
    return Find(connections_, name != nullptr ? name : u"");
}

}  // namespace Brenmoor::MetaLibrary
