// CRelDatasource: the write side (Write, the keys of a write, reading back what the store
// holds) and the parameters of command data accesses.
#include <algorithm>
#include <map>
#include <vector>

#include "CWDAL/CRelDatasource.h"
#include "CWDAL/CSaveTables.h"
#include "CWDAL/CTableWrite.h"
#include "CWDAL/Formatted.h"
#include "CWDAL/MetaSchema.h"
#include "CWDAL/ObjectXml.h"
#include "CWDAL/ValueText.h"
#include "MetaLibrary/DataType.h"
#include "MetaLibrary/MetaModel.h"
#include "MetaLibrary/MetaProperty.h"
#include "Plinth/cwtry"

namespace Brenmoor::Strata {

using Conduit::CTablePtr;
using CoreLibrary::CActivity;
using CoreLibrary::XError;
using MetaLibrary::CDataType;
using MetaLibrary::CMetaObject;
using MetaLibrary::CMetaProperty;

namespace {

// The capability a write type needs, and what a plug-in without it is told.
struct Requirement {
    LONG bit;
    const WCHAR* refusal;
};
Requirement Required(LONG writeType) {
    switch (writeType) {
        case commitInsert:
            return {Conduit::kCapabilityInsert,
                    u"Insert attempted against datasource incapable of insertion."};
        case commitUpdate:
            return {Conduit::kCapabilityUpdate,
                    u"Update attempted against datasource incapable of updates."};
        case commitDelete:
            return {Conduit::kCapabilityDelete,
                    u"Delete attempted against datasource incapable of deletion."};
        default:
            // A bit of 0 is part of any mask, so CheckCapability lets other write types such as
            // commitNone pass, and the empty text is not used.
            return {0, u""};
    }
}

// A value read back for a property: its text, empty for a nullable null; 8964 for the
// null of a property that takes none.
CBstr ReadBackText(const CVariant& value, bool isNull, const CMetaProperty& property,
                   const CMetaObject& object) {
    // Parameters bring their null flag in isNull; _ReadRecord passes false and leaves the finding
    // to IsNullValue.
    if (!isNull && !IsNullValue(value)) return ValueText(value);
    if (!property.isNullable()) {
        throw XError(8964, CBstr(u"NULL Value Returned for Non-Nullable Property: ") +
                               property.getName() + u" Object: " + object.getName());
    }
    return CBstr();
}

}  // namespace

// Insert, Update and Delete differ only in the commit type they hand to Write.
CValueMap CRelDatasource::Insert(const CValueMap& values, const CMetaObject& object,
                                 const MetaLibrary::CMetaRelationship* relationship) {
    return Write(values, object, relationship, commitInsert);
}

CValueMap CRelDatasource::Update(const CValueMap& values, const CMetaObject& object,
                                 const MetaLibrary::CMetaRelationship* relationship) {
    return Write(values, object, relationship, commitUpdate);
}

CValueMap CRelDatasource::Delete(const CValueMap& values, const CMetaObject& object,
                                 const MetaLibrary::CMetaRelationship* relationship) {
    return Write(values, object, relationship, commitDelete);
}

// Checks the plug-in, gathers typed values by key name, then lets WriteRow run the data access.
// The result holds what the store gives back, such as the primary key of an inserted row.
CValueMap CRelDatasource::Write(const CValueMap& values, const CMetaObject& object,
                                const MetaLibrary::CMetaRelationship* relationship,
                                LONG writeType) {
    CActivity activity("CRelDataSource::Write");
    CActivity main("main", &activity);
    try {
        // With a relationship the row written is one of its child object; object then serves to
        // type the relationship keys.
        const CMetaObject& written =
            relationship != nullptr ? *relationship->getChildObject() : object;
        // Set before the first check, because the error texts of CheckCapability, WriteRow and
        // AppendParameter name the model.
        modelName_ = ModelNameOf(written);
        main.SetAction("Check Capabilities");
        CheckCapability(written, writeType);
        CKeyMap keys;
        CBstr queryId;
        if (relationship != nullptr) {
            main.PushActivity("Map Relationship Keys");
            MapRelationshipKeys(values, object, *relationship, keys, main);
            main.PopActivity();
            main.SetAction("Get Query Name");
            queryId = relationship->getQueryName();
            main.SetAction("Get Object of Relationship");
        }
        main.SetAction("Map Object Keys");
        // Has to come after the relationship keys: the map keeps the first entry of a name, so a
        // value taken from the relationship outranks a posted one.
        for (const auto& [name, text] : values) _AppendKey(written, name, text, keys);
        main.PushActivity("Write");
        CValueMap result = WriteRow(written, queryId, keys, writeType, main);
        main.PopActivity();
        return result;
    }
    CW_CATCH_INNER(main)
}

void CRelDatasource::CheckCapability(const CMetaObject& written, LONG writeType) {
    if (plugin_ == nullptr)
        throw XError(8976, Formatted(u"Unknown Data source [%s]", pluginName_.c_str()));
    const Requirement required = Required(writeType);
    // A write the plug-in cannot do is refused, never dropped in silence.
    if ((GetCapabilities() & required.bit) != required.bit) {
        throw XError(8979, CBstr(required.refusal) + u" Object(" + written.getName() + u")" +
                               u" Model(" + modelName_ + u")");
    }
}

// Looks up each key's value under its primary key alias and stores it under the foreign key's
// name. That name must be a property of object, or _AppendKey drops the value.
void CRelDatasource::MapRelationshipKeys(const CValueMap& values, const CMetaObject& object,
                                         const MetaLibrary::CMetaRelationship& relationship,
                                         CKeyMap& keys, CActivity& main) {
    for (int i = 0; i < relationship.getKeyCount(); ++i) {
        main.SetAction("Get Key Information");
        const MetaLibrary::CMetaKey* key = relationship.getKey(i);
        auto found = values.find(CoreLibrary::toLowerKey(key->getPKeyAlias()));
        // A key without a value in the map is skipped without an error, so the write goes on
        // without it.
        if (found == values.end()) continue;
        main.SetAction("Append Key");
        _AppendKey(object, key->getFKey(), found->second, keys);
    }
}

// Runs the data access for the write type and query id in one of two ways: as a command whose
// output comes back through the table, or as a table write that is also handed result. The table
// stays in table_, where the two read-back methods find it.
CValueMap CRelDatasource::WriteRow(const CMetaObject& written, const CBstr& queryId, CKeyMap& keys,
                                   LONG writeType, CActivity& main) {
    main.SetAction("Get Query");
    MetaLibrary::CDataAccess* access = written.getQuery(writeType, queryId.c_str(), u"");
    if (access == nullptr) {
        throw XError(8979, Formatted(u"No data access to write Object(%s) Model(%s)",
                                     written.getName().c_str(), modelName_.c_str()));
    }
    const MetaLibrary::CMetaConnection* connection = access->getConnection();
    const CBstr connectionText =
        connection != nullptr ? connection->getConnectionString() : CBstr();
    // With tables_ set, the table is asked for by connection and access name at each write;
    // otherwise one table is created at the first write and reused by later ones.
    if (tables_ != nullptr)
        table_ = tables_->Table(*plugin_, connectionText, access->getName());
    else if (!table_)
        table_ = plugin_->CreateTable();
    CValueMap result;
    switch (access->getType()) {
        case MetaLibrary::daProc:
        case MetaLibrary::daReplace:
        case MetaLibrary::daDirect:
            RunCommand(table_, *access, connectionText, keys);
            break;
        case MetaLibrary::daTable:
            CTableWrite::TableWrite(table_, connectionText, access->getName(), written, keys,
                                    result, writeType, GetCapabilities());
            break;
        default:
            throw XError(8979, u"Unkown Query Type");
    }
    // A delete leaves no row to read keys from, so it skips the record; parameters are read for
    // every write type. The record comes first, and a property found in both raises 8970 in
    // _ReadParameters.
    if (writeType == commitInsert || writeType == commitUpdate) _ReadRecord(written, result);
    _ReadParameters(written, result);
    return result;
}

void CRelDatasource::_AppendKey(const CMetaObject& object, const CBstr& name, const CBstr& text,
                                CKeyMap& keys) {
    CActivity activity("CRelDataSource::_AppendKey");
    try {
        const CMetaProperty* property = object.getProperty(name.c_str());
        // Names that are no property of the object are left out without an error, so values may
        // hold extra ones.
        if (property == nullptr) return;
        activity.SetAction("Get Property Value");
        const LONG type = property->getDataType();
        CKeyEntry entry;
        entry.attribute = property->getName();
        // The null text is no value of any type (a business object writes it for a
        // property set to null); an empty text is none of any type but text.
        entry.isNull = CDataType::IsNullText(text.c_str()) ||
                       (type != MetaLibrary::dtString && text.Length() == 0);
        // A property without a type keeps its text unconverted.
        if (type == MetaLibrary::dtNone) {
            entry.value = CVariant(text);
        } else {
            VARIANT value = CDataType::GetValueAsVariant(type, text.c_str());
            entry.value = CVariant(&value, false);
        }
        // emplace does not replace an entry already stored under the name, on which Write relies
        // to let relationship keys win.
        keys.emplace(KeyName(entry.attribute), std::move(entry));
    }
    CW_CATCH_INNER(activity)
}

// Adds the primary key values of the table's current row to result, found by column alias and
// stored by property name.
void CRelDatasource::_ReadRecord(const CMetaObject& object, CValueMap& result) {
    CActivity activity("CRelDataSource::_ReadRecord");
    try {
        // A command may leave no open row set, or an empty one; then there is no key to read and
        // that is no error.
        if (!table_->IsOpen() || table_->IsEOF()) return;
        for (int i = 0; i < object.getPropertyCount(); ++i) {
            const CMetaProperty& property = *object.getProperty(i);
            if (!property.isPKey()) continue;
            const LONG index = table_->GetFieldIndex(property.getAlias().c_str());
            // The row set need not carry the key column; -1 means that it is not there.
            if (index == -1) continue;
            CVariant value;
            table_->GetFieldValue(index, value);
            const CBstr text = ReadBackText(value, false, property, object);
            activity.SetAction("Duplicate Field Check");
            // result may already hold names from TableWrite; a repeated name is an error and does
            // not overwrite the earlier value.
            if (result.count(property.getName()) != 0) {
                throw XError(8970, Formatted(u"Duplicate Property(%s) in Record",
                                             property.getName().c_str()));
            }
            activity.SetAction("Write Property Information");
            result.emplace(property.getName(), text);
        }
    }
    CW_CATCH_INNER(activity)
}

void CRelDatasource::_ReadParameters(const CMetaObject& object, CValueMap& result) {
    CActivity activity("CRelDataSource::_ReadParameters");
    try {
        for (LONG i = 0; i < table_->GetParameterCount(); ++i) {
            CVariant value;
            Conduit::CAbcTable::ParameterDirection direction;
            bool isNull = false;
            const CBstr name = table_->GetParameter(i, value, &direction, &isNull);
            activity.SetAction("Map Alias To Property");
            const CMetaProperty* property = object.getPropertyByAlias(name.c_str());
            // A parameter whose name is no property's alias is passed over.
            if (property == nullptr) continue;
            const CBstr text = ReadBackText(value, isNull, *property, object);
            activity.SetAction("Duplicate Property Check");
            if (result.count(property->getName()) != 0) {
                throw XError(
                    8970, Formatted(u"Duplicate Property(%s) found", property->getName().c_str()));
            }
            result.emplace(property->getName(), text);
        }
    }
    CW_CATCH_INNER(activity)
}

// Clears old parameters, binds the new ones and sets the time limit before the command runs, so
// both are in place when Command is called.
void CRelDatasource::RunCommand(CTablePtr& table, const MetaLibrary::CDataAccess& access,
                                const CBstr& connection, const CKeyMap& keys) {
    CActivity activity("Proc");
    try {
        activity.SetAction("Build Stored Procedure");
        // A table that served an earlier command of this data source starts afresh.
        table->DeleteParameters();
        CBstr statement = access.getName();
        // daReplace holds a text with @name markers that have to become ?; for daProc and daDirect
        // the access name goes out as it is, with the parameters in declared order.
        if (access.getType() == MetaLibrary::daReplace)
            statement = BuildReplaceString(*table, access, keys);
        else
            BuildStoredProcedure(*table, access, keys);
        activity.SetAction("Get time out");
        const int timeout = access.getTimeout();
        // -1 stands for no timeout given, so the table keeps the one it has.
        if (timeout != -1) {
            activity.SetAction("Set time out");
            table->SetTimeout(timeout);
        }
        activity.SetAction("Open Command");
        LONG count = 0;
        table->Command(connection.c_str(), statement.c_str(), &count);
    }
    CW_CATCH_INNER(activity)
}

void CRelDatasource::BuildStoredProcedure(Conduit::CAbcTable& table,
                                          const MetaLibrary::CDataAccess& access,
                                          const CKeyMap& keys) {
    CActivity activity("CRelDatasource::BuildStoredProcedure()");
    try {
        for (int i = 0; i < access.getParameterCount(); ++i)
            AppendParameter(table, *access.getParameter(i), keys);
    }
    CW_CATCH_INNER(activity)
}

// Replaces @name markers with ? and appends the parameters in the order of their markers, as ?
// binds by position. With parameters a and ab, the text x=@ab and y=@a gives the places 2 for ab
// and 12 for a, then x=? and y=?.
CBstr CRelDatasource::BuildReplaceString(Conduit::CAbcTable& table,
                                         const MetaLibrary::CDataAccess& access,
                                         const CKeyMap& keys) {
    CActivity activity("CRelDatasource::BuildReplaceString()");
    try {
        activity.SetAction("Create Sorted Parameter List By Name Length");
        std::vector<const MetaLibrary::CParameter*> parameters;
        for (int i = 0; i < access.getParameterCount(); ++i)
            parameters.push_back(access.getParameter(i));
        // Longest names go first, so at a place where both @ab and @a match, ab is entered and the
        // later emplace of a has no effect. Sorted the other way, @ab would become ?b.
        std::stable_sort(parameters.begin(), parameters.end(), [](const auto* a, const auto* b) {
            return a->getName().Length() > b->getName().Length();
        });
        activity.SetAction("Create Sorted Parameter List By Position");
        // Names are matched without regard to case in this copy; the places found are applied to
        // the original text, so lowering must not shift characters.
        const CBstr lowered = CoreLibrary::toLower(access.getName());
        std::map<int, const MetaLibrary::CParameter*> positions;
        for (const MetaLibrary::CParameter* parameter : parameters) {
            const CBstr marker = CBstr(u"@") + CoreLibrary::toLower(parameter->getName());
            for (int at = lowered.Find(marker.c_str()); at >= 0;
                 at = lowered.Find(marker.c_str(), at + 1))
                positions.emplace(at, parameter);  // a longer name keeps its place
        }
        activity.SetAction("Append parameters according to position");
        // The map is ordered by place. A parameter marked twice is appended twice, once for each
        // ?.
        for (const auto& [at, parameter] : positions) AppendParameter(table, *parameter, keys);
        activity.SetAction("Remove named strings");
        CBstr statement = access.getName();
        // Works from the back, so the places of the markers still to be replaced stay valid; from
        // the front, replacing @ab at 2 would shorten the text by 2 and @a would no longer be at
        // 12.
        for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
            statement.Delete(it->first, it->second->getName().Length() + 1);
            statement.Insert(it->first, u"?");
        }
        return statement;
    }
    CW_CATCH_INNER(activity)
}

void CRelDatasource::AppendParameter(Conduit::CAbcTable& table,
                                     const MetaLibrary::CParameter& parameter,
                                     const CKeyMap& keys) {
    CActivity activity("CRelDatasource::AppendParameter()");
    try {
        using Direction = Conduit::CAbcTable::ParameterDirection;
        const CBstr name = parameter.getName();
        const CBstr directionText = parameter.getDirection();
        Direction direction = Direction::Input;
        // Only in and out are known, in any letter case; an empty direction raises the error too.
        if (directionText.CompareNoCase(u"out") == 0) {
            direction = Direction::Output;
        } else if (directionText.CompareNoCase(u"in") != 0) {
            throw XError(8976, CBstr(u"Direction unknown for Parameter (") + name +
                                   u") of model (" + modelName_ + u")");
        }
        activity.SetAction("Get Data Type");
        const LONG type = parameter.getDataType();
        if (type == MetaLibrary::dtNone)
            throw XError(8976, CBstr(u"Data Type Unknown Parameter: ") + name);
        activity.SetAction("Find Property Value");
        auto found = keys.find(KeyName(name));
        CVariant value = found != keys.end() ? found->second.value : CVariant();
        // A parameter with no entry in keys is passed on as null and raises no error.
        const bool isNull = found == keys.end() || found->second.isNull;
        // A value of another type is converted by way of its text: a VT_I4 of 42 for a text
        // parameter becomes the string 42. A null starts from an empty text and keeps its flag.
        if (value.Type() != CDataType::GetVarType(type)) {
            activity.SetAction("Convert Value To String");
            const CBstr text = isNull ? CBstr() : ValueText(value);
            activity.SetAction("Convert String To Variant");
            VARIANT typed = CDataType::GetValueAsVariant(type, text.c_str());
            value = CVariant(&typed, false);
        }
        activity.SetAction("Append Parameter");
        table.AppendParameter(name.c_str(), value, direction, isNull);
    }
    CW_CATCH_INNER(activity)
}

}  // namespace Brenmoor::Strata
