/*
 * Starts the process-wide module on first use and answers schema model lookups, which go through
 * the static CSchemaSingleton once the module exists.
 */
#include "ZORBusinessObjects/CExeModule.h"

#include "Plinth/DocumentProgID.h"
#include "Plinth/cwtry"

namespace Brenmoor::Lattice {

using CoreLibrary::CActivity;

CExeModule& CExeModule::Get() {
    static CExeModule module;
    return module;
}

CExeModule::CExeModule() { Init(); }

HRESULT CExeModule::Init() {
    CActivity activity("CExeModule::Init");
    HRESULT hr = S_OK;
    try {
        activity.SetAction("MSXML ProgID");
        CoreLibrary::ReadDocumentProgID(&progId_, 13058);
        activity.SetAction("Load schemas");
        schemas_.LoadSchemas();
    }
    CW_CATCH_BOUNDARY(activity, hr)
    return hr;
}

MetaLibrary::CMetaModel* GetMetaSchema(const WCHAR* modelName) {
    CActivity activity("GetMetaSchema()");
    try {
        // The returned module is not needed here; the call makes sure the constructor has run its
        // schema load before getModel looks the name up.
        CExeModule::Get();
        return MetaLibrary::CSchemaSingleton::getModel(modelName);
    }
    CW_CATCH_INNER(activity)
}

}  // namespace Brenmoor::Lattice
