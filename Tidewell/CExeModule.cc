/*
 * Builds the process-wide module on the first Get and loads the schemas inside the constructor's
 * try block, so a load failure still leaves a usable module.
 */
#include "Tidewell/CExeModule.h"

#include "Plinth/cwtry"

namespace Brenmoor::Tidewell {

CExeModule& CExeModule::Get() {
    static CExeModule module;
    return module;
}

CExeModule::CExeModule() {
    CoreLibrary::CActivity activity("CExeModule::Init");
    [[maybe_unused]] HRESULT hr = S_OK;  // reported; the component works without schemas
    try {
        activity.SetAction("Load schemas");
        schemas_.LoadSchemas();
    }
    CW_CATCH_BOUNDARY(activity, hr)
}

}  // namespace Brenmoor::Tidewell
