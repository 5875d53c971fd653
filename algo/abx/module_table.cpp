// The three fixed orders of the 2+X algorithm's modules: construction, run and cycle. A row
// whose module class has not landed yet is passed over; once it lands, the row must fit it.

#include "adapters/client.hpp"
#include "algo/abx/algorithm.hpp"
#include "algo/universal/account.hpp"
#include "algo/universal/account_balancing.hpp"
#include "algo/universal/adjust_position.hpp"
#include "algo/universal/adjust_position_c.hpp"
#include "algo/universal/adjustment_sbc.hpp"
#include "algo/universal/alarm_settings.hpp"
#include "algo/universal/available_space.hpp"
#include "algo/universal/barriers.hpp"
#include "algo/universal/bcd.hpp"
#include "algo/universal/cold_storage.hpp"
#include "algo/universal/correction.hpp"
#include "algo/universal/data_retention.hpp"
#include "algo/universal/deltas.hpp"
#include "algo/universal/differential_pnl.hpp"
#include "algo/universal/emergency_mode.hpp"
#include "algo/universal/equalization.hpp"
#include "algo/universal/exchange_information.hpp"
#include "algo/universal/fees.hpp"
#include "algo/universal/forced_vertical.hpp"
#include "algo/universal/funding.hpp"
#include "algo/universal/gen_sam_price.hpp"
#include "algo/universal/instrument_selector.hpp"
#include "algo/universal/k.hpp"
#include "algo/universal/kill_position.hpp"
#include "core/ld_state.hpp"
#include "algo/universal/leverage.hpp"
#include "algo/universal/liquidation_distance.hpp"
#include "algo/universal/liquidation_distance_state.hpp"
#include "algo/universal/load_graph.hpp"
#include "algo/universal/mam.hpp"
#include "algo/universal/margin_ratio.hpp"
#include "algo/universal/mm_threshold.hpp"
#include "algo/universal/moving_settings.hpp"
#include "algo/universal/necessary_transaction.hpp"
#include "algo/universal/operating_mode_switch.hpp"
#include "algo/universal/order_book.hpp"
#include "algo/universal/positions.hpp"
#include "algo/universal/post_only_settings.hpp"
#include "algo/universal/recovery.hpp"
#include "algo/universal/reduce_position.hpp"
#include "algo/universal/results.hpp"
#include "algo/universal/trade_mode.hpp"
#include "algo/universal/usd_rate.hpp"
#include "algo/universal/verticals.hpp"
#include "core/currency.hpp"
#include "core/enums.hpp"
#include "journal/journal_module.hpp"
#include "statistics/statistics.hpp"

#include "algo/universal/symbol_state.hpp"
#include "algo/universal/orders_automaton.hpp"
#include "algo/universal/hand_trade.hpp"
#include "algo/universal/active_orders.hpp"
#include "algo/universal/trade_signal.hpp"

namespace brisq::algo::ABX {

using namespace universal;
using table::field;
using table::none;

namespace {
using USD = currency::Currency<currency::USD>;
using PTS = currency::Currency<currency::PTS>;
using NPTS = currency::Currency<currency::NPTS>;
using S = std::string;
// This is a typed null, so the row passes a value of the client-pointer type where a bare nullptr
// would deduce as std::nullptr_t.
adapters::Client* const no_client = nullptr;
}  // namespace

// Each row constructs one module into its member, under a display name, with the listed arguments.
// Several rows take modules built by earlier rows: statistics, orders_automaton, the symbol
// states, deltas_ab/ba and adjustment_sbc. A row must therefore stay below every row whose member
// it passes, or it receives an empty pointer.
void algorithm::build_modules() {
    auto& t = modules();
    // These are short aliases for the clients cached in the constructor, including clients for
    // slots that never connect.
    auto* const a = client_a;
    auto* const b = client_b;
    auto* const c = client_c;
    auto* const d = client_d;

    // This comes first because the next row hands the automaton order_statistics_of(statistics),
    // and Verticals and Results take it further down.
    t.build(statistics, "Statistics", a, b, c);
    // The automaton reports to the statistics module through its three report calls.
    t.build(orders_automaton, "OrdersAutomaton", order_statistics_of(statistics), a, b, c, d);
    t.build(alarm_settings, "AlarmSettings");
    // Symbol states and post-only settings are keyed by a letter label, not by a client.
    t.build(symbol_state_a, "SymbolState A", S("A"));
    t.build(symbol_state_b, "SymbolState B", S("B"));
    t.build(symbol_state_c, "SymbolState C", S("C"));
    t.build(symbol_state_d, "SymbolState D", S("D"));
    t.build(k, "K");
    t.build(order_book_a, "OrderBook A", a);
    t.build(order_book_b, "OrderBook B", b);
    t.build(order_book_c, "OrderBook C", c);
    t.build(order_book_d, "OrderBook D", d);
    // Before KillPosition, whose constructor looks up "operating_mode".
    t.build(operating_mode_switch, "OperatingModeSwitch");
    // No multi-adapter row except the automaton's and the Deltas pairs passes d. Account, UsdRate
    // and the other shared modules see at most A, B and C.
    t.build(account, "Account", a, b, c);
    t.build(positions_a, "Positions A", a);
    t.build(positions_b, "Positions B", b);
    t.build(positions_c, "Positions C", c);
    t.build(positions_d, "Positions D", d);
    t.build(usd_rate, "UsdRate", a, b, c);
    t.build(cold_storage, "ColdStorage", a, b);
    // Both necessary-transaction modules see the same three clients and differ only by label. The
    // label becomes the key suffix that run_modules reads back, as in FIELD_NT + "AB".
    t.build(nt_ab, "NecessaryTransaction AB", S("AB"), a, b, c);
    t.build(nt_c, "NecessaryTransaction C", S("C"), a, b, c);
    // Each HandTrade takes its letter's client, the shared automaton and its letter's symbol
    // state, all built above.
    t.build(hand_trade_a, "HandTrade A", a, orders_automaton, symbol_state_a);
    t.build(hand_trade_b, "HandTrade B", b, orders_automaton, symbol_state_b);
    t.build(hand_trade_c, "HandTrade C", c, orders_automaton, symbol_state_c);
    t.build(hand_trade_d, "HandTrade D", d, orders_automaton, symbol_state_d);
    // MarginRatio, ActiveOrders, LiquidationDistance and Leverage have rows for A, B and C only; D
    // gets none.
    t.build(margin_ratio_a, "MarginRatio A", a);
    t.build(margin_ratio_b, "MarginRatio B", b);
    t.build(margin_ratio_c, "MarginRatio C", c);
    t.build(active_orders_a, "ActiveOrders A", a);
    t.build(active_orders_b, "ActiveOrders B", b);
    t.build(active_orders_c, "ActiveOrders C", c);
    t.build(fees, "Fees", a, b);
    t.build(bcd, "BCD");
    // The combined state is built before the per-letter distances but is stepped after them in
    // compose_cycle.
    t.build(ld_state, "LiquidationDistanceState", a, b);
    t.build(ld_a, "LiquidationDistance A", a);
    t.build(ld_b, "LiquidationDistance B", b);
    t.build(ld_c, "LiquidationDistance C", c);
    // Each pair names its two clients in label order; no pair joins A or B with C.
    t.build(deltas_ab, "Deltas AB", S("AB"), a, b);
    // Each pair is built in both directions, and the client order flips with the label.
    t.build(deltas_ba, "Deltas BA", S("BA"), b, a);
    t.build(deltas_ad, "Deltas AD", S("AD"), a, d);
    t.build(deltas_da, "Deltas DA", S("DA"), d, a);
    t.build(deltas_bd, "Deltas BD", S("BD"), b, d);
    t.build(deltas_db, "Deltas DB", S("DB"), d, b);
    t.build(deltas_cd, "Deltas CD", S("CD"), c, d);
    t.build(deltas_dc, "Deltas DC", S("DC"), d, c);
    // The signal is built on the AB and BA deltas from the two rows above, and it steps after them
    // in the cycle.
    t.build(trade_signal, "TradeSignal", a, b, deltas_ab, deltas_ba);
    t.build(trade_mode, "TradeMode", a, b);
    t.build(barriers, "Barriers");
    t.build(correction_ab, "Correction AB", S("AB"), a, b, symbol_state_a, symbol_state_b, orders_automaton);
    // C is hedged on one instrument, so the second client and the second symbol state are passed
    // as typed empties.
    t.build(correction_c, "Correction C", S("C"), c, no_client, symbol_state_c, none<SymbolState>(),
            orders_automaton);
    // ReducePosition and KillPosition take all three legs' clients and symbol states, but
    // run_modules feeds them leg A's distance only.
    t.build(reduce_position, "ReducePosition", a, b, c, symbol_state_a, symbol_state_b, symbol_state_c,
            orders_automaton);
    t.build(kill_position, "KillPosition", a, b, c, symbol_state_a, symbol_state_b, symbol_state_c,
            orders_automaton);
    t.build(recovery, "Recovery", a, b, c, symbol_state_a, symbol_state_b, orders_automaton);
    t.build(forced_vertical, "ForcedVertical", a, b, symbol_state_a, symbol_state_b, orders_automaton);
    t.build(funding, "Funding", a, b);
    // AdjustmentSBC is built on B alone and must precede AdjustPosition, which takes it as an
    // argument.
    t.build(adjustment_sbc, "AdjustmentSBC", b);
    t.build(adjust_position, "AdjustPosition", orders_automaton, a, b, adjustment_sbc, symbol_state_a,
            symbol_state_b);
    // This is the C counterpart of AdjustPosition, with one client, one symbol state and no SBC
    // adjustment.
    t.build(adjust_position_c, "AdjustPositionC", orders_automaton, c, symbol_state_c);
    t.build(moving_settings_a, "MovingSettings A", a);
    t.build(moving_settings_b, "MovingSettings B", b);
    t.build(moving_settings_c, "MovingSettings C", c);
    t.build(moving_settings_d, "MovingSettings D", d);
    t.build(emergency_mode, "EmergencyMode", a, b, c);
    t.build(post_only_a, "PostOnlySettings A", S("A"));
    t.build(post_only_b, "PostOnlySettings B", S("B"));
    t.build(post_only_c, "PostOnlySettings C", S("C"));
    t.build(post_only_d, "PostOnlySettings D", S("D"));
    // Verticals takes the statistics module as well as the automaton, so both must be built
    // earlier.
    t.build(verticals, "Verticals", orders_automaton, statistics, a, b, c, symbol_state_a, symbol_state_b);
    t.build(journal_module, "Journal");
    t.build(results, "Results", a, b, statistics);
    t.build(leverage_a, "Leverage A", a);
    t.build(leverage_b, "Leverage B", b);
    t.build(leverage_c, "Leverage C", c);
    t.build(gen_sam_price, "GenSamPrice", a, b);
    t.build(account_balancing, "AccountBalancing", a, b);
    t.build(differential_pnl, "DifferentialPNL", a, b, c, symbol_state_a, symbol_state_b);
    t.build(equalization, "Equalization", a, b, c, symbol_state_a, symbol_state_b, orders_automaton);
    t.build(available_space, "AvailableSpace");
    // This is the module that stop_modules() flushes at shutdown.
    t.build(data_retention, "DataRetention");
    t.build(exchange_information_a, "ExchangeInformation A", a);
    t.build(exchange_information_b, "ExchangeInformation B", b);
    t.build(exchange_information_c, "ExchangeInformation C", c);
    t.build(exchange_information_d, "ExchangeInformation D", d);
    t.build(instrument_selector_a, "InstrumentSelector A", a);
    t.build(instrument_selector_b, "InstrumentSelector B", b);
    t.build(instrument_selector_c, "InstrumentSelector C", c);
    t.build(instrument_selector_d, "InstrumentSelector D", d);
    t.build(load_graph, "LoadGraph");
    t.build(mam, "MAM", a);
    t.build(mm_threshold, "MM_Threshold");
}

// Modules start in this order, each receiving its module and any Cloud fields named by type and
// key through field<T>(key). The same field value is shared wherever a local is reused: for
// example, nt_val_ab feeds KillPosition, Correction AB and AdjustPosition.
void algorithm::run_modules() {
    auto& t = modules();
    // Keys that end in a separator take the instance's letter or label.
    auto const nt_val_ab = field<USD>(NecessaryTransaction::FIELD_NT + "AB");
    // Each leg's hedge amount from ColdStorage goes both to that leg's necessary transaction and
    // to its correction.
    auto const hedge_ab = field<USD>(ColdStorage::FIELD_HEDGE_AB_AMOUNT);
    auto const hedge_c = field<USD>(ColdStorage::FIELD_HEDGE_C_AMOUNT);
    // Only leg A's distance and distance points feed ReducePosition and KillPosition.
    auto const ld_value_a = field<double>(LiquidationDistance::FIELD_LD + "A");
    auto const ld_aps_a = field<PTS>(LiquidationDistance::FIELD_LD_APS + "A");
    auto const ld_aps_b = field<PTS>(LiquidationDistance::FIELD_LD_APS + "B");
    auto const ld_aps_c = field<PTS>(LiquidationDistance::FIELD_LD_APS + "C");
    auto const ld_state_a = field<LDState>(LiquidationDistance::FIELD_LD_STATE + "A");
    auto const ld_state_b = field<LDState>(LiquidationDistance::FIELD_LD_STATE + "B");
    auto const ld_state_c = field<LDState>(LiquidationDistance::FIELD_LD_STATE + "C");
    // Both corrections read leg A's best equity; only Correction AB also reads leg B's.
    auto const eq_best_a = field<USD>(Account::FIELD_EQ_BEST_A_USD);
    auto const eq_best_b = field<USD>(Account::FIELD_EQ_BEST_B_USD);
    auto const gen_sam = field<double>(GenSamPrice::FIELD_GEN_SAM_PRICE);
    auto const mode = field<OperatingMode>(OperatingModeSwitch::FIELD_OPERATING_MODE);
    auto const k_value = field<int>(K::FIELD_K);
    // These three alarm timings are shared by all four order books.
    auto const otd_threshold = field<std::chrono::seconds>(AlarmSettings::FIELD_OTD_THRESHOLD);
    auto const repeat_interval = field<std::chrono::seconds>(AlarmSettings::FIELD_REPEAT_INTERVAL);
    auto const otd_delay = field<std::chrono::seconds>(AlarmSettings::FIELD_OTD_DELAY);

    // LoadGraph starts first and is also the last entry of the cycle, run through step_main.
    t.start(load_graph);
    t.start(usd_rate);
    t.start(alarm_settings);
    t.start(k);
    t.start(order_book_a, otd_threshold, repeat_interval, otd_delay);
    t.start(order_book_b, otd_threshold, repeat_interval, otd_delay);
    t.start(order_book_c, otd_threshold, repeat_interval, otd_delay);
    t.start(order_book_d, otd_threshold, repeat_interval, otd_delay);
    t.start(statistics);
    t.start(symbol_state_a);
    t.start(symbol_state_b);
    t.start(symbol_state_c);
    t.start(symbol_state_d);
    t.start(operating_mode_switch);
    t.start(account);
    t.start(positions_a);
    t.start(positions_b);
    t.start(positions_c);
    t.start(positions_d);
    t.start(cold_storage);
    // Each leg's bounds come from its own position adjuster: AB from AdjustPosition and C from
    // AdjustPositionC.
    t.start(nt_ab, hedge_ab, field<USD>(AdjustPosition::FIELD_MIN_NT), field<USD>(AdjustPosition::FIELD_MAX_NT));
    t.start(nt_c, hedge_c, field<USD>(AdjustPositionC::FIELD_MIN_NT), field<USD>(AdjustPositionC::FIELD_MAX_NT));
    // The automaton receives the four post-only modules here, though they start only further down;
    // a module can be handed over before its own start.
    t.start(orders_automaton, post_only_a, post_only_b, post_only_c, post_only_d);
    t.start(hand_trade_a);
    t.start(hand_trade_b);
    t.start(hand_trade_c);
    t.start(hand_trade_d);
    // The same holds for the moving settings, which start after the active orders that receive
    // them.
    t.start(active_orders_a, moving_settings_a);
    t.start(active_orders_b, moving_settings_b);
    t.start(active_orders_c, moving_settings_c);
    t.start(fees, gen_sam);
    t.start(bcd);
    // The signal reads the AB transaction flag and the combined liquidation-distance state, not a
    // per-letter one.
    t.start(trade_signal, field<NecessaryTransactionFlag>(NecessaryTransaction::FIELD_NT_FLAG + "AB"),
            field<LDState>(LiquidationDistanceState::FIELD_STATE));
    t.start(trade_mode);
    t.start(ld_state);
    t.start(ld_a);
    t.start(ld_b);
    t.start(ld_c);
    t.start(reduce_position, ld_value_a, ld_aps_a);
    // Kill differs from Reduce by also reading the AB necessary-transaction value.
    t.start(kill_position, ld_value_a, ld_aps_a, nt_val_ab);
    t.start(forced_vertical);
    // The barriers read the trade mode and the BCD additions for both directions.
    t.start(barriers, field<brisq::TradeMode>(TradeMode::FIELD_TRADE_MODE), field<NPTS>(BCD::FIELD_BCD_AB_ADD),
            field<NPTS>(BCD::FIELD_BCD_BA_ADD));
    t.start(correction_ab, mode, nt_val_ab, hedge_ab, field<USD>(AdjustPosition::FIELD_MAX_NT), ld_state_a,
            ld_state_b, ld_aps_a, ld_aps_b, eq_best_a, eq_best_b);
    // One instrument: the second-leg fields stay empty.
    t.start(correction_c, mode, field<USD>(NecessaryTransaction::FIELD_NT + "C"), hedge_c,
            field<USD>(AdjustPositionC::FIELD_MAX_NT), ld_state_c, none<CloudField<LDState>>(), ld_aps_c,
            none<CloudField<PTS>>(), eq_best_a, none<CloudField<USD>>());
    // Recovery reads the same AB hedge, state, distance and equity fields as Correction AB, but
    // without the mode or the transaction bounds.
    t.start(recovery, hedge_ab, ld_state_a, ld_state_b, ld_aps_a, ld_aps_b, eq_best_a, eq_best_b);
    t.start(funding, gen_sam, field<double>(UsdRate::FIELD_USD_RATE_AB));
    // All eight delta pairs share one K field.
    t.start(deltas_ab, k_value);
    t.start(deltas_ba, k_value);
    t.start(deltas_ad, k_value);
    t.start(deltas_da, k_value);
    t.start(deltas_bd, k_value);
    t.start(deltas_db, k_value);
    t.start(deltas_cd, k_value);
    t.start(deltas_dc, k_value);
    // Only the AB adjuster reads the transaction value; the C adjuster reads just its leg's state.
    t.start(adjust_position, nt_val_ab, ld_state_a, ld_state_b);
    t.start(adjust_position_c, ld_state_c);
    t.start(margin_ratio_a);
    t.start(margin_ratio_b);
    t.start(margin_ratio_c);
    t.start(moving_settings_a);
    t.start(moving_settings_b);
    t.start(moving_settings_c);
    t.start(moving_settings_d);
    t.start(emergency_mode);
    t.start(post_only_a);
    t.start(post_only_b);
    t.start(post_only_c);
    t.start(post_only_d);
    t.start(verticals);
    t.start(journal_module);
    // Results takes mark equities, while the corrections and recovery take best equities.
    t.start(results, field<USD>(Account::FIELD_EQ_MARK_A_USD), field<USD>(Account::FIELD_EQ_MARK_B_USD),
            field<USD>(Account::FIELD_EQ_MARK_SUM_USD));
    t.start(leverage_a);
    t.start(leverage_b);
    t.start(leverage_c);
    t.start(adjustment_sbc, gen_sam);
    t.start(gen_sam_price);
    t.start(account_balancing);
    t.start(differential_pnl);
    // Equalization receives the DifferentialPNL module, which is started on the row just above.
    t.start(equalization, differential_pnl);
    t.start(available_space);
    t.start(data_retention);
    t.start(exchange_information_a);
    t.start(exchange_information_b);
    t.start(exchange_information_c);
    t.start(exchange_information_d);
    t.start(instrument_selector_a);
    t.start(instrument_selector_b);
    t.start(instrument_selector_c);
    t.start(instrument_selector_d);
    t.start(mam);
    t.start(mm_threshold);
}

// AlarmSettings, SymbolState, K, OperatingModeSwitch, HandTrade, ActiveOrders, MarginRatio,
// Recovery, MovingSettings, EmergencyMode, PostOnlySettings, Journal, Leverage,
// ExchangeInformation and MAM act only through their handlers and hooks.
void algorithm::compose_cycle() {
    // Steps are listed with sources ahead of the modules built on them. For example, the order
    // books and positions come before the deltas, the deltas before TradeSignal, and ld_a through
    // ld_c before ld_state. Modules started but never stepped act only through handlers and hooks.
    auto& t = modules();
    t.step(orders_automaton);
    t.step(instrument_selector_a);
    t.step(instrument_selector_b);
    t.step(instrument_selector_c);
    t.step(instrument_selector_d);
    t.step(order_book_a);
    t.step(order_book_b);
    t.step(order_book_c);
    t.step(order_book_d);
    t.step(usd_rate);
    t.step(gen_sam_price);
    t.step(positions_a);
    t.step(positions_b);
    t.step(positions_c);
    t.step(positions_d);
    t.step(deltas_ab);
    t.step(deltas_ba);
    t.step(deltas_ad);
    t.step(deltas_da);
    t.step(deltas_bd);
    t.step(deltas_db);
    t.step(deltas_cd);
    t.step(deltas_dc);
    t.step(cold_storage);
    t.step(account);
    t.step(nt_ab);
    t.step(nt_c);
    t.step(fees);
    t.step(bcd);
    t.step(trade_signal);
    t.step(trade_mode);
    t.step(barriers);
    t.step(correction_ab);
    t.step(correction_c);
    t.step(funding);
    t.step(ld_a);
    t.step(ld_b);
    t.step(ld_c);
    t.step(ld_state);
    t.step(reduce_position);
    t.step(kill_position);
    t.step(forced_vertical);
    t.step(adjust_position);
    t.step(adjust_position_c);
    t.step(verticals);
    t.step(results);
    t.step(adjustment_sbc);
    t.step(account_balancing);
    t.step(differential_pnl);
    t.step(equalization);
    t.step(available_space);
    t.step(mm_threshold);
    // Data retention and statistics step near the end, after every module that feeds them in the
    // cycle.
    t.step(data_retention);
    t.step(statistics);
    // LoadGraph is the only module run through step_main, and it comes last.
    t.step_main(load_graph);
}

}  // namespace brisq::algo::ABX
