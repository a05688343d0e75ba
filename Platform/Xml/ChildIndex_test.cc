#include "Platform/Xml/ChildIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

using Brenmoor::Platform::XmlDetail::ChildIndex;
using Brenmoor::Platform::XmlDetail::xmlNodePtr;

namespace {

xmlNodePtr Node(std::uintptr_t i) { return reinterpret_cast<xmlNodePtr>(16 * (i + 1)); }

// Seeded inserts and erases at every place, against a vector, over lists several blocks
// long: shifting across block boundaries and dropping an emptied last block must keep
// every position right.
TEST(ChildIndex, AgreesWithAVectorUnderRandomChanges) {
    std::mt19937 random(1108);
    ChildIndex index;
    std::vector<xmlNodePtr> model;
    std::uintptr_t made = 0;
    for (int step = 0; step < 6000; ++step) {
        unsigned what = random() % 8;
        if (what < 5 || model.empty()) {  // grows more often than it shrinks
            xmlNodePtr n = Node(made++);
            if (what == 0 && !model.empty()) {
                xmlNodePtr ref = model[random() % model.size()];
                index.InsertBefore(n, ref);
                model.insert(std::find(model.begin(), model.end(), ref), n);
            } else {
                index.push_back(n);
                model.push_back(n);
            }
        } else {
            xmlNodePtr n = model[random() % model.size()];
            index.Erase(n);
            model.erase(std::find(model.begin(), model.end(), n));
        }
        ASSERT_EQ(index.size(), model.size());
        if (step % 97 == 0 || model.size() % 512 < 2) {
            for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(index[i], model[i]) << step;
        }
    }
    EXPECT_GT(model.size(), 1024u);
    EXPECT_EQ(index.front(), model.front());
    EXPECT_EQ(index.back(), model.back());
    index.Erase(Node(made));  // never listed: nothing changes
    EXPECT_EQ(index.size(), model.size());
    index.InsertBefore(Node(made), Node(made + 1));  // an unlisted reference: at the end
    EXPECT_EQ(index.back(), Node(made));
}

}  // namespace
