// The file store's shared suite (header only): the same listing, keyed read, insert,
// update, delete and property round trip on every kind of root, for each way of
// reaching a "file" table. A test program includes this header once and instantiates
// FileStoreSuite with the ways it can reach: the plug-in's own program through the data
// source manager, the data access server's program through the class Strata as well.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tuple>

#include "Plugins/Folio/FileTableTesting.h"

namespace Brenmoor::Folio::Testing {

class FileStoreSuite : public ::testing::TestWithParam<std::tuple<const RootKind*, FileStoreWay*>> {
protected:
    void SetUp() override {
        LoadPlugin(conduit_);
        root_ = std::get<0>(GetParam())->make(env_.dir().path());
        way_ = std::get<1>(GetParam());
        way_->Begin();
        if (HasFatalFailure()) return;
        Put(root_, u"a.txt", "alpha");
        Put(root_, u"sub\\b.txt", "bravo");
        Put(root_, u"sub\\60FAF3", "a row like any other");
        way_->SetProperty(root_, u"Colour", u"red");  // writes the root's "60FAF3"
    }
    void TearDown() override {
        way_->End();
        conduit_.Shutdown();
    }

    Brenmoor::Testing::TestEnvironment env_;
    Conduit::CConduit conduit_;
    std::string root_;
    FileStoreWay* way_ = nullptr;
};

// The parameters of an instantiation: every kind of root, reached one way.
inline auto EveryKindOfRoot(FileStoreWay* way) {
    return ::testing::Combine(::testing::Values(&kRootKinds[0], &kRootKinds[1], &kRootKinds[2]),
                              ::testing::Values(way));
}

// The test name of a (root kind, way) pair: "disk_Conduit" and so on.
inline std::string KindAndWayName(
    const ::testing::TestParamInfo<std::tuple<const RootKind*, FileStoreWay*>>& info) {
    return std::string(std::get<0>(info.param)->name) + "_" + std::get<1>(info.param)->Name();
}

TEST_P(FileStoreSuite, ListsFilesAndReadsOneByName) {
    using ::testing::ElementsAre;
    EXPECT_THAT(way_->List(root_), ElementsAre(Row{"a.txt", 5, "alpha"},
                                               Row{"sub\\60FAF3", 20, "a row like any other"},
                                               Row{"sub\\b.txt", 5, "bravo"}));
    EXPECT_EQ(way_->Read(root_, u"sub\\b.txt"), (Row{"sub\\b.txt", 5, "bravo"}));
    EXPECT_EQ(way_->Read(root_, u"sub\\missing.txt"), std::nullopt);
    EXPECT_EQ(way_->Read(root_, u"60FAF3"), std::nullopt);
    EXPECT_EQ(way_->Read(root_, u"sub"), std::nullopt);
}

TEST_P(FileStoreSuite, InsertsUpdatesAndDeletes) {
    using ::testing::ElementsAre;
    way_->Insert(root_, u"new\\c.txt", "charlie");
    way_->Update(root_, u"a.txt", "a");  // shorter: nothing of the old content stays
    way_->Delete(root_, u"sub\\b.txt");
    EXPECT_THAT(way_->List(root_),
                ElementsAre(Row{"a.txt", 1, "a"}, Row{"new\\c.txt", 7, "charlie"},
                            Row{"sub\\60FAF3", 20, "a row like any other"}));
    EXPECT_EQ(Get(root_, u"a.txt"), "a");
    EXPECT_EQ(Get(root_, u"sub\\b.txt"), "<missing>");
}

TEST_P(FileStoreSuite, PropertiesLiveInTheRootPropertyFile) {
    EXPECT_EQ(way_->GetProperty(root_, u"COLOUR"), u"red");
    way_->SetProperty(root_, u"colour", u"blue");
    way_->SetProperty(root_, u"Ver", u"2");
    EXPECT_EQ(way_->GetProperty(root_, u"Colour"), u"blue");
    EXPECT_EQ(way_->GetProperty(root_, u"Missing"), std::nullopt);
    // The first spelling stays; entries in the order of their lower-cased names.
    const auto chunk = [](const std::u16string& name, const std::u16string& text) {
        std::string bytes;
        const auto u32 = [&bytes](std::uint32_t n) {
            for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>(n >> shift);
        };
        const auto units = [&bytes](const std::u16string& s) {
            for (char16_t c : s) bytes += {static_cast<char>(c), static_cast<char>(c >> 8)};
            bytes.append(s.size() % 2 * 2, '\0');
        };
        u32(0);
        u32(static_cast<std::uint32_t>(name.size()));
        units(name);
        u32(VT_BSTR);
        u32(static_cast<std::uint32_t>(text.size()));
        units(text);
        bytes[0] = static_cast<char>(bytes.size());
        return bytes;
    };
    EXPECT_EQ(Get(root_, u"60FAF3"), chunk(u"Colour", u"blue") + chunk(u"Ver", u"2"));
}

}  // namespace Brenmoor::Folio::Testing
