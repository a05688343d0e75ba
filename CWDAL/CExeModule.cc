/*
 * Starts the process-wide module on first use, loading the document class, schemas and data
 * sources in that order, and keeps a failed start for later callers.
 */
#include "CWDAL/CExeModule.h"

#include "Plinth/DocumentProgID.h"
#include "Plinth/cwtry"

namespace Brenmoor::Strata {

using CoreLibrary::CActivity;

CExeModule& CExeModule::Get() {
    static CExeModule module;
    return module;
}

CExeModule::CExeModule() { Init(); }

void CExeModule::Init() {
    CActivity activity("CExeModule::Init");
    try {
        try {
            activity.SetAction("MSXML ProgID");
            CoreLibrary::ReadDocumentProgID(&progId_, 8962);
            activity.SetAction("Load schemas");
            schemas_.LoadSchemas();
            activity.SetAction("Load data sources");
            conduit_.Init();
        }
        CW_CATCH_INNER(activity)
    } catch (const CoreLibrary::XAbcBase& e) {
        // Storing the error lets the constructor finish. If it threw, the static in Get would
        // count as uninitialized and the next call would start again.
        startError_.emplace(e, activity, 0);
        startError_->ReportError();
    }
}

void CExeModule::CheckStarted() const {
    // This throws a copy, so the stored error remains for the next caller.
    if (startError_) throw *startError_;
}

}  // namespace Brenmoor::Strata
