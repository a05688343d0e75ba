#include "ZORBusinessObjects/CExeModule.h"

#include "Platform/Xml/Xml.h"
#include "Plinth/CRegistryEx.h"
#include "Plinth/cwtry"

namespace Brenmoor::Lattice {

using CoreLibrary::CActivity;
using CoreLibrary::XError;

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
        CoreLibrary::CRegistryEx::GetValue(HKEY_LOCAL_MACHINE,
                                           u"SOFTWARE\\Brenmoor Solutions\\Marlo5", u"MSXML_ProgID",
                                           progId_, u"MSXML2.DOMDocument");
        if (!Platform::IsXmlDocumentProgID(progId_.c_str())) {
            CBstr message;
            message.Format(u"MSXML ProgID(%s) not registered", progId_.c_str());
            throw XError(13058, message);
        }
        activity.SetAction("Load schemas");
        schemas_.LoadSchemas();
    }
    CW_CATCH_BOUNDARY(activity, hr)
    return hr;
}

MetaLibrary::CMetaModel* GetMetaSchema(const WCHAR* modelName) {
    CActivity activity("GetMetaSchema()");
    try {
        CExeModule::Get();
        return MetaLibrary::CSchemaSingleton::getModel(modelName);
    }
    CW_CATCH_INNER(activity)
}

}  // namespace Brenmoor::Lattice
