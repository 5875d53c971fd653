#pragma once

// The liquidation-distance actions (reduce position, kill position, forced vertical) on the
// orders automaton's rig, with the unit's ladder driven by the margin figures of adapter A:
// shared by their tests.

#include <memory>
#include <string>
#include <vector>

#include "algo/universal/account_balancing.hpp"
#include "algo/universal/alarm_settings.hpp"
#include "algo/universal/forced_vertical.hpp"
#include "algo/universal/kill_position.hpp"
#include "algo/universal/liquidation_distance_state.hpp"
#include "algo/universal/reduce_position.hpp"
#include "algo/universal/symbol_state.hpp"
#include "ipn/adapter_messages.hpp"
#include "journal/journal.hpp"
#include "tests/algo/universal/automaton_rig.hpp"

namespace brisq::test {

// Adapters A and B on one OKX account, operative, with the ladder's thresholds kill 10, reduce
// 20, forced vertical 30 and close only 40 percent: A's maintenance margin ratio then gives the
// unit state 1 above 166.67, 2 above 142.86, 3 above 125, 4 above 111.11 and 5 below. Contract
// value 10 and lot 3 on A and B, all three symbols idle, the three actions built and started in
// the algorithm's order with their limits at the defaults (so reduce and kill stay idle until a
// test raises them).
struct ld_action_rig : automaton_rig {
    using USD = currency::Currency<currency::USD>;
    using CONT = currency::Currency<currency::CONT>;
    using ASSET = currency::Currency<currency::ASSET>;
    using PTS = currency::Currency<currency::PTS>;
    using PERCENT = currency::Currency<currency::PERCENT>;

    static constexpr double OPEN = 200, CLOSE_ONLY = 150, FORCED_VERTICAL = 130, REDUCE = 120, KILL = 105;

    template <class T>
    std::shared_ptr<algo::CloudField<T>> field(std::string const& key, T initial = T{}) {
        return h.cloud->register_field<T>(key, initial, false, nullptr, nullptr);
    }

    std::shared_ptr<algo::CloudField<OperatingMode>> mode = field<OperatingMode>("operating_mode", OperatingMode::AUTOMATIC);
    std::shared_ptr<algo::CloudField<brisq::TradeMode>> trade_mode = field<brisq::TradeMode>("tm::value", brisq::TradeMode::FLAT);
    std::shared_ptr<algo::CloudField<OrderType>> type_a = field<OrderType>("tm::order_type_a", OrderType::MARKET);
    std::shared_ptr<algo::CloudField<OrderType>> type_b = field<OrderType>("tm::order_type_b", OrderType::LIMIT);
    std::shared_ptr<algo::CloudField<double>> ld_a = field<double>("ld::value::A", 250.5);
    std::shared_ptr<algo::CloudField<double>> ld_b = field<double>("ld::value::B", 300.0);
    std::shared_ptr<algo::CloudField<PTS>> aps_a = field<PTS>("ld::aps::A", 1500.0);
    std::shared_ptr<algo::CloudField<PTS>> aps_b = field<PTS>("ld::aps::B", 1600.0);
    std::shared_ptr<algo::CloudField<USD>> nt_ab = field<USD>("nt:val:AB", 0.0);
    std::shared_ptr<algo::universal::SymbolState> board_a = h.make<algo::universal::SymbolState>("A");
    std::shared_ptr<algo::universal::SymbolState> board_b = h.make<algo::universal::SymbolState>("B");
    std::shared_ptr<algo::universal::SymbolState> board_c = h.make<algo::universal::SymbolState>("C");
    std::shared_ptr<algo::universal::AlarmSettings> alarms;
    std::shared_ptr<algo::universal::AccountBalancing> balancing;
    std::shared_ptr<algo::universal::LiquidationDistanceState> ladder;
    std::shared_ptr<algo::universal::ReducePosition> reduce;
    std::shared_ptr<algo::universal::KillPosition> kill;
    std::shared_ptr<algo::universal::ForcedVertical> fv;

    explicit ld_action_rig(std::vector<Letter> const& linked_letters = {}) : automaton_rig(linked_letters) {
        for (auto const& [key, text] : std::vector<std::pair<char const*, char const*>>{
                 {"nt:formula:AB", "NT AB=F"},
                 {"nt:formula:C", "NT C=F"},
                 {"nt:journal_formula:AB", "NT AB=J"},
                 {"nt:journal_formula:C", "NT C=J"}})
            field<std::string>(key, text);
        double n = 1;
        for (auto const* k : {"eq_best:a", "eq_best:b", "eq_mark:a", "eq_mark:b"}) field<ASSET>(k, n++);
        for (auto const* k : {"eq_best:a:usd", "eq_best:b:usd", "eq_best:sum:usd", "eq_mark:a:usd", "eq_mark:b:usd",
                              "eq_mark:sum:usd"})
            field<USD>(k, 100 * n++);
        for (auto l : {Letter::A, Letter::B}) h.cloud->get_field<USD>("positions:cv:" + LetterHelper::code_to_str(l))->set(10.0);
        for (auto const& board : {board_a, board_b, board_c}) board->set_idle();

        alarms = h.make<algo::universal::AlarmSettings>();
        balancing = h.make<algo::universal::AccountBalancing>(client(Letter::A), client(Letter::B));
        ladder = h.make<algo::universal::LiquidationDistanceState>(client(Letter::A), client(Letter::B));
        h.start(balancing);
        h.start(ladder);
        ladder->thresholds.kill_position->set(10);
        ladder->thresholds.reduce_position->set(20);
        ladder->thresholds.forced_vertical->set(30);
        ladder->thresholds.close_only->set(40);

        reduce = h.make<algo::universal::ReducePosition>(client(Letter::A), client(Letter::B), client(Letter::C), board_a,
                                                         board_b, board_c, automaton);
        kill = h.make<algo::universal::KillPosition>(client(Letter::A), client(Letter::B), client(Letter::C), board_a,
                                                     board_b, board_c, automaton);
        fv = h.make<algo::universal::ForcedVertical>(client(Letter::A), client(Letter::B), board_a, board_b, automaton);
        h.start(reduce, ld_a, aps_a);
        h.start(kill, ld_a, aps_a, nt_ab);
        h.start(fv);

        for (auto l : {Letter::A, Letter::B}) {
            if (links[static_cast<std::size_t>(l) - 1]) {
                auto& link = linked(l);
                link.script().send<ipn::adapters::Broadcast_ExchangeCode>(static_cast<std::int32_t>(Exchange::OKX));
                link.script().send<ipn::adapters::Broadcast_ExchangeAccount>("main");
                link.script().send<ipn::adapters::Broadcast_LotSize>(3.0);
                link.sync();
            } else {
                client(l)->operative.set(true);
                client(l)->exchange.set(Exchange::OKX);
                client(l)->exchange_account.set("main");
                client(l)->lot_size.set(3.0);
            }
        }
        margin_ratio(OPEN);
        cycle();
        h.clear_journal();
        h.clear_bus();
    }

    // What adapter A reports of its account; B reports the same, which the unit ladder ignores.
    void margin_ratio(double ratio) {
        for (auto l : {Letter::A, Letter::B}) {
            if (links[static_cast<std::size_t>(l) - 1]) {
                linked(l).script().send<ipn::adapters::Broadcast_MaintenanceMarginRatio>(PERCENT(ratio));
                linked(l).sync();
            } else {
                client(l)->maintenance_margin_ratio.set(PERCENT(ratio));
            }
        }
    }
    void position(Letter l, double contracts) {
        if (links[static_cast<std::size_t>(l) - 1]) {
            linked(l).script().send<ipn::adapters::Broadcast_Position>(contracts);
            linked(l).sync();
        } else {
            client(l)->position.set(CONT(contracts));
        }
    }

    int unit_state() const { return static_cast<int>(ladder->state_field->get()); }

    // The journal lines of the rig's equities, as the actions write them.
    static std::string best_equities() {
        auto const e = [](char const* name, char const* text) { return journal::decorate_entity(name, text); };
        return e("Eq Best A", "1.00000000 NTN") + e("Eq Best A", "500.00 USD") + e("Eq Best B", "2.00000000 NTN") +
               e("Eq Best B", "600.00 USD") + e("Eq Best Sum", "700.00 USD");
    }
    static std::string mark_equities() {
        auto const e = [](char const* name, char const* text) { return journal::decorate_entity(name, text); };
        return e("Eq Mark A", "3.00000000 NTN") + e("Eq Mark A", "800.00 USD") + e("Eq Mark B", "4.00000000 NTN") +
               e("Eq Mark B", "900.00 USD") + e("Eq Mark Sum", "1000.00 USD");
    }

    // Which actions cycle() steps; a test of one action leaves the others out, so that they do
    // not act on the rungs it passes.
    bool with_reduce = true, with_kill = true, with_fv = true;

    // One cycle in the algorithm's order: the automaton, the margin figures and the ladder, then
    // reduce position, kill position and forced vertical.
    void cycle(int times = 1) {
        for (int i = 0; i < times; ++i) {
            pass();
            h.cycle(balancing);
            h.cycle(ladder);
            if (with_reduce) h.cycle(reduce);
            if (with_kill) h.cycle(kill);
            if (with_fv) h.cycle(fv);
        }
    }
    void only(bool reduce_on, bool kill_on, bool fv_on) {
        with_reduce = reduce_on;
        with_kill = kill_on;
        with_fv = fv_on;
    }

    std::vector<std::shared_ptr<algo::OrderTask>> tasks() {
        auto const view = automaton->get_order_tasks();
        return *view;
    }
    // The journal texts of one topic, in order, without the automaton's records of the tasks
    // (which share the topic).
    std::vector<std::string> texts(int topic) {
        std::vector<std::string> out;
        auto const automatons = [](std::string const& t) {
            for (auto const* head : {"New task", "Plan price", "Placing portion", "Order ", "Portion ", "Task ", "Issuing", "Exchange", "An adapter"})
                if (t.rfind(head, 0) == 0) return true;
            return false;
        };
        for (auto const& e : h.journal())
            if (e.topic == topic && !automatons(e.message)) out.push_back(e.message);
        return out;
    }
};

}  // namespace brisq::test
