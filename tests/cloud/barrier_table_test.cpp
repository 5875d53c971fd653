/*
 * Checks the barrier table: two ordered lists of rows, "ab" chosen for negative positions of B and
 * "ba" for positive ones, loaded from JSON, stored under the registry key "barriers", published as
 * a dump on the bus and queried for the current, next and previous row. dump_recorder listens for
 * dumps and for a private marker type. When asked for the dumps, it posts a marker and waits for
 * that marker to come back, so every dump posted before it has been collected. The tests cover row
 * selection, disabled rows, all-or-nothing rejection of bad tables, replacement racing with reads,
 * and the Cloud answering through its registered B position field.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "algo/universal/positions.hpp"
#include "cloud/barrier_table.hpp"
#include "cloud/cloud.hpp"
#include "cloud/registry.hpp"
#include "core/currency.hpp"
#include "messaging/event.hpp"
#include "messaging/evloop.hpp"
#include "tests/cloud/test_database.hpp"
#include "tests/support/wait.hpp"

namespace brisq::test {
namespace {

using algo::universal::BarrierTable;
using algo::universal::Cloud;
using json = nlohmann::json;
using USD = currency::Currency<currency::USD>;

// Used as a position of B to show that NaN is treated like a flat position.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The dumps published on the bus (type 219), read after everything published before.
class dump_recorder {
public:
    // The recorder both subscribes to and posts this type; its return marks the point up to which
    // earlier records have been seen.
    static constexpr messaging::mt marker{0xFFE0};

    // The handler holds its own reference to the shared log, so a delivery arriving while the
    // recorder is torn down still writes to live storage.
    dump_recorder() : pipe(messaging::evloop::register_pipe()) {
        pipe->subscribe(std::set<messaging::mt>{messaging::mt{219}, marker}, [s = state](messaging::record_ptr const& r) {
            std::lock_guard lock(s->mtx);
            // A marker's payload is its sequence number; any other record is a dump whose payload
            // is kept in arrival order.
            if (r->mt == marker)
                s->seen = std::stoi(r->payload);
            else
                s->dumps.push_back(r->payload);
        });
    }
    // Stops deliveries before the log and counter members go away.
    ~dump_recorder() { pipe->stop(); }

    // Returns every dump received since construction, not only those since the last call; the
    // second call, for example, posts marker "2" and waits until seen reaches 2.
    std::vector<std::string> dumps() {
        auto const n = ++markers;
        auto r = std::make_shared<messaging::raw_event>();
        r->mt = marker;
        r->payload = std::to_string(n);
        messaging::evloop::notify(r);
        // A time-out records a test failure, but the dumps collected so far are still returned.
        EXPECT_TRUE(wait_until([&] {
            std::lock_guard lock(state->mtx);
            return state->seen >= n;
        }));
        std::lock_guard lock(state->mtx);
        return state->dumps;
    }

private:
    // Shared by dumps() and the subscription handler; mtx guards both members.
    struct log {
        std::mutex mtx;
        int seen = 0;
        std::vector<std::string> dumps;
    };
    std::shared_ptr<log> state = std::make_shared<log>();
    std::shared_ptr<messaging::event_pipe> pipe;
    // Number of markers posted; the next marker carries this plus one.
    int markers = 0;
};

// One row with the four members a row must have; by default it is enabled with open 1 and close
// 0.5.
json row(double limit, bool enabled = true, double open = 1, double close = 0.5) {
    return {{"enabled", enabled}, {"limit", limit}, {"open", open}, {"close", close}};
}

// The value where() gives when no row is selected.
std::pair<int, int> none_pair() { return {-1, -1}; }

// The (list, level) of a row, or (-1, -1) for none.
std::pair<int, int> where(std::shared_ptr<Barrier> const& b) {
    // A null barrier means no row; otherwise direction gives the list (1 for ab, 2 for ba, 0 for
    // the flat barrier) and level gives the index within it.
    if (!b) return {-1, -1};
    return {static_cast<int>(b->direction.load()), static_cast<int>(b->level.load())};
}

using BarrierTableTest = CloudDbTest;

// Missing lists become empty vectors in the snapshot and are stored and dumped as null; the single
// set publishes exactly one dump.
TEST_F(BarrierTableTest, AnEmptyObjectStoresBothListsAsNullAndDumpsThem) {
    dump_recorder bus;
    BarrierTable t;
    t.set(json::parse("{}"));
    EXPECT_TRUE(t.snapshot()->ab.empty());
    EXPECT_TRUE(t.snapshot()->ba.empty());
    EXPECT_EQ(registry::getString("barriers"), R"({"ab":null,"ba":null})");
    EXPECT_EQ(t.dump(), R"({"ab":null,"ba":null})");
    EXPECT_EQ(bus.dumps(), std::vector<std::string>{R"({"ab":null,"ba":null})"});
}

TEST_F(BarrierTableTest, RowsKeepTheirOrderAndLevelsAndTheDumpHasItsKeyOrder) {
    dump_recorder bus;
    BarrierTable t;
    // Extra members (a dump's final thresholds) are ignored for the rows but kept in the store.
    t.set(json::parse(R"({"ab":[{"enabled":true,"limit":-1000,"open":10,"close":5,"open_f":99},
                                 {"enabled":false,"limit":-2000,"open":12.5,"close":6}],
                          "ba":[{"close":4,"open":8,"limit":1500,"enabled":true}]})"));
    auto const s = t.snapshot();
    ASSERT_EQ(s->ab.size(), 2u);
    ASSERT_EQ(s->ba.size(), 1u);
    // A row's level is its index in its own list: the second ab row is (1, 1) and the only ba row
    // is (2, 0).
    EXPECT_EQ(where(s->ab[1]), std::make_pair(1, 1));
    EXPECT_FALSE(s->ab[1]->enabled.load());
    EXPECT_EQ(s->ab[1]->open.load(), 12.5);
    EXPECT_EQ(where(s->ba[0]), std::make_pair(2, 0));
    EXPECT_EQ(s->ab[0]->open_f.load(), 0.0);
    EXPECT_FALSE(s->ab[0]->calculated.load());

    // The dump sorts keys alphabetically, writes every number as a double and adds close_f and
    // open_f, which the input never gave.
    std::string const dump =
        R"({"ab":[{"close":5.0,"close_f":0.0,"enabled":true,"limit":-1000.0,"open":10.0,"open_f":0.0},)"
        R"({"close":6.0,"close_f":0.0,"enabled":false,"limit":-2000.0,"open":12.5,"open_f":0.0}],)"
        R"("ba":[{"close":4.0,"close_f":0.0,"enabled":true,"limit":1500.0,"open":8.0,"open_f":0.0}]})";
    EXPECT_EQ(t.dump(), dump);
    EXPECT_EQ(bus.dumps(), std::vector<std::string>{dump});
    EXPECT_EQ(json::parse(registry::getString("barriers"))["ab"][0]["open_f"], 99);
}

TEST_F(BarrierTableTest, RowSelectionFollowsThePositionOfB) {
    BarrierTable t;
    // ab limits -1000, -2000 and -3000 sit at levels 0 to 2; ba limits 1000 and 2000 sit at levels
    // 0 and 1.
    t.set(json{{"ab", {row(-1000), row(-2000), row(-3000)}}, {"ba", {row(1000), row(2000)}}});
    struct c {
        double p;
        std::pair<int, int> current, next, prev;
    };
    auto const none = none_pair();
    // The current row is the first whose limit is at least as far from zero as p: -1500 passes
    // -1000 and stops at -2000 (level 1), so next is level 2 and prev is level 0. At a flat
    // position, next and prev are the level-1 rows of ba and ab.
    c const cases[] = {
        {-1500, {1, 1}, {1, 2}, {1, 0}},
        {-1000, {1, 0}, {1, 1}, none},  // the limit is inclusive
        {-5000, {1, 2}, none, {1, 2}},  // beyond every limit: the last row
        {-500, {1, 0}, {1, 1}, none},
        {5000, {2, 1}, none, {2, 1}},
        {1500, {2, 1}, none, {2, 0}},
        {800, {2, 0}, {2, 1}, none},
        {0, {0, 0}, {2, 1}, {1, 1}},    // flat: a zero barrier, and the rows at level 1
        {nan, {0, 0}, {2, 1}, {1, 1}},  // NaN counts as flat
    };
    for (auto const& k : cases) {
        EXPECT_EQ(where(t.current(k.p)), k.current) << "p " << k.p;
        EXPECT_EQ(where(t.next(k.p)), k.next) << "p " << k.p;
        EXPECT_EQ(where(t.prev(k.p)), k.prev) << "p " << k.p;
    }
    auto const zero = t.current(0);
    // Each call makes a new zero barrier, so two calls never return the same pointer.
    EXPECT_NE(zero, t.current(0));  // made afresh on every call
    EXPECT_TRUE(zero->enabled.load());
    EXPECT_EQ(zero->limit.load(), 0.0);
}

TEST_F(BarrierTableTest, DisabledRowsKeepTheirLevelAndAreSteppedOver) {
    BarrierTable t;
    // ab level 1 (-2000) and ba level 1 (2000) are disabled.
    t.set(json{{"ab", {row(-1000), row(-2000, false), row(-3000)}}, {"ba", {row(1000), row(2000, false)}}});
    // -2500 steps over the disabled -2000 row to -3000 at level 2, and prev steps back over it to
    // level 0.
    EXPECT_EQ(where(t.current(-2500)), std::make_pair(1, 2));
    EXPECT_EQ(where(t.prev(-2500)), std::make_pair(1, 0));
    // For -1500 the current row is level 2, because level 1 is disabled, and nothing follows level
    // 2; -1000 selects level 0, whose next enabled row is level 2.
    EXPECT_EQ(where(t.next(-1500)), none_pair());
    EXPECT_EQ(where(t.next(-1000)), std::make_pair(1, 2));
    EXPECT_EQ(where(t.current(5000)), std::make_pair(2, 0));  // the last enabled row
    // The flat position takes level 1 whether or not it is enabled.
    EXPECT_EQ(where(t.next(0)), std::make_pair(2, 1));
    EXPECT_EQ(where(t.prev(0)), std::make_pair(1, 1));

    // A table whose only ab row is disabled, with one ba row.
    t.set(json{{"ab", {row(-1000, false)}}, {"ba", {row(1000)}}});
    EXPECT_EQ(where(t.current(-10)), none_pair());  // no enabled row
    EXPECT_EQ(where(t.prev(-10)), none_pair());
    // A flat position needs a level-1 row in each list, and each list here has only one row.
    EXPECT_EQ(where(t.next(0)), none_pair());  // fewer than two rows
    EXPECT_EQ(where(t.prev(0)), none_pair());
}

TEST_F(BarrierTableTest, ATableThatFailsOnAnyRowChangesNothing) {
    dump_recorder bus;
    BarrierTable t;
    t.set(json{{"ab", {row(-1000)}}, {"ba", {row(1000)}}});
    std::string const stored = registry::getString("barriers");
    auto const before = t.snapshot();
    // Each text breaks a different rule; "fails late" has a valid ab list and a bad ba list and is
    // still refused, so no part of a table takes effect unless every row parses.
    std::string const bad[] = {
        R"({"ab":[{"enabled":true,"limit":-1,"open":1}]})",                               // no "close"
        R"({"ab":[{"enabled":1,"limit":-1,"open":1,"close":1}]})",                          // not a boolean
        R"({"ab":[{"enabled":true,"limit":"x","open":1,"close":1}]})",                      // not a number
        R"({"ab":[{"enabled":true,"limit":-1,"open":null,"close":1}]})",                    // null
        R"({"ab":[{"enabled":true,"limit":-1,"open":1,"close":1}],"ba":[1]})",              // not an object
        R"({"ab":[{"enabled":true,"limit":-1,"open":1,"close":1}],"ba":[{"enabled":true}]})",  // fails late
        R"([1,2])",                                                                         // not an object
    };
    // A refused table leaves the same snapshot pointer and the same stored text.
    for (auto const& text : bad) {
        EXPECT_THROW(t.set(json::parse(text)), json::exception) << text;
        EXPECT_EQ(t.snapshot(), before) << text;
        EXPECT_EQ(registry::getString("barriers"), stored) << text;
    }

    // 257 rows would need levels 0 to 256, one more than 8 bits hold.
    json many = json::array();
    for (int i = 0; i < 257; ++i) many.push_back(row(-i));
    EXPECT_THROW(t.set(json{{"ab", many}}), brisq::exception);  // levels are 8 bits wide
    EXPECT_EQ(t.snapshot(), before);

    // Registry writes of "barriers" now throw; the failed store also leaves the old lists in
    // place.
    fail_writes_of("barriers");
    EXPECT_THROW(t.set(json::parse("{}")), std::exception);
    EXPECT_EQ(t.snapshot(), before);
    // Only the first good set published a dump; none of the refused ones did.
    EXPECT_EQ(bus.dumps().size(), 1u);  // only the first, good table was announced
}

TEST_F(BarrierTableTest, AWalkNeverSeesAListBeingReplaced) {
    BarrierTable t;
    // small has two ab rows and a null ba; large has forty ab rows with limits 0 down to -39 and
    // one ba row.
    json small{{"ab", {row(-1), row(-2)}}, {"ba", nullptr}};
    json large{{"ab", json::array()}, {"ba", {row(1)}}};
    for (int i = 0; i < 40; ++i) large["ab"].push_back(row(-i));
    t.set(small);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 100; ++i) t.set(i % 2 ? small : large);
        done = true;
    });
    int bad = 0;
    // Each snapshot must be a whole list, either two rows or forty, with every level equal to its
    // index. current() and dump() also run while the writer swaps the lists.
    while (!done) {
        auto const s = t.snapshot();
        if (s->ab.size() != 2 && s->ab.size() != 40) ++bad;
        for (std::size_t i = 0; i < s->ab.size(); ++i)
            if (s->ab[i]->level.load() != i) ++bad;
        (void)t.current(-1.5);
        (void)t.dump();
    }
    writer.join();
    EXPECT_EQ(bad, 0);
}

TEST_F(BarrierTableTest, TheCloudSelectsByItsFieldOfBsPosition) {
    // The Cloud's key for B's position is the positions USD field name with "B" appended.
    EXPECT_EQ(Cloud::POSITION_B_USD, algo::universal::Positions::FIELD_POSITION_USD + "B");
    auto cloud = std::make_shared<Cloud>();
    cloud->set_barriers(json{{"ab", {row(-1000), row(-2000)}}, {"ba", nullptr}});
    // The Cloud has no position to select by until the field exists.
    EXPECT_THROW(cloud->current_barrier(), brisq::exception);  // the field is not registered
    // With rows at -1000 and -2000, the position -1500 selects level 1, the last row, so there is
    // no next row.
    auto position = cloud->register_field<USD>(Cloud::POSITION_B_USD, USD(-1500.0), false, nullptr, nullptr);
    EXPECT_EQ(where(cloud->current_barrier()), std::make_pair(1, 1));
    EXPECT_EQ(where(cloud->prev_barrier()), std::make_pair(1, 0));
    EXPECT_EQ(where(cloud->next_barrier()), none_pair());
    // The next query already sees the new position, so the Cloud reads the field on each call and
    // gets the zero barrier.
    position->set(USD(0.0));
    EXPECT_EQ(where(cloud->current_barrier()), std::make_pair(0, 0));
    EXPECT_EQ(cloud->barrier_lists()->ab.size(), 2u);
    EXPECT_EQ(cloud->dump_barriers().substr(0, 7), R"({"ab":[)");
}

}  // namespace
}  // namespace brisq::test
