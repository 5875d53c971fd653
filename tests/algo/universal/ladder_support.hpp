#pragma once

// The liquidation-distance ladder around a module under test: the siblings whose fields the
// per-letter distances read, and the account figures an OKX adapter reports, so that a test sets
// an instrument's LD state the way the adapter's figures set it.

#include <cmath>
#include <cstdint>
#include <memory>

#include "algo/universal/gen_sam_price.hpp"
#include "algo/universal/k.hpp"
#include "algo/universal/liquidation_distance.hpp"
#include "algo/universal/liquidation_distance_state.hpp"
#include "tests/support/adapter_link.hpp"
#include "tests/support/module_harness.hpp"

namespace brisq::test {

// k = 1000, a sampled price of 30000 and the ladder's thresholds 10 / 20 / 30 / 40 %: an OKX
// maintenance margin ratio of 200 % reads "open allow", one of 150 % "close only".
struct ladder_support {
    std::shared_ptr<algo::universal::K> k;
    std::shared_ptr<algo::universal::GenSamPrice> price;
    std::shared_ptr<algo::universal::LiquidationDistanceState> ladder;

    ladder_support(module_harness& h, adapters::Client* a, adapters::Client* b)
        : k(h.make<algo::universal::K>()),
          price(h.make<algo::universal::GenSamPrice>(a, b)),
          ladder(h.make<algo::universal::LiquidationDistanceState>(a, b)) {
        k->k_field->set(1000);
        price->price_field->set(30000.0);
        ladder->thresholds.kill_position->set(10.0);
        ladder->thresholds.reduce_position->set(20.0);
        ladder->thresholds.forced_vertical->set(30.0);
        ladder->thresholds.close_only->set(40.0);
    }

    // The started distance of one letter.
    static std::shared_ptr<algo::universal::LiquidationDistance> distance(module_harness& h, adapters::Client* client) {
        auto m = h.make<algo::universal::LiquidationDistance>(client);
        h.start(m);
        return m;
    }
};

// What an OKX adapter reports of its account and instrument; a value left NaN is not sent.
struct okx_report {
    double position = std::nan("");
    double margin_ratio = std::nan("");  // maintenance margin ratio, %
    double mark = std::nan("");
    double liquidation = std::nan("");
    double lot = std::nan("");
};

// Sends the report from the adapter and returns once the client has taken it.
inline void report_okx(adapter_link& link, okx_report const& r) {
    using namespace ipn::adapters;
    auto const script = link.script();
    script.send<Broadcast_ExchangeCode>(static_cast<std::int32_t>(Exchange::OKX));
    if (!std::isnan(r.position)) script.send<Broadcast_Position>(r.position);
    if (!std::isnan(r.margin_ratio))
        script.send<Broadcast_MaintenanceMarginRatio>(currency::Currency<currency::PERCENT>(r.margin_ratio));
    if (!std::isnan(r.mark)) script.send<Broadcast_MarkPrice>(r.mark);
    if (!std::isnan(r.liquidation)) script.send<Broadcast_LiquidationPrice>(currency::Currency<currency::USD>(r.liquidation));
    if (!std::isnan(r.lot)) script.send<Broadcast_LotSize>(r.lot);
    link.sync();
}

}  // namespace brisq::test
