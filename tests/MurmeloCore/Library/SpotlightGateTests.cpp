// The admission gate of index writes and the clean-up table after a change of index mode.
#include "MurmeloCore/Library/SpotlightGate.h"

#include <gtest/gtest.h>

#include <thread>

using namespace murmelo;
using Ids = std::vector<std::string>;

TEST(SpotlightGate, StaleGenerationsAndRemovedIdsAreRefused) {
    SpotlightGate gate(true);
    EXPECT_EQ(gate.current(), 0);
    EXPECT_EQ(gate.admit({"a", "b", "a"}, 0), (Ids{"a", "b", "a"})) << "order and duplicates kept";

    gate.setEnabled(true);
    EXPECT_EQ(gate.current(), 0) << "an equal value changes nothing, work in flight still passes";

    gate.setEnabled(false); // 1
    EXPECT_TRUE(gate.admit({"a"}, 1).empty()) << "disabled";
    gate.setEnabled(true); // 2
    EXPECT_TRUE(gate.admit({"a"}, 0).empty()) << "a batch read before the switch is not revived";
    EXPECT_EQ(gate.admit({"a"}, 2), Ids{"a"});

    gate.removed({"a"});
    gate.removed({});
    EXPECT_EQ(gate.admit({"a", "b"}, 2), Ids{"b"}) << "a removed id never comes back";
    EXPECT_TRUE(gate.isEnabled());
}

TEST(SpotlightGate, IsSafeFromManyThreads) {
    SpotlightGate gate(true);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&gate, t] {
            for (int i = 0; i < 1000; ++i) {
                gate.setEnabled(i % 2 == 0);
                gate.removed({std::to_string(t * 1000 + i)});
                (void)gate.admit({"x"}, gate.current());
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(gate.admit({"0", "3999", "y"}, gate.current()).size(), gate.isEnabled() ? 1u : 0u);
}

TEST(SpotlightMode, SwitchWordsAndCleanupTable) {
    EXPECT_EQ(spotlightMode(std::nullopt), SpotlightMode::named);
    EXPECT_EQ(spotlightMode("default"), SpotlightMode::defaultIndex);
    EXPECT_EQ(spotlightMode("notes"), SpotlightMode::notes);
    EXPECT_EQ(spotlightMode("Notes"), SpotlightMode::named);
    EXPECT_EQ(spotlightMode("anything"), SpotlightMode::named);

    using M = SpotlightMode;
    struct Case {
        std::optional<std::string> previous;
        M current;
        SpotlightCleanup expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, M::defaultIndex, {}},
        {"named", M::named, {}},
        {"named", M::defaultIndex, {true, true, false}},
        {"named", M::notes, {true, true, false}},
        {"default", M::named, {true, false, true}},
        {"default", M::notes, {true, true, true}},
        {"notes", M::named, {true, false, false}},
        {"notes", M::defaultIndex, {true, true, false}},
        {"weird", M::named, {true, false, false}},
        {"weird", M::notes, {true, true, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(spotlightCleanup(c.previous, c.current), c.expected)
            << c.previous.value_or("(none)") << " -> " << rawValue(c.current);
}
