#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "setup/KXKeyIndex.h"

using namespace kxd;

// Keys drawn from a small set, so most come several times; the index must
// give every key's indexes in the order they were added, and nothing for a
// key it never saw or for an n past its count. Once with room made first,
// once growing from empty (the slots move while keys are added).
TEST(KeyIndex, GivesEachKeysIndexesInOrder) {
    for (const bool reserve : {true, false}) {
        std::mt19937 random(7);
        std::map<std::string, std::vector<int32_t>> expected;
        CKeyIndex index;
        const int count = 5000;
        if (reserve) index.Reserve(count);
        for (int i = 0; i < count; ++i) {
            const std::string key = "1;" + std::to_string(random() % 1500) + (random() % 4 == 0 ? "" : ";2");
            const bool first = expected[key].empty();
            expected[key].push_back(i);
            EXPECT_EQ(index.Add(key), first) << key;
        }
        EXPECT_EQ(index.Size(), size_t(count));
        for (const auto& [key, indexes] : expected) {
            for (size_t n = 0; n < indexes.size(); ++n) ASSERT_EQ(index.Find(key, n), indexes[n]) << key << " " << n;
            EXPECT_EQ(index.Find(key, indexes.size()), -1) << key;
        }
        for (const std::string absent : {"", "1;", "1;1500", "1;12;3", "2;1"})
            EXPECT_EQ(index.Find(absent), -1) << absent;
    }
}

TEST(KeyIndex, EmptyAndClearedFindNothing) {
    CKeyIndex index;
    EXPECT_EQ(index.Find("a"), -1);
    EXPECT_TRUE(index.Add(""));
    EXPECT_TRUE(index.Add("a"));
    EXPECT_FALSE(index.Add(""));
    EXPECT_EQ(index.Find(""), 0);
    EXPECT_EQ(index.Find("", 1), 2);
    // Keys are compared whole: a key that is a prefix of another is another key.
    EXPECT_EQ(index.Find(std::string_view("ab", 1)), 1);
    EXPECT_EQ(index.Find("ab"), -1);
    index.Clear();
    EXPECT_EQ(index.Find("a"), -1);
    EXPECT_TRUE(index.Add("a"));
    EXPECT_EQ(index.Find("a"), 0);
}
