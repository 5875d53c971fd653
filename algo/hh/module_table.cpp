// The three fixed orders of the HH algorithm's modules: construction, run and cycle. A row
// whose module class has not landed yet is passed over; once it lands, the row must fit it.

#include "adapters/client.hpp"
#include "algo/hh/algorithm.hpp"
#include "algo/universal/available_space.hpp"
#include "algo/universal/exchange_information.hpp"
#include "algo/universal/instrument_selector.hpp"
#include "algo/universal/ruverudu_account.hpp"
#include "algo/universal/ruverudu_balance.hpp"
#include "algo/universal/ruverudu_eth_rate.hpp"
#include "algo/universal/ruverudu_hedger.hpp"
#include "algo/universal/ruverudu_position_dex.hpp"
#include "algo/universal/ruverudu_raredizeve.hpp"
#include "algo/universal/ruverudu_result.hpp"
#include "algo/universal/ruverudu_snapshot.hpp"
#include "journal/journal_module.hpp"

#include "algo/universal/symbol_state.hpp"

namespace brisq::algo::HH {

using namespace universal;

// Each constructor that reads a sibling's fields by key comes after that sibling.
void algorithm::build_modules() {
    auto& t = modules();
    auto* const a = client_a;
    auto* const b = client_b;

    t.build(journal_module, "Journal");
    t.build(symbol_state_a, "SymbolState A", std::string("A"));
    t.build(symbol_state_b, "SymbolState B", std::string("B"));
    t.build(available_space, "AvailableSpace");
    t.build(exchange_information_a, "ExchangeInformation A", a);
    t.build(exchange_information_b, "ExchangeInformation B", b);
    t.build(instrument_selector_a, "InstrumentSelector A", a);
    t.build(instrument_selector_b, "InstrumentSelector B", b);
    t.build(ruverudu_eth_rate, "RuveruduETHRate", a, b);
    t.build(ruverudu_account_a, "RuveruduAccount A", a);
    t.build(ruverudu_account_b, "RuveruduAccount B", b);
    t.build(ruverudu_position_dex, "RuveruduPositionDEX", b);
    t.build(ruverudu_balance, "RuveruduBalance", a, b);
    t.build(ruverudu_hedger, "RuveruduHedger", a, b);
    t.build(ruverudu_result, "RuveruduResult");
    t.build(ruverudu_snapshot, "RuveruduSnapshot");
    t.build(ruverudu_raredizeve, "RuveruduRaredizeve", a, b);
}

void algorithm::run_modules() {
    auto& t = modules();
    t.start(journal_module);
    t.start(symbol_state_a);
    t.start(symbol_state_b);
    t.start(available_space);
    t.start(exchange_information_a);
    t.start(exchange_information_b);
    t.start(instrument_selector_a);
    t.start(instrument_selector_b);
    t.start(ruverudu_eth_rate);
    t.start(ruverudu_account_a);
    t.start(ruverudu_account_b);
    t.start(ruverudu_position_dex);
    t.start(ruverudu_balance);
    t.start(ruverudu_hedger, ruverudu_balance);
    t.start(ruverudu_result);
    t.start(ruverudu_snapshot);
    t.start(ruverudu_raredizeve);
}

// Journal, SymbolState, ExchangeInformation, InstrumentSelector and RuveruduAccount act only
// through their handlers and hooks.
void algorithm::compose_cycle() {
    auto& t = modules();
    t.step(available_space);
    t.step(ruverudu_eth_rate);
    t.step(ruverudu_position_dex);
    t.step(ruverudu_balance);
    t.step(ruverudu_hedger);
    t.step(ruverudu_result);
    t.step(ruverudu_snapshot);
    t.step(ruverudu_raredizeve);
}

}  // namespace brisq::algo::HH
