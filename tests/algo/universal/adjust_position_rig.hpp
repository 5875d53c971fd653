/*
 * Builds on automaton_rig a started AdjustPosition with the sibling fields it reads registered on
 * the harness Cloud: mode, fees, deltas, trade-mode order types, positions, NT, LD states and
 * equity figures. Both instruments get contract value 10 and lot 3 and start idle on their boards.
 * Tests change these fields, call cycle(), and read back what the automaton and the SBC recorded
 * through tasks() and adjustments().
 */
#pragma once

// The A/B position adjustment on the orders automaton's rig, with the siblings' fields it reads;
// shared by its tests and its benchmark.

#include <memory>
#include <string>
#include <vector>

#include "algo/universal/adjust_position.hpp"
#include "algo/universal/adjustment_sbc.hpp"
#include "algo/universal/symbol_state.hpp"
#include "tests/algo/universal/automaton_rig.hpp"

namespace brisq::test {

// The module on the automaton's clients A and B (lot 3, contract value 10), with the siblings'
// fields it reads registered on the harness's Cloud, both instruments idle, the limits raised,
// the band 10..200 and no delay.
struct adjust_rig : automaton_rig {
    using USD = currency::Currency<currency::USD>;
    using CONT = currency::Currency<currency::CONT>;
    using NPTS = currency::Currency<currency::NPTS>;
    using ASSET = currency::Currency<currency::ASSET>;

    std::shared_ptr<algo::CloudField<OperatingMode>> mode = field<OperatingMode>("operating_mode", OperatingMode::AUTOMATIC);
    std::shared_ptr<algo::CloudField<NPTS>> taker_a = field<NPTS>("fee::taker::a::npts", 0.0);
    std::shared_ptr<algo::CloudField<NPTS>> maker_a = field<NPTS>("fee::maker::a::npts", 0.0);
    std::shared_ptr<algo::CloudField<NPTS>> taker_b = field<NPTS>("fee::taker::b::npts", 0.0);
    std::shared_ptr<algo::CloudField<NPTS>> maker_b = field<NPTS>("fee::maker::b::npts", 0.0);
    std::shared_ptr<algo::CloudField<NPTS>> delta_ab = field<NPTS>("delta:npts:AB", 0.0);
    std::shared_ptr<algo::CloudField<NPTS>> delta_ba = field<NPTS>("delta:npts:BA", 0.0);
    std::shared_ptr<algo::CloudField<OrderType>> tm_type_a = field<OrderType>("tm::order_type_a", OrderType::MARKET);
    std::shared_ptr<algo::CloudField<OrderType>> tm_type_b = field<OrderType>("tm::order_type_b", OrderType::MARKET);
    std::shared_ptr<algo::CloudField<std::string>> formula = field<std::string>("nt:journal_formula:AB", "NT=F");
    std::shared_ptr<algo::CloudField<CONT>> pos_a = field<CONT>("positions:pos:A", 0.0);
    std::shared_ptr<algo::CloudField<CONT>> pos_b = field<CONT>("positions:pos:B", 0.0);
    std::shared_ptr<algo::CloudField<USD>> pos_usd_b = field<USD>("positions:pos_usd:B", 0.0);
    std::shared_ptr<algo::CloudField<USD>> nt = field<USD>("nt:val:AB", 0.0);
    // Both LD states start at 1. The guard tests replace them with other states to make the module
    // move or cancel an order.
    std::shared_ptr<algo::CloudField<LDState>> ld_a = field<LDState>("ld::state::A", LDState{1});
    std::shared_ptr<algo::CloudField<LDState>> ld_b = field<LDState>("ld::state::B", LDState{1});
    std::shared_ptr<algo::universal::SymbolState> board_a = h.make<algo::universal::SymbolState>("A");
    std::shared_ptr<algo::universal::SymbolState> board_b = h.make<algo::universal::SymbolState>("B");
    // The SBC's history is what adjustments() sums after each run.
    std::shared_ptr<algo::universal::AdjustmentSBC> sbc = h.make<algo::universal::AdjustmentSBC>(client(Letter::B));
    std::shared_ptr<algo::universal::AdjustPosition> m;

    // When linked_b is true, B's client talks to a simulated adapter, whose script() lets a test
    // see PlaceOrder and answer it.
    explicit adjust_rig(bool linked_b = false) : automaton_rig(linked_b) {
        // The equity fields are registered at zero only so the module finds them; no test here
        // changes them.
        for (auto const* k : {"eq_best:a", "eq_best:b", "eq_mark:a", "eq_mark:b"}) field<ASSET>(k, 0.0);
        for (auto const* k : {"eq_best:a:usd", "eq_best:b:usd", "eq_best:sum:usd", "eq_mark:a:usd", "eq_mark:b:usd",
                              "eq_mark:sum:usd"})
            field<USD>(k, 0.0);
        for (auto l : {Letter::A, Letter::B}) {
            // With contract value 10 and lot 3, a 100 USD block gives 10 contracts, rounded down
            // to 3 lots, or 9 contracts.
            h.cloud->get_field<USD>("positions:cv:" + LetterHelper::code_to_str(l))->set(10.0);
            client(l)->lot_size.set(3.0);
        }
        board_a->set_idle();
        board_b->set_idle();
        m = h.make<algo::universal::AdjustPosition>(automaton, client(Letter::A), client(Letter::B), sbc, board_a, board_b);
        h.start(m, nt, ld_a, ld_b);
        // The limits are raised to 5, and the band's top and the block are set. The minimum NT
        // keeps the module's default of 10.
        m->attempts_max_field->set(5);
        m->total_max_field->set(5);
        m->max_nt_field->set(200.0);
        m->max_block_field->set(100.0);
        // Clearing the journal and the bus leaves each test only the records and broadcasts of its
        // own steps.
        h.clear_journal();
        h.clear_bus();
    }

    void cycle(int times = 1) { h.cycle(m, times); }
    // The automaton's task list is copied out of its view, so the test can keep it after later
    // cycles.
    std::vector<std::shared_ptr<algo::OrderTask>> tasks() {
        auto const view = automaton->get_order_tasks();
        return *view;
    }
    // Sums the counts of every per-second record in the SBC's history, so each finished run adds
    // one.
    int adjustments() {
        int n = 0;
        for (auto const& [second, record] : sbc->history_copy()) n += record.count;
        return n;
    }
};

}  // namespace brisq::test
