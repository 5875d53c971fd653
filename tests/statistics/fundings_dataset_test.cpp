/*
 * Tests FundingsDataset's counters and filters, paged text dumps, JSON filter requests, the order
 * of held fundings, and the locking between an accessor and dump. The Fixture makes each change in
 * one pattern: acquire an accessor, set a filter, then offer every funding. The end of that
 * accessor sorts what is held. Held fundings are matched by pointer against the Fixture's list, so
 * tests name them by their index in it. Expected pages are rebuilt from each funding's own dump,
 * so only numbering and framing are checked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/exception.hpp"
#include "statistics/fundings_dataset.hpp"
#include "tests/statistics/repeat.hpp"
#include "tests/support/wait.hpp"

using namespace brisq;
using brisq::test::repeat;
using namespace brisq::statistics;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

namespace {

// Quiet NaN for amounts that counters must skip and equality filters must not match.
double const nan_v = std::numeric_limits<double>::quiet_NaN();

// Builds a funding at the given millisecond time with a fixed position of 100 USD. Tests vary only
// time, letter and ticker unless they overwrite a field afterwards.
std::shared_ptr<Funding> funding(std::int64_t funding_ms, Letter letter = Letter::A, std::string ticker = "ETHUSD") {
    auto f = std::make_shared<Funding>();
    f->set_funding_timestamp(time_point{milliseconds{funding_ms}});
    f->set_letter(letter);
    f->set_ticker(std::move(ticker));
    f->set_position_usd(100.0);
    return f;
}

struct Fixture {
    FundingsDataset ds;
    std::vector<std::shared_ptr<Funding>> all;

    // Applies a whole new filter, then offers every funding in `all`, held or not, under one
    // accessor. That accessor's end, when this scope closes, sorts the held records back into
    // order.
    void request(std::string const& filter) {
        auto acc = ds.acquire();
        acc->set_filter(filter);
        for (auto const& f : all) acc->set_record(f);
    }
    // An empty array clears filtering, so every offered funding passes and is held.
    void offer() { request("[]"); }
    // The held fundings, named by their index in `all`.
    std::vector<int> held() const {
        std::vector<int> out;
        // Matched by pointer, not by content, so two fundings with equal fields stay distinct.
        for (auto const& r : ds.records())
            for (std::size_t i = 0; i < all.size(); ++i)
                if (r == all[i]) out.push_back(static_cast<int>(i));
        return out;
    }
    // Expected dump text: each record is framed as i[n]i, then its own dump and a $$ terminator,
    // with n counting up from `first`. For example, page({3,4}, 3) numbers its two records 3 and
    // 4.
    std::string page(std::vector<int> const& idx, std::uint64_t first) const {
        std::string s;
        for (int i : idx) s += "i[" + std::to_string(first++) + "]i" + all[static_cast<std::size_t>(i)]->dump() + "$$";
        return s;
    }
};

using Held = std::vector<int>;

}  // namespace

TEST(FundingsDataset, NewDataset) {
    FundingsDataset ds;
    EXPECT_EQ(ds.size(), 0u);
    // Fifteen counters, as many as filters; the dump below holds seven integer counters, then
    // seven groups of four doubles, then one last integer counter.
    EXPECT_EQ(ds.counters.size(), 15u);
    EXPECT_EQ(ds.filters.size(), 15u);
    EXPECT_EQ(ds.dump_counters(),
              repeat("i[0]i", 7) + repeat("d[0.00000000]dd[inf]dd[-inf]dd[0.00000000]d", 7) + "i[0]i");
    // An empty dataset dumps an empty string even for a page of 20.
    EXPECT_EQ(ds.dump(0, 20), "");
    EXPECT_EQ(ds.filters.at("letter").type, FieldFilterType::ENUM);
    EXPECT_EQ(ds.filters.at("funding_timestamp").type, FieldFilterType::DATE);
}

TEST(FundingsDataset, Pages) {
    Fixture f;
    for (int i = 0; i < 5; ++i) f.all.push_back(funding(1000 * i));
    f.offer();
    struct Case {
        std::uint64_t first, count;
        Held records;
        std::uint64_t numbered_from;
    };
    // A count of 0 means through the end. A first index past the end is clamped to the last
    // record, and numbering follows the clamped index, as {9,2} giving record 4 shows. With
    // maximum first and count, first plus count cannot be represented, yet the page still ends at
    // the last record.
    Case const cases[] = {
        {0, 0, {0, 1, 2, 3, 4}, 0},
        {3, 0, {3, 4}, 3},
        {2, 2, {2, 3}, 2},
        {9, 2, {4}, 4},
        {1, std::numeric_limits<std::uint64_t>::max(), {1, 2, 3, 4}, 1},  // a count of -1
        {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max(), {4}, 4},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(f.ds.dump(c.first, c.count), f.page(c.records, c.numbered_from)) << c.first << " " << c.count;
    }
}

TEST(FundingsDataset, FilterRequests) {
    Fixture f;
    f.all = {funding(1000, Letter::A, "ETHUSD"), funding(2000, Letter::B, "XBTUSD"), funding(3000, Letter::C, "BTC-PERP"),
             funding(4000, Letter::A, "ETHUSDT")};
    // NaN position, so the eq and neq filters below show how NaN is treated.
    f.all[3]->set_position_usd(nan_v);
    // Only funding 2 gets an agg id, so the agg_id filter can single it out.
    f.all[2]->set_agg_id(uid(std::uint64_t{61}));
    struct Case {
        char const* request;
        Held kept;
    };
    // Filter behaviour as tested: a letter list keeps matching values, and a missing list keeps
    // none. An unknown column is ignored, and a later filter on the same column replaces an
    // earlier one. position_usd eq matches within a tolerance and never matches NaN, while neq
    // keeps only the NaN one. Method r with a scalar keeps nothing. Date r is inclusive, so
    // 2000..3000 keeps 1 and 2. Date eq and gt use only from, and lt uses only till. A null
    // request clears all filters.
    Case const cases[] = {
        {R"([{"col":"letter","value":[1,3]}])", {0, 2, 3}},
        {R"([{"col":"letter"}])", {}},
        {R"([{"col":"nothing","value":[1]}])", {0, 1, 2, 3}},
        {R"([{"col":"ticker","value":["BTC"]}])", {2}},
        {R"([{"col":"ticker","value":["ETHUSD"]},{"col":"ticker","value":["XBT"]}])", {1}},
        {R"([{"col":"agg_id","value":["z"]}])", {2}},
        {R"([{"col":"position_usd","method":"r","value":100}])", {}},
        {R"([{"col":"position_usd","method":"eq","value":100.000000001}])", {0, 1, 2}},
        {R"([{"col":"position_usd","method":"neq","value":100}])", {3}},
        {R"([{"col":"funding_timestamp","method":"neq","value":{"from":1,"till":2}}])", {0, 1, 2, 3}},
        {R"([{"col":"funding_timestamp","method":"r","value":{"from":2000,"till":3000}}])", {1, 2}},
        {R"([{"col":"funding_timestamp","method":"eq","value":{"from":1000,"till":0}}])", {0}},
        {R"([{"col":"funding_timestamp","method":"gt","value":{"from":18446744073709551615,"till":0}}])", {}},
        {R"([{"col":"funding_timestamp","method":"lt","value":{"from":0,"till":18446744073709551615}}])", {0, 1, 2, 3}},
        {R"([{"col":"no","method":"lt","value":0},{"col":"exchange","value":[0]}])", {0, 1, 2, 3}},
        {R"(null)", {0, 1, 2, 3}},
    };
    for (auto const& c : cases) {
        f.request(c.request);
        EXPECT_EQ(f.held(), c.kept) << c.request;
    }
}

TEST(FundingsDataset, BadRequestsLeaveThePartialState) {
    Fixture f;
    f.all = {funding(1000)};
    // An active usd_rate filter that the malformed requests below either keep or clear.
    f.request(R"([{"col":"usd_rate","method":"gt","value":1}])");
    ASSERT_TRUE(f.ds.filters.at("usd_rate").active);

    {
        auto acc = f.ds.acquire();
        // Not JSON at all: it fails before any filter is touched, so usd_rate stays active.
        EXPECT_THROW(acc->set_filter("not json"), nlohmann::json::parse_error);
    }
    EXPECT_TRUE(f.ds.filters.at("usd_rate").active);

    // Each request has a valid letter filter first and a malformed second entry. The faults are a
    // scalar where a list is needed, an empty list, a wrong element type, a missing method, a
    // string for a number, string or scalar exchange values, a date without till, no col, or a
    // non-object entry.
    char const* const bad[] = {
        R"([{"col":"letter","value":[1]},{"col":"ticker","value":"BTC"}])",
        R"([{"col":"letter","value":[1]},{"col":"ticker","value":[]}])",
        R"([{"col":"letter","value":[1]},{"col":"ticker","value":[5]}])",
        R"([{"col":"letter","value":[1]},{"col":"position_usd","value":1}])",
        R"([{"col":"letter","value":[1]},{"col":"position_usd","method":"eq","value":"1"}])",
        R"([{"col":"letter","value":[1]},{"col":"exchange","value":["OKX"]}])",
        R"([{"col":"letter","value":[1]},{"col":"exchange","value":3}])",
        R"([{"col":"letter","value":[1]},{"col":"timestamp","method":"eq","value":{"from":1}}])",
        R"([{"col":"letter","value":[1]},{"value":[1]}])",
        R"([{"col":"letter","value":[1]},[]])",
    };
    for (auto const* request : bad) {
        SCOPED_TRACE(request);
        auto acc = f.ds.acquire();
        EXPECT_THROW(acc->set_filter(request), nlohmann::json::type_error);
        EXPECT_TRUE(f.ds.filters.at("letter").active);
        // The failed request reset every other filter, including the earlier usd_rate one, before
        // it threw; entries before the bad one stay active.
        for (auto const& [key, filter] : f.ds.filters) {
            if (key != "letter") {
                EXPECT_FALSE(filter.active) << key;
            }
        }
    }
}

// Held fundings are ordered by funding time, and ties keep their held order: at first that is
// offer order, so 1 and 3 precede 0 and 2.
TEST(FundingsDataset, EqualFundingTimesKeepTheirOrder) {
    Fixture f;
    f.all = {funding(2000, Letter::A), funding(1000, Letter::B), funding(2000, Letter::C), funding(1000, Letter::A)};
    f.offer();
    EXPECT_EQ(f.held(), (Held{1, 3, 0, 2}));

    // Dropped when it fails, appended when it passes again, sorted back at the accessor's end.
    f.request(R"([{"col":"letter","value":[2,3]}])");
    EXPECT_EQ(f.held(), (Held{1, 2}));
    // Fundings 0 and 3 are appended in offer order; the sort at the accessor's end then places
    // each after its equal-time peers that stayed held: 3 after 1, 0 after 2.
    f.offer();
    EXPECT_EQ(f.held(), (Held{1, 3, 2, 0}));  // 3 and 0 came back after 1 and 2
    EXPECT_EQ(f.ds.size(), 4u);
}

// Within one accessor, three requests do nothing: re-offering a held, passing funding keeps its
// place, removing an unheld one is a no-op, and a null record is ignored.
TEST(FundingsDataset, HeldRecordIsFoundByIdAndRemoved) {
    Fixture f;
    f.all = {funding(1000), funding(2000)};
    f.offer();
    {
        auto acc = f.ds.acquire();
        acc->set_record(f.all[0]);  // held and passing: stays where it is
        acc->remove_record(f.all[1]);
        // A second removal of the same funding must not throw or disturb the rest.
        acc->remove_record(f.all[1]);
        acc->set_record(nullptr);
    }
    EXPECT_EQ(f.held(), (Held{0}));
    EXPECT_EQ(f.ds.dump(0, 0), f.page({0}, 0));
}

// Counters run only over held fundings. With positions 100, NaN and -50, position_usd counts 2
// values and reads sum 50, min -50, max 100, mean 25. usd_rate, never set, counts none.
TEST(FundingsDataset, CountersOverHeldFundings) {
    Fixture f;
    f.all = {funding(1000), funding(2000), funding(3000)};
    f.all[1]->set_position_usd(nan_v);
    f.all[2]->set_position_usd(-50.0);
    f.offer();
    EXPECT_EQ(f.ds.counters.at("no").count, 3u);
    EXPECT_EQ(f.ds.counters.at("position_usd").count, 2u);
    EXPECT_EQ(f.ds.counters.at("usd_rate").count, 0u);
    auto const text = f.ds.dump_counters();
    // All seven integer counters equal the three held fundings; each is five characters long,
    // hence 35.
    EXPECT_EQ(text.substr(0, 35), repeat("i[3]i", 7));
    // position_cont (all NaN), then position_usd.
    std::string const amounts =
        "d[0.00000000]dd[inf]dd[-inf]dd[0.00000000]d"
        "d[50.00000000]dd[-50.00000000]dd[100.00000000]dd[25.00000000]d";
    EXPECT_EQ(text.substr(35, amounts.size()), amounts);
    // The closing integer counter also counts all three.
    EXPECT_EQ(text.substr(text.size() - 5), "i[3]i");
}

// dump from the thread that holds an accessor cannot wait for it to be released, so it throws
// brisq::exception.
TEST(FundingsDataset, PageUnderItsOwnAccessorThrowsInsteadOfDeadlocking) {
    FundingsDataset ds;
    auto acc = ds.acquire();
    EXPECT_THROW((void)ds.dump(0, 1), brisq::exception);
}

TEST(FundingsDataset, PageWaitsForAnotherThreadsAccessor) {
    Fixture f;
    f.all = {funding(1000)};
    std::atomic<bool> done{false};
    std::string page;
    std::thread reader;
    {
        auto acc = f.ds.acquire();
        acc->set_record(f.all[0]);
        // The reader's dump blocks until the accessor in this scope is released, so `done` stays
        // false inside it.
        reader = std::thread([&] {
            page = f.ds.dump(0, 0);
            done = true;
        });
        EXPECT_FALSE(done.load());
    }
    // Releasing the accessor sorts the records and frees the lock, letting the reader finish.
    EXPECT_TRUE(test::wait_until([&] { return done.load(); }));
    reader.join();
    EXPECT_EQ(page, f.page({0}, 0));  // sorted and complete by the time the lock was free
}
