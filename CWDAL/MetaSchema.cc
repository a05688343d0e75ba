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

}  // namespace Brenmoor::Strata
