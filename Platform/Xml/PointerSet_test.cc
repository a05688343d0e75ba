#include "Platform/Xml/PointerSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

using Brenmoor::Platform::XmlDetail::PointerSet;

namespace {

// Seeded random inserts and erases against std::set: erasing from the middle of a
// probe run, across the table's wrap-around and through growth must keep every member
// findable and nothing else.
TEST(PointerSet, AgreesWithAnOrderedSetUnderRandomChanges) {
    std::mt19937 random(20240229);
    alignas(16) static char block[16 * 4096];
    auto pointer = [&](int i) { return static_cast<void*>(block + 16 * i); };
    for (int range : {8, 100, 4096}) {  // few keys: long runs; many keys: growth
        PointerSet set;
        std::set<void*> model;
        for (int step = 0; step < 20000; ++step) {
            void* p = pointer(static_cast<int>(random() % range));
            if (random() % 2 == 0)
                EXPECT_EQ(set.insert(p), model.insert(p).second);
            else
                EXPECT_EQ(set.erase(p), model.erase(p) == 1);
            ASSERT_EQ(set.size(), model.size());
        }
        std::vector<void*> members = set.members();
        std::sort(members.begin(), members.end());
        EXPECT_EQ(members, std::vector<void*>(model.begin(), model.end())) << range;
        for (int i = 0; i < range; ++i)
            EXPECT_EQ(set.erase(pointer(i)), model.count(pointer(i)) == 1);
        EXPECT_EQ(set.size(), 0u);
    }
}

}  // namespace
