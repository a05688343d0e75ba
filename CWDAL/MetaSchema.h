// GetMetaSchema: this module's model of a name (any letter case) from its schema
// singleton, or null. ModelNameOf: the name of the model an object belongs to.
// NoWriteAccess: the error of a write without a data access. Safe from any thread once
// the schema is loaded.
#pragma once

#include "MetaLibrary/MetaModel.h"
#include "MetaLibrary/MetaObject.h"

namespace Brenmoor::Strata {

MetaLibrary::CMetaModel* GetMetaSchema(const WCHAR* modelName);

// Empty for an object outside a model.
CoreLibrary::CBstr ModelNameOf(const MetaLibrary::CMetaObject& object);

// Raises 8970: the object has no data access to write with under the query id.
[[noreturn]] void NoWriteAccess(const MetaLibrary::CMetaObject& object,
                                const CoreLibrary::CBstr& queryId);

}  // namespace Brenmoor::Strata
