// The revision predicate found by one rule, and the removal XPath rebuilt without it.
#include "Tidewell/XPathTerms.h"

#include <gtest/gtest.h>

#include "Platform/Text/Text.h"
#include "Plinth/XError.h"

namespace Brenmoor::Tidewell {
namespace {

// The rows cover no predicate, one match, the largest LONG, two matches where the later wins, and
// a match in the second step of a path.
TEST(XPathTerms, TheLastRevisionTermInAnyLetterCaseGivesTheRevision) {
    struct Case {
        const char16_t* xpath;
        std::optional<LONG> revision;
    } const cases[] = {
        {u"", std::nullopt},
        {u"[@StoreID=1]", std::nullopt},
        {u"[@StoreID=1][@Revision=7]", 7},
        {u"[@revision=3]", 3},
        {u"[@Revision=2147483647]", 2147483647},
        {u"[@Revision=1][@REVISION=2]", 2},
        {u"Customer[@ID=5]/Orders[@Revision=9]", 9},
        // Names that only contain the word are not the revision.
        {u"[@PrevRevision=4][@RevisionDate=5]", std::nullopt},
    };
    for (const Case& c : cases) {
        // The XPath is printed on a mismatch because the rows share this one check.
        EXPECT_EQ(FindRevision(c.xpath), c.revision) << Platform::WideToUtf8(c.xpath);
    }
}

// "[@a" fails while the predicates are read; the other texts parse and fail on the value.
// 2147483648 is one past the largest LONG, and the twenty-digit number is stopped by its length
// before it is summed.
TEST(XPathTerms, AnUnreadableXPathOrRevisionIsRefused) {
    for (const char16_t* xpath : {u"[@Revision=x1]", u"[@Revision='']", u"[@Revision=1.5]", u"[@a",
                                  // Numbers past the revision's range (32 bits), not wrapped.
                                  u"[@Revision=2147483648]", u"[@Revision=9999999999]",
                                  u"[@Revision=99999999999999999999]"}) {
        try {
            FindRevision(xpath);
            // Reached when FindRevision returns without throwing.
            ADD_FAILURE() << "accepted";
        } catch (const CoreLibrary::XError& e) {
            EXPECT_EQ(e.GetRootErrorNumber(), 768);
        }
    }
}

// Terms joined by "and" in one bracket come back as one bracket each, and string values keep their
// quotes because the raw text is written back.
TEST(XPathTerms, TheRemovalXPathKeepsEveryOtherTermAsWritten) {
    EXPECT_EQ(PredicatesWithoutRevision(u"[@StoreID=1][@Revision=7]"), u"[@StoreID=1]");
    EXPECT_EQ(PredicatesWithoutRevision(u"[@Name='a b' and @revision=2][@Price>=3]"),
              u"[@Name='a b'][@Price>=3]");
    EXPECT_EQ(PredicatesWithoutRevision(u"[contains(@Title,'milk')][@Revision=1]"),
              u"[contains(@Title,'milk')]");
}

}  // namespace
}  // namespace Brenmoor::Tidewell
