#include "Ondrel/ModelVariant.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

using ondrel::ModelVariant;

TEST(ModelVariant, CasesInOrderWithDescriptionsAndLanguages) {
    const char* descriptions[] = {"tiny",   "tiny.en",   "base",  "base.en",  "small",   "small.en",
                                  "medium", "medium.en", "large", "large-v2", "large-v3"};
    const auto& all = ModelVariant::allCases();
    ASSERT_EQ(all.size(), 11u);
    std::unordered_set<ModelVariant> seen;
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].description(), descriptions[i]);
        bool english = std::string(descriptions[i]).ends_with(".en");
        EXPECT_EQ(all[i].isMultilingual(), !english) << descriptions[i];
        seen.insert(all[i]);
    }
    EXPECT_EQ(seen.size(), 11u);
    EXPECT_EQ(all[9], ModelVariant::largev2);
    EXPECT_NE(ModelVariant(ModelVariant::large), ModelVariant::largev3);
}
