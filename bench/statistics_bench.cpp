#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "statistics/fundings_dataset.hpp"
#include "statistics/order.hpp"
#include "statistics/verticals_dataset.hpp"

using namespace brisq;
using namespace brisq::statistics;

namespace {

constexpr std::size_t records = 100'000;
constexpr std::int64_t page_size = 50;

std::vector<std::shared_ptr<Vertical>> const& verticals() {
    static auto const all = [] {
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> price(1000.0, 4000.0), small(-1.0, 1.0);
        std::vector<std::shared_ptr<Vertical>> v;
        v.reserve(records);
        for (std::size_t i = 0; i < records; ++i) {
            auto r = std::make_shared<Vertical>();
            r->set_no(static_cast<std::int32_t>(i));
            r->setTimestamp(1'700'000'000'000ULL + i * 1000);
            r->setState(VerticalState::completed);
            r->setResult(i % 3 == 0 ? VerticalResult::empty : VerticalResult::filled);
            r->setCategory(static_cast<VerticalCategory>(i % 5));
            r->setDirection(i % 2 ? TradeVerticalSignalDirection::AB : TradeVerticalSignalDirection::BA);
            r->setMarketRoleA(MarketRole::MAKER);
            r->setMarketRoleB(i % 4 ? MarketRole::TAKER : MarketRole::MAKER);
            r->setPricePlanA(price(rng));
            r->setPricePlanB(price(rng));
            r->setPriceFactA(price(rng));
            r->setPriceFactB(price(rng));
            r->setDoubleAmount(200.0);
            r->setBestBarrier(small(rng));
            r->setDeltaPlan(small(rng));
            r->setDeltaFact(small(rng));
            r->setSlipA(small(rng));
            r->setSlipB(small(rng));
            r->setFeeA(small(rng) * 0.001);
            r->setFeeB(small(rng) * 0.001);
            r->setFeeUsd(0.2);
            r->setProfit(small(rng));
            r->setUsdRate(2500.0);
            r->setStableCoinRate(1.0);
            v.push_back(std::move(r));
        }
        return v;
    }();
    return all;
}

std::vector<std::shared_ptr<Funding>> const& fundings() {
    static auto const all = [] {
        std::mt19937_64 rng(11);
        std::uniform_real_distribution<double> small(-1.0, 1.0);
        std::vector<std::shared_ptr<Funding>> v;
        v.reserve(records);
        for (std::size_t i = 0; i < records; ++i) {
            auto f = std::make_shared<Funding>();
            f->set_no(static_cast<std::int32_t>(i));
            // Three letters share each funding time, offered newest first.
            auto const t = std::chrono::milliseconds{1'700'000'000'000LL + static_cast<std::int64_t>((records - i) / 3) * 28'800'000};
            f->set_funding_timestamp(time_point{t});
            f->set_timestamp(time_point{t});
            f->set_letter(static_cast<Letter>(1 + i % 3));
            f->set_exchange(static_cast<Exchange>(1 + i % 3));
            f->set_ticker(i % 3 == 2 ? "BTCUSDT" : "ETHUSDT");
            f->set_position_cont(small(rng) * 10);
            f->set_position_usd(small(rng) * 10000);
            f->set_usd_rate(2500.0);
            f->set_funding_cost_ast(small(rng) * 0.0001);
            f->set_funding_cost_usd(small(rng) * 0.25);
            f->set_funding_rate_src(small(rng) * 0.01);
            f->set_funding_rate_prf(small(rng) * 0.01);
            v.push_back(std::move(f));
        }
        return v;
    }();
    return all;
}

char const* const vertical_filters[] = {
    R"([{"col":"result","value":["Filled"]},{"col":"profit","method":"gt","value":0},{"col":"type","value":["AB"]}])",
    "[]",
};

char const* const funding_filters[] = {
    R"([{"col":"letter","value":[1,2]},{"col":"position_usd","method":"gt","value":0}])",
    "[]",
};

void fill(VerticalsDataset& ds) {
    auto acc = ds.acquire();
    acc->set_filter("[]");
    for (auto const& v : verticals()) acc->set_record(v);
}

void fill(FundingsDataset& ds) {
    auto acc = ds.acquire();
    acc->set_filter("[]");
    for (auto const& f : fundings()) acc->set_record(f);
}

// One whole filter request as the statistics module runs it: new filters, every
// record offered, recount at the accessor's end. Alternates between a narrow
// and an empty filter so that records leave and come back each time.
void BM_VerticalsFilterRequest(benchmark::State& state) {
    VerticalsDataset ds;
    fill(ds);
    std::size_t n = 0;
    for (auto _ : state) {
        auto acc = ds.acquire();
        acc->set_filter(vertical_filters[n++ % 2]);
        for (auto const& v : verticals()) acc->set_record(v);
    }
    benchmark::DoNotOptimize(ds.total);
}
BENCHMARK(BM_VerticalsFilterRequest)->Unit(benchmark::kMillisecond);

void BM_VerticalsRecount(benchmark::State& state) {
    VerticalsDataset ds;
    fill(ds);
    for (auto _ : state) {
        auto acc = ds.acquire();  // its end recounts
    }
    benchmark::DoNotOptimize(ds.total);
}
BENCHMARK(BM_VerticalsRecount)->Unit(benchmark::kMillisecond);

// A changed vertical offered as the save pass offers it, through the accessor for changes:
// the dataset counts again from the vertical's block on. range(0): how many verticals are newer
// than the changed one (0: the newest, as when a vertical ends or is finalized). The recount
// above is what each offer cost before.
void BM_VerticalsChangeOffered(benchmark::State& state) {
    VerticalsDataset ds;
    fill(ds);
    auto const& v = verticals()[records - 1 - static_cast<std::size_t>(state.range(0))];
    for (auto _ : state) ds.acquire_for_changes()->set_record(v);
    benchmark::DoNotOptimize(ds.total);
}
BENCHMARK(BM_VerticalsChangeOffered)->Arg(0)->Arg(1000)->Arg(records / 2)->Unit(benchmark::kMicrosecond);

void BM_VerticalsPage(benchmark::State& state) {
    VerticalsDataset ds;
    fill(ds);
    auto const first = static_cast<std::int64_t>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(ds.dump_page(first, page_size));
}
BENCHMARK(BM_VerticalsPage)->Arg(0)->Arg(records / 2)->Arg(records - page_size)->Unit(benchmark::kMicrosecond);

void BM_FundingsFilterRequest(benchmark::State& state) {
    FundingsDataset ds;
    fill(ds);
    std::size_t n = 0;
    for (auto _ : state) {
        auto acc = ds.acquire();  // its end sorts and recounts
        acc->set_filter(funding_filters[n++ % 2]);
        for (auto const& f : fundings()) acc->set_record(f);
    }
    benchmark::DoNotOptimize(ds.size());
}
BENCHMARK(BM_FundingsFilterRequest)->Unit(benchmark::kMillisecond);

void BM_FundingsRecount(benchmark::State& state) {
    FundingsDataset ds;
    fill(ds);
    for (auto _ : state) {
        auto acc = ds.acquire();  // sort and recount
    }
    benchmark::DoNotOptimize(ds.size());
}
BENCHMARK(BM_FundingsRecount)->Unit(benchmark::kMillisecond);

void BM_FundingsPage(benchmark::State& state) {
    FundingsDataset ds;
    fill(ds);
    auto const first = static_cast<std::uint64_t>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(ds.dump(first, page_size));
}
BENCHMARK(BM_FundingsPage)->Arg(0)->Arg(records / 2)->Arg(records - page_size)->Unit(benchmark::kMicrosecond);

// One order's text in the dashboard's orders list, written again for every changed order at each
// announcement. range(0) = 1: a hand trade's market order, whose planned figures are not known.
void BM_OrderText(benchmark::State& state) {
    Order o;
    o.setId("ORD-00001742-A");
    o.setExternalOrderId("8f2c11e0-5d1a-4b7e-9c33-0a1b2c3d4e5f");
    o.setTimestamp(1'700'000'000'000ULL);
    o.set_letter(Letter::A);
    o.set_ticker("BTC-USDT-SWAP");
    o.setExchange(Exchange::OKX);
    o.setType(OrderType::LIMIT);
    o.setState(statistics::OrderState::completed);
    o.setResult(statistics::OrderResult::filled);
    o.setMarketRole(MarketRole::MAKER);
    double const unknown = state.range(0) == 1 ? std::nan("") : 1.0;
    o.setPlanAmountUsd(12'345.678 * unknown);
    o.setPlanAmountCont(5.0);
    o.setPlanPrice(2'469.1356 * unknown);
    o.setFactAmountUsd(12'344.5);
    o.setFactAmountCont(5.0);
    o.setFactPrice(2'468.9);
    o.setFee(0.00012);
    o.setSlip(-0.25 * unknown);
    o.set_rpl(0.0031);
    for (auto _ : state) benchmark::DoNotOptimize(o.dump_str());
    state.SetLabel(state.range(0) == 1 ? "hand trade" : "all figures known");
}
BENCHMARK(BM_OrderText)->Arg(0)->Arg(1)->Unit(benchmark::kNanosecond);

}  // namespace

// What releasing the statistics store's fundings accessor costs per client dataset after one
// funding report: the changed record offered, the sort and recount at the dataset's end, then
// its size and counters read for the re-announcement.
void BM_FundingsReleaseStepPerDataset(benchmark::State& state) {
    FundingsDataset ds;
    fill(ds);
    auto const& changed = fundings()[records / 2];
    for (auto _ : state) {
        ds.acquire()->set_record(changed);
        benchmark::DoNotOptimize(ds.size());
        benchmark::DoNotOptimize(ds.dump_counters());
    }
}
BENCHMARK(BM_FundingsReleaseStepPerDataset)->Unit(benchmark::kMillisecond);
