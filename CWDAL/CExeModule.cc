#include "CWDAL/CExeModule.h"

#include "CWDAL/Formatted.h"
#include "Platform/Xml/Xml.h"
#include "Plinth/CRegistryEx.h"
#include "Plinth/cwtry"

namespace Brenmoor::Strata {

using CoreLibrary::CActivity;
using CoreLibrary::XError;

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
            CoreLibrary::CRegistryEx::GetValue(HKEY_LOCAL_MACHINE,
                                               u"SOFTWARE\\Brenmoor Solutions\\Marlo5",
                                               u"MSXML_ProgID", progId_, u"MSXML2.DOMDocument");
            if (!Platform::IsXmlDocumentProgID(progId_.c_str()))
                throw XError(8962, Formatted(u"MSXML ProgID(%s) not registered", progId_.c_str()));
            activity.SetAction("Load schemas");
            schemas_.LoadSchemas();
            activity.SetAction("Load data sources");
            conduit_.Init();
        }
        CW_CATCH_INNER(activity)
    } catch (const CoreLibrary::XAbcBase& e) {
        startError_.emplace(e, activity, 0);
        startError_->ReportError();
    }
}

void CExeModule::CheckStarted() const {
    if (startError_) throw *startError_;
}

}  // namespace Brenmoor::Strata
