#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/universal/recovery.hpp"
#include "cloud/registry.hpp"
#include "tests/support/module_harness.hpp"

namespace brisq::test {
namespace {

using algo::universal::Recovery;
using USD = currency::Currency<currency::USD>;
using PTS = currency::Currency<currency::PTS>;
using strings = std::vector<std::string>;

std::string const US(1, '\x1F');

struct recovery_rig {
    module_harness h;
    std::shared_ptr<Recovery> m = h.make<Recovery>(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    std::shared_ptr<algo::CloudField<PTS>> aps_a = h.cloud->register_field<PTS>("ld::aps::A", 0.0, false, nullptr, nullptr);
    std::shared_ptr<algo::CloudField<USD>> best_a =
        h.cloud->register_field<USD>("eq_best:a:usd", 0.0, false, nullptr, nullptr);

    void start(std::shared_ptr<algo::CloudField<PTS>> aps_b, std::shared_ptr<algo::CloudField<USD>> best_b) {
        h.start(m, h.cloud->register_field<USD>("hedge::ab::amount", 0.0, false, nullptr, nullptr),
                h.cloud->register_field<LDState>("ld::state::A", LDState{}, false, nullptr, nullptr),
                h.cloud->register_field<LDState>("ld::state::B", LDState{}, false, nullptr, nullptr), aps_a,
                std::move(aps_b), best_a, std::move(best_b));
    }
};

TEST(Recovery, TheBlockCommandSetsTheSizeItsSymbolNames) {
    recovery_rig r;
    r.start(nullptr, nullptr);
    auto& h = r.h;
    h.send(217, "AB" + US + "100");
    h.send(217, "C" + US + "250.5");
    h.send(217, "D" + US + "999");
    h.send(217, "AB" + US + "100");  // unchanged: nothing announced
    EXPECT_EQ(h.payloads(216), (strings{"AB" + US + "100.00", "C" + US + "250.50"}));
    EXPECT_EQ(r.m->block_ab_field->get(), USD(100.0));
    EXPECT_EQ(r.m->block_c_field->get(), USD(250.5));
    EXPECT_FALSE(registry::contains("recovery::block:D"));

    h.clear_bus();
    h.dashboard_connects();
    EXPECT_EQ(h.payloads(216), (strings{"AB" + US + "100.00", "C" + US + "250.50"}));

    r.m.reset();
    h.restart();
    auto again = h.make<Recovery>(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(again->block_ab_field->get(), USD(100.0));
    EXPECT_EQ(again->block_c_field->get(), USD(250.5));
}

TEST(Recovery, MissingValuesOfBTakeThoseOfA) {
    recovery_rig r;
    r.start(nullptr, nullptr);
    EXPECT_EQ(r.m->ld_aps_b, r.aps_a);
    EXPECT_EQ(r.m->eq_best_b_usd, r.best_a);
    EXPECT_EQ(r.m->run_id.as_string(), uid(std::uint64_t{0}).as_string());
}

}  // namespace
}  // namespace brisq::test
