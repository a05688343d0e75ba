#include "sample/shop/data/ShopData.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "CWCache/CWCacheInterface.h"
#include "CWCache/FlatFile.h"
#include "CWCache/TableFormat.h"
#include "CWCache/VirtualFile.h"
#include "MetaLibrary/DataAccess.h"
#include "MetaLibrary/DataType.h"
#include "MetaLibrary/MetaObject.h"
#include "MetaLibrary/MetaProperty.h"
#include "MetaLibrary/MetaQuery.h"
#include "MetaLibrary/MetaRelationship.h"
#include "MetaLibrary/Schema.h"
#include "Platform/Com/Variant.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Text/Text.h"
#include "Platform/Xml/Xml.h"
#include "Plinth/XAbcBase.h"

namespace Brenmoor::SampleShop {
namespace {

using MetaLibrary::CMetaObject;
using MetaLibrary::CMetaProperty;

[[noreturn]] void Fail(const std::string& reason) { throw std::runtime_error(reason); }

std::string Narrow(const std::u16string& text) { return Platform::WideToUtf8(text); }

// The table file field code of a property's schema type.
LONG FieldCode(const CMetaProperty& property) {
    if (property.getDataType() == MetaLibrary::dtCounter) return 14;
    return CWCache::CCWCacheInterface::FieldTypeCode(
        MetaLibrary::CDataType::GetVarType(property.getDataType()));
}

// The object's properties with a column, one per alias, in the schema's order.
std::vector<const CMetaProperty*> Columns(const CMetaObject& object) {
    std::vector<const CMetaProperty*> columns;
    std::set<std::u16string> aliases;
    for (int i = 0; i < object.getPropertyCount(); ++i) {
        const CMetaProperty* property = object.getProperty(i);
        const std::u16string alias = property->getAlias().c_str();
        if (!alias.empty() && aliases.insert(alias).second) columns.push_back(property);
    }
    return columns;
}

// The tables a statement names: the word after each FROM and JOIN.
std::vector<std::u16string> StatementTables(const std::u16string& statement) {
    std::vector<std::u16string> tables;
    std::u16string word, previous;
    for (const char16_t c : statement + u' ') {
        if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n') {
            word += c;
            continue;
        }
        if (word.empty()) continue;
        if (previous == u"FROM" || previous == u"JOIN") tables.push_back(word);
        previous = std::move(word);
        word.clear();
    }
    return tables;
}

// Every table the model's objects read, with the object whose columns it has: the
// default query's table of each object, then the tables of each query a relationship
// names (its table, or those its statement reads) that no object reads by default.
std::map<std::u16string, const CMetaObject*> Tables(const MetaLibrary::CMetaModel& model) {
    std::map<std::u16string, const CMetaObject*> tables;
    for (int i = 0; i < model.getObjectCount(); ++i) {
        const CMetaObject* object = model.getObject(i);
        tables.emplace(object->getDefaultSelect()->getName().c_str(), object);
    }
    for (int i = 0; i < model.getObjectCount(); ++i) {
        const CMetaObject* object = model.getObject(i);
        for (int r = 0; r < object->getRelationshipCount(); ++r) {
            const MetaLibrary::CMetaRelationship* relationship = object->getRelationship(r);
            const std::u16string query = relationship->getQueryName().c_str();
            const CMetaObject* child = relationship->getChildObject();
            if (query.empty() || !child) continue;
            const MetaLibrary::CDataAccess* select = child->getQuery(1, query.c_str(), u"");
            if (!select) continue;
            const std::u16string name = select->getName().c_str();
            if (select->getType() == MetaLibrary::daTable) {
                tables.emplace(name, child);
            } else {
                for (const std::u16string& table : StatementTables(name))
                    tables.emplace(table, child);
            }
        }
    }
    return tables;
}

// A table file image in memory that a table can be read from and committed to ("wb"
// starts it again).
class ImageFile final : public CWCache::CVirtualFile {
public:
    bool Open(const char*, const char* mode) override {
        if (mode[0] == 'w') bytes_.clear();
        position_ = 0;
        return true;
    }
    bool Close() override { return true; }
    bool Seek(LONG position) override {
        position_ = static_cast<size_t>(position);
        return position >= 0;
    }
    bool Read(void* buffer, LONG size, LONG* sizeRead) override {
        const size_t count =
            std::min(static_cast<size_t>(size), bytes_.size() - std::min(position_, bytes_.size()));
        if (count) std::memcpy(buffer, bytes_.data() + position_, count);
        position_ += count;
        *sizeRead = static_cast<LONG>(count);
        return true;
    }
    bool Write(const void* buffer, LONG size, LONG* sizeWritten) override {
        if (bytes_.size() < position_ + size) bytes_.resize(position_ + size);
        std::memcpy(bytes_.data() + position_, buffer, size);
        position_ += size;
        *sizeWritten = size;
        return true;
    }
    bool GetLength(LONG* length) override {
        *length = static_cast<LONG>(bytes_.size());
        return true;
    }
    const char* GetLastErrorText() override { return ""; }
    const std::string& Bytes() const { return bytes_; }

private:
    std::string bytes_;
    size_t position_ = 0;
};

// The value of a row attribute as the property's type.
VARIANT Converted(const CMetaProperty& property, const std::u16string& text) {
    VARIANT value, typed;
    VariantInit(&value);
    VariantInit(&typed);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    const VARTYPE type = MetaLibrary::CDataType::GetVarType(property.getDataType());
    const HRESULT hr = VariantChangeType(&typed, &value, 0, type);
    VariantClear(&value);
    if (FAILED(hr)) Fail("value \"" + Narrow(text) + "\" of " + Narrow(property.getName().c_str()));
    return typed;
}

// Adds one row element to the open table.
void AddRow(CWCache::CFlatFile& table, const CMetaObject& object, const Platform::XmlNode& row) {
    if (!table.AddNew(false))
        Fail("new row of " + Narrow(object.getName().c_str()) + ": " +
             Narrow(table.GetLastError().c_str()));
    Platform::XmlNamedNodeMap attributes = row.attributes();
    for (LONG i = 0; i < attributes.length(); ++i) {
        const Platform::XmlNode attribute = attributes.item(i);
        const CMetaProperty* property = object.getProperty(attribute.nodeName().c_str());
        if (!property) Fail("no property " + Narrow(attribute.nodeName()));
        VARIANT value = Converted(*property, attribute.nodeValue().value_or(u""));
        const LONG field = table.GetFieldIndex(Narrow(property->getAlias().c_str()).c_str());
        const bool set = field >= 0 && table.SetValue(field, value);
        VariantClear(&value);
        if (!set) Fail("column of " + Narrow(property->getName().c_str()));
    }
    if (!table.Update())
        Fail("row of " + Narrow(object.getName().c_str()) + ": " +
             Narrow(table.GetLastError().c_str()));
}

// The table file of the object's columns holding `rows`.
std::string TableFile(const CMetaObject& object, const std::vector<Platform::XmlNode>& rows) {
    CWCache::FieldList columns;
    for (const CMetaProperty* property : Columns(object)) {
        if (!CWCache::AddColumn(columns, Narrow(property->getAlias().c_str()).c_str(),
                                FieldCode(*property), 0, property->isNullable())) {
            Fail("column " + Narrow(property->getName().c_str()));
        }
    }
    ImageFile image;
    image.OpenWrite();
    if (!CWCache::WriteTableFile(image, columns, 0, CWCache::CPropertyBag())) Fail("empty table");
    if (!rows.empty()) {
        CWCache::CFlatFile table;
        if (!table.Open(&image, nullptr, nullptr))
            Fail("table of " + Narrow(object.getName().c_str()));
        for (const Platform::XmlNode& row : rows) AddRow(table, object, row);
        table.Commit(4096);
        table.Close();
    }
    return image.Bytes();
}

// The row elements of rows.xml by table and object. A row goes to its object's default
// table (table "") unless a <table name="..."> element around it names another table
// the object reads (a relationship's query).
using RowGroups =
    std::map<std::pair<std::u16string, std::u16string>, std::vector<Platform::XmlNode>>;

void CollectRows(const Platform::XmlNode& parent, const std::u16string& table, RowGroups& groups) {
    for (Platform::XmlNode node = parent.firstChild(); node; node = node.nextSibling()) {
        if (node.nodeType() != NODE_ELEMENT) continue;
        if (table.empty() && node.nodeName() == u"table") {
            const std::u16string name = node.getAttribute(u"name").value_or(u"");
            if (name.empty()) Fail("a table element without a name");
            CollectRows(node, name, groups);
        } else {
            groups[{table, node.nodeName()}].push_back(node);
        }
    }
}

// Takes the rows of one group out of `groups` and appends them to `rows`.
void TakeRows(RowGroups& groups, const std::u16string& table, const std::u16string& object,
              std::vector<Platform::XmlNode>& rows) {
    const auto found = groups.find({table, object});
    if (found == groups.end()) return;
    rows.insert(rows.end(), found->second.begin(), found->second.end());
    groups.erase(found);
}

void Write(const std::string& path, const std::string& bytes) {
    if (Platform::ReplaceFileAtomically(path, bytes) != 0) Fail("cannot write " + path);
}

// What the generated products are called: every mix of a kind and a kind of product.
constexpr const char* kKinds[] = {"Organic",   "Value",      "Finest",  "Family",
                                  "Farmhouse", "Free-range", "Classic", "Fresh"};
constexpr const char* kGoods[] = {
    "apples", "bananas", "bread",        "butter",  "cheese",   "coffee",  "eggs",     "flour",
    "honey",  "jam",     "orange juice", "lettuce", "onions",   "pasta",   "pears",    "potatoes",
    "rice",   "salmon",  "soup",         "tea",     "tomatoes", "yoghurt", "biscuits", "cereal"};
constexpr int kFirstId = 1001;

// The price of the generated product number `p` (from 0): 0.50 to 9.99.
std::string BenchPrice(int p) {
    const int cents = 50 + (p * 37) % 950;
    return std::to_string(cents / 100) + '.' + std::to_string(cents % 100 / 10) +
           std::to_string(cents % 10);
}
constexpr int kItemsPerBasket = 20;
constexpr int kPromosPerBasket = 4;

}  // namespace

std::string BenchRows(int scale) {
    const int products = 2000 * scale, customers = 50 * scale;
    std::ostringstream rows;
    // The chain sends its catalogue a kind at a time (every Organic product, then every
    // Value one...), not in the order of the products' numbers.
    const int perKind = products / static_cast<int>(std::size(kKinds));
    for (int sent = 0; sent < products; ++sent) {
        const int p = sent % perKind * static_cast<int>(std::size(kKinds)) + sent / perKind;
        rows << "<Product ProductID=\"" << kFirstId + p << "\" Title=\""
             << kKinds[p % std::size(kKinds)] << ' ' << kGoods[(p / 8) % std::size(kGoods)] << " ("
             << kFirstId + p << ")\" Price=\"" << BenchPrice(p) << "\" UnitID=\"" << 1 + p % 2
             << "\" IsVisible=\"True\"/>\n";
    }
    for (int c = 0; c < customers; ++c) {
        const int id = kFirstId + c;
        rows << "<Customer CustomerID=\"" << id << "\" LoginID=\"shopper" << c + 1
             << "\" Password=\"Bench-" << c + 1
             << "\" CustomerType=\"2\" CreationDate=\"2026-06-01\" LoyaltyPoints=\"0\"/>\n"
             << "<Basket BasketID=\"" << id << "\" CustomerID=\"" << id << "\" StoreID=\"1\"/>\n";
        for (int n = 1; n <= kItemsPerBasket; ++n) {
            const int product = (c * 131 + n * 97) % products;
            rows << "<BasketItem BasketID=\"" << id << "\" ItemNo=\"" << n << "\" ProductID=\""
                 << kFirstId + product << "\" CustomerID=\"" << id
                 << "\" IsAvailable=\"True\" ItemUnitID=\"" << 1 + product % 2 << "\" UnitID=\""
                 << 1 + product % 2 << "\" Price=\"" << BenchPrice(product) << "\" Quantity=\""
                 << 1 + (c + n) % 6 << "\"/>\n";
        }
        // Buy 3, get 1 free on the first items: the promotions of this basket alone.
        for (int n = 1; n <= kPromosPerBasket; ++n) {
            const int promo = kFirstId + c * kPromosPerBasket + n - 1;
            rows << "<Promo PromoRowID=\"" << promo << "\" BasketID=\"" << id << "\" PromoID=\""
                 << promo << "\" PromoSetID=\"1\" PromoType=\"1\" ItemNo=\"" << n
                 << "\" Quantity=\"3\" Discount=\"1\" DiscountQuantity=\"1\"/>\n"
                 << "<PromoSetDefinition PromoID=\"" << promo << "\" PromoSetID=\"1\"/>\n";
        }
    }
    return rows.str();
}

// The objects the grocery rules keep their order change lists in: the lists, and their
// view of the slots' table with the marks of the places changes made. They are the
// machine's own: the host has no use for them, and a list still there when an order is
// uploaded deep must not go with it. So the synchronisation's model leaves them out, with
// every relationship to them.
constexpr const char* kLocalObjects[] = {"OrderChange", "DeliveryPlaces"};

// The object whose queries the synchronisation's model keeps on the shop's own data
// (connection "Shop", container "shop") instead of the run's copy: the guest's store
// choice, which the control stores at the guest login. A page logs the guest in before it
// starts a run, so that no step of the run goes ahead of the host naming the store (with
// no store, no run); the run's copy then takes the choice along, and its upload sends it.
constexpr const char* kShopObject = "CustomerPostcodeStore";

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
}

// Where the line holding `at` starts.
size_t LineStart(const std::string& text, size_t at) {
    const size_t newline = text.rfind('\n', at);
    return newline == std::string::npos ? 0 : newline + 1;
}

// Takes out of `text` the whole lines from the one holding `from` to the one holding the
// next `endTag`, and a comment that ends on the line just before them.
void CutLines(std::string& text, size_t from, const std::string& endTag) {
    const size_t close = text.find(endTag, from);
    if (close == std::string::npos) Fail("shop.xml has no " + endTag + " where expected");
    size_t first = LineStart(text, from);
    const size_t comment = first == 0 ? std::string::npos : text.rfind("-->", first - 1);
    if (comment != std::string::npos && text.find('\n', comment) == first - 1)
        first = LineStart(text, text.rfind("<!--", comment));
    const size_t next = text.find('\n', close);
    text.erase(first, (next == std::string::npos ? text.size() : next + 1) - first);
}

// `text` (a model) without the object `name` and the relationships to it.
void LeaveOut(std::string& text, const std::string& name) {
    const std::string object = "<object name=\"" + name + "\">";
    const std::string target = "object=\"" + name + "\"";
    for (size_t at; (at = text.find(target)) != std::string::npos;)
        CutLines(text, text.rfind("<relationship", at), "</relationship>");
    const size_t at = text.find(object);
    if (at == std::string::npos) Fail("shop.xml has no object " + name);
    CutLines(text, at, "</object>");
}

// Gives `text` (shop.xml's model) the connection "Shop", a copy of the line of "Main",
// and moves "Main" to the run's copy "shop_Sync".
void AddShopConnection(std::string& text) {
    const size_t main = text.find("<connection name=\"Main\"");
    const size_t end = main == std::string::npos ? main : text.find('\n', main);
    if (end == std::string::npos) Fail("shop.xml has no connection Main on a line of its own");
    std::string shop = text.substr(LineStart(text, main), end + 1 - LineStart(text, main));
    ReplaceAll(shop, "name=\"Main\"", "name=\"Shop\"");
    ReplaceAll(text, "connectionstring=\"shop\"", "connectionstring=\"shop_Sync\"");
    text.insert(text.find('\n', main) + 1, shop);
}

// Puts the queries of the object `name` in `text` on the connection "Shop".
void KeepOnShop(std::string& text, const std::string& name) {
    const size_t at = text.find("<object name=\"" + name + "\">");
    const size_t end = at == std::string::npos ? at : text.find("</object>", at);
    if (end == std::string::npos) Fail("shop.xml has no object " + name);
    std::string object = text.substr(at, end - at);
    ReplaceAll(object, "connection=\"Main\"", "connection=\"Shop\"");
    text.replace(at, end - at, object);
}

std::string SyncSchema(const std::string& shopSchema) {
    const size_t models = shopSchema.find("<models>");
    if (models == std::string::npos) Fail("shop.xml has no models element");
    std::string text =
        "<?xml version=\"1.0\"?>\n"
        "<!-- Written by ShopData from shop.xml: the sample shop's objects as the local model of\n"
        "     the synchronisation, on the container \"shop_Sync\", the guest's store choice on\n"
        "     the shop's own \"shop\". Change shop.xml, not this file. -->\n" +
        shopSchema.substr(models);
    ReplaceAll(text, "<model name=\"Shop\">", "<model name=\"Client_Revision_Schema\">");
    AddShopConnection(text);
    KeepOnShop(text, kShopObject);
    for (const char* local : kLocalObjects) LeaveOut(text, local);
    return text;
}

void WriteShopData(const std::string& sources, const std::string& output, int benchScale) {
    MetaLibrary::CSchema schema;
    try {
        schema.Load(u"", Platform::Utf8ToWide(sources).c_str(), u"shop.xml");
    } catch (const CoreLibrary::XAbcBase& e) {
        Fail("shop.xml: " + Narrow(e.GetRootErrorDescription().c_str()));
    }
    const MetaLibrary::CMetaModel* model = schema.getModel(u"Shop");
    if (!model) Fail("shop.xml has no model Shop");
    std::string rowsText;
    if (Platform::ReadWholeFile(sources + "/rows.xml", &rowsText) != 0)
        Fail("cannot read rows.xml");
    if (benchScale > 0) {
        const size_t end = rowsText.rfind("</rows>");
        if (end == std::string::npos) Fail("rows.xml has no end tag");
        rowsText.insert(end, BenchRows(benchScale));
    }
    Platform::XmlDocument rows = Platform::XmlDocument::New();
    if (!rows.loadXML(Platform::Utf8ToWide(rowsText))) Fail("rows.xml does not parse");
    RowGroups groups;
    CollectRows(rows.documentElement(), u"", groups);

    if (Platform::MakeDirectories(output + "/shop") != 0) Fail("cannot make " + output + "/shop");
    for (const auto& [table, object] : Tables(*model)) {
        const bool isDefault = table == object->getDefaultSelect()->getName().c_str();
        const std::u16string name = object->getName().c_str();
        std::vector<Platform::XmlNode> objectRows;
        if (isDefault) TakeRows(groups, u"", name, objectRows);
        TakeRows(groups, table, name, objectRows);
        Write(output + "/shop/" + Narrow(table), TableFile(*object, objectRows));
    }
    if (!groups.empty()) {
        const auto& [table, object] = groups.begin()->first;
        Fail("rows of an unknown object or table: " + Narrow(object) + " " + Narrow(table));
    }

    std::string shopSchema;
    if (Platform::ReadWholeFile(sources + "/shop.xml", &shopSchema) != 0)
        Fail("cannot read shop.xml");
    Write(output + "/sync.xml", SyncSchema(shopSchema));
}

}  // namespace Brenmoor::SampleShop
