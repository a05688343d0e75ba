/*
 * Sorts the accesses of one query into four maps by kind, each keyed by lower-cased use, and folds
 * a requested use through UseKey before looking it up. A missing select yields null, while insert,
 * update and delete go through getRequired, which raises. The query owns the accesses and its
 * expiry.
 */
#include "MetaLibrary/MetaQuery.h"

#include "MetaLibrary/MetaModel.h"
#include "Plinth/XError.h"

namespace Brenmoor::MetaLibrary {

CBstr UseKey(const WCHAR* use) {
    return CoreLibrary::toLowerKey(use == nullptr || *use == 0 ? u"raw" : use);
}

CMetaQuery::CMetaQuery(const Platform::XmlNode& element, CMetaModel* model) : CMetaElement(model) {
    readAttributes(element);
    try {
        for (const Platform::XmlNode& child : ElementChildren(element)) {
            std::u16string local = child.baseName();
            if (local == u"expiry") {
                delete expiry_;
                // Cleared before the new one is built: if that constructor throws, release would
                // otherwise delete the old expiry a second time. The last expiry element wins.
                expiry_ = nullptr;
                expiry_ = new CMetaExpiry(child, model);
                continue;
            }
            auto* access = new CDataAccess(child, model);
            AccessMap* map = local == u"select"   ? &selects_
                             : local == u"insert" ? &inserts_
                             : local == u"update" ? &updates_
                             : local == u"delete" ? &deletes_
                                                  : nullptr;
            // The access is built before its element name is judged, so an unknown element is
            // constructed, with any error that brings, and then dropped.
            if (map == nullptr) delete access;
            else FileUnique(*map, CoreLibrary::toLowerKey(access->getUse()), access);
        }
    } catch (...) {
        release();
        throw;
    }
    default_ = flagAttribute(u"default");
    id_ = getAttribute(u"id");
    clearAttributes();
}

CMetaQuery::~CMetaQuery() { release(); }

void CMetaQuery::release() {
    for (AccessMap* map : {&selects_, &inserts_, &updates_, &deletes_}) DeleteAll(*map);
    delete expiry_;
    expiry_ = nullptr;
}

void CMetaQuery::resolve(int pass) {
    if (expiry_ != nullptr) expiry_->resolve(pass);
}

CDataAccess* CMetaQuery::getSelect(const WCHAR* use) const { return Find(selects_, UseKey(use)); }

CDataAccess* CMetaQuery::getRequired(const AccessMap& map, const WCHAR* use,
                                     const WCHAR* kind) const {
    CBstr key = UseKey(use);
    if (CDataAccess* access = Find(map, key)) return access;
    // The message shows the use as the caller wrote it, not the folded key; kind brings its own
    // article, as in "Use (raw) does not have an insert query".
    CBstr requested = use == nullptr || *use == 0 ? CBstr(u"raw") : CBstr(use);
    CBstr message;
    message.Format(u"Use (%s) does not have %s query in queryid(%s) of model (%s).",
                   requested.c_str(), kind, id_.c_str(), model()->getName().c_str());
    throw CoreLibrary::XError(4874, message);
}

CDataAccess* CMetaQuery::getInsert(const WCHAR* use) const {
    return getRequired(inserts_, use, u"an insert");
}
CDataAccess* CMetaQuery::getUpdate(const WCHAR* use) const {
    return getRequired(updates_, use, u"an update");
}
CDataAccess* CMetaQuery::getDelete(const WCHAR* use) const {
    return getRequired(deletes_, use, u"a delete");
}

}  // namespace Brenmoor::MetaLibrary
