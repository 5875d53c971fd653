/*
 * Checks when a ClientField treats a new value as a change, and what it announces. Each value type
 * has its own equality: plain doubles count NaN over NaN as a change, currency amounts compare at
 * their precision and treat two NaNs as equal, maps of instruments compare the shared pointers,
 * and order books compare the level stamps too. On a change the field runs its constructor
 * callback first, then its hooks in the order they were added. Every set stamps the clock whether
 * or not the value changed, and reset returns the field to its construction value. The last two
 * tests cover hooks that read and set the field again, and hooks added from another thread while a
 * writer sets it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "adapters/client_field.hpp"
#include "core/currency.hpp"
#include "core/enums.hpp"
#include "core/instrument.hpp"
#include "core/orderbook.hpp"
#include "tests/support/fake_clock.hpp"

#include <nlohmann/json.hpp>

namespace {

using brisq::adapters::Client;
using brisq::adapters::ClientField;
using ASSET = brisq::currency::Currency<brisq::currency::ASSET>;
using USD = brisq::currency::Currency<brisq::currency::USD>;
using CONT = brisq::currency::Currency<brisq::currency::CONT>;

// The unset value for doubles and currency amounts; the two kinds of field treat it differently,
// as the first test shows.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Counts what a field announces: its callback, then its hooks, in that order.
template <class T>
struct Watched {
    // Cleared at the start of each changes() call, so it holds the announcements of one set()
    // only.
    std::vector<std::string> calls;
    // Used only as an identity: hook 1 checks that the field hands this same pointer to its hooks.
    Client* const owner = reinterpret_cast<Client*>(0x1234);
    // Declared after calls and owner, so both are initialized before the field's constructor
    // receives them.
    ClientField<T> field;

    // The change callback is given to the constructor, while the two hooks are added afterwards;
    // this fixes the order callback, hook 1, hook 2.
    explicit Watched(T const& initial)
        : field(initial, owner, [this](ClientField<T> const*) { calls.push_back("change"); }) {
        field.hook_update_callback([this](Client* c) {
            EXPECT_EQ(c, owner);
            calls.push_back("hook1");
        });
        field.hook_update_callback([this](Client*) { calls.push_back("hook2"); });
    }
    // Whether one set() announced a change, in the order callback, hook 1, hook 2.
    bool changes(T const& v) {
        // A set() that announces nothing returns false; one that announces anything must announce
        // all three, in order, or the EXPECT below fails.
        calls.clear();
        field.set(v);
        if (calls.empty()) return false;
        EXPECT_EQ(calls, (std::vector<std::string>{"change", "hook1", "hook2"}));
        return true;
    }
};

TEST(ClientField, ChangeRulesOfEachKindOfValue) {
    {
        // For plain doubles, equality is ==, so NaN never equals itself and every NaN counts as a
        // change.
        Watched<double> w(NaN);
        EXPECT_TRUE(w.changes(NaN)) << "NaN over NaN is a change every time";
        EXPECT_TRUE(w.changes(NaN));
        EXPECT_TRUE(w.changes(0.0));
        // 0.0 == -0.0 holds, so no change is announced.
        EXPECT_FALSE(w.changes(-0.0)) << "0.0 and -0.0 are equal";
        EXPECT_TRUE(w.changes(1e-12));
        EXPECT_TRUE(w.changes(NaN));
    }
    {
        // USD compares at cents: 100.004 and 100.009 count as equal, while 100.011 does not.
        Watched<USD> w(USD(100.004));
        EXPECT_FALSE(w.changes(USD(100.009))) << "below a cent";
        // When the values count as equal, the stored value is not replaced.
        EXPECT_DOUBLE_EQ(static_cast<double>(w.field.get()), 100.004) << "the stored value stays";
        EXPECT_TRUE(w.changes(USD(100.011)));
        EXPECT_DOUBLE_EQ(static_cast<double>(w.field.get()), 100.011);
        EXPECT_TRUE(w.changes(USD(NaN)));
        EXPECT_TRUE(w.changes(USD(5)));
    }
    {
        Watched<ASSET> w{ASSET(NaN)};
        // Unlike plain doubles, two NaN amounts count as the same value.
        EXPECT_FALSE(w.changes(ASSET(NaN))) << "two NaN amounts are equal";
        EXPECT_TRUE(w.changes(ASSET(0.00000002)));
        // 0.00000002 and 0.000000025 count as equal at the ASSET precision.
        EXPECT_FALSE(w.changes(ASSET(0.000000025)));
        EXPECT_TRUE(w.changes(ASSET(NaN)));
    }
    {
        Watched<bool> w(false);
        EXPECT_FALSE(w.changes(false));
        EXPECT_TRUE(w.changes(true));
    }
    {
        Watched<brisq::Exchange> w(brisq::Exchange::UNDEFINED);
        EXPECT_TRUE(w.changes(brisq::Exchange::BYBIT));
        EXPECT_FALSE(w.changes(brisq::Exchange::BYBIT));
    }
    {
        // String maps compare by content, so rebuilding an equal map announces nothing.
        Watched<std::map<std::string, std::string>> w({});
        EXPECT_FALSE(w.changes({}));
        EXPECT_TRUE(w.changes({{"books", "L2"}}));
        EXPECT_FALSE(w.changes({{"books", "L2"}}));
        EXPECT_TRUE(w.changes({{"books", "L1"}}));
    }
    {
        using Map = std::map<std::string, std::shared_ptr<brisq::Instrument>>;
        // A single instrument description, used to build instruments that are equal in content.
        nlohmann::json const j = {{"id", "ETH-USD"},   {"ticker", "ETHUSD"},  {"currency", "ETH"},
                                  {"contract_type", 2}, {"is_futures", false}, {"lot_size", 1.0},
                                  {"tick_size", 0.05},  {"multiplier", 1.0}};
        Watched<Map> w({});
        EXPECT_FALSE(w.changes(Map{})) << "empty over empty";
        auto const eth = std::make_shared<brisq::Instrument>(j);
        EXPECT_TRUE(w.changes(Map{{"ETH-USD", eth}}));
        EXPECT_FALSE(w.changes(Map{{"ETH-USD", eth}})) << "the same instrument objects";
        // The map compares the shared pointers rather than the instruments they point to, so a
        // freshly built equal instrument counts as a change.
        EXPECT_TRUE(w.changes(Map{{"ETH-USD", std::make_shared<brisq::Instrument>(j)}}))
            << "equal instruments built anew are a change";
    }
    {
        brisq::Orderbook book;
        // Each level holds price, quantity and stamp.
        book.asks[10.5] = {10.5, 2.0, 100};
        book.bids[10.0] = {10.0, 3.0, 100};
        Watched<brisq::Orderbook> w(brisq::Orderbook{});
        EXPECT_FALSE(w.changes(brisq::Orderbook{}));
        EXPECT_TRUE(w.changes(book));
        EXPECT_FALSE(w.changes(book));
        auto restamped = book;
        restamped.bids[10.0].stamp = 101;
        // Only the bid's stamp differs, and that alone counts as a change.
        EXPECT_TRUE(w.changes(restamped));
    }
}

TEST(ClientField, EverySetStampsTheTimeAndResetRestoresTheDefault) {
    brisq::test::fake_clock clock;
    int announced = 0;
    // nullptr is accepted as the owner here, since this field has no hooks that use it.
    ClientField<CONT> field(CONT(NaN), nullptr, [&](ClientField<CONT> const*) { ++announced; });
    EXPECT_EQ(field.last_update_ts(), brisq::clock::system_time{}) << "the epoch before any set";

    clock.advance(std::chrono::seconds(5));
    field.reset();  // holds the default already: only the time moves
    EXPECT_EQ(announced, 0);
    EXPECT_EQ(field.last_update_ts(), brisq::clock::now());

    // NaN to 3 is a change and announces it; the second set of 3, 250 ms later, does not.
    field.set(CONT(3));
    clock.advance(std::chrono::milliseconds(250));
    field.set(CONT(3));
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(field.last_update_ts(), brisq::clock::now()) << "an unchanged value still stamps the time";

    // Resetting from 3 back to the NaN default is a change, so announced goes from 1 to 2.
    field.reset();
    EXPECT_EQ(announced, 2);
    EXPECT_TRUE(field.get().isNaN());
}

TEST(ClientField, KeepsItsOwnPrecisionWhenStoring) {
    USD initial(1.0);
    initial.set_precision(4);
    // The field takes its precision, 4, from the initial value and keeps it for every later set.
    ClientField<USD> field(initial, nullptr);
    field.set(USD(2.00005));
    EXPECT_EQ(field.get().precision(), 4);
    EXPECT_DOUBLE_EQ(static_cast<double>(field.get()), 2.00005);
    // 2.00009 equals the stored 2.00005 at four decimals, so the stored value stays.
    field.set(USD(2.00009));  // the field compares at its own four decimals
    EXPECT_DOUBLE_EQ(static_cast<double>(field.get()), 2.00005);
}

// Callbacks run with no lock held: they may read the field and set it again.
TEST(ClientField, CallbacksMayUseTheField) {
    // Every announcement sees at least 1, since the first set is already 1.
    ClientField<int> field(0, nullptr, [](ClientField<int> const* f) { EXPECT_GE(f->get(), 1); });
    int seen = -1;
    field.hook_update_callback([&](Client*) {
        seen = field.get();
        // Trace: set(1) runs the hook, which sees 1 and sets 2; that hook run sees 2 and sets 3;
        // the next sees 3 and stops. The field ends at 3.
        if (seen < 3) field.set(seen + 1);
    });
    field.set(1);
    EXPECT_EQ(field.get(), 3);
}

// Hooks may be added while another thread sets the field; run under the thread sanitizer.
TEST(ClientField, HooksAddedWhileAnotherThreadSets) {
    ClientField<int> field(0, nullptr);
    std::atomic<bool> done{false};
    std::atomic<int> calls{0};
    // The writer makes 2000 sets, each a change, which races with hook registration on the main
    // thread.
    std::thread writer([&] {
        for (int i = 1; i <= 2000; ++i) {
            field.set(i);
            (void)field.get();
        }
        done = true;
    });
    int added = 0;
    // Registration stops at 200 hooks or when the writer finishes, whichever comes first.
    while (!done.load() && added < 200) {
        field.hook_update_callback([&](Client*) { ++calls; });
        ++added;
    }
    writer.join();
    // -1 differs from the writer's last value, 2000, so this set is a change and runs every hook
    // once. Earlier sets add more calls, hence the >= check.
    field.set(-1);
    EXPECT_GE(calls.load(), added);  // the last set reaches every hook added
}

}  // namespace
