#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "algo/control_requests.hpp"
#include "algo/driver_settings.hpp"
#include "algo/module_table.hpp"
#include "algo/trade_algorithm.hpp"
#include "messaging/raw_event.hpp"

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
// Threads: run(), routine() and stop() on the main thread; the client hooks on the adapter
// clients' threads; the user-connected, restart and stop handlers on the Cloud's pipe.
class algorithm final : public trade_algorithm {
public:
    static inline const std::string PAGE_NAME = "HH";

    algorithm(std::shared_ptr<InstanceConfiguration> conf, ipn::Server* server, std::string const& host_a,
              std::int32_t port_a, std::string const& host_b, std::int32_t port_b, driver_settings settings = {});
    // Stops the Cloud's pipe and the clients before anything they could call goes away.
    ~algorithm();

    std::string host_a;
    std::int32_t port_a = 0;
    std::string host_b;
    std::int32_t port_b = 0;
    std::shared_ptr<universal::Cloud> cloud;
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

    module_table& modules() { return *table; }

protected:
    void algo_run() override;
    void algo_stop() override;
    void algo_routine() override;

private:
    // The three fixed orders (module_table.cpp).
    void build_modules();
    void run_modules();
    void compose_cycle();

    void hook_client(adapters::Client* client, std::shared_ptr<universal::SymbolState> const& symbol_state,
                     std::string const& letter);
    void on_user_connected();
    void on_control_request(std::shared_ptr<const messaging::raw_event> const& record);

    driver_settings settings;
    std::unique_ptr<module_table> table;
    std::unique_ptr<adapters::Client> owned_clients[2];
    std::unique_ptr<control_requests> control;
};

}  // namespace brisq::algo::HH
