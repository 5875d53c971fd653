/*
 * Checks PostOnlySettings, built as one module per adapter letter A to D in one harness. Each
 * module holds a tries count, a tries delay and a last-is-limit flag. Commands that name a letter
 * set them; a module announces a value when it changes, stores it in the registry, reloads it on
 * restart, and resends all three when a dashboard connects.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "algo/universal/post_only_settings.hpp"
#include "cloud/registry.hpp"
#include "tests/support/module_harness.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using algo::universal::PostOnlySettings;


// The four modules are built and started in letter order, so their dashboard announcements come A,
// B, C, D.
struct four_adapters {
    module_harness h;
    std::vector<std::shared_ptr<PostOnlySettings>> settings;

    four_adapters() { make(); }
    // Clears first so the same call can rebuild the four after a restart.
    void make() {
        settings.clear();
        for (auto const* name : {"A", "B", "C", "D"}) {
            settings.push_back(h.make<PostOnlySettings>(name));
            h.start(settings.back());
        }
    }
    PostOnlySettings& b() { return *settings[1]; }
};

TEST(PostOnlySettings, DefaultsAndKeys) {
    four_adapters f;
    EXPECT_EQ(f.b().tries_count->get(), 0);
    EXPECT_EQ(f.b().tries_delay->get(), 0);
    EXPECT_FALSE(f.b().last_is_limit->get());
    for (auto const* key : {"post_only:tries_count:B", "post_only:tries_delay:B", "post_only:last_is_limit:B"})
        EXPECT_TRUE(f.h.cloud->has_field(key)) << key;
}

TEST(PostOnlySettings, ASetCommandChangesOnlyTheNamedAdapterStoresAndAnnouncesOnce) {
    four_adapters f;
    // A set command is the letter, the unit separator and the value.
    f.h.send(122, "B" + US + "3");
    f.h.send(122, "B" + US + "3");  // unchanged: neither stored again nor announced
    f.h.send(124, "B" + US + "500");
    f.h.send(126, "B" + US + "1");
    EXPECT_EQ(f.b().tries_count->get(), 3);
    EXPECT_EQ(f.b().tries_delay->get(), 500);
    EXPECT_TRUE(f.b().last_is_limit->get());
    for (std::size_t i : {0u, 2u, 3u}) EXPECT_EQ(f.settings[i]->tries_count->get(), 0);
    EXPECT_EQ(registry::getInt("post_only:tries_count:B"), 3);
    // Nothing was set on A, so nothing was stored for it.
    EXPECT_FALSE(registry::contains("post_only:tries_count:A"));
    EXPECT_EQ(f.h.payloads(121), std::vector<std::string>{"B" + US + "3"});
    EXPECT_EQ(f.h.payloads(123), std::vector<std::string>{"B" + US + "500"});
    EXPECT_EQ(f.h.payloads(125), std::vector<std::string>{"B" + US + "1"});

    // Stored values come back after a restart, unannounced.
    f.settings.clear();
    f.h.restart();
    f.h.clear_bus();
    f.make();
    EXPECT_EQ(f.b().tries_count->get(), 3);
    EXPECT_EQ(f.b().tries_delay->get(), 500);
    EXPECT_TRUE(f.b().last_is_limit->get());
    EXPECT_TRUE(f.h.bus().empty());
}

TEST(PostOnlySettings, ACommandThatDoesNotReadChangesNothing) {
    four_adapters f;
    // A value that does not parse as a number and a command with no value are both ignored, with
    // no announcement.
    f.h.send(122, "B" + US + "three");
    f.h.send(124, "B");
    EXPECT_EQ(f.b().tries_count->get(), 0);
    EXPECT_EQ(f.b().tries_delay->get(), 0);
    EXPECT_TRUE(f.h.payloads(121).empty());
    // The pipe goes on.
    f.h.send(122, "B" + US + "2");
    EXPECT_EQ(f.b().tries_count->get(), 2);
}

TEST(PostOnlySettings, ADashboardConnectionGetsThreeValuesFromEachAdapter) {
    four_adapters f;
    f.h.send(124, "C" + US + "-5");  // no range check
    f.h.clear_bus();
    f.h.dashboard_connects();
    std::vector<int> expected_types;
    // Three types per module, repeated once for each of the four modules.
    for (int i = 0; i < 4; ++i) expected_types.insert(expected_types.end(), {121, 123, 125});
    EXPECT_EQ(f.h.types({121, 123, 125}), expected_types);
    EXPECT_EQ(f.h.payloads(123), (std::vector<std::string>{"A" + US + "0", "B" + US + "0", "C" + US + "-5",
                                                            "D" + US + "0"}));
}

}  // namespace
}  // namespace brisq::test
