/*
 * Checks the table of setting commands returned by set_commands and looked up by type with
 * find_set_command. The table must be sorted by type and hold 167 names beginning with ev_set_ and
 * 3 beginning with set_. Each entry carries its name, whether it is keyed, and the value_form its
 * payload is read in. A sample of entries from the plain, exchange and adapter namespaces is
 * checked field by field, and types of commands that are not settings must not be found.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "messaging/events.hpp"
#include "messaging/set_commands.hpp"

namespace brisq::messaging {
namespace {

// The table comes from the catalogue's rows: every parsed leaf named ev_set_* (167 of them) or
// set_* (the three rate selectors), in type order, each with the form its base reads.
TEST(SetCommands, TheTableHoldsEveryParsedSetLeafWithTheFormOfItsBase) {
    auto const all = set_commands();
    // The "ev_set_" and "set_" prefixes cannot both match one name, so these two counts cover 170
    // distinct entries.
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](auto const& c) { return c.name.starts_with("ev_set_"); }), 167);
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](auto const& c) { return c.name.starts_with("set_"); }), 3);
    // With strict less-than, is_sorted also accepts equal neighbours, so this checks order but not
    // that types are unique.
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](auto const& a, auto const& b) { return a.type < b.type; }));

    struct expected {
        mt type;
        std::string_view name;
        bool keyed;
        value_form form;
    };
    // The sample spans every form seen here, int32, uint64, flag, number, text and int64, with
    // keyed and unkeyed entries and leaves from the exchange and adapter namespaces.
    for (auto const& e : {
             expected{ev_set_operating_mode::MT, "ev_set_operating_mode", false, value_form::int32},
             expected{set_usd_rate_algo::MT, "set_usd_rate_algo", false, value_form::int32},
             expected{ev_set_flat_mode_signal_delay::MT, "ev_set_flat_mode_signal_delay", false, value_form::uint64},
             expected{ev_set_emergency_mode::MT, "ev_set_emergency_mode", false, value_form::flag},
             expected{ev_set_bcd::MT, "ev_set_bcd", false, value_form::number},
             expected{ev_set_max_position::MT, "ev_set_max_position", false, value_form::number},
             expected{ev_set_barriers::MT, "ev_set_barriers", false, value_form::text},
             expected{ev_set_leverage::MT, "ev_set_leverage", true, value_form::int64},
             expected{ev_set_data_retention_switch::MT, "ev_set_data_retention_switch", true, value_form::flag},
             expected{ev_set_diff_pnl_threshold_preset::MT, "ev_set_diff_pnl_threshold_preset", true, value_form::number},
             expected{ev_set_nt_threshold::MT, "ev_set_nt_threshold", true, value_form::number},
             expected{exchange::ev_set_cold_storage_ab::MT, "ev_set_cold_storage_ab", false, value_form::number},
             expected{exchange::ev_set_hedge_amount_c_auto::MT, "ev_set_hedge_amount_c_auto", false, value_form::flag},
             expected{exchange::ev_set_instrument::MT, "ev_set_instrument", true, value_form::text},
             expected{adapter::ev_set_post_only_tries_count::MT, "ev_set_post_only_tries_count", true, value_form::int32},
             expected{adapter::ev_set_auto_leverage::MT, "ev_set_auto_leverage", true, value_form::flag},
         }) {
        auto const* c = find_set_command(e.type);
        // ASSERT_NE returns from the whole test on a missing type, so c is never dereferenced as
        // null below.
        ASSERT_NE(c, nullptr) << e.name;
        EXPECT_EQ(c->name, e.name);
        EXPECT_EQ(c->keyed, e.keyed) << e.name;
        EXPECT_EQ(c->form, e.form) << e.name;
    }
    // Commands that change no setting, and broadcasts, are not in it.
    for (mt other : {ev_reset_killpos_counters::MT, ev_reset_correction_counters::MT, mt{37}, mt{41}, ev_place_limit_order::MT})
        EXPECT_EQ(find_set_command(other), nullptr) << other;
}

}  // namespace
}  // namespace brisq::messaging
