/*
 * Checks how repositories are loaded, looked up and refused, using the shop fixture, small XML
 * texts written to a scratch folder and registry keys imported from text. Tests on the Shop
 * fixture load shop.xml afresh and read the model through its getters. The error tests go through
 * LoadText and ErrorOf, which turn a raised error into its root number. The singleton tests use
 * the shared schema and its loaded flag, which outlive a single test.
 */
#include "MetaLibrary/Schema.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "MetaLibrary/MetaObject.h"
#include "MetaLibrary/SchemaSingleton.h"
#include "Platform/Registry/Registry.h"
#include "Platform/Base/TestSupport.h"
#include "Platform/Files/GateTesting.h"
#include "Plinth/XError.h"

namespace Brenmoor::MetaLibrary {
namespace {

const std::string kFixtures = METALIB_TESTDATA;
const char16_t* kKey = u"SOFTWARE\\Brenmoor Solutions\\Marlo5\\Models\\Shop";

CBstr Wide(const std::string& s) { return CBstr(s.c_str()); }

// Returns the root error number, or 0 when nothing was raised; in that case text is left as it
// was. Errors that do not derive from XAbcBase pass through and fail the test.
LONG ErrorOf(const std::function<void()>& f, CBstr* text = nullptr) {
    try {
        f();
    } catch (const CoreLibrary::XAbcBase& e) {
        if (text != nullptr) *text = e.GetRootErrorDescription();
        return e.GetRootErrorNumber();
    }
    return 0;
}

class Shop : public ::testing::Test {
protected:
    void SetUp() override {
        schema_.Load(kKey, Wide(kFixtures).c_str(), u"shop.xml");
        // The model is named "Shop"; asking for "SHOP" makes the whole fixture depend on lookup
        // without regard to letter case. The fatal assertion in SetUp keeps the test bodies from
        // using a null model.
        model_ = schema_.getModel(u"SHOP");
        ASSERT_NE(model_, nullptr);
    }
    // Declared before the schema, so it is destroyed after it: members go in reverse order, and
    // the environment outlives the models.
    Testing::TestEnvironment env_;
    CSchema schema_;
    CMetaModel* model_ = nullptr;
};

TEST_F(Shop, ModelsObjectsAndConnectionsByNameAndIndex) {
    EXPECT_EQ(model_->getName(), u"Shop");
    EXPECT_EQ(model_->getRegistryKey(), kKey);
    EXPECT_EQ(model_->getObjectCount(), 5);
    EXPECT_EQ(model_->getObject(0)->getName(), u"Address");
    // Five objects have indexes 0 to 4, so -1 and 5 lie just outside either end. Both give null
    // rather than an error.
    EXPECT_EQ(model_->getObject(-1), nullptr);
    EXPECT_EQ(model_->getObject(5), nullptr);
    EXPECT_EQ(model_->getObject(u"orderline")->getName(), u"OrderLine");
    EXPECT_EQ(model_->getObjectProperty(u"Customer", u"name")->getAlias(), u"cust_name");
    // An unknown object gives null for its property too, so a caller need not look up the object
    // first.
    EXPECT_EQ(model_->getObjectProperty(u"Nobody", u"name"), nullptr);
    EXPECT_EQ(schema_.getModel(u""), nullptr);
    EXPECT_EQ(model_->getConnection(u"main")->getTimeout(), -1);
    EXPECT_EQ(model_->getConnection(u"CACHE")->getTimeout(), 30);
    EXPECT_EQ(model_->getConnection(u"Cache")->getType(), u"Tabula");
}

TEST_F(Shop, PropertiesMembersAndMethods) {
    CMetaObject* customer = model_->getObject(u"Customer");
    // Properties and relationships numbered from 1000 in order of lower-cased names.
    EXPECT_EQ(customer->getDispID(u"customerid"), 1000);
    // The three properties take 1000 to 1002, and the two relationships carry on at 1003 rather
    // than being sorted in among them: "Addresses" comes after "Name". Methods start at 2000, and
    // 0 means that no member has the name.
    EXPECT_EQ(customer->getDispID(u"Email"), 1001);
    EXPECT_EQ(customer->getDispID(u"Name"), 1002);
    EXPECT_EQ(customer->getDispID(u"Addresses"), 1003);
    EXPECT_EQ(customer->getDispID(u"Orders"), 1004);
    EXPECT_EQ(customer->getDispID(u"SendMail"), 2000);
    EXPECT_EQ(customer->getDispID(u"nothing"), 0);
    EXPECT_EQ(customer->getPropertyByDispID(1001)->getName(), u"Email");
    EXPECT_EQ(customer->getRelationshipByDispID(1004)->getName(), u"Orders");
    EXPECT_EQ(customer->getMethodByDispID(2000)->getName(), u"SendMail");
    EXPECT_EQ(customer->getPropertyByAlias(u"CUST_MAIL")->getName(), u"Email");
    EXPECT_TRUE(customer->getProperty(u"email")->isNullable());
    EXPECT_TRUE(customer->getProperty(u"CustomerId")->isPKey());
    EXPECT_EQ(customer->getProperty(u"CustomerId")->getDataType(), 13);
    // Customer has three properties, with indexes 0 to 2, so 3 is the first index past the end.
    EXPECT_EQ(customer->getProperty(3), nullptr);

    CMetaMethod* send = customer->getMethod(u"sendmail");
    EXPECT_EQ(send->getUUID(), u"Shop.Mailer");
    EXPECT_EQ(send->getImplName(), u"Send");
    EXPECT_EQ(send->getReturnType(), 4);
    ASSERT_EQ(send->getParameterCount(), 2);  // different tags, both kept in order
    EXPECT_EQ(send->getParameter(1)->getName(), u"Body");
    EXPECT_EQ(send->getParameter(2), nullptr);
    EXPECT_EQ(send->getParameter(-1), nullptr);
}

TEST_F(Shop, RelationshipsAndKeysResolveBothWays) {
    CMetaRelationship* orders = model_->getObject(u"Customer")->getRelationship(u"orders");
    // Compares pointers: the relationship must lead to the model's own Order object, not to a
    // copy.
    EXPECT_EQ(orders->getChildObject(), model_->getObject(u"Order"));
    EXPECT_TRUE(orders->isCollection());
    CMetaKey* key = orders->getKey(0);
    EXPECT_TRUE(key->isFromParent());
    EXPECT_EQ(key->getPKeyTable(), u"tblCustomer");
    // The order object's cache mode is "dcserver", so its table is the cache's.
    EXPECT_EQ(key->getFKeyTable(), u"dcOrder");
    EXPECT_EQ(key->getFKeyAlias(), u"cust_id");
    // Unlike getObject and getParameter, which return null, an index outside the keys raises an
    // error. This relationship has one key, so 1 is already too high.
    EXPECT_EQ(ErrorOf([&] { orders->getKey(1); }), 4869);
    EXPECT_EQ(ErrorOf([&] { orders->getKey(-1); }), 4869);

    // The same link seen from the order's side. The direction flag changes, but the foreign key
    // stays in the order's table and the primary key in the customer's.
    CMetaKey* up = model_->getObject(u"Order")->getRelationship(u"Customer")->getKey(0);
    EXPECT_FALSE(up->isFromParent());
    EXPECT_EQ(up->getFKeyTable(), u"dcOrder");
    EXPECT_EQ(up->getPKeyTable(), u"tblCustomer");

    // The foreign key can also be given by table and alias: the key then has "tblLineProduct" and
    // "lp_prod", while getFKey, the property name, is empty.
    CMetaKey* via = model_->getObject(u"OrderLine")->getRelationship(u"Product")->getKey(0);
    EXPECT_EQ(via->getFKeyTable(), u"tblLineProduct");
    EXPECT_EQ(via->getFKeyAlias(), u"lp_prod");
    EXPECT_EQ(via->getFKey(), u"");
    EXPECT_EQ(via->getPKeyAlias(), u"prod_id");
}

TEST_F(Shop, QueriesAccessesAndCaching) {
    CMetaObject* customer = model_->getObject(u"Customer");
    EXPECT_EQ(customer->getCacheMode(), u"raw");
    EXPECT_TRUE(customer->getQueryResultOption()->isEnabled());
    // The first argument picks the kind of query: 1 select, 2 insert and 4 delete in this test. An
    // empty query id stands for "default" and an empty use for the object's cache mode, here
    // "raw", as the text of error 4874 below shows.
    CDataAccess* insert = customer->getQuery(2, u"", u"");
    EXPECT_EQ(insert->getName(), u"spAddCustomer");
    EXPECT_EQ(insert->getType(), daProc);
    EXPECT_EQ(insert->getTimeout(), 15);
    EXPECT_EQ(insert->getParameter(0)->getName(), u"Name");
    EXPECT_EQ(customer->getQuery(1, u"BYNAME", u"RAW")->getType(), daDirect);
    // The query exists for "raw" but not for "dcserver". That gives null, while the missing delete
    // query further down raises 4874.
    EXPECT_EQ(customer->getQuery(1, u"byname", u"dcserver"), nullptr);
    EXPECT_EQ(customer->getSelectConnection(u"select", u"", u""), model_->getConnection(u"Main"));
    EXPECT_EQ(customer->getDefaultSelect()->getName(), u"tblCustomer");

    CBstr text;
    EXPECT_EQ(ErrorOf([&] { customer->getQuery(4, u"", u""); }, &text), 4874);
    EXPECT_NE(std::u16string(text.c_str()).find(u"Use (raw) does not have a delete query in queryid(default) of model (Shop)."), std::u16string::npos);
    EXPECT_EQ(ErrorOf([&] { customer->getQuery(5, u"missing", u""); }), 4869);
    // The id is known this time, so it is the query kind 5 that is refused, with the same number
    // as an unknown id.
    EXPECT_EQ(ErrorOf([&] { customer->getQuery(5, u"default", u""); }), 4869);
    EXPECT_EQ(ErrorOf([&] { customer->getQueryName(u"missing"); }), 4869);

    CMetaExpiry* expiry = customer->getQueryById(u"default")->getExpiry();
    EXPECT_EQ(expiry->getAge().getHours(), 1);
    EXPECT_EQ(expiry->getInactive().getMins(), 30);
    // 150 minutes is 2:30 as a time of day.
    EXPECT_EQ(expiry->getTime().getMins(), 150);  // the day is dropped
    // A malformed span counts as zero: the result is never cached.
    CMetaExpiry* bad = customer->getQueryById(u"ByName")->getExpiry();
    // A malformed age still counts as present, so hasAge is true with a span of 0 ticks. The
    // inactive span is a different case, as hasInactive is false.
    EXPECT_TRUE(bad->hasAge());
    EXPECT_EQ(bad->getAge().Ticks(), 0);
    EXPECT_FALSE(bad->hasInactive());

    CCWCacheSettings* dc = model_->getObject(u"Order")->getCWCacheSettings();
    EXPECT_TRUE(dc->isEnabled());
    EXPECT_EQ(dc->getMaxRevDepth(), 12);
    EXPECT_FALSE(dc->isFullUpdate());
    // The connection is the model's own object, found under "cache" whatever the letter case in
    // the file.
    EXPECT_EQ(dc->getDCConnection(), model_->getConnection(u"cache"));
}

TEST_F(Shop, SamePathIsReadOnceAndDuplicateModelsFail) {
    // Neither the missing file nor the other key matters: the path equals the one SetUp loaded, so
    // Load returns before it reads anything, and the model keeps its first registry key.
    schema_.Load(u"other", Wide(kFixtures).c_str(), u"missing.xml");
    EXPECT_EQ(model_->getRegistryKey(), kKey);
    // The same file under the path as a file of its own is another path: duplicate model.
    CBstr text;
    // Adding "/shop.xml" makes a different path text, so the file is parsed again and its model
    // "Shop" meets the one already stored.
    EXPECT_EQ(ErrorOf([&] { schema_.Load(kKey, Wide(kFixtures + "/shop.xml").c_str(), u""); }, &text), 4876);
    // The path being loaded comes first and the one that holds the earlier model second. The
    // closing line break is not part of the text registerModels builds; the error adds it to its
    // description.
    const std::string expected = "Duplicate model name (Shop). Exists in file (" + kFixtures +
                                 "/shop.xml) and (" + kFixtures + ")\r\n";
    EXPECT_EQ(std::u16string(text.c_str()), std::u16string(Wide(expected).c_str()));
}

// Writes a repository into a scratch folder and loads it.
LONG LoadText(const Testing::TestEnvironment& env, CSchema& schema, const std::string& xml,
              CBstr* text = nullptr) {
    // The stream is a temporary that is closed at the end of this statement, so the text is on
    // disk before Load opens the file.
    std::ofstream(env / "repo.xml") << xml;
    // The file argument is empty, so the parser opens repo.xml directly and the ANSI decoding is
    // not involved.
    return ErrorOf([&] { schema.Load(kKey, Wide((env / "repo.xml").string()).c_str(), u""); }, text);
}

TEST(SchemaErrors, MalformedRepositories) {
    struct Case { const char* xml; LONG number; const char16_t* text; };
    // Covers, in order: XML cut short, an unknown connection, two query ids that differ in case, a
    // relationship to an unknown object, a key that needs a query its object lacks, and an unknown
    // cache connection. The last text is well formed but has another root, so it loads without an
    // error and adds no model.
    const Case cases[] = {
        {"<models><model name='a'>", 4875, u"The XML Parser was unable to parse the file:"},
        {"<models><model name='m'><objects><o name='x'><datasource><q id='a'><select connection='none'/></q>"
         "</datasource></o></objects></model></models>", 4874, u"ERROR MSG IS OUT  OF DATA Data connection (none) not found while loading model (m)."},
        {"<models><model name='m'><objects><o name='x'><datasource><q id='a'/><q id='A'/></datasource></o>"
         "</objects></model></models>", 4869, u"Duplicate query 'A' in object 'x' of model 'm'"},
        {"<models><model name='m'><objects><o name='x'><relationships><r name='r' object='y'/></relationships>"
         "</o></objects></model></models>", 4874, u"Relationship [r] Child Object [y] does not exist"},
        {"<models><model name='m'><objects><o name='x'><relationships><r name='r' object='x'><k from='parent' to='child'/></r>"
         "</relationships></o></objects></model></models>", 4869, u"Unknown queryid 'default' accessed (get query name) in object 'x' of model 'm'"},
        {"<models><model name='m'><objects><o name='x'><dcserver dc='nc'/></o></objects></model></models>", 4874,
         u"(DC) Data connection (nc) not found"},
        {"<other><model name='m'/></other>", 0, u""},
    };
    for (const Case& c : cases) {
        Testing::TestEnvironment env;
        // A new schema for each case, so neither a recorded path nor a stored model can affect the
        // next one.
        CSchema schema;
        CBstr text;
        EXPECT_EQ(LoadText(env, schema, c.xml, &text), c.number) << c.xml;
        EXPECT_NE(std::u16string(text.c_str()).find(c.text), std::u16string::npos) << c.xml;
        // Holds after the failures as well, because a model is stored only once it has been built
        // and resolved.
        EXPECT_EQ(schema.getModel(u"m"), nullptr);
    }
}

TEST(SchemaErrors, TooManyMembersFailToLoad) {
    Testing::TestEnvironment env;
    CSchema schema;
    std::string xml = "<models><model name='m'><objects><o name='x'><properties>";
    // Makes p0 to p1000, which is 1001 properties and one over the limit. Ids from 1000 to 1999
    // leave room for 1000 members before the methods begin at 2000.
    for (int i = 0; i < 1001; ++i) xml += "<p name='p" + std::to_string(i) + "'/>";
    xml += "</properties></o></objects></model></models>";
    CBstr text;
    EXPECT_EQ(LoadText(env, schema, xml, &text), 4874);
    EXPECT_NE(std::u16string(text.c_str()).find(u"at most 1000"), std::u16string::npos);
}

TEST(SchemaErrors, RepositoryIsDecodedInTheAnsiCodePage) {
    Testing::TestEnvironment env;
    // The single byte E9 is not valid UTF-8 although the declaration says utf-8, so the load
    // succeeds only if the declaration is passed over. The quote after it also ends the hex
    // escape, which would take in any hex digit that followed.
    std::ofstream(env / "ansi.xml") << "<?xml version='1.0' encoding='utf-8'?><models><model name='Caf\xe9'/></models>";
    CSchema schema;
    // Folder and file are given separately on purpose: this is the route that goes through
    // AnsiText.
    schema.Load(kKey, Wide(env.dir().path().string()).c_str(), u"ansi.xml");
    EXPECT_NE(schema.getModel(u"Caf\u00e9"), nullptr);
}

TEST(SchemaSingleton, LoadsOnFirstUseAndSkipsABrokenRepository) {
    Testing::TestEnvironment env;
    std::ofstream(env / "broken.xml") << "<models><model";
    // Key A names a broken file, B the shop fixture and C a path of 3 characters. Once both levels
    // of escaping are undone, C's path is "C:\", which LoadSchemaModel skips.
    std::string reg = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Models\\A]\n"
                      "\"RepositoryPath\"=\"" + (env / "broken.xml").string() + "\"\n\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Models\\B]\n"
                      "\"RepositoryPath\"=\"" + kFixtures + "\"\n\"RepositoryFile\"=\"shop.xml\"\n\n"
                      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Models\\C]\n"
                      "\"RepositoryPath\"=\"C:\\\\\"\n";
    // Has to come before the first getModel, since a successful load is not repeated and later
    // keys would not be read.
    Platform::ImportRegistryText(reg);
    CMetaModel* shop = CSchemaSingleton::getModel(u"shop");
    ASSERT_NE(shop, nullptr);
    // The model carries the full key that named its repository, which shows that B loaded although
    // A failed before it.
    EXPECT_EQ(shop->getRegistryKey(), u"SOFTWARE\\Brenmoor Solutions\\Marlo5\\Models\\B");
    EXPECT_EQ(CSchemaSingleton::getModel(u"none"), nullptr);
}

// A load that raised is tried again at the next use: until the Models key is there each
// use raises 4876, then the next one loads.
TEST(SchemaSingleton, AMissingModelsKeyIsLookedForAgainAtTheNextUse) {
    Testing::TestEnvironment env;
    CSchemaSingleton singleton;
    // Needs a process in which no load has succeeded yet: the loaded flag is not cleared, and once
    // it is set LoadSchemas returns without looking at the registry.
    EXPECT_EQ(ErrorOf([&] { singleton.LoadSchemas(); }), 4876);
    EXPECT_EQ(ErrorOf([&] { singleton.LoadSchemas(); }), 4876);
    const std::string key =
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Models\\B]\n";
    const std::string values = "\"RepositoryPath\"=\"" + kFixtures + "\"\n";
    Platform::ImportRegistryText(key + values + "\"RepositoryFile\"=\"shop.xml\"\n");
    // Goes through the static getModel rather than the object above; both share the same flag and
    // schema, so the two failed attempts must not have set it.
    EXPECT_NE(CSchemaSingleton::getModel(u"shop"), nullptr);
}

// A row of the file gate's table (Platform/Files/GateTesting.h): the schema file a data
// model names (RepositoryPath), loaded as the schema's first use loads it.
TEST(SchemaGate, EveryWayAnotherUserCouldChangeASchemaFileIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    Brenmoor::Testing::Gate::Kind kind;
    // Builds the tree under the given root and returns the path of the schema file in it.
    kind.make = [](const std::string& root) {
        std::filesystem::create_directories(root + "/app/models");
        std::filesystem::copy_file(kFixtures + "/shop.xml", root + "/app/models/shop.xml");
        return root + "/app/models/shop.xml";
    };
    kind.use = [](const std::string& root) {
        CSchema schema;
        const auto load = [&] { schema.Load(kKey, Wide(root + "/app/models").c_str(), u"shop.xml"); };
        // Both conditions count: a load can end without an error and still register no model, for
        // example when the root element is not "models".
        return ErrorOf(load) == 0 && schema.getModel(u"SHOP") != nullptr;
    };
    // Differs from the name of the schema file only in letter case.
    kind.planted = "SHOP.XML";
    Brenmoor::Testing::Gate::CheckRow(kind);
}

}  // namespace
}  // namespace Brenmoor::MetaLibrary

namespace Brenmoor::MetaLibrary {
namespace {

// The revision depth comes from the registry key passed to Load, not from the XML: "Deep" holds 7,
// while "Plain" has no value and ends up with 30.
TEST(SchemaCaching, RevisionCacheSettingsAndRegistryDepth) {
    Testing::TestEnvironment env;
    Platform::ImportRegistryText(std::string(
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Brenmoor Solutions\\Marlo5\\Models\\Deep]\n"
        "\"MaxRevDepth\"=dword:00000007\n"));
    // Tries different spellings of the switches. option='ENABLE' and enable='True' turn the cache
    // on but enable='yes' does not, so that object stays "raw"; for fullupdate, 'yes' is true and
    // '0' false.
    std::ofstream(env / "repo.xml")
        << "<models><model name='m'><objects>"
           "<a name='caps'><dcserver option='ENABLE' fullupdate='yes'/></a>"
           "<a name='yes'><dcserver enable='yes'/></a>"
           "<a name='flag'><dcserver enable='True' fullupdate='0'/></a>"
           "</objects></model></models>";
    CSchema plain;
    plain.Load(u"SOFTWARE\\Brenmoor Solutions\\Marlo5\\Models\\Plain",
               CBstr((env / "repo.xml").string().c_str()).c_str(), u"");
    CMetaModel* m = plain.getModel(u"m");
    CCWCacheSettings* caps = m->getObject(u"caps")->getCWCacheSettings();
    EXPECT_EQ(m->getObject(u"caps")->getCacheMode(), u"dcserver");
    EXPECT_EQ(caps->getMaxRevDepth(), 30);
    EXPECT_TRUE(caps->isFullUpdate());
    EXPECT_EQ(m->getObject(u"yes")->getCacheMode(), u"raw");
    EXPECT_TRUE(m->getObject(u"flag")->getCWCacheSettings()->isEnabled());
    EXPECT_FALSE(m->getObject(u"flag")->getCWCacheSettings()->isFullUpdate());

    // A second schema is needed to read the same file under another key, because the first would
    // skip a path it has already loaded.
    CSchema deep;
    deep.Load(u"SOFTWARE\\Brenmoor Solutions\\Marlo5\\Models\\Deep",
              CBstr((env / "repo.xml").string().c_str()).c_str(), u"");
    EXPECT_EQ(deep.getModel(u"M")->getObject(u"caps")->getCWCacheSettings()->getMaxRevDepth(), 7);
}

}  // namespace
}  // namespace Brenmoor::MetaLibrary
