// GetMetaSchema: this module's model of a name (any letter case) from its schema
// singleton, or null. Safe from any thread once the schema is loaded.
#pragma once

#include "MetaLibrary/MetaModel.h"

namespace Brenmoor::Strata {

MetaLibrary::CMetaModel* GetMetaSchema(const WCHAR* modelName);

}  // namespace Brenmoor::Strata
