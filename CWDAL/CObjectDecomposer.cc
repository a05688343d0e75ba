/*
 * Parses the posted XML, resolves the path against the schema and saves the document as a tree of
 * CSaveElement nodes. The path decides whether the root element is the target object itself or
 * stands for the parent of a collection. The steps depend on their order: path keys go into the
 * root before the key flow is checked, the check precedes the save, and the key XML is read from
 * the same tree after the save, when it can include keys assigned by the store.
 */
#include "CWDAL/CObjectDecomposer.h"

#include "CWDAL/CSaveElement.h"
#include "CWDAL/CSaveTables.h"
#include "CWDAL/CXPathProcessor.h"
#include "CWDAL/Formatted.h"
#include "CWDAL/MetaSchema.h"
#include "CWDAL/ObjectXml.h"
#include "CWDAL/ValueText.h"
#include "MetaLibrary/MetaProperty.h"
#include "Platform/Text/Text.h"
#include "Platform/Xml/Xml.h"
#include "Plinth/cwtry"

namespace Brenmoor::Strata {

using CoreLibrary::CActivity;
using CoreLibrary::XError;
using MetaLibrary::CMetaObject;
using MetaLibrary::CMetaRelationship;

namespace {

// The key XML: the object's element with its non-empty primary-key values.
CBstr KeyXmlOf(const CMetaObject& object, CSaveElement& root) {
    std::vector<std::pair<CBstr, CBstr>> keys;
    // Walking the schema's properties, not the element's attributes, fixes the order of the keys
    // in the result.
    for (int i = 0; i < object.getPropertyCount(); ++i) {
        const MetaLibrary::CMetaProperty& property = *object.getProperty(i);
        if (!property.isPKey()) continue;
        const CBstr value = root.getValue(property.getName());
        // A key without a value is left out, so the result may name fewer keys than the object
        // has.
        if (value.Length() > 0) keys.emplace_back(property.getName(), value);
    }
    return KeyXml(object.getName().c_str(), keys);
}

}  // namespace

CBstr CObjectDecomposer::Write(const CBstr& data, const CBstr& path) {
    CActivity activity("CObjectDecomposer::Write");
    CActivity main("main", &activity);
    try {
        main.SetAction("Create MSXML");
        Platform::XmlDocument document;
        const HRESULT created = Platform::CreateXmlDocument(progId_.c_str(), document);
        if (FAILED(created)) {
            throw XError(8962, Formatted(u"Failed(%08X) to instantiate MSXML ProgID(%s)",
                                         static_cast<unsigned>(created), progId_.c_str()));
        }
        // A parse failure throws before the path is looked at, so when both text and path are bad
        // the caller sees 8974.
        if (!document.loadXML(data.c_str())) {
            const Platform::XmlParseError error = document.parseError();
            throw XError(8974, CBstr(u"The XML Parser was unable to parse the data. The parser "
                                     u"reports( ") +
                                   error.reason.c_str() + u" ) at line (" +
                                   Formatted(u"%d", static_cast<int>(error.line)) + u")\n");
        }
        const Platform::XmlNode root = document.documentElement();
        main.SetAction("XMLData parsed");
        MetaLibrary::CSchemaSingleton schemas;
        CXPathProcessor processor;
        processor.Load(path.c_str(), schemas, true, false);
        const CMetaRelationship* last = processor.GetRelationship();
        // For Shop/Customer[@CustomerID=3]/Orders the last relationship is Orders and this name is
        // Customer. A path without a relationship leaves it empty, and parent and relationship
        // below become null.
        const CBstr parentName = last != nullptr ? last->getParentObject()->getName() : CBstr();
        const bool collection = last != nullptr && last->isCollection();
        // Target, parent and relationship are looked up by name in this one model, instead of
        // using the path processor's pointers directly.
        MetaLibrary::CMetaModel* model = GetMetaSchema(processor.GetModelName().c_str());
        const CMetaObject* target =
            model != nullptr ? model->getObject(processor.GetObjectName().c_str()) : nullptr;
        if (target == nullptr) throw XError(8962, u"Failed to obtain meta data.");
        const CMetaObject* parent =
            parentName.Length() > 0 ? model->getObject(parentName.c_str()) : nullptr;
        const CMetaRelationship* relationship =
            parent != nullptr ? parent->getRelationship(last->getName().c_str()) : nullptr;
        main.SetAction("Meta obtained, about to save");
        // The save tree is given a reference to these tables, so they are declared first and
        // outlive it.
        CSaveTables tables;
        CSaveElement element(root, collection ? *parent : *target, relationship, collection, tables,
                             Platform::WideToNarrow(root.baseName()));
        if (collection) {
            // The path's keys become values of the root, which stands for the parent: with
            // [@CustomerID=3] it holds CustomerID as "3". This must happen before CheckKeyFlow so
            // that the check sees them.
            for (const auto& [name, entry] : processor.GetKeys())
                element.setPredicateValue(entry.attribute, ValueText(entry.value));
        }
        // Must stay ahead of Save: there is no rollback, so a key problem found later would leave
        // rows behind.
        element.CheckKeyFlow({});
        element.Save();
        tables.Close();
        main.SetAction("Save complete, building results");
        // Reads the tree, not the posted text, so it must follow Save to pick up values set while
        // saving.
        CBstr keys = KeyXmlOf(*target, element);
        main.SetAction("Results built");
        return keys;
    }
    CW_CATCH_INNER(main)
}

}  // namespace Brenmoor::Strata
