#pragma once

#include <map>
#include <memory>
#include <string>

#include "cloud/module.hpp"
#include "core/currency.hpp"
#include "core/enums.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

// Values everything the HH instance owns in USD, each cycle: the wallets of both adapters (as
// JSON texts for the dashboard), the DEX wallet's WETH and USDC, the totals of adapter A (its
// equity mark) and B (wallet, liquidity position and its uncollected fees), their sum, and
// the highest and lowest sum seen, kept until the dashboard clears them.
class RuveruduBalance : public Module {
public:
    using USD = currency::Currency<currency::USD>;
    using ASSET = currency::Currency<currency::ASSET>;

    // The statistics module's snapshot table; the DEX snapshots have their own.
    static inline const std::string SNAPSHOTS_TABLE_NAME = "stats_snapshots_v1";

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // FIELD_WALLET_SET_B is "h:wallet_set:b" with a single h; kept as stored.
    static inline const std::string FIELD_BALANCE = "hh:balance";
    static inline const std::string FIELD_BALANCE_MAX = "hh:balance:max";
    static inline const std::string FIELD_BALANCE_MIN = "hh:balance:min";
    static inline const std::string FIELD_TOTAL_A = "hh:balance:total:a";
    static inline const std::string FIELD_TOTAL_B = "hh:balance:total:b";
    static inline const std::string FIELD_WALLET_SET_A = "hh:wallet_set:a";
    static inline const std::string FIELD_WALLET_SET_B = "h:wallet_set:b";
    static inline const std::string FIELD_WALLET_WETH_AST = "hh:wallet:weth:ast";
    static inline const std::string FIELD_WALLET_WETH_USD = "hh:wallet:weth:usd";
    static inline const std::string FIELD_WALLET_USDC_AST = "hh:wallet:usdc:ast";
    static inline const std::string FIELD_WALLET_USDC_USD = "hh:wallet:usdc:usd";

    // Looks up the ETH-rate fields and adapter A's equity mark, so those modules come first.
    RuveruduBalance(std::shared_ptr<Cloud> cloud, adapters::Client* client_a, adapters::Client* client_b);

    // Subscribes the clearing of the limits (706).
    void run();
    void routine();

    // USD value of an amount of USDT/USDC (stable-coin rate) or ETH/WETH (ETH rate); NaN otherwise.
    USD asset_to_usd(std::string const& name, ASSET const& amount) const;
    // The amount of the asset in client A's wallets (letter A) or client B's (any other); NaN when absent.
    ASSET get_asset_amount(Letter const& letter, std::string const& name) const;
    USD calc_total(std::map<std::string, ASSET> const* wallets) const;
    // The compact JSON text of a wallet map: [name, amount, USD text] per entry, "null" when empty.
    std::string wallet_text(std::map<std::string, ASSET> const& wallets) const;

    adapters::Client* client_a = nullptr;
    adapters::Client* client_b = nullptr;

    std::shared_ptr<CloudField<double>> eth_rate;
    std::shared_ptr<CloudField<double>> stable_coin_rate;
    std::shared_ptr<CloudField<USD>> eq_mark_a;

    std::shared_ptr<CloudField<USD>> balance;
    std::shared_ptr<CloudField<USD>> balance_max;
    std::shared_ptr<CloudField<USD>> balance_min;
    std::shared_ptr<CloudField<USD>> total_a;
    std::shared_ptr<CloudField<USD>> total_b;
    std::shared_ptr<CloudField<std::string>> wallet_set_a;
    std::shared_ptr<CloudField<std::string>> wallet_set_b;
    std::shared_ptr<CloudField<ASSET>> wallet_weth_ast;
    std::shared_ptr<CloudField<USD>> wallet_weth_usd;
    std::shared_ptr<CloudField<ASSET>> wallet_usdc_ast;
    std::shared_ptr<CloudField<USD>> wallet_usdc_usd;

private:
    USD total_of_b() const;
};

}  // namespace brisq::algo::universal
