// Revision files: where they are looked for below the repository root, the fallback to
// the update file, and names and values that would leave the root.
#include "Tidewell/CStreamRepository.h"

#include <gtest/gtest.h>

#include "Tidewell/testdata/FlowsTesting.h"

namespace Brenmoor::Tidewell {
namespace {

namespace fs = std::filesystem;

class StreamRepository : public Strata::Testing::SchemaTest {
protected:
    std::string RegistryText() const override {
        return Testing::FlowRegistryText(env_ / "shop", env_ / "revisions");
    }
    // Writes a revision file below the root (the path in the system's form).
    void WriteRevisionFile(std::u16string spec, const std::string& bytes) {
        std::replace(spec.begin(), spec.end(), u'\\', u'/');
        const fs::path file = env_ / "revisions" / Platform::WideToUtf8(spec);
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << bytes;
    }
    // LoadXML's outcome: read or not, the bytes read and the revision found.
    struct Loaded {
        bool read = false;
        std::string bytes;
        LONG revision = -2;
    };
    static Loaded Load(const char16_t* object, const char16_t* xpath, bool collection = false) {
        Loaded out;
        VARIANT length, bytes;
        VariantInit(&length);
        VariantInit(&bytes);
        out.read = CStreamRepository::LoadXML(u"Client", object, xpath, collection, false, &length,
                                              &bytes, &out.revision);
        if (out.read) {
            EXPECT_EQ(bytes.vt, VT_ARRAY | VT_UI1);
            EXPECT_EQ(length.vt, VT_I4);
            out.bytes.assign(static_cast<const char*>(bytes.parray->pvData),
                             static_cast<std::size_t>(length.lVal));
        }
        VariantClear(&bytes);
        return out;
    }
};

TEST_F(StreamRepository, TheFileSpecificationFollowsTheObjectPath) {
    struct Case {
        const char16_t* object;
        const char16_t* xpath;
        bool collection;
        LONG revision;
        const char16_t* spec;
    } const cases[] = {
        {u"Product", u"[@StoreID=2][@Revision=12]", false, 12,
         u"Client\\Product\\StoreID=2\\12.zor"},
        {u"Customer/Favourites", u"[@CustomerID=1][@Revision=3]", true, 3,
         u"Client\\Customer\\Favourites\\CustomerID=1\\3.zor"},
        // A collection of one step: the object's relationships to itself on its default
        // query come in between.
        {u"Customer", u"[@Revision=5]", true, 5, u"Client\\Customer\\CustomerByLoginID\\5.zor"},
        {u"Customer", u"[@Revision=5]", false, 5, u"Client\\Customer\\5.zor"},
        // One rule for the revision predicate: any letter case is left out of the path.
        {u"Product", u"[@revision=3]", false, 3, u"Client\\Product\\3.zor"},
        {u"Product", u"[@Price>=2 and @Title='a b'][@Revision=0]", false, 0,
         u"Client\\Product\\Price>=2\\Title=a b\\0.zor"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            CStreamRepository::getFileSpec(u"Client", c.object, c.xpath, c.collection, c.revision),
            c.spec)
            << Platform::WideToUtf8(c.xpath);
    }
}

TEST_F(StreamRepository, TheRevisionFileIsReadElseTheUpdateFileAfterAWarning) {
    // No revision predicate: the repository is not looked at.
    WriteRevisionFile(u"Client\\Product\\StoreID=2\\0.zor", "update");
    Loaded none = Load(u"Product", u"[@StoreID=2]");
    EXPECT_FALSE(none.read);
    EXPECT_EQ(none.revision, -1);
    EXPECT_TRUE(Strata::Testing::Warnings().empty());

    WriteRevisionFile(u"Client\\Product\\StoreID=2\\12.zor", std::string("rev\0twelve", 10));
    Loaded twelve = Load(u"Product", u"[@StoreID=2][@Revision=12]");
    EXPECT_TRUE(twelve.read);
    EXPECT_EQ(twelve.revision, 12);
    EXPECT_EQ(twelve.bytes, std::string("rev\0twelve", 10));
    EXPECT_TRUE(Strata::Testing::Warnings().empty());

    Loaded fallback = Load(u"Product", u"[@StoreID=2][@Revision=13]");
    EXPECT_TRUE(fallback.read);
    EXPECT_EQ(fallback.bytes, "update");
    ASSERT_EQ(Strata::Testing::Warnings().size(), 1u);
    EXPECT_EQ(Strata::Testing::Warnings()[0].rfind(
                  u"Tidewell failed to open stream(Client\\Product\\StoreID=2\\13.zor) error(", 0),
              0u)
        << Platform::WideToUtf8(Strata::Testing::Warnings()[0]);

    EXPECT_FALSE(Load(u"Product", u"[@StoreID=3][@Revision=13]").read);
}

TEST_F(StreamRepository, NamesAndValuesThatWouldLeaveTheRootAreRefused) {
    // A file outside the root that a traversal would reach.
    WriteRevisionFile(u"Client\\x\\1.zor", "outside");
    const struct Case {
        const char16_t* object;
        const char16_t* xpath;
        const char16_t* error;
    } cases[] = {
        {u"Product", u"[@StoreID='..\\..\\x'][@Revision=1]", u"Invalid revision file path"},
        {u"Product", u"[@StoreID='../../x'][@Revision=1]", u"Invalid revision file path"},
        {u"Product", u"[@StoreID='a\\b'][@Revision=1]", u"Invalid revision file path"},
        {u"..", u"[@Revision=1]", u"Invalid revision file path"},
        {u"c:", u"[@Revision=1]", u"Invalid revision file path"},
        {u"Product", u"[@Revision=abc]", u"Invalid revision(abc)"},
        {u"Product", u"[@Revision=-1]", u"Invalid revision(-1)"},
        {u"Product", u"[@Revision=99999999999]", u"Invalid revision(99999999999)"},
    };
    for (const Case& c : cases) {
        const Strata::Testing::Thrown thrown =
            Strata::Testing::Catch([&] { Load(c.object, c.xpath); });
        EXPECT_EQ(thrown.number, 768) << Platform::WideToUtf8(c.xpath);
        EXPECT_NE(thrown.description.find(c.error), std::u16string::npos)
            << Platform::WideToUtf8(thrown.description);
    }
}

}  // namespace
}  // namespace Brenmoor::Tidewell
