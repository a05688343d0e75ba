/*
 * Feeds CheckDownload a table of small XML texts, each with its collection flag, and compares the
 * outcome with the reason the row expects. An accepted text must leave the error empty; a refused
 * one must raise an XError with root number 768 whose description holds the reason.
 */
#include "Tidewell/DownloadCheck.h"

#include <gtest/gtest.h>

#include "Platform/Text/Text.h"
#include "Plinth/XError.h"

namespace Brenmoor::Tidewell {
namespace {

TEST(DownloadCheck, OnlyAWholeTextWithKnownStatesPasses) {
    struct Case {
        const char16_t* xml;
        bool collection;
        const char16_t* reason;  // empty: passes
    } const cases[] = {
        {u"<Cs xmlns:das=\"urn:1\"><C das:state=\"6\" a=\"1\"/><C das:state=\"1\"/></Cs>", true,
         u""},
        {u"<Cs/>", true, u""},
        {u"<C das:state=\"5\"><Rel><D das:state=\"6\"/></Rel></C>", false, u""},
        {u"<Cs><C das:state=\"X\"/></Cs>", true, u"unknown das:state"},
        {u"<Cs><C das:state=\"8\"/></Cs>", true, u"unknown das:state"},
        {u"<Cs><C a=\"1\"/></Cs>", true, u"object element without das:state"},
        {u"<C a=\"1\"/>", false, u"object element without das:state"},
        {u"<Cs><C das:state=\"6\"/>", true, u"missing end tag"},
        {u"<Cs><C das:state=\"6\"></D></Cs>", true, u"end tag does not match"},
        {u"<Cs/><Cs/>", true, u"more than one root element"},
        {u"", true, u"no element"},
        {u"<Cs><C das:state=\"6\" a=\"1/></Cs>", true, u"Invalid server response("},
    };
    for (const Case& c : cases) {
        // Declared inside the loop, so one row's failure text cannot leak into the next row.
        std::u16string error;
        try {
            CheckDownload(c.xml, c.collection);
        } catch (const CoreLibrary::XError& e) {
            EXPECT_EQ(e.GetRootErrorNumber(), 768);
            error = e.GetRootErrorDescription().c_str();
        }
        if (*c.reason == 0) {
            EXPECT_EQ(error, u"") << Platform::WideToUtf8(c.xml);
        } else {
            // A part of the description is enough, as the reason ending in an open parenthesis
            // shows. A text that is wrongly accepted fails here too, because nothing is found in
            // an empty error.
            EXPECT_NE(error.find(c.reason), std::u16string::npos) << Platform::WideToUtf8(c.xml);
        }
    }
}

}  // namespace
}  // namespace Brenmoor::Tidewell
