/*
 * Tests VerticalsDataset. Records offered through an accessor are kept, keyed by their timestamp
 * in milliseconds, only while they pass the current filter, and the dataset keeps counts, sums,
 * averages, minimums and maximums over them. Filter requests are JSON arrays of column entries,
 * and set_filter rebuilds the filters from them. The tests also cover the counter and page texts,
 * removal by id, and a randomized run checking that counting after each change, or in parts,
 * matches a count from scratch bit for bit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "statistics/verticals_dataset.hpp"
#include "tests/statistics/repeat.hpp"

using namespace brisq;
using brisq::test::repeat;
using namespace brisq::statistics;

namespace {

double const nan_v = std::numeric_limits<double>::quiet_NaN();

// Builds a record at the given millisecond and result, setting the id only for a nonzero number.
std::shared_ptr<Vertical> vertical(std::uint64_t ms, VerticalResult result = VerticalResult::filled,
                                   std::uint64_t id = 0) {
    auto v = std::make_shared<Vertical>();
    v->setTimestamp(ms);
    v->setResult(result);
    if (id != 0) v->setId(uid(id));
    return v;
}

struct Fixture {
    VerticalsDataset ds;
    std::vector<std::shared_ptr<Vertical>> all;

    // Offers every record under the current filter through one accessor.
    void offer() {
        auto acc = ds.acquire();
        for (auto const& v : all) acc->set_record(v);
    }
    // Sets the filter and offers every record through the same accessor, the way a filter request
    // runs.
    void request(std::string const& filter) {
        auto acc = ds.acquire();
        acc->set_filter(filter);
        for (auto const& v : all) acc->set_record(v);
    }
    // Keys come out in the dataset's record order, which the expected Keys lists follow in
    // ascending order.
    std::vector<std::uint64_t> keys() const {
        std::vector<std::uint64_t> k;
        for (auto const& [key, v] : ds.records) k.push_back(key);
        return k;
    }
};

using Keys = std::vector<std::uint64_t>;

}  // namespace

TEST(VerticalsDataset, NewDatasetCounters) {
    VerticalsDataset ds;
    // The dump holds eight integer counts, 21 sums, one integer, and 21 averages. The 21 minimums
    // start at +inf and the 21 maximums at -inf, so any first value replaces them.
    EXPECT_EQ(ds.dump_counters(), repeat("i[0]i", 8) + repeat("d[0.000000]d", 21) + "i[0]i" +
                                      repeat("d[0.000000]d", 21) + repeat("d[inf]d", 21) + repeat("d[-inf]d", 21));
}

TEST(VerticalsDataset, CountersOverFilledAndOtherVerticals) {
    Fixture f;
    auto filled = vertical(1000, VerticalResult::filled);
    filled->setBestBarrier(2.0);
    filled->setProfit(5.0);
    filled->setDeltaFact(nan_v);
    auto empty = vertical(2000, VerticalResult::empty);
    empty->setBestBarrier(3.0);
    empty->setProfit(7.0);  // not Filled: profit is not counted
    f.all = {filled, empty};
    f.offer();

    EXPECT_EQ(f.ds.counts, (std::array<std::int32_t, 8>{2, 2, 2, 2, 1, 2, 2, 1}));
    EXPECT_EQ(f.ds.total, 2);
    // Column 0 is the best barrier, with sum 2 + 3 = 5, average 2.5, minimum 2 and maximum 3.
    // Column 18 is the profit, which counts the Filled record alone, giving sum and average 5.
    EXPECT_EQ(f.ds.sums[0], 5.0);
    EXPECT_EQ(f.ds.sums[18], 5.0);
    EXPECT_EQ(f.ds.averages[0].value(), 2.5);
    EXPECT_EQ(f.ds.averages[18].value(), 5.0);
    EXPECT_EQ(f.ds.minimums[0].value, 2.0);
    EXPECT_EQ(f.ds.maximums[0].value, 3.0);
    // A NaN delta fact is skipped by its sum and counters alike.
    EXPECT_EQ(f.ds.sums[5], 0.0);
    EXPECT_EQ(f.ds.averages[5].value(), 0.0);
    EXPECT_EQ(f.ds.minimums[5].value, std::numeric_limits<double>::infinity());

    // A NaN profit poisons its sum only.
    filled->setProfit(nan_v);
    { auto acc = f.ds.acquire(); }
    EXPECT_TRUE(std::isnan(f.ds.sums[18]));
    // The NaN is left out of the profit's count, so its average over no values is 0 and its
    // maximum stays -inf.
    EXPECT_EQ(f.ds.averages[18].value(), 0.0);
    EXPECT_EQ(f.ds.maximums[18].value, -std::numeric_limits<double>::infinity());

    auto const text = f.ds.dump_counters();
    // Each count item "i[n]i" is five characters, so 40 characters span exactly the eight counts.
    EXPECT_EQ(text.substr(0, 40), "i[2]ii[2]ii[2]ii[2]ii[1]ii[2]ii[2]ii[1]i");
    EXPECT_NE(text.find("d[5.000000]d"), std::string::npos);
}

TEST(VerticalsDataset, CounterColumnOrderDiffersFromFilterOrder) {
    Fixture f;
    auto v = vertical(1000);
    v->setDeltaPlan(1.0);
    v->setDeltaFact(2.0);
    v->setPriceFactA(3.0);
    f.all = {v};
    f.offer();
    // Columns 5..7 of the counters: delta plan, delta fact, price fact A.
    EXPECT_EQ(f.ds.sums[4], 1.0);
    EXPECT_EQ(f.ds.sums[5], 2.0);
    EXPECT_EQ(f.ds.sums[6], 3.0);
    auto const text = f.ds.dump_counters();
    EXPECT_NE(text.find("d[1.000000]dd[2.000000]dd[3.000000]d"), std::string::npos);
}

TEST(VerticalsDataset, NumericFilterRequests) {
    struct Case {
        char const* request;
        Keys kept;
    };
    Fixture f;
    // Profits 10.009, 9.99, 10.02 and NaN go to keys 1000 to 4000, with no 0 to 3.
    double const profits[] = {10.009, 9.99, 10.02, nan_v};
    for (int i = 0; i < 4; ++i) {
        auto v = vertical(1000 * (i + 1));
        v->_profit = profits[i];
        v->set_no(i);
        f.all.push_back(v);
    }
    // eq 10 accepts values about a cent away (10.009 and 9.99) but not 10.02. gt keeps a value
    // equal to its bound: 10.009 passes gt 10.009 and no 2 passes gt 2. neq keeps NaN, and "r"
    // with a plain number keeps nothing. A later entry for the same column replaces the earlier
    // one. Entries with an unknown or missing col are skipped, and an empty array or null keeps
    // everything.
    Case const cases[] = {
        {R"([{"col":"profit","method":"eq","value":10}])", {1000, 2000}},
        {R"([{"col":"profit","method":"less","value":10}])", {2000}},
        {R"([{"col":"profit","method":"gt","value":10.009}])", {1000, 3000}},
        {R"([{"col":"profit","method":"neq","value":10.02}])", {1000, 2000, 4000}},
        {R"([{"col":"profit","method":"r","value":10}])", {}},
        {R"([{"col":"no","method":"gt","value":2}])", {3000, 4000}},
        {R"([{"col":"no","method":"gt","value":1},{"col":"no","method":"lt","value":1}])", {1000, 2000}},
        {R"([{"col":"no","method":"gt","value":1},{"col":"nope","value":1},{"value":1}])", {2000, 3000, 4000}},
        {R"([])", {1000, 2000, 3000, 4000}},
        {R"(null)", {1000, 2000, 3000, 4000}},
    };
    for (auto const& c : cases) {
        f.request(c.request);
        EXPECT_EQ(f.keys(), c.kept) << c.request;
    }
}

TEST(VerticalsDataset, DateFilterRequests) {
    Fixture f;
    for (std::uint64_t ms : {999, 1000, 1999, 2000, 5999, 6000}) f.all.push_back(vertical(ms));
    // With from 1000, eq keeps 1000 and 1999 and drops 999 and 2000.
    f.request(R"([{"col":"date","method":"eq","value":{"from":1000,"till":0}}])");
    EXPECT_EQ(f.keys(), (Keys{1000, 1999}));
    // Till 5000 under lt keeps everything before 6000, 5999 included.
    f.request(R"([{"col":"date","method":"lt","value":{"from":0,"till":5000}}])");
    EXPECT_EQ(f.keys(), (Keys{999, 1000, 1999, 2000, 5999}));
    // A boolean till is accepted, and with from 1000 only key 1000 passes.
    f.request(R"([{"col":"date","method":"r","value":{"from":1000,"till":true}}])");
    EXPECT_EQ(f.keys(), (Keys{1000}));
    // Dates beyond the time point's range saturate instead of wrapping into the past.
    f.request(R"([{"col":"date","method":"r","value":{"from":2000,"till":18446744073709551615}}])");
    EXPECT_EQ(f.keys(), (Keys{2000, 5999, 6000}));
    // A from of 1e300 saturates as well, so gt keeps nothing.
    f.request(R"([{"col":"date","method":"gt","value":{"from":1e300,"till":0}}])");
    EXPECT_EQ(f.keys(), Keys{});
}

TEST(VerticalsDataset, EnumerationAndIdFilterRequests) {
    Fixture f;
    auto a = vertical(1000, VerticalResult::filled, 100);  // id "1c"
    a->setCategory(VerticalCategory::none);
    a->setDirection(TradeVerticalSignalDirection::AB);
    a->setState(VerticalState::completed);
    auto b = vertical(2000, VerticalResult::empty, 1276);  // id "Ka"
    b->setCategory(VerticalCategory::regular);
    b->setDirection(TradeVerticalSignalDirection::BA);
    b->setMarketRoleA(MarketRole::MAKER);
    b->setMarketRoleB(MarketRole::MAKER);
    b->setTradeMode(TradeMode::VOLATILE);
    f.all = {a, b};
    ASSERT_EQ(a->id().as_string(), "1c");
    ASSERT_EQ(b->id().as_string(), "Ka");

    struct Case {
        char const* request;
        Keys kept;
    };
    // Unknown names such as "Paid" are skipped, and a list with no known name, or no list at all,
    // keeps everything. A second result entry does not replace the first. A number in a state list
    // is skipped, while in a category list it throws below. "other" matches category none, and
    // names ignore case. A routine id of "K" keeps the "Ka" record while "k" keeps neither, so id
    // text matches case-sensitively.
    Case const cases[] = {
        {R"([{"col":"result","value":["Filled","Paid"]}])", {1000}},
        {R"([{"col":"result","value":["Paid"]}])", {1000, 2000}},
        {R"([{"col":"result","value":[]}])", {1000, 2000}},
        {R"([{"col":"result"}])", {1000, 2000}},
        {R"([{"col":"result","value":["Filled"]},{"col":"result","value":["Empty"]}])", {1000, 2000}},
        {R"([{"col":"state","value":["Completed", 7]}])", {1000}},
        {R"([{"col":"category","value":["other"]}])", {1000}},
        {R"([{"col":"category","value":["REGULAR"]}])", {2000}},
        {R"([{"col":"type","value":["ba"]}])", {2000}},
        {R"([{"col":"mode","value":["volatile"]}])", {2000}},
        {R"([{"col":"mode","value":["flat-volatile"]}])", {}},
        {R"([{"col":"role","value":["maker"]}])", {2000}},
        {R"([{"col":"routine_id","value":[""]}])", {1000, 2000}},
        {R"([{"col":"routine_id","value":["K"]}])", {2000}},
        {R"([{"col":"routine_id","value":["k"]}])", {}},
    };
    for (auto const& c : cases) {
        f.request(c.request);
        EXPECT_EQ(f.keys(), c.kept) << c.request;
    }
}

TEST(VerticalsDataset, BadRequestsLeaveThePartialState) {
    Fixture f;
    f.all = {vertical(1000), vertical(2000, VerticalResult::empty)};
    // Leaves the no filter active, so the checks below show that a failing request still drops it.
    f.request(R"([{"col":"no","method":"gt","value":5}])");
    ASSERT_TRUE(f.ds.filters.no.active);

    // Not JSON: nothing changes.
    {
        auto acc = f.ds.acquire();
        // A parse error comes before any filter changes, so the earlier no filter survives.
        EXPECT_THROW(acc->set_filter("[{\"col\":"), nlohmann::json::parse_error);
    }
    EXPECT_TRUE(f.ds.filters.no.active);

    char const* const bad[] = {
        R"([{"col":"result","value":["Filled"]},{"col":"profit","method":1,"value":2}])",
        R"([{"col":"result","value":["Filled"]},{"col":"profit","method":"eq","value":"2"}])",
        R"([{"col":"result","value":["Filled"]},{"col":"profit","method":"eq"}])",
        R"([{"col":"result","value":["Filled"]},{"col":"date","method":"eq","value":{"from":"1","till":2}}])",
        R"([{"col":"result","value":["Filled"]},{"col":"date","method":"eq","value":5}])",
        R"([{"col":"result","value":["Filled"]},{"col":"category","value":["placed", 3]}])",
        R"([{"col":"result","value":["Filled"]},{"col":"routine_id","value":[]}])",
        R"([{"col":"result","value":["Filled"]},{"col":"routine_id","value":"Ab"}])",
        R"([{"col":"result","value":["Filled"]}, 5])",
        R"([{"col":"result","value":["Filled"]},{"col":7}])",
        R"({"col":"result"})",
    };
    // A type error mid-request leaves the filters cleared, with only the entries before the bad
    // one applied. The result entry stays active, while the no filter from the earlier request and
    // the later columns stay off.
    for (auto const* request : bad) {
        SCOPED_TRACE(request);
        auto acc = f.ds.acquire();
        EXPECT_THROW(acc->set_filter(request), nlohmann::json::type_error);
        EXPECT_FALSE(f.ds.filters.no.active);
        EXPECT_FALSE(f.ds.filters.numeric[18].active);
        EXPECT_FALSE(f.ds.filters.date.active);
        EXPECT_FALSE(f.ds.filters.category.active);
        EXPECT_FALSE(f.ds.filters.routine_id.active);
        // The object request fails before any entry applies, so only array requests have set the
        // result filter.
        if (request[0] == '[') {
            EXPECT_TRUE(f.ds.filters.result.active);
        }
    }
}

TEST(VerticalsDataset, SameMillisecondSharesOneKey) {
    Fixture f;
    auto first = vertical(1000, VerticalResult::filled, 1);
    auto second = vertical(1000, VerticalResult::empty, 2);
    {
        auto acc = f.ds.acquire();
        // A second record at an occupied key is ignored, and the first stays.
        acc->set_record(first);
        acc->set_record(second);
    }
    ASSERT_EQ(f.ds.records.size(), 1u);
    EXPECT_EQ(f.ds.records.at(1000), first);

    {
        auto acc = f.ds.acquire();
        acc->set_filter(R"([{"col":"result","value":["Filled"]}])");
        // A record that fails the filter removes whatever sits at its key, here the Filled first
        // record, so total drops to 0.
        acc->set_record(second);  // fails the filter: drops whatever holds its key
    }
    EXPECT_TRUE(f.ds.records.empty());
    EXPECT_EQ(f.ds.total, 0);
}

TEST(VerticalsDataset, NewFilterKeepsRecordsUntilOfferedAgain) {
    Fixture f;
    f.all = {vertical(1000), vertical(2000, VerticalResult::empty)};
    f.offer();
    {
        auto acc = f.ds.acquire();
        // Setting a filter alone drops nothing, and only the next offer applies it.
        acc->set_filter(R"([{"col":"result","value":["Filled"]}])");
    }
    EXPECT_EQ(f.keys(), (Keys{1000, 2000}));
    EXPECT_EQ(f.ds.total, 2);
    f.offer();
    EXPECT_EQ(f.keys(), (Keys{1000}));
    EXPECT_EQ(f.ds.total, 1);
}

TEST(VerticalsDataset, RemoveAndClear) {
    Fixture f;
    f.all = {vertical(1000, VerticalResult::filled, 10), vertical(2000, VerticalResult::filled, 11)};
    f.offer();
    {
        auto acc = f.ds.acquire();
        // Removal matches the id text exactly, so "00A" misses the record whose id is "A" even
        // though their numbers are equal.
        acc->remove_record("00A");  // text, not number: no match
        acc->remove_record("A");
    }
    EXPECT_EQ(f.keys(), (Keys{2000}));
    EXPECT_EQ(f.ds.total, 1);
    {
        auto acc = f.ds.acquire();
        // clear resets the total at once, while the accessor is still held.
        acc->clear();
        EXPECT_EQ(f.ds.total, 0);
    }
    EXPECT_TRUE(f.ds.records.empty());
}

TEST(VerticalsDataset, Pages) {
    Fixture f;
    for (std::uint64_t i = 0; i < 12; ++i) f.all.push_back(vertical(1000 * (i + 1)));
    auto page_of = [](VerticalsDataset const& ds, std::int64_t first, std::int64_t count) {
        return ds.dump_page(first, count);
    };

    Fixture four;
    four.all.assign(f.all.begin(), f.all.begin() + 4);
    four.offer();
    // A first index past the end moves back to the last record, giving index 3 of four.
    EXPECT_EQ(page_of(four.ds, 10, 5), "i[3]i" + four.all[3]->dump() + "$$");
    // A count of zero or less writes nothing, and a negative first moves up to index 0.
    EXPECT_EQ(page_of(four.ds, 0, 0), "");
    EXPECT_EQ(page_of(four.ds, 0, -1), "");
    EXPECT_EQ(page_of(four.ds, -5, 1), "i[0]i" + four.all[0]->dump() + "$$");

    f.offer();
    // first 10 with count 5 stops at the end after indexes 10 and 11.
    EXPECT_EQ(page_of(f.ds, 10, 5), "i[10]i" + f.all[10]->dump() + "$$i[11]i" + f.all[11]->dump() + "$$");
    EXPECT_EQ(page_of(f.ds, 8, 1), "i[8]i" + f.all[8]->dump() + "$$");
    // A huge count runs to the end without overflowing first + count.
    auto const tail = page_of(f.ds, 11, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(tail, "i[11]i" + f.all[11]->dump() + "$$");
    // A first of int64 max also moves back to the last index, 11, so it matches the tail.
    EXPECT_EQ(page_of(f.ds, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()),
              tail);

    VerticalsDataset empty;
    EXPECT_EQ(empty.dump_page(0, 10), "");
}

TEST(VerticalsDataset, NumericFilterIsStatic) {
    // A static call needing no dataset. An active eq filter rejects NaN, while an inactive filter
    // passes anything, NaN included.
    NumericFieldFilter eq{true, 10.0, FilterMethod::eq};
    EXPECT_TRUE(VerticalsDataset::numeric_filter(eq, 10.01));
    EXPECT_FALSE(VerticalsDataset::numeric_filter(eq, 10.02));
    EXPECT_FALSE(VerticalsDataset::numeric_filter(eq, nan_v));
    NumericFieldFilter inactive{false, 10.0, FilterMethod::r};
    EXPECT_TRUE(VerticalsDataset::numeric_filter(inactive, nan_v));
}

// A dataset driven as the store drives it (each changed vertical offered through the accessor for
// changes, removals by id, a second dataset counted in parts between the changes, as a filter
// request counts) keeps counters bit for bit equal to a count from scratch: sums of values of
// very different sizes depend on their order, so a change counted out of key order would show.
TEST(VerticalsDataset, CountingAfterEachChangeEqualsCountingFromScratch) {
    std::string const filter = R"([{"col":"profit","method":"gt","value":-500}])";
    // A fixed seed makes every run draw the same sequence.
    std::mt19937_64 rng(503);
    auto any = [&] {
        std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
        // Magnitudes run from 10^-3 to 10^6, so sums of these values differ with the order they
        // are added in.
        return mantissa(rng) * std::pow(10.0, static_cast<double>(rng() % 10) - 3.0);
    };
    auto values = [&](Vertical& v) {
        // About one in four records is Empty, so counters that depend on the result see both
        // kinds.
        v.setResult(rng() % 4 ? VerticalResult::filled : VerticalResult::empty);
        v.setBestBarrier(any());
        v.setDoubleAmount(any());
        v.setPricePlanA(any());
        v.setDeltaPlan(any());
        // One in ten delta facts is NaN, which exercises the skip in the counters.
        v.setDeltaFact(rng() % 10 ? any() : nan_v);
        v.setPriceFactB(any());
        v.setFeeA(any());
        // Scaling profits by 1000 lets some fall below -500, so a changed record can move into or
        // out of the filter.
        v.setProfit(any() * 1000.0);
        v.setUsdRate(any());
    };
    std::map<std::uint64_t, std::shared_ptr<Vertical>> all;  // by key, as the store holds them
    std::uint64_t next_id = 1;
    auto make = [&](std::uint64_t key) {
        auto v = vertical(key, VerticalResult::filled, next_id++);
        values(*v);
        all[key] = v;
        return v;
    };
    // Keys 1000, 1010 and onward up to 15990 leave gaps at +5 for inserts among old records.
    for (std::uint64_t i = 0; i < 1500; ++i) make(1000 + 10 * i);

    VerticalsDataset kept;
    kept.acquire()->set_filter(filter);
    // Every record goes through the accessor for changes, one at a time in key order.
    for (auto const& [key, v] : all) kept.acquire_for_changes()->set_record(v);

    auto const same_as_from_scratch = [&](VerticalsDataset const& ds, int step) {
        VerticalsDataset scratch;
        {
            auto acc = scratch.acquire();
            acc->set_filter(filter);
            for (auto const& [key, v] : all) acc->set_record(v);
        }
        // ASSERT stops the check when records differ, since the counters cannot match then. memcmp
        // compares bit patterns, so NaN sums must match too, where == on NaN would fail.
        ASSERT_EQ(ds.records, scratch.records) << "step " << step;
        EXPECT_EQ(ds.dump_counters(), scratch.dump_counters()) << "step " << step;
        EXPECT_EQ(std::memcmp(ds.sums.data(), scratch.sums.data(), sizeof ds.sums), 0) << "step " << step;
        EXPECT_EQ(ds.counts, scratch.counts) << "step " << step;
    };
    same_as_from_scratch(kept, -1);

    std::unique_ptr<VerticalsDataset> filling;
    for (int step = 0; step < 400; ++step) {
        // A filter request starts now and then; it is filled at once, then counted in parts.
        if (!filling && step % 50 == 0) {
            filling = std::make_unique<VerticalsDataset>();
            filling->set_filter(filter);
            for (auto const& [key, v] : all) filling->set_record(v);
        }
        auto const op = rng() % 10;
        auto pick = [&] { return std::next(all.begin(), static_cast<std::ptrdiff_t>(rng() % all.size())); };
        if (op < 5) {
            // Mostly the newest verticals change; now and then an old one.
            auto it = rng() % 4 ? std::prev(all.end(), 1 + static_cast<std::ptrdiff_t>(rng() % 5)) : pick();
            values(*it->second);
            kept.acquire_for_changes()->set_record(it->second);
            if (filling) filling->set_record(it->second);
        } else if (op < 8) {
            // A new vertical: the newest, or at a free key among the old ones.
            auto key = rng() % 3 ? all.rbegin()->first + 1 + rng() % 20 : 1000 + 10 * (rng() % 1500) + 5;
            // A taken key skips the whole step, checks included.
            if (all.count(key)) continue;
            auto v = make(key);
            kept.acquire_for_changes()->set_record(v);
            if (filling) filling->set_record(v);
        } else {
            auto it = pick();
            // The id text is read before erasing, since the erase drops the map's hold on the
            // record.
            auto const id = it->second->id().as_string();
            all.erase(it);
            kept.acquire_for_changes()->remove_record(id);
            if (filling) filling->remove_record(id);
        }
        same_as_from_scratch(kept, step);
        // count_some counts up to the given number of records and returns true once done. The
        // finished dataset is checked and discarded, so a later multiple of 50 can start another.
        if (filling && filling->count_some(1 + rng() % 300)) {
            same_as_from_scratch(*filling, step);
            filling.reset();
        }
    }
}
