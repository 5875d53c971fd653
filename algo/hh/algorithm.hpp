#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "algo/driver.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {
class Cloud;
class SymbolState;
class AvailableSpace;
class ExchangeInformation;
class InstrumentSelector;
class Journal;
class RuveruduAccount;
class RuveruduBalance;
class RuveruduHedger;
class RuveruduETHRate;
class RuveruduResult;
class RuveruduPositionDEX;
class RuveruduSnapshot;
class RuveruduRaredizeve;
}  // namespace brisq::algo::universal

namespace brisq::algo::HH {

// The "HH" algorithm: rounds of liquidity provision on a DEX adapter (B) hedged on an exchange
// adapter (A). Unlike the 2+X algorithm it has no fields of its own, starts its clients
// before its modules and stops them one after the other. Its three fixed orders of modules
// are written in module_table.cpp.
//
// Threads: as algorithm_driver.
class algorithm final : public algorithm_driver {
public:
    static inline const std::string PAGE_NAME = "HH";

    algorithm(std::shared_ptr<InstanceConfiguration> conf, ipn::Server* server, std::string const& host_a,
              std::int32_t port_a, std::string const& host_b, std::int32_t port_b, driver_settings settings = {});
    // Stops the Cloud's pipe and the clients before anything they could call goes away.
    ~algorithm();

    adapters::Client* client_a = nullptr;
    adapters::Client* client_b = nullptr;

    std::shared_ptr<universal::SymbolState> symbol_state_a, symbol_state_b;
    std::shared_ptr<universal::AvailableSpace> available_space;
    std::shared_ptr<universal::ExchangeInformation> exchange_information_a, exchange_information_b;
    std::shared_ptr<universal::InstrumentSelector> instrument_selector_a, instrument_selector_b;
    std::shared_ptr<universal::Journal> journal_module;
    std::shared_ptr<universal::RuveruduAccount> ruverudu_account_a, ruverudu_account_b;
    std::shared_ptr<universal::RuveruduBalance> ruverudu_balance;
    std::shared_ptr<universal::RuveruduHedger> ruverudu_hedger;
    std::shared_ptr<universal::RuveruduETHRate> ruverudu_eth_rate;
    std::shared_ptr<universal::RuveruduResult> ruverudu_result;
    std::shared_ptr<universal::RuveruduPositionDEX> ruverudu_position_dex;
    std::shared_ptr<universal::RuveruduSnapshot> ruverudu_snapshot;
    std::shared_ptr<universal::RuveruduRaredizeve> ruverudu_raredizeve;

private:
    // The three fixed orders (module_table.cpp).
    void build_modules() override;
    void run_modules() override;
    void compose_cycle() override;

    symbol_state_ops slot_state(std::size_t slot) override;
    void on_user_connected() override;
};

}  // namespace brisq::algo::HH
