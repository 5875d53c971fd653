// Every set command of the catalogue, sent malformed to the real 2+X and HH algorithms: each is
// refused once, naming its setting and quoting the payload, and changes nothing; its canonical
// text still goes through. The commands come from the catalogue tables, not from a list here.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "algo/abx/algorithm.hpp"
#include "algo/hh/algorithm.hpp"
#include "algo/universal/cold_storage.hpp"
#include "algo/universal/data_retention.hpp"
#include "algo/universal/differential_pnl.hpp"
#include "algo/universal/liquidation_distance_state.hpp"
#include "cloud/registry.hpp"
#include "cloud/set_command.hpp"
#include "messaging/set_commands.hpp"
#include "tests/algo/algo_fixture.hpp"
#include "tests/support/child_process.hpp"

namespace brisq::test {
namespace {

using messaging::set_command;
using messaging::value_form;

constexpr messaging::mt marker{0xFFF2};

// The canonical value of a form, as the dashboard writes it.
std::string canonical(set_command const& c) {
    switch (c.form) {
        case value_form::flag:
        case value_form::int32:
        case value_form::int64:
        case value_form::uint64: return "1";
        case value_form::number: return "0.5";
        case value_form::text: return c.keyed ? "X" : (c.type == messaging::ev_set_barriers::MT ? R"({"ab":[],"ba":[]})" : "[]");
    }
    return "";
}

// Values that are not the form's canonical text.
std::vector<std::string> bad_values(value_form form) {
    std::vector<std::string> v{"", "abc", "nan", "inf", "-inf", "1e308", " 1", "1 ", std::string(1 << 20, 'x')};
    switch (form) {
        case value_form::flag: v.insert(v.end(), {"-1", "2", "true", "01"}); break;
        case value_form::int32: v.insert(v.end(), {"2.9", "1e3", "2147483648"}); break;
        case value_form::int64: v.insert(v.end(), {"2.9", "9223372036854775808"}); break;
        case value_form::uint64: v.insert(v.end(), {"-1", "+1", "18446744073709551616"}); break;
        case value_form::number: v.insert(v.end(), {"1e15", "-1e16", "1,5", "0x1p3"}); break;
        case value_form::text: break;
    }
    return v;
}

// The payloads of one command that must be refused: bad values, and the value with its symbol
// missing, empty or separated by something else.
std::vector<std::string> bad_payloads(set_command const& c, std::string const& symbol) {
    std::string const US = "\x1F";
    std::string const good = canonical(c);
    if (!c.keyed) {
        std::vector<std::string> out = c.form == value_form::text
                                           ? std::vector<std::string>{"", "abc", "nan", "1e308", "-1", "{",
                                                                      std::string(1 << 20, 'x')}
                                           : bad_values(c.form);
        out.push_back(good + US + good);
        return out;
    }
    std::vector<std::string> out{"", good, symbol + "," + good, symbol + ";" + good, US + good};
    if (c.form == value_form::text)
        out.push_back(symbol + US);
    else
        for (auto const& v : bad_values(c.form)) out.push_back(symbol + US + v);
    return out;
}

std::map<std::string, std::string> registry_rows() {
    std::map<std::string, std::string> rows;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(database::db::ptr(), "SELECT key, value FROM registry;", -1, &s, nullptr);
    while (s && sqlite3_step(s) == SQLITE_ROW) {
        auto const* data = static_cast<const char*>(sqlite3_column_blob(s, 1));
        rows[reinterpret_cast<const char*>(sqlite3_column_text(s, 0))] =
            data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(s, 1))) : "";
    }
    sqlite3_finalize(s);
    return rows;
}

// A well-formed command whose value the setting's type cannot hold, or whose symbol names nothing.
struct edge_case {
    int type;
    std::string payload;     // "|" stands for 0x1F
    std::string refused_as;  // the name its refusal gives; empty: taken
    std::string stored_key;  // the setting a taken command stores; empty: it sets none (a request)
    std::string stored;      // part of the stored text
};

edge_case taken(int type, std::string payload, std::string stored_key = "", std::string stored = "") {
    return {type, std::move(payload), "", std::move(stored_key), std::move(stored)};
}
edge_case refused(int type, std::string payload, std::string name) {
    return {type, std::move(payload), std::move(name), "", ""};
}

class SetCommands : public AlgoTest {
protected:
    std::shared_ptr<messaging::event_pipe> recorder = messaging::evloop::register_pipe();
    struct seen {
        std::mutex mutex;
        std::vector<int> types;
        std::uint64_t marker = 0;
    };
    std::shared_ptr<seen> others = std::make_shared<seen>();
    std::shared_ptr<std::atomic<std::uint64_t>> settled = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::uint64_t markers = 0;

    void SetUp() override {
        AlgoTest::SetUp();
        // Anything on the bus but the commands themselves is a broadcast.
        recorder->subscribe(messaging::every_type, [o = others](messaging::record_ptr const& r) {
            std::lock_guard lock(o->mutex);
            if (r->mt == marker)
                o->marker = std::stoull(r->payload);
            else if (!messaging::find_set_command(r->mt))
                o->types.push_back(r->mt);
        });
    }
    void TearDown() override { recorder->stop(); }

    static void publish(messaging::mt type, std::string const& payload) {
        auto r = std::make_shared<messaging::raw_event>();
        r->mt = type;
        r->sender = "dash";
        r->payload = payload;
        messaging::evloop::notify(r);
    }

    // Returns once the Cloud's pipe has handled everything published before.
    void settle(std::string_view after = "") {
        publish(marker, std::to_string(++markers));
        ASSERT_TRUE(wait_until([&] {
            std::lock_guard lock(others->mutex);
            return settled->load() >= markers && others->marker >= markers;
        })) << "after " << after;
    }

    std::vector<int> broadcasts() {
        std::lock_guard lock(others->mutex);
        return others->types;
    }
    void forget_broadcasts() {
        std::lock_guard lock(others->mutex);
        others->types.clear();
    }

    // The rows the set path wrote: every refusal quotes its payload.
    static std::vector<std::string> refusal_rows() {
        std::vector<std::string> out;
        for (auto const& r : journal_rows())
            if (r.message.find(" not changed: ") != std::string::npos && r.message.find("payload \"") != std::string::npos)
                out.push_back(r.message);
        return out;
    }

    // Each case in turn: a refused one is refused once under its name and changes nothing; a
    // taken one is refused nowhere and stores its setting.
    void check(algo::universal::Cloud& cloud, std::vector<edge_case> const& cases) {
        cloud.pipe->subscribe(marker, [s = settled](messaging::record_ptr const& r) { *s = std::stoull(r->payload); });
        settle();
        for (auto const& c : cases) {
            std::string payload = c.payload;
            std::replace(payload.begin(), payload.end(), '|', '\x1F');
            auto const stored = registry_rows();
            auto const rows_before = refusal_rows().size();
            forget_broadcasts();
            publish(messaging::mt{c.type}, payload);
            settle(c.payload);
            // Again: what the handler published reaches the recorder before this marker does.
            settle(c.payload);
            journal::flush_queue();
            auto const rows = refusal_rows();
            std::vector<std::string> const added(rows.begin() + static_cast<std::ptrdiff_t>(rows_before), rows.end());
            if (c.refused_as.empty()) {
                EXPECT_EQ(added, std::vector<std::string>{}) << c.payload;
                if (c.stored_key.empty()) continue;
                auto const now = registry_rows();
                ASSERT_TRUE(now.count(c.stored_key)) << c.payload;
                EXPECT_NE(now.at(c.stored_key).find(c.stored), std::string::npos) << c.payload << ": " << now.at(c.stored_key);
                continue;
            }
            ASSERT_EQ(added.size(), 1u) << c.payload;
            EXPECT_NE(added[0].find("\"" + c.refused_as + "\" not changed: "), std::string::npos) << added[0];
            EXPECT_NE(added[0].find("payload " + algo::universal::quote(payload)), std::string::npos) << added[0];
            EXPECT_EQ(registry_rows(), stored) << c.payload;
            EXPECT_EQ(broadcasts(), std::vector<int>{}) << c.payload;
        }
    }

    // Sends every command the algorithm handles, malformed, then canonical. Returns the
    // commands it found handlers for.
    std::set<messaging::mt> exercise(algo::universal::Cloud& cloud) {
        std::set<messaging::mt> handled;
        cloud.pipe->subscribe(marker, [s = settled](messaging::record_ptr const& r) { *s = std::stoull(r->payload); });
        settle();
        forget_broadcasts();
        auto const stored = registry_rows();
        auto const rows_before = refusal_rows().size();
        std::size_t sent = 0;
        std::vector<std::pair<std::string, std::vector<std::string>>> expected;  // row part, keys

        for (auto const& c : messaging::set_commands()) {
            auto const subscribers = cloud.set_handlers.subscribers(c.type);
            if (subscribers.empty()) continue;
            handled.insert(c.type);
            std::string symbol = "A";
            for (auto const& s : subscribers)
                if (!s.symbol.empty()) {
                    symbol = s.symbol;
                    break;
                }
            std::vector<std::string> keys{std::string(c.name)};
            for (auto const& s : subscribers) keys.push_back(s.key);
            for (auto const& p : bad_payloads(c, symbol)) {
                publish(c.type, p);
                expected.push_back({"payload " + algo::universal::quote(p), keys});
                ++sent;
            }
            settle(c.name);
        }
        journal::flush_queue();

        // Nothing stored, nothing announced, nothing deleted.
        EXPECT_EQ(registry_rows(), stored);
        EXPECT_EQ(broadcasts(), std::vector<int>{});

        // One row per refused payload, naming one of the command's keys and quoting the payload.
        auto const rows = refusal_rows();
        EXPECT_EQ(rows.size() - rows_before, sent);
        std::vector<bool> used(rows.size(), false);
        for (auto const& [part, keys] : expected) {
            bool found = false;
            for (std::size_t i = rows_before; i < rows.size() && !found; ++i) {
                if (used[i] || rows[i].find(part) == std::string::npos) continue;
                for (auto const& k : keys)
                    if (rows[i].find("\"" + k + "\"") != std::string::npos) {
                        used[i] = found = true;
                        break;
                    }
            }
            EXPECT_TRUE(found) << "no refusal row for " << part << " naming " << keys.front();
        }
        // The journal echoes each on the console, once.
        EXPECT_TRUE(wait_until([&] { return occurrences(fold_console(console.text()), "payload \"") >= rows.size(); }));
        EXPECT_EQ(occurrences(fold_console(console.text()), "payload \""), rows.size());

        // The canonical texts pass the set path.
        for (auto const& c : messaging::set_commands()) {
            auto const subscribers = cloud.set_handlers.subscribers(c.type);
            if (subscribers.empty()) continue;
            std::string const symbol = subscribers.front().symbol.empty() ? "A" : subscribers.front().symbol;
            publish(c.type, c.keyed ? symbol + "\x1F" + canonical(c) : canonical(c));
        }
        settle();
        EXPECT_EQ(refusal_rows().size(), rows.size());
        EXPECT_FALSE(console.contains("UNHANDLED"));
        return handled;
    }
};

TEST_F(SetCommands, EveryMalformedCommandIsRefusedNamedAndChangesNothingWhileTheCanonicalTextPasses) {
    // A stored dataset that a misread "disable" would delete.
    registry::setBlob(algo::universal::DataRetention::FIELD_DATASET, std::vector<std::uint8_t>(160, 0));

    std::set<messaging::mt> handled;
    {
        algo::driver_settings s;
        s.root = root();
        auto alg = std::make_unique<algo::ABX::algorithm>(configuration(), algo_environment::server(), "", 0, "", 0, "",
                                                          0, "", 0, std::move(s));
        alg->pause = [](std::chrono::milliseconds) {};
        alg->run();
        handled.merge(exercise(*alg->cloud));
        alg->stop();
    }
    {
        algo::driver_settings s;
        s.root = root();
        auto alg = std::make_unique<algo::HH::algorithm>(configuration(), algo_environment::server(), "", 0, "", 0,
                                                         std::move(s));
        alg->pause = [](std::chrono::milliseconds) {};
        alg->run();
        auto more = exercise(*alg->cloud);
        handled.merge(more);
        alg->stop();
    }
    // Every command of the catalogue has a handler in one of the two algorithms.
    for (auto const& c : messaging::set_commands()) EXPECT_TRUE(handled.count(c.type)) << c.name;
}

// What bad commands of an older core left in the registry does not come back at a restart.
TEST_F(SetCommands, StoredSettingsThatAreNoNumbersStartFromTheirDefaults) {
    using namespace algo::universal;
    using USD = currency::Currency<currency::USD>;
    for (auto const* key : {&ColdStorage::FIELD_HEDGE_AB_AMOUNT, &LiquidationDistanceState::FIELD_THRESHOLD_REDUCE_POSITION,
                            &DifferentialPNL::FIELD_EFFECTIVE_THRESHOLD})
        registry::setString(*key, "nan");

    algo::driver_settings s;
    s.root = root();
    auto alg = std::make_unique<algo::ABX::algorithm>(configuration(), algo_environment::server(), "", 0, "", 0, "", 0,
                                                      "", 0, std::move(s));
    alg->pause = [](std::chrono::milliseconds) {};
    alg->run();
    alg->routine();
    auto const& cloud = *alg->cloud;
    EXPECT_TRUE(std::isfinite(static_cast<double>(cloud.get_field<USD>(ColdStorage::FIELD_HEDGE_AB_AMOUNT)->get())));
    EXPECT_TRUE(std::isfinite(static_cast<double>(
        cloud.get_field<currency::Currency<currency::PERCENT>>(LiquidationDistanceState::FIELD_THRESHOLD_REDUCE_POSITION)->get())));
    // The threshold follows its preset, which had nothing finite to start from.
    EXPECT_TRUE(std::isfinite(static_cast<double>(cloud.get_field<USD>(DifferentialPNL::FIELD_EFFECTIVE_THRESHOLD)->get())));
    alg->stop();

    for (auto const* key : {&ColdStorage::FIELD_HEDGE_AB_AMOUNT, &LiquidationDistanceState::FIELD_THRESHOLD_REDUCE_POSITION,
                            &DifferentialPNL::FIELD_EFFECTIVE_THRESHOLD})
        EXPECT_TRUE(std::isfinite(registry::getDouble(*key))) << *key;
    for (auto const* key : {&ColdStorage::FIELD_HEDGE_AB_AMOUNT, &LiquidationDistanceState::FIELD_THRESHOLD_REDUCE_POSITION})
        EXPECT_TRUE(journal_has("Setting \"" + *key + "\" starts from its default: its stored value \"nan\" is not a finite number"))
            << *key;
}

// Values just inside and just outside what each setting's type holds (a count of 32 bits from a
// command of 64, milliseconds of 63 bits from an unsigned command, money below 10^15, a method of
// 32 bits), and symbols that name no setting of the command.
TEST_F(SetCommands, AValueItsSettingCannotHoldOrASymbolThatNamesNothingIsRefusedByName) {
    std::string const agg = "ev_set_stats_agg_fundings_quantity";
    std::vector<edge_case> const two_plus_x{
        taken(537, "A|2147483647", "statistics:agg_funding:quantity:a", "2147483647"),
        refused(537, "A|2147483648", agg),
        refused(537, "A|4294967296", agg),
        taken(537, "C|-2147483648", "statistics:agg_funding:quantity:c", "-2147483648"),
        refused(537, "C|-2147483649", agg),
        refused(537, "D|5", agg),
        refused(537, "a|5", agg),
        taken(116, "A|2"),
        refused(116, "A|2147483648", "ev_set_moving_method"),
        refused(116, "A|4294967297", "ev_set_moving_method"),
        refused(116, "E|1", "ev_set_moving_method"),
        taken(272, "B|2147483647", "ld::offset::B", "2147483647"),
        refused(272, "B|2147483648", "ld::offset::B"),
        refused(272, "D|1", "ev_set_ld_offset"),
        taken(229, "AB|2147483647", "correction:attempts_max:AB", "2147483647"),
        refused(229, "AB|2147483648", "correction:attempts_max:AB"),
        taken(231, "C|-2147483648", "correction:total_max:C", "-2147483648"),
        refused(231, "C|-2147483649", "correction:total_max:C"),
        refused(229, "BA|1", "ev_set_correction_attempts_max"),
        taken(227, "AB|999999999999999", "correction:block:AB", "999999999999999"),
        refused(227, "AB|1000000000000000", "correction:block:AB"),
        taken(100, "9223372036854775807", "tm::flat::delay", "9223372036854775807"),
        refused(100, "9223372036854775808", "tm::flat::delay"),
        taken(110, "9223372036854775807", "tm::volatile::delay", "9223372036854775807"),
        refused(110, "18446744073709551615", "tm::volatile::delay"),
        taken(120, "C|3"),
        refused(120, "D|3", "ev_set_leverage"),
        refused(118, "E|1", "ev_set_moving_enabled"),
        refused(217, "B|5", "ev_set_recovery_block"),
        refused(594, "C|1", "ev_set_balancing_if_vault_threshold"),
        refused(334, "E|XBTUSDT", "ev_set_instrument"),
        taken(54, "D|L2"),
        refused(54, "E|L2", "ev_set_orderbook_channel"),
        refused(122, "E|1", "ev_set_post_only_tries_count"),
    };
    std::vector<edge_case> const hh{
        taken(722, "S|2147483647", "hh:raredizeve:stable_exit_offset", "2147483647"),
        refused(722, "V|-2147483649", "hh:raredizeve:volatile_exit_offset"),
        refused(722, "X|1", "ev_set_hh_raredizeve_offset"),
        taken(718, "V|9223372036854775807", "hh:raredizeve:volatile_exit_delay", "9223372036854775807"),
    };
    {
        algo::driver_settings s;
        s.root = root();
        auto alg = std::make_unique<algo::ABX::algorithm>(configuration(), algo_environment::server(), "", 0, "", 0, "",
                                                          0, "", 0, std::move(s));
        alg->pause = [](std::chrono::milliseconds) {};
        alg->run();
        check(*alg->cloud, two_plus_x);
        alg->stop();
    }
    algo::driver_settings s;
    s.root = root();
    auto alg = std::make_unique<algo::HH::algorithm>(configuration(), algo_environment::server(), "", 0, "", 0,
                                                     std::move(s));
    alg->pause = [](std::chrono::milliseconds) {};
    alg->run();
    check(*alg->cloud, hh);
    alg->stop();
}

}  // namespace
}  // namespace brisq::test
