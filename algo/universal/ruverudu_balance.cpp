/*
 * Sums the balance of the HH pair in USD. A's part is its mirrored mark equity. B's part is its
 * consistent wallets plus its position amounts and fees, priced at the ETH and stable-coin rates.
 * Each routine cycle also publishes both adapters' wallet lists as JSON text and B's WETH and USDC
 * holdings. It then moves the persistent highest or lowest balance, which a clear message resets
 * to NaN through run's subscription.
 */
#include "algo/universal/ruverudu_balance.hpp"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "adapters/client.hpp"
#include "algo/universal/ruverudu_account.hpp"
#include "algo/universal/ruverudu_eth_rate.hpp"
#include "core/console.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;

namespace {
}

RuveruduBalance::RuveruduBalance(std::shared_ptr<Cloud> cloud_, adapters::Client* a, adapters::Client* b)
    : Module(std::move(cloud_)), client_a(a), client_b(b) {
    eth_rate = cloud->get_field<double>(RuveruduETHRate::FIELD_ETH_RATE);
    stable_coin_rate = cloud->get_field<double>(RuveruduETHRate::FIELD_STABLE_COIN_RATE);
    // The key is the account module's mark-equity prefix with A's letter, that is "hh:eq_mark:A".
    eq_mark_a = cloud->get_field<USD>(RuveruduAccount::FIELD_EQ_MARK + "A");

    balance = declare<USD>(FIELD_BALANCE, {.initial = NaN, .broadcast = as<messaging::ev_broadcast_hh_balance>});
    balance_max = declare<USD>(FIELD_BALANCE_MAX,
                               {.initial = NaN,
                                .persistent = true,
                                .broadcast = with_symbol<messaging::ev_broadcast_hh_balance_limits>("MAX")});
    balance_min = declare<USD>(FIELD_BALANCE_MIN,
                               {.initial = NaN,
                                .persistent = true,
                                .broadcast = with_symbol<messaging::ev_broadcast_hh_balance_limits>("MIN")});
    total_a = declare<USD>(FIELD_TOTAL_A, {.initial = NaN,
                                           .broadcast = with_symbol<messaging::ev_broadcast_hh_balance_total>(
                                               LetterHelper::code_to_str(Letter::A))});
    total_b = declare<USD>(FIELD_TOTAL_B, {.initial = NaN,
                                           .broadcast = with_symbol<messaging::ev_broadcast_hh_balance_total>(
                                               LetterHelper::code_to_str(Letter::B))});
    wallet_set_a = declare<std::string>(
        FIELD_WALLET_SET_A, {.initial = "[]",
                             .broadcast = with_symbol<messaging::ev_broadcast_wallet_set>(
                                 LetterHelper::code_to_str(Letter::A))});
    wallet_set_b = declare<std::string>(
        FIELD_WALLET_SET_B, {.initial = "[]",
                             .broadcast = with_symbol<messaging::ev_broadcast_wallet_set>(
                                 LetterHelper::code_to_str(Letter::B))});
    wallet_weth_ast = declare<ASSET>(FIELD_WALLET_WETH_AST, {.initial = NaN});
    wallet_weth_usd = declare<USD>(FIELD_WALLET_WETH_USD, {.initial = NaN});
    wallet_usdc_ast = declare<ASSET>(FIELD_WALLET_USDC_AST, {.initial = NaN});
    wallet_usdc_usd = declare<USD>(FIELD_WALLET_USDC_USD, {.initial = NaN});
}

void RuveruduBalance::run() {
    console::log("Module started: Ruverudu Balance");
    on(messaging::ev_clear_hh_balance_limits::MT, [this](messaging::record_ptr const&) {
        // After clearing, the next valid balance sets the maximum, and a later cycle sets the
        // minimum.
        balance_min->set(NaN);
        balance_max->set(NaN);
    });
}

// Only these four names have a rate. Any other asset gives NaN, so the total of a wallet that
// holds one is NaN as well.
RuveruduBalance::USD RuveruduBalance::asset_to_usd(std::string const& name, ASSET const& amount) const {
    if (name == "USDT" || name == "USDC") return amount.value() * stable_coin_rate->get();
    if (name == "ETH" || name == "WETH") return amount.value() * eth_rate->get();
    return NaN;
}

RuveruduBalance::ASSET RuveruduBalance::get_asset_amount(Letter const& letter, std::string const& name) const {
    auto* const client = letter == Letter::A ? client_a : client_b;
    auto const wallets = client->consistent_wallets();
    auto const it = wallets->find(name);
    // An asset that the wallets lack reads as NaN.
    return it == wallets->end() ? ASSET(NaN) : ASSET(it->second.value());
}

RuveruduBalance::USD RuveruduBalance::calc_total(std::map<std::string, ASSET> const* wallets) const {
    // An empty wallet map totals zero.
    double total = 0.0;
    for (auto const& [name, amount] : *wallets) total += asset_to_usd(name, amount).value();
    return total;
}

std::string RuveruduBalance::wallet_text(std::map<std::string, ASSET> const& wallets) const {
    nlohmann::json out;  // null until the first entry: an empty wallet reads "null"
    for (auto const& [name, amount] : wallets)
        out.push_back(nlohmann::json::array({name, amount.value(), asset_to_usd(name, amount).as_string()}));
    // An adapter's asset name that is not UTF-8 must not stop the step: its bad bytes are replaced.
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

RuveruduBalance::USD RuveruduBalance::total_of_b() const {
    // An inoperative client or inconsistent wallets give NaN, and with it a NaN balance.
    if (!client_b->is_operative() || !client_b->is_wallets_consistent()) return NaN;
    auto const wallets = client_b->consistent_wallets();
    double const eth = eth_rate->get();
    double const stable = stable_coin_rate->get();
    double total = calc_total(wallets.object).value();
    // amount0 and fee0 are priced at the ETH rate, while amount1 and fee1 are priced at the
    // stable-coin rate.
    total += client_b->position_amount0.get().value() * eth;
    total += client_b->position_fee0.get().value() * eth;
    total += client_b->position_amount1.get().value() * stable;
    total += client_b->position_fee1.get().value() * stable;
    return total;
}

void RuveruduBalance::routine() {
    std::string text = wallet_text(*client_a->consistent_wallets());
    wallet_set_a->set(text);
    text = wallet_text(*client_b->consistent_wallets());
    wallet_set_b->set(text);

    // The WETH and USDC figures come from B's wallets only.
    wallet_weth_ast->set(get_asset_amount(Letter::B, "WETH"));
    wallet_weth_usd->set(asset_to_usd("WETH", wallet_weth_ast->get()));
    wallet_usdc_ast->set(get_asset_amount(Letter::B, "USDC"));
    wallet_usdc_usd->set(asset_to_usd("USDC", wallet_usdc_ast->get()));

    total_a->set(eq_mark_a->get().value());
    total_b->set(total_of_b());

    USD const a = total_a->get();
    USD const b = total_b->get();
    // The balance is known only when both parts are known numbers.
    balance->set(a.isValidNumber() && b.isValidNumber() ? USD(a.value() + b.value()) : USD(NaN));

    // At most one limit moves per cycle.
    USD const now = balance->get();
    // An unknown balance leaves both limits as they are.
    if (!now.isValidNumber()) return;
    USD const max = balance_max->get();
    // For example, with both limits NaN, a first balance of 100 sets only the maximum. A second
    // balance of 95 is not above it, so it sets the minimum.
    if (now > max || max.isNaN()) {
        balance_max->set(now);
        return;
    }
    USD const min = balance_min->get();
    if (now < min || min.isNaN()) balance_min->set(now);
}

}  // namespace brisq::algo::universal
