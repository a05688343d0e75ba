// CExeModule: what the data access server keeps for the whole process: the schema
// models, the data source manager with its plug-ins, and the document class (the
// MSXML_ProgID setting) that writes parse with.
//
// The module starts on the first class request of the process (Get), never while the
// library is being loaded: it reads MSXML_ProgID under HKLM\SOFTWARE\Brenmoor
// Solutions\Marlo5 (default "MSXML2.DOMDocument"; one the document layer does not know
// is 8962 "MSXML ProgID(%s) not registered"), loads every schema model and lets the data
// source manager load the plug-ins. A start that fails is reported (error event) and
// kept: every call raises it again (CheckStarted), so each caller learns the cause. At
// process end the module goes in the order document class, data source manager (which
// deletes the plug-ins and unloads their libraries), schema.
//
// Thread-safety: started once (the language's guarantee for a function-local object);
// afterwards only read.
#pragma once

#include <optional>

#include "Conduit/CConduit.h"
#include "MetaLibrary/SchemaSingleton.h"
#include "Plinth/CBstr.h"
#include "Plinth/XError.h"

namespace Brenmoor::Strata {

class CExeModule {
public:
    // The process's module, started on first use.
    static CExeModule& Get();
    ~CExeModule() = default;
    CExeModule(const CExeModule&) = delete;
    CExeModule& operator=(const CExeModule&) = delete;

    // Raises the start's error when the start failed.
    void CheckStarted() const;
    const CoreLibrary::CBstr& ProgID() const { return progId_; }

private:
    CExeModule();
    void Init();

    // Declared in the reverse of the order in which they go.
    MetaLibrary::CSchemaSingleton schemas_;
    Conduit::CConduit conduit_;
    CoreLibrary::CBstr progId_;
    std::optional<CoreLibrary::XError> startError_;
};

}  // namespace Brenmoor::Strata
