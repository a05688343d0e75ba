// CExeModule: what the business objects keep for the whole process: the document class
// (the MSXML_ProgID setting) that every parse uses and the schema models.
//
// The module starts on the first class request of the process (Get), never while the
// library is being loaded: it reads MSXML_ProgID under HKLM\SOFTWARE\Brenmoor
// Solutions\Marlo5 (default "MSXML2.DOMDocument"; one the document layer does not know
// is 13058 "MSXML ProgID(%s) not registered") and loads every schema model. A failed
// start is reported (error event) and otherwise ignored: the library still serves its
// classes, every parse then fails to create its document and every schema lookup finds
// nothing.
//
// GetMetaSchema: the module's model of a name (any letter case), or null.
//
// Thread-safety: started once (the language's guarantee for a function-local object);
// afterwards only read.
#pragma once

#include "MetaLibrary/MetaModel.h"
#include "MetaLibrary/SchemaSingleton.h"
#include "Plinth/CBstr.h"

namespace Brenmoor::Lattice {

using CoreLibrary::CBstr;

class CExeModule {
public:
    // The process's module, started on first use.
    static CExeModule& Get();
    CExeModule(const CExeModule&) = delete;
    CExeModule& operator=(const CExeModule&) = delete;

    // The document ProgID every parse creates its document with.
    const CBstr& ProgID() const { return progId_; }

private:
    CExeModule();
    HRESULT Init();

    MetaLibrary::CSchemaSingleton schemas_;
    CBstr progId_;
};

MetaLibrary::CMetaModel* GetMetaSchema(const WCHAR* modelName);

}  // namespace Brenmoor::Lattice
