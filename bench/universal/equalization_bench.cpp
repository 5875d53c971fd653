/*
 * Times Equalization's routine while it reports "Monitoring", with a DifferentialPNL started first
 * and handed to it in start. The setup registers per-letter position fields for A, B and C, the
 * "nt" value and journal formula for "AB" and "C", both best-UPL fields, the operating mode, the
 * unit state, the margin-threshold flag, three rates and the K limits. A and B are linked clients
 * that each get a one-entry instrument list; C is offline. Both symbol states are idle, and the
 * module is armed through its automatic, total and max-block fields before a first untimed
 * routine() checks its status.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "adapters/client.hpp"
#include "algo/universal/alarm_settings.hpp"
#include "algo/universal/differential_pnl.hpp"
#include "algo/universal/equalization.hpp"
#include "algo/universal/k.hpp"
#include "algo/universal/positions.hpp"
#include "algo/universal/symbol_state.hpp"
#include "algo/universal/usd_rate.hpp"
#include "tests/support/adapter_link.hpp"
#include "tests/support/module_harness.hpp"

namespace {

using namespace brisq;
using algo::universal::DifferentialPNL;
using algo::universal::Equalization;
using USD = currency::Currency<currency::USD>;
using CONT = currency::Currency<currency::CONT>;
using ASSET = currency::Currency<currency::ASSET>;

// The armed module on a quanto/linear pair (linked clients that name their instruments) while
// the differential P&L flag stays down: every monitoring check, every cycle.
void BM_EqualizationMonitoringCycle(benchmark::State& state) {
    test::module_harness h;
    namespace u = algo::universal;
    auto reg = [&]<class T>(std::string const& key, T v) { h.cloud->register_field<T>(key, v, false, nullptr, nullptr); };
    // Each letter gets six fields: zero positions, CV 10 USD, CS 1 ASSET, and lot size and
    // multiplier 1.0.
    for (std::string const l : {"A", "B", "C"}) {
        reg(u::Positions::FIELD_POSITION_USD + l, USD(0.0));
        reg(u::Positions::FIELD_POSITION + l, CONT(0.0));
        reg(u::Positions::FIELD_CV + l, USD(10.0));
        reg(u::Positions::FIELD_CS + l, ASSET(1.0));
        reg(u::Positions::FIELD_LOT_SIZE + l, 1.0);
        reg(u::Positions::FIELD_BITCOIN_MULTIPLIER + l, 1.0);
    }
    for (std::string const l : {"AB", "C"}) {
        reg("nt:val:" + l, USD(0.0));
        reg("nt:journal_formula:" + l, std::string());
    }
    reg(std::string("sym:upl:best:a:usd"), USD(0.0));
    reg(std::string("sym:upl:best:b:usd"), USD(0.0));
    reg(std::string("operating_mode"), OperatingMode::AUTOMATIC);
    reg(std::string("ld:state:unit"), LDState{1});
    reg(std::string("mm_thr:flag"), true);
    for (auto const* key : {&u::UsdRate::FIELD_USD_RATE_AB, &u::UsdRate::FIELD_USD_RATE_C, &u::UsdRate::FIELD_STABLE_COIN_RATE})
        reg(*key, 1.0);
    reg(u::K::FIELD_K, 1000);
    reg(u::K::FIELD_MAX_POSITION, USD(50000.0));
    reg(u::AlarmSettings::FIELD_FLAG_HYSTERESIS, 10);
    auto& a = h.linked_client(Letter::A);
    auto& b = h.linked_client(Letter::B);
    auto* c = h.offline_client(Letter::C);
    // A is given a QUANTO instrument and B a LINEAR one. Each id is "I-" followed by the
    // enumerator's integer value, and each link is synced right after its two broadcasts.
    for (auto [link, type] : {std::pair{&a, ContractType::QUANTO}, std::pair{&b, ContractType::LINEAR}}) {
        std::string const id = "I-" + std::to_string(static_cast<int>(type));
        link->script().send<ipn::adapters::Broadcast_InstrumentsList>({{id, id, 0.5, 1.0, type, 1.0, true, std::nullopt, "USD"}});
        link->script().send<ipn::adapters::Broadcast_Instrument>(id);
        link->sync();
    }
    auto state_a = h.make<u::SymbolState>("A");
    auto state_b = h.make<u::SymbolState>("B");
    state_a->set_idle();
    state_b->set_idle();
    auto pnl = h.make<DifferentialPNL>(a.client.get(), b.client.get(), c, state_a, state_b);
    // pnl is started before m, and m's start receives pnl as well.
    h.start(pnl);
    auto m = h.make<Equalization>(a.client.get(), b.client.get(), c, state_a, state_b, nullptr);
    h.start(m, pnl);
    m->automatic_field->set(true);
    m->total_field->set(1);
    m->max_block_field->set(USD(100.0));
    m->routine();
    // Skipping before the loop means Google Benchmark runs no iterations, so an unarmed module is
    // reported as an error instead of being timed.
    if (m->verbose_status_field->get() != "Monitoring") state.SkipWithError("the module is not monitoring");
    for (auto _ : state) m->routine();
}
BENCHMARK(BM_EqualizationMonitoringCycle);

}  // namespace
