/*
 * Mirrors client B's liquidity position into cloud fields each cycle and values it in USD, token 0
 * at the ETH rate and token 1 at the stable coin rate. Every field broadcasts as the same position
 * event, told apart by its symbol. The connect list replays the USD sums before their token
 * amounts, and the time stamp last. The ETH-rate module's fields must exist before construction.
 */
#include "algo/universal/ruverudu_position_dex.hpp"

#include <limits>

#include "adapters/client.hpp"
#include "algo/universal/ruverudu_eth_rate.hpp"
#include "core/console.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;
using messaging::ev_broadcast_hh_position_dex;

namespace {

// Every value of the position event travels as an 8-decimal amount, the id and USD sums included.
template <class T>
auto as_position_amount(std::string symbol) {
    // The closure owns its symbol, and the field's value is read when the broadcast fires, not
    // when the field is declared.
    return [symbol = std::move(symbol)](CloudField<T>* f) {
        messaging::evloop::notify(
            ev_broadcast_hh_position_dex(symbol, currency::Currency<currency::ASSET>(static_cast<double>(f->get())))
                .raw_event());
    };
}
}  // namespace

RuveruduPositionDEX::RuveruduPositionDEX(std::shared_ptr<Cloud> cloud_, adapters::Client* b)
    : Module(std::move(cloud_)), client_b(b) {
    eth_rate = cloud->get_field<double>(RuveruduETHRate::FIELD_ETH_RATE);
    stable_coin_rate = cloud->get_field<double>(RuveruduETHRate::FIELD_STABLE_COIN_RATE);

    // On connect the dashboard expects each group's USD sum before its token amounts.
    position_id = declare<int>(FIELD_POSITION_ID, {.initial = 0, .broadcast = as_position_amount<int>("ID")});
    position_0 = declare<ASSET>(FIELD_POSITION_0,
                                {.initial = NaN, .broadcast = as_position_amount<ASSET>("P0AST"), .resend = false});
    position_1 = declare<ASSET>(FIELD_POSITION_1,
                                {.initial = NaN, .broadcast = as_position_amount<ASSET>("P1AST"), .resend = false});
    fee_0 = declare<ASSET>(FIELD_FEE_0, {.initial = NaN, .broadcast = as_position_amount<ASSET>("F0AST"), .resend = false});
    fee_1 = declare<ASSET>(FIELD_FEE_1, {.initial = NaN, .broadcast = as_position_amount<ASSET>("F1AST"), .resend = false});
    position_usd =
        declare<USD>(FIELD_POSITION_USD, {.initial = NaN, .broadcast = as_position_amount<USD>("PUSD"), .resend = false});
    fee_usd = declare<USD>(FIELD_FEE_USD, {.initial = NaN, .broadcast = as_position_amount<USD>("FUSD"), .resend = false});
    timestamp = declare<std::chrono::system_clock::time_point>(
        FIELD_TIMESTAMP,
        {.initial = clock::now(), .broadcast = as<messaging::ev_broadcast_hh_position_dex_ts>, .resend = false});
    // The order of these calls is the replay order on connect: each USD sum comes just before its
    // two amounts.
    on_connect(position_usd);
    on_connect(position_0);
    on_connect(position_1);
    on_connect(fee_usd);
    on_connect(fee_0);
    on_connect(fee_1);
    on_connect(timestamp);
}

void RuveruduPositionDEX::run() {
    console::log("Module started: Ruverudu Position DEX " + LetterHelper::code_to_str(client_b->letter.load()));
}

void RuveruduPositionDEX::routine() {
    // Values are copied as the client reports them, so NaN amounts pass through unchanged.
    position_id->set(client_b->position_id.get());
    position_0->set(client_b->position_amount0.get().value());
    position_1->set(client_b->position_amount1.get().value());
    fee_0->set(client_b->position_fee0.get().value());
    fee_1->set(client_b->position_fee1.get().value());

    double const eth = eth_rate->get();
    double const stable = stable_coin_rate->get();
    // Example: 2 WETH at 3000 and 1000 USDC at 1.0 give 7000 USD. Any NaN input, such as an
    // unknown ETH rate, makes the sum NaN.
    position_usd->set(position_0->get().value() * eth + position_1->get().value() * stable);
    fee_usd->set(fee_0->get().value() * eth + fee_1->get().value() * stable);
    // The time stamp is when the client last updated the position id, not the current time, so it
    // shows the age of the adapter's report.
    timestamp->set(client_b->position_id.last_update_ts());
}

}  // namespace brisq::algo::universal
