// CXPathProcessor: resolves an object path such as
// /Shop/Customer[@CustomerID=5]/Orders[@Status='open'] against the schema models: the
// first step names the model, the second the object, every further step a relationship
// of the object reached so far. Names match the schema without regard to case.
//
// It yields the model, the object at the end of the chain and the last relationship, the
// key map of the predicates' typed values (relationship keys renamed to the child's
// names, MapRelKeys), and the normalised path: the schema's spelling of every name and
// each predicate term as [@attribute op raw-value] (CXPathPredicate::TermText, which
// Load reads back as the same path), with no leading "/". Two paths share
// a normalised path (the query-result cache's key) exactly when they name the same
// elements and have the same terms in the same order.
//
// A quoted value is text, the text null included; the unquoted word null (any letter
// case) and the empty text give a null key entry.
//
// "position()" terms must be spelt so; any other letter case is refused with 8974.
//
// Errors are XError: 8960 (path, model, object), 8965 (relationship), 8974 (predicates);
// value conversions raise the schema library's errors. A failed Load leaves the
// processor partly filled; it is not used further.
//
// Owns its path and key map and points into the schema models, which live for the
// process. One processor per request; not for concurrent use.
#pragma once

#include "CWDAL/KeyMap.h"
#include "MetaLibrary/MetaModel.h"
#include "MetaLibrary/MetaObject.h"
#include "MetaLibrary/MetaRelationship.h"
#include "MetaLibrary/SchemaSingleton.h"
#include "Plinth/CActivity.h"

namespace Brenmoor::Strata {

using MetaLibrary::CMetaModel;
using MetaLibrary::CMetaObject;
using MetaLibrary::CMetaRelationship;

// The attribute text of a row-number condition.
inline constexpr const WCHAR* kPositionAttribute = u"position()";

class CXPathProcessor {
public:
    CXPathProcessor() = default;
    CXPathProcessor(const CXPathProcessor&) = delete;
    CXPathProcessor& operator=(const CXPathProcessor&) = delete;

    // withKeys: build the key map (else only the normalised path and the schema
    // elements). positionApart: leave "position()" terms out of the normalised path
    // (they still enter the key map).
    void Load(const WCHAR* path, MetaLibrary::CSchemaSingleton& schemas, bool withKeys,
              bool positionApart);

    // The predicate pass of one step: parses `predicates` ("[@a=1 and @b='x'][@c>2]"),
    // respells attributes that name properties of `object`, adds the typed terms to
    // `keys` (when not null) and returns the step's normalised predicate text.
    CBstr doPredicates(const WCHAR* predicates, const CMetaObject& object, CKeyMap* keys) const;
    // Moves the keys of the relationship's parent-side properties to its child-side
    // names (marked from the relationship) and adds a null entry for every key pair the
    // map does not hold.
    static void MapRelKeys(const CMetaRelationship& relationship, CKeyMap& keys);

    const CBstr& GetNormalisedPath() const { return path_; }
    CBstr GetModelName() const;
    CBstr GetObjectName() const;
    // The last relationship's name; empty without a relationship step.
    CBstr GetRootName() const;
    // The last relationship's query id; without one the id of the object's default
    // query, or empty.
    CBstr GetQueryName() const;
    CMetaModel* GetModel() const { return model_; }
    CMetaObject* GetObject() const { return object_; }
    CMetaRelationship* GetRelationship() const { return relationship_; }
    CKeyMap& GetKeys() { return keys_; }
    const CKeyMap& GetKeys() const { return keys_; }

private:
    // Follows the relationship step `name` from the current object.
    void FollowRelationship(CoreLibrary::CActivity& main, const CBstr& name,
                            const CBstr& predicates, const WCHAR* path, bool withKeys);
    static void AddKey(CKeyMap& keys, CKeyEntry entry);

    CBstr path_;
    CKeyMap keys_;
    CMetaModel* model_ = nullptr;
    CMetaObject* object_ = nullptr;
    CMetaRelationship* relationship_ = nullptr;
    bool positionApart_ = false;
};

}  // namespace Brenmoor::Strata
