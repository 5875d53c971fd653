#pragma once

// The two correction instances ("AB" and "C") on the orders automaton's rig, with clients A, B
// and C linked to simulated adapters whose account figures drive the liquidation-distance
// modules of their letters; shared by the correction's tests and its benchmark.

#include <memory>
#include <string>
#include <vector>

#include "algo/universal/correction.hpp"
#include "algo/universal/symbol_state.hpp"
#include "tests/algo/universal/automaton_rig.hpp"
#include "tests/algo/universal/ladder_support.hpp"

namespace brisq::test {

// Both instances started, block 1000 USD, five attempts and five runs allowed, threshold 100
// USD for either group, no delay, contract value 1 and lot 1 on every instrument, everything
// idle, automatic mode, the ladder of ladder_support.
struct correction_rig : automaton_rig {
    using USD = currency::Currency<currency::USD>;
    using CONT = currency::Currency<currency::CONT>;
    using PTS = currency::Currency<currency::PTS>;
    using ASSET = currency::Currency<currency::ASSET>;


    std::shared_ptr<algo::CloudField<OperatingMode>> mode = field<OperatingMode>("operating_mode", OperatingMode::AUTOMATIC);
    std::shared_ptr<algo::CloudField<USD>> nt_ab = field<USD>("nt:val:AB", 0.0);
    std::shared_ptr<algo::CloudField<USD>> nt_c = field<USD>("nt:val:C", 0.0);
    std::shared_ptr<algo::CloudField<std::string>> formula_ab = field<std::string>("nt:formula:AB", "F-AB");
    std::shared_ptr<algo::CloudField<std::string>> formula_c = field<std::string>("nt:formula:C", "F-C");
    std::shared_ptr<algo::CloudField<USD>> threshold_ab = field<USD>("adjpos:max_nt", 100.0);
    std::shared_ptr<algo::CloudField<USD>> threshold_c = field<USD>("adjpos_c:max_nt", 100.0);
    std::shared_ptr<algo::CloudField<USD>> hedge_ab = field<USD>("hedge::ab::amount", 0.0);
    std::shared_ptr<algo::CloudField<USD>> hedge_c = field<USD>("hedge::c::amount", 0.0);
    std::shared_ptr<algo::CloudField<CONT>> pos_a = field<CONT>("positions:pos:A", 0.0);
    std::shared_ptr<algo::CloudField<CONT>> pos_b = field<CONT>("positions:pos:B", 0.0);
    std::shared_ptr<algo::CloudField<USD>> pos_usd_a = field<USD>("positions:pos_usd:A", 0.0);
    std::shared_ptr<algo::CloudField<USD>> pos_usd_b = field<USD>("positions:pos_usd:B", 0.0);
    std::shared_ptr<algo::CloudField<USD>> eq_best_a_usd = field<USD>("eq_best:a:usd", 0.0);
    std::shared_ptr<algo::CloudField<USD>> eq_best_b_usd = field<USD>("eq_best:b:usd", 0.0);

    std::unique_ptr<ladder_support> ladder;
    std::shared_ptr<algo::universal::LiquidationDistance> ld_a, ld_b, ld_c;
    std::shared_ptr<algo::universal::SymbolState> board_a = h.make<algo::universal::SymbolState>("A");
    std::shared_ptr<algo::universal::SymbolState> board_b = h.make<algo::universal::SymbolState>("B");
    std::shared_ptr<algo::universal::SymbolState> board_c = h.make<algo::universal::SymbolState>("C");
    std::shared_ptr<algo::universal::Correction> ab, c;

    correction_rig() : automaton_rig(std::vector<Letter>{Letter::A, Letter::B, Letter::C}) {
        for (auto const* key : {"eq_best:a", "eq_best:b", "eq_mark:a", "eq_mark:b"}) field<ASSET>(key, 0.0);
        for (auto const* key : {"eq_best:sum:usd", "eq_mark:a:usd", "eq_mark:b:usd", "eq_mark:sum:usd"})
            field<USD>(key, 0.0);
        ladder = std::make_unique<ladder_support>(h, client(Letter::A), client(Letter::B));
        ld_a = ladder_support::distance(h, client(Letter::A));
        ld_b = ladder_support::distance(h, client(Letter::B));
        ld_c = ladder_support::distance(h, client(Letter::C));
        for (auto const& b : {board_a, board_b, board_c}) b->set_idle();
        for (auto l : {Letter::A, Letter::B, Letter::C}) {
            h.cloud->get_field<USD>("positions:cv:" + LetterHelper::code_to_str(l))->set(1.0);
            figures(l, {.lot = 1.0});
        }

        ab = h.make<algo::universal::Correction>("AB", client(Letter::A), client(Letter::B), board_a, board_b,
                                                 automaton);
        c = h.make<algo::universal::Correction>("C", client(Letter::C), nullptr, board_c, nullptr, automaton);
        h.start(ab, mode, nt_ab, hedge_ab, threshold_ab, ld_a->state_field, ld_b->state_field, ld_a->aps_field,
                ld_b->aps_field, eq_best_a_usd, eq_best_b_usd);
        h.start(c, mode, nt_c, hedge_c, threshold_c, ld_c->state_field, nullptr, ld_c->aps_field, nullptr,
                eq_best_a_usd, nullptr);
        for (auto const& m : {ab, c}) {
            m->block_field->set(1000.0);
            m->attempts_max_field->set(5);
            m->total_max_field->set(5);
        }
        h.clear_journal();
        h.clear_bus();
    }

    // What one adapter reports, taken by the client and by its letter's distance.
    void figures(Letter l, okx_report const& r) {
        report_okx(linked(l), r);
        h.cycle(l == Letter::A ? ld_a : l == Letter::B ? ld_b : ld_c);
    }
    // The instrument's position, on the adapter and in the positions' Cloud field.
    void position(Letter l, double contracts) {
        figures(l, {.position = contracts});
        if (l == Letter::A) pos_a->set(contracts);
        if (l == Letter::B) pos_b->set(contracts);
    }
    // "open allow" (true) or "close only" (false), by the maintenance margin ratio.
    void opening(Letter l, bool allowed) { figures(l, {.margin_ratio = allowed ? 200.0 : 150.0}); }

    std::vector<std::shared_ptr<algo::OrderTask>> tasks() {
        auto const view = automaton->get_order_tasks();
        return *view;
    }


    // The texts of the instance's records of its current (or last) run.
    std::vector<std::string> run_texts(algo::universal::Correction const& m) {
        std::vector<std::string> out;
        auto const run = m.run_id.as_string();
        for (auto const& e : h.journal())
            if (e.topic == 7 && e.routine_id == run) out.push_back(e.message);
        return out;
    }
};

}  // namespace brisq::test
