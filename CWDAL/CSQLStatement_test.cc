// SQL terms and statements: the exact text of each form.
#include "CWDAL/CSQLStatement.h"

#include <gtest/gtest.h>

#include <memory>

#include "CWDAL/testdata/StrataTesting.h"
#include "MetaLibrary/DataType.h"

namespace Brenmoor::Strata {
namespace {

// Goes through the schema's own conversion, so the money and date cases compare against variants
// of the types it chooses.
CVariant Typed(LONG code, const char16_t* text) {
    VARIANT v = MetaLibrary::CDataType::GetValueAsVariant(code, text);
    return CVariant(&v, false);
}

std::unique_ptr<CSQLExpression> Column(const char16_t* table, const char16_t* field) {
    return std::make_unique<CSQLColumn>(table, field);
}
// Passes the table t to show that a comparison leaves it out: the expected texts begin with a, not
// t.a.
std::unique_ptr<CSQLExpression> Compare(const char16_t* field, const char16_t* op,
                                        const CVariant& v) {
    return std::make_unique<CSQLCompare>(u"t", field, op, *static_cast<const VARIANT*>(v));
}
std::unique_ptr<CSQLExpression> Equals(const char16_t* field, const CVariant& v) {
    return std::make_unique<CSQLEquals>(u"t", field, *static_cast<const VARIANT*>(v));
}
std::unique_ptr<CSQLExpression> Text(const char16_t* text) {
    return std::make_unique<CSQLText>(text);
}

// Checks the whole text of one comparison per case. The second value looks like SQL itself;
// doubling its apostrophes keeps it inside a single literal. True is written as -1, the number a
// variant holds for it.
TEST(SQLTerms, ComparisonsWriteTheirValueByType) {
    struct Case {
        const char16_t* op;
        CVariant value;
        const char16_t* text;
    } cases[] = {
        {u"", CVariant(u"O'Brien"), u"a='O''Brien'"},
        {u"=", CVariant(u"x AND b='y'"), u"a='x AND b=''y'''"},
        {u"<=", CVariant(static_cast<LONG>(12), VT_I4), u"a<=12"},
        {u"!=", Typed(MetaLibrary::dtMoney, u"2.5"), u"a!=2.5"},
        {u">", CVariant(0.25, VT_R8), u"a>0.25"},
        {u"=", CVariant(true), u"a=-1"},
        {u"=", Typed(MetaLibrary::dtDate, u"2024-02-29 10:11:12"), u"a='2024-02-29 10:11:12'"},
        {u"=", CVariant(), u"a=null"},
        {u"contains", CVariant(static_cast<LONG>(5), VT_I4), u"a LIKE '%5%' "},
        {u"CONTAINS", CVariant(u"it's"), u"a LIKE '%it''s%' "},
    };
    for (const Case& c : cases) {
        CBstr text;
        EXPECT_TRUE(Compare(u"a", c.op, c.value)->Append(text));
        EXPECT_EQ(text, c.text);
    }
}

// Each case fills a fresh statement through a lambda without captures, which converts to the plain
// function pointer in Case. The first has no fields, so "SELECT " and " FROM " meet and leave two
// blanks.
TEST(SQLTerms, SelectListsAndSeparators) {
    struct Case {
        void (*build)(CSQLStatement&);
        const char16_t* text;
    } cases[] = {
        {[](CSQLStatement& s) { s.AddTable(Text(u"t")); }, u"SELECT  FROM t"},
        {[](CSQLStatement& s) {
             s.AddField(Column(u"t", u"a"));
             // A column without a name between two others: one separator must remain, not two.
             s.AddField(Column(u"t", u""));
             s.AddField(Column(u"", u"c"));
             s.AddTable(Text(u"t"));
             s.AddTable(Text(u"u"));
         },
         u"SELECT t.a, c FROM t, u"},
        {[](CSQLStatement& s) {
             s.AddField(Column(u"", u"*"));
             s.AddTable(Text(u"t"));
             // The empty operator comes out as =, and the order of the AddWhere calls decides
             // which condition follows WHERE and which follows AND.
             s.AddWhere(Compare(u"a", u"", CVariant(u"x")));
             s.AddWhere(Compare(u"b", u">=", CVariant(static_cast<LONG>(2), VT_I4)));
         },
         u"SELECT * FROM t WHERE a='x' AND b>=2"},
    };
    for (const Case& c : cases) {
        CSQLStatement statement;
        c.build(statement);
        statement.BuildSelect();
        EXPECT_EQ(statement.GetText(), c.text);
    }
}

TEST(SQLTerms, UpdateAndDelete) {
    CSQLStatement update;
    update.AddTable(Text(u"t"));
    update.AddSet(Equals(u"a", CVariant(static_cast<LONG>(1), VT_I4)));
    update.AddSet(Equals(u"b", CVariant(u"it's")));
    update.AddSet(Equals(u"c", CVariant()));
    update.AddWhere(Compare(u"id", u"", CVariant(static_cast<LONG>(5), VT_I4)));
    update.BuildUpdate();
    EXPECT_EQ(update.GetText(), u"UPDATE t SET t.a = 1,t.b = 'it''s',t.c = null WHERE id=5");
    // A second build must give the same text: it replaces the first and uses up none of the terms.
    update.BuildUpdate();
    EXPECT_EQ(update.GetText(), u"UPDATE t SET t.a = 1,t.b = 'it''s',t.c = null WHERE id=5");

    // The temporary variant is gone after this statement, so the Append below relies on the term's
    // own copy.
    CSQLEquals bare(u"", u"a", *static_cast<const VARIANT*>(CVariant(u"x")));
    CBstr text;
    bare.Append(text);
    EXPECT_EQ(text, u".a = 'x'");

    CSQLStatement erase;
    erase.AddTable(Text(u"t"));
    erase.BuildDelete();
    EXPECT_EQ(erase.GetText(), u"DELETE FROM t");
    // A condition added after a build shows only once BuildDelete runs again.
    erase.AddWhere(Compare(u"id", u"", CVariant(static_cast<LONG>(5), VT_I4)));
    erase.BuildDelete();
    EXPECT_EQ(erase.GetText(), u"DELETE FROM t WHERE id=5");
}

using SQLJoin = Testing::SchemaTest;

// The relationship has two key pairs, batch_id with item_batch and site with item_site, so the
// expected text has one AND and keeps the pairs in key order.
TEST_F(SQLJoin, EveryKeyPairOfTheRelationship) {
    const MetaLibrary::CMetaObject& batch = Testing::FixtureObject(u"Quirks", u"Batch");
    CBstr text;
    CSQLJoin(*batch.getRelationship(u"Items"), batch).Append(text);
    EXPECT_EQ(text,
              u"tblBatch.batch_id = tblItem.item_batch AND tblBatch.site = tblItem.item_site");
}

}  // namespace
}  // namespace Brenmoor::Strata
