#pragma once

// The instrument-C position adjustment on the orders automaton's rig, with client C linked to a
// simulated adapter whose account figures drive C's liquidation-distance module; shared by the
// module's tests and its benchmark.

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "algo/universal/adjust_position_c.hpp"
#include "algo/universal/gen_sam_price.hpp"
#include "algo/universal/k.hpp"
#include "algo/universal/liquidation_distance.hpp"
#include "algo/universal/liquidation_distance_state.hpp"
#include "algo/universal/symbol_state.hpp"
#include "tests/algo/universal/automaton_rig.hpp"

namespace brisq::test {

// Started with the band 10..100 USD, max block 30 USD, contract value 1, lot 7, no delay, limits
// of 5, automatic mode, C idle and "open allow" (an OKX maintenance margin ratio of 200 % against
// the ladder's thresholds 10 / 20 / 30 / 40 %).
struct adjust_c_run_rig : automaton_rig {
    using USD = currency::Currency<currency::USD>;
    using PERCENT = currency::Currency<currency::PERCENT>;

    template <class T>
    std::shared_ptr<algo::CloudField<T>> field(std::string const& key, T initial = T{}) {
        return h.cloud->register_field<T>(key, initial, false, nullptr, nullptr);
    }

    std::shared_ptr<algo::CloudField<OperatingMode>> mode = field<OperatingMode>("operating_mode", OperatingMode::AUTOMATIC);
    std::shared_ptr<algo::CloudField<USD>> nt = field<USD>("nt:val:C", 0.0);
    std::shared_ptr<algo::CloudField<std::string>> formula = field<std::string>("nt:journal_formula:C", "NT C = F");
    std::shared_ptr<algo::universal::K> k;
    std::shared_ptr<algo::universal::GenSamPrice> price;
    std::shared_ptr<algo::universal::LiquidationDistanceState> ladder;
    std::shared_ptr<algo::universal::LiquidationDistance> ld_c;
    std::shared_ptr<algo::universal::SymbolState> board = h.make<algo::universal::SymbolState>("C");
    std::shared_ptr<algo::universal::AdjustPositionC> m;

    adjust_c_run_rig() : automaton_rig(std::vector<Letter>{Letter::C}) {
        k = h.make<algo::universal::K>();
        price = h.make<algo::universal::GenSamPrice>(client(Letter::A), client(Letter::B));
        ladder = h.make<algo::universal::LiquidationDistanceState>(client(Letter::A), client(Letter::B));
        k->k_field->set(1000);
        price->price_field->set(30000.0);
        ladder->thresholds.kill_position->set(10.0);
        ladder->thresholds.reduce_position->set(20.0);
        ladder->thresholds.forced_vertical->set(30.0);
        ladder->thresholds.close_only->set(40.0);
        ld_c = h.make<algo::universal::LiquidationDistance>(client(Letter::C));
        h.start(ld_c);
        board->set_idle();
        h.cloud->get_field<USD>("positions:cv:C")->set(1.0);
        figures(7.0, 200.0);
        m = h.make<algo::universal::AdjustPositionC>(automaton, client(Letter::C), board);
        h.start(m, ld_c->state_field);
        m->min_nt_field->set(10.0);
        m->max_nt_field->set(100.0);
        m->max_block_field->set(30.0);
        m->attempts_limit_field->set(5);
        m->total_limit_field->set(5);
        h.clear_journal();
        h.clear_bus();
    }

    // What C's adapter reports (OKX): its lot size and maintenance margin ratio (%); NaN: not sent.
    void figures(double lot, double margin_ratio) {
        using namespace ipn::adapters;
        auto& link = linked(Letter::C);
        auto const script = link.script();
        script.send<Broadcast_ExchangeCode>(static_cast<std::int32_t>(Exchange::OKX));
        if (!std::isnan(lot)) script.send<Broadcast_LotSize>(lot);
        if (!std::isnan(margin_ratio)) script.send<Broadcast_MaintenanceMarginRatio>(PERCENT(margin_ratio));
        link.sync();
        h.cycle(ld_c);
    }

    void cycle(int times = 1) { h.cycle(m, times); }
    std::vector<std::shared_ptr<algo::OrderTask>> tasks() {
        auto const view = automaton->get_order_tasks();
        return *view;
    }
    // The module's records of its current (or last) run.
    std::vector<std::string> run_texts(std::string const& run) {
        std::vector<std::string> out;
        for (auto const& e : h.journal())
            if (e.topic == 5 && e.routine_id == run) out.push_back(e.message);
        return out;
    }
};

}  // namespace brisq::test
