/*
 * Looks up models by name in the schema singleton and names the model that owns an object, for the
 * error text of a missing save access.
 */
#include "CWDAL/MetaSchema.h"

#include "MetaLibrary/SchemaSingleton.h"
#include "Plinth/cwtry"

namespace Brenmoor::Strata {

MetaLibrary::CMetaModel* GetMetaSchema(const WCHAR* modelName) {
    CoreLibrary::CActivity activity("GetMetaSchema()");
    try {
        return MetaLibrary::CSchemaSingleton::getModel(modelName);
    }
    CW_CATCH_INNER(activity)
}

CoreLibrary::CBstr ModelNameOf(const MetaLibrary::CMetaObject& object) {
    // The cast gives null both for a missing parent and for a parent that is no model, so either
    // case yields an empty name.
    const auto* model = dynamic_cast<const MetaLibrary::CMetaModel*>(object.getParent());
    return model != nullptr ? model->getName() : CoreLibrary::CBstr();
}

void NoWriteAccess(const MetaLibrary::CMetaObject& object, const CoreLibrary::CBstr& queryId) {
    throw CoreLibrary::XError(8970, CoreLibrary::CBstr(u"No suitable data access for save exists "
                                                       u"under ") +
                                        u" object" + object.getName() + u" of model" +
                                        ModelNameOf(object) + u" with relationship id " + queryId);
}

}  // namespace Brenmoor::Strata
