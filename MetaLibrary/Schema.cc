/*
 * Reads data models out of XML repositories and keeps them in a map that later lookups search by
 * name. Load skips a path it has already taken in, creates a parser, has readRepository fill the
 * document, and passes that to registerModels, which builds, resolves and stores one model for
 * each element under the root. The list of loaded paths and the map are filled together, so what
 * one Load stored decides whether a later one is skipped or fails as a duplicate.
 */
#include "MetaLibrary/Schema.h"

#include <cstring>
#include <memory>
#include <string>

#include "FileLibrary/CFileLib.h"
#include "Platform/Text/Text.h"
#include "Plinth/CMemCache.h"
#include "Plinth/CRegistryEx.h"
#include "Plinth/cwtry"
#include "Platform/Registry/Registry.h"

namespace Brenmoor::MetaLibrary {
using CoreLibrary::CActivity;
using CoreLibrary::XError;

namespace {

const char16_t* kProductKey = u"SOFTWARE\\Brenmoor Solutions\\Marlo5";

const char16_t* CreationFailureText(HRESULT hr) {
    switch (hr) {
        case E_NOINTERFACE:
            return u"The specified class does not implement the requested interface, or the "
                   u"controlling IUnknown does not expose the requested interface.";
        case E_FAIL: return u"Failed";
        case CLASS_E_NOAGGREGATION: return u"This class cannot be created as part of an aggregate.";
        case REGDB_E_CLASSNOTREG:
            return u"A specified class is not registered in the registration database. Also can "
                   u"indicate that the type of server you requested in the CLSCTX enumeration is "
                   u"not registered or the values for the server types in the registry are corrupt.";
        // Also reached with a success code: CreateParser raises 4866 when the call succeeds but
        // leaves the document empty, and the reason then reads "Unknown".
        default: return u"Unknown";
    }
}

Platform::XmlDocument CreateParser() {
    CBstr progId;
    CoreLibrary::CRegistryEx::GetValue(HKEY_LOCAL_MACHINE, kProductKey, u"MSXML_ProgID", progId,
                                       u"MSXML2.DOMDocument");
    Platform::XmlDocument document;
    HRESULT hr = Platform::CreateXmlDocument(progId.c_str(), document);
    if (FAILED(hr) || !document) {
        CBstr message;
        message.Format(u"Failed to create XML Parser(%s) error(%s).", progId.c_str(),
                       CreationFailureText(hr));
        throw XError(4866, message);
    }
    return document;
}

// The bytes up to the first 0, as text in the ANSI code page.
std::u16string AnsiText(const char* bytes, std::size_t size) {
    // The search stops at size, so the buffer needs no closing 0. Empty text returns early because
    // MultiByteToWideChar treats a length of 0 as an error.
    int n = static_cast<int>(strnlen(bytes, size));
    if (n == 0) return {};
    // With no output buffer the call just counts the UTF-16 units needed; the second call fills a
    // string of exactly that length.
    int wide = MultiByteToWideChar(CP_ACP, 0, bytes, n, nullptr, 0);
    std::u16string text(static_cast<std::size_t>(wide), u'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes, n, text.data(), wide);
    return text;
}

}  // namespace

CSchema::~CSchema() {
    // The entries hold plain pointers that registerModels released into the map, so they are freed
    // here.
    for (auto& [name, entry] : models_) delete entry.model;
}

bool CSchema::readRepository(const CBstr& path, const CBstr& file,
                             Platform::XmlDocument& document) const {
    // Without a file name the parser opens the path itself and sees the raw bytes. With one, the
    // bytes are first decoded by AnsiText, so an encoding named in the XML declaration does not
    // decide how they are read.
    if (file.Length() == 0) return document.load(path.c_str());
    std::unique_ptr<FileLibrary::CAbcFile> source(FileLibrary::CFileLib::getFile(path.c_str()));
    source->SetFileName(file.c_str());
    CoreLibrary::CMemCache buffer;
    if (!FileLibrary::CFileLib::ReadFile(source.get(), &buffer)) return false;
    std::u16string text = AnsiText(static_cast<const char*>(buffer.VoidPtr()), buffer.getUsed());
    return document.loadXML(text);
}

void CSchema::Load(const WCHAR* registryKey, const WCHAR* path, const WCHAR* file) {
    CActivity activity("CSchema::Load");
    CActivity main("main", &activity);
    try {
        CBstr repository(path);
        // Just the path is compared: a second call with the same path but another file or registry
        // key returns without doing anything.
        for (const CBstr& loaded : loadedPaths_) {
            if (loaded == repository) return;
        }
        main.SetAction("File not previously loaded");
        Platform::XmlDocument document = CreateParser();
        CBstr name(file);
        main.SetAction("Load file");
        bool parsed = readRepository(repository, name, document);
        main.SetAction("Parse complete");
        if (!parsed) {
            Platform::XmlParseError error = document.parseError();
            CBstr message;
            message.Format(u"The XML Parser was unable to parse the file:%s%s. The parser reports( %s ) at line (%d)\n",
                           repository.c_str(), name.c_str(), error.reason.c_str(),
                           static_cast<int>(error.line));
            throw XError(4875, message);
        }
        main.SetAction("Processing nodes");
        // Recorded after parsing but before the models are built. A repository that fails to parse
        // can therefore be tried again, while one that fails in registerModels counts as loaded.
        loadedPaths_.push_back(repository);
        registerModels(document, CBstr(registryKey), repository);
    }
    CW_CATCH_INNER(main)
}

void CSchema::registerModels(const Platform::XmlDocument& document, const CBstr& registryKey,
                             const CBstr& path) {
    Platform::XmlNode root = NamedChild(document, u"models");
    // A document without a models root, or with an empty one, adds nothing and raises no error.
    if (!root || !root.hasChildNodes()) return;
    for (const Platform::XmlNode& element : ElementChildren(root)) {
        auto model = std::make_unique<CMetaModel>(element, registryKey);
        // Resolved before it is stored, so a model whose references fail is freed by the
        // unique_ptr and getModel cannot find it.
        model->resolveAll();
        // Lower-cased, so "Shop" and "SHOP" count as duplicates.
        CBstr key = CoreLibrary::toLowerKey(model->getName());
        auto found = models_.find(key);
        if (found != models_.end()) {
            throw XError(4876, CBstr(u"Duplicate model name (") + model->getName() +
                                   u"). Exists in file (" + path + u") and (" + found->second.path +
                                   u")");
        }
        models_[key] = Entry{model.release(), path};
    }
}

CMetaModel* CSchema::getModel(const WCHAR* name) const {
    CActivity activity("CSchema::getModel");
    CActivity main("main", &activity);
    auto it = models_.find(name != nullptr ? name : u"");
    return it == models_.end() ? nullptr : it->second.model;
}

}  // namespace Brenmoor::MetaLibrary
