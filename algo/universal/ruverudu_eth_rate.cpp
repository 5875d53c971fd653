/*
 * Publishes the market values the other HH modules read. Each routine call copies client A's index
 * price and lot size, and client B's base fee per gas, into cloud fields, using NaN when that
 * client is absent. No code here sets the stable coin rate, so it keeps its initial 1.0.
 */
#include "algo/universal/ruverudu_eth_rate.hpp"

#include <limits>

#include "adapters/client.hpp"
#include "core/console.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;

namespace {
}

RuveruduETHRate::RuveruduETHRate(std::shared_ptr<Cloud> cloud_, adapters::Client* a, adapters::Client* b)
    : Module(std::move(cloud_)), client_a(a), client_b(b) {
    eth_rate = declare<double>(FIELD_ETH_RATE, {.initial = NaN, .broadcast = as<messaging::ev_broadcast_hh_eth_rate>});
    stable_coin_rate = declare<double>(FIELD_STABLE_COIN_RATE, {.initial = 1.0});
    lot_size_a = declare<double>(
        FIELD_LOT_SIZE_A, {.initial = NaN, .broadcast = with_symbol<messaging::exchange::ev_broadcast_lot_size>("A")});
    base_fee_per_gas = declare<currency::Currency<currency::ASSET>>(
        FIELD_BASE_FEE_PER_GAS, {.initial = NaN, .broadcast = as<messaging::ev_broadcast_hh_base_fee_per_gas>});
}

void RuveruduETHRate::run() { console::log("Module started: Ruverudu ETH Rate"); }

void RuveruduETHRate::routine() {
    // A null client gives NaN rather than a stale value, so readers such as the hedger see the
    // rate as unknown and wait.
    eth_rate->set(client_a ? client_a->index_price.get() : NaN);
    lot_size_a->set(client_a ? client_a->lot_size.get() : NaN);
    base_fee_per_gas->set(client_b ? client_b->base_fee_per_gas.get() : currency::Currency<currency::ASSET>(NaN));
}

}  // namespace brisq::algo::universal
