// CExeModule: what the synchronisation manager keeps for the whole process: its own copy
// of every schema model. It starts on the first class request of the process (never while
// the library is being loaded); a failure to load the schemas is reported (error event)
// and does not stop the component from working. Started once (a function-local object).
#pragma once

#include "MetaLibrary/SchemaSingleton.h"

namespace Brenmoor::Tidewell {

class CExeModule {
public:
    static CExeModule& Get();
    CExeModule(const CExeModule&) = delete;
    CExeModule& operator=(const CExeModule&) = delete;

private:
    CExeModule();

    MetaLibrary::CSchemaSingleton schemas_;
};

}  // namespace Brenmoor::Tidewell
