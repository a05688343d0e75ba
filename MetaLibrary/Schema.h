// CSchema: the data models of one module, read from the schema repositories. Owns every
// model (deleted with the schema). Filled once by CSchemaSingleton on first use, then
// only read: any thread may read it afterwards.
#pragma once
#include <map>
#include <vector>

#include "MetaLibrary/MetaModel.h"

namespace Brenmoor::MetaLibrary {

class CSchema {
public:
    CSchema() = default;
    virtual ~CSchema();
    CSchema(const CSchema&) = delete;
    CSchema& operator=(const CSchema&) = delete;

    // Registers every model of the repository at `path` (a disk folder, compound file or
    // container holding `file`; or the repository file itself when `file` is empty).
    // A path already loaded (same text, same case) is not read again. Raises XError 4866
    // (no XML parser), 4875 (not readable or not parsable), 4876 (duplicate model) and
    // the errors of building a model; models registered before stay.
    void Load(const WCHAR* registryKey, const WCHAR* path, const WCHAR* file);
    // Any letter case; null when unknown.
    CMetaModel* getModel(const WCHAR* name) const;

private:
    struct Entry {
        CMetaModel* model;
        CBstr path;
    };
    bool readRepository(const CBstr& path, const CBstr& file, Platform::XmlDocument& document) const;
    void registerModels(const Platform::XmlDocument& document, const CBstr& registryKey,
                        const CBstr& path);

    std::map<CBstr, Entry, FoldedLess> models_;
    std::vector<CBstr> loadedPaths_;
};

}  // namespace Brenmoor::MetaLibrary
