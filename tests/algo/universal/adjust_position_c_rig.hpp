#pragma once

// The instrument-C position adjustment on the orders automaton's rig, with client C linked to a
// simulated adapter whose account figures drive C's liquidation-distance module; shared by the
// module's tests and its benchmark.

#include <memory>
#include <string>
#include <vector>

#include "algo/universal/adjust_position_c.hpp"
#include "algo/universal/symbol_state.hpp"
#include "tests/algo/universal/automaton_rig.hpp"
#include "tests/algo/universal/ladder_support.hpp"

namespace brisq::test {

// Started with the band 10..100 USD, max block 30 USD, contract value 1, lot 7, no delay, limits
// of 5, automatic mode, C idle and "open allow" (the ladder of ladder_support).
struct adjust_c_run_rig : automaton_rig {
    using USD = currency::Currency<currency::USD>;


    std::shared_ptr<algo::CloudField<OperatingMode>> mode = field<OperatingMode>("operating_mode", OperatingMode::AUTOMATIC);
    std::shared_ptr<algo::CloudField<USD>> nt = field<USD>("nt:val:C", 0.0);
    std::shared_ptr<algo::CloudField<std::string>> formula = field<std::string>("nt:journal_formula:C", "NT C = F");
    std::unique_ptr<ladder_support> ladder;
    std::shared_ptr<algo::universal::LiquidationDistance> ld_c;
    std::shared_ptr<algo::universal::SymbolState> board = h.make<algo::universal::SymbolState>("C");
    std::shared_ptr<algo::universal::AdjustPositionC> m;

    adjust_c_run_rig() : automaton_rig(std::vector<Letter>{Letter::C}) {
        ladder = std::make_unique<ladder_support>(h, client(Letter::A), client(Letter::B));
        ld_c = ladder_support::distance(h, client(Letter::C));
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

    // C's lot size and maintenance margin ratio (%), as its adapter reports them; NaN: not sent.
    void figures(double lot, double margin_ratio) {
        report_okx(linked(Letter::C), {.margin_ratio = margin_ratio, .lot = lot});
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
