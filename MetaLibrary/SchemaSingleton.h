// CSchemaSingleton: the access to the module's schema. The schema is created and loaded
// on first use (the first getModel or LoadSchemas), never while the module's library is
// being attached, and destroyed when the module unloads. Every model key under
// SOFTWARE\Brenmoor Solutions\Marlo5\Models names one repository; a repository that
// fails is reported and skipped, the others still load.
//
// Loading is done once, under a lock (a load that raised is tried again at the next use);
// afterwards the models are only read.
#pragma once
#include "MetaLibrary/Schema.h"

namespace Brenmoor::MetaLibrary {

class CSchemaSingleton {
public:
    CSchemaSingleton() = default;
    virtual ~CSchemaSingleton() = default;

    // Loads every model key (once per module). Raises XError 4876 when the Models key
    // cannot be opened; a failing key is reported and skipped.
    void LoadSchemas();
    // Loads the repository of one model key unless its path is 3 characters or fewer;
    // raises the load's errors.
    void LoadSchemaModel(const WCHAR* keyName);
    // The model of that name (any letter case), or null; loads the schema on first use.
    static CMetaModel* getModel(const WCHAR* name);

private:
    static CSchema& schema();
    void loadAll();
};

}  // namespace Brenmoor::MetaLibrary
