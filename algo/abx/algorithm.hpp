#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "algo/driver.hpp"
#include "cloud/cloud_field.hpp"
#include "cloud/field_keys.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {
class Cloud;
class Statistics;
class OrdersAutomaton;
class AlarmSettings;
class SymbolState;
class K;
class OrderBook;
class OperatingModeSwitch;
class Account;
class Positions;
class UsdRate;
class ColdStorage;
class NecessaryTransaction;
class HandTrade;
class MarginRatio;
class ActiveOrders;
class Fees;
class BCD;
class LiquidationDistanceState;
class LiquidationDistance;
class Deltas;
class TradeSignal;
class TradeMode;
class Barriers;
class Correction;
class ReducePosition;
class KillPosition;
class Recovery;
class ForcedVertical;
class Funding;
class AdjustmentSBC;
class AdjustPosition;
class AdjustPositionC;
class MovingSettings;
class EmergencyMode;
class PostOnlySettings;
class Verticals;
class Journal;
class Results;
class Leverage;
class GenSamPrice;
class AccountBalancing;
class DifferentialPNL;
class Equalization;
class AvailableSpace;
class DataRetention;
class ExchangeInformation;
class InstrumentSelector;
class LoadGraph;
class MAM;
class MM_Threshold;
}  // namespace brisq::algo::universal

namespace brisq::algo::ABX {

// The "2+X" algorithm: a hedged pair of positions on adapters A and B, a third instrument on C
// and an optional D. It owns the Cloud, the four adapter clients and every module; its three
// fixed orders of modules (construction, run, cycle) are written in module_table.cpp. It starts
// its clients after its modules and stops them all at once.
//
// Threads: as algorithm_driver; check_inop() on the adapter clients' threads. `inop_mtx` is held
// across one whole check_inop(), including the "inop" field's callbacks (journal, alarm switch,
// broadcast), which never come back here.
class algorithm final : public algorithm_driver {
public:
    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // Fields of the 2+X algorithm driver itself; none of them is stored.
    static inline const std::string FIELD_PRODUCTION_MODE = "prod";
    static inline const std::string FIELD_EXPERIMENTAL{universal::field_keys::experimental};
    static inline const std::string FIELD_INOP = "inop";

    static inline const std::string PAGE_NAME = "2+X";

    // Builds the Cloud, the four clients (a slot without host or port gets one that never
    // connects), the journal, the lock file, the three fields and the modules. Starts nothing.
    algorithm(std::shared_ptr<InstanceConfiguration> conf, ipn::Server* server, std::string const& host_a,
              std::int32_t port_a, std::string const& host_b, std::int32_t port_b, std::string const& host_c,
              std::int32_t port_c, std::string const& host_d, std::int32_t port_d,
              driver_settings settings = {});
    // Stops the Cloud's pipe and the clients before anything they could call goes away.
    ~algorithm();

    // Sets "inop" while some adapter with a host and port is not operative.
    void check_inop();

    std::shared_ptr<CloudField<bool>> prod_field;
    std::shared_ptr<CloudField<bool>> experimental_field;
    std::shared_ptr<CloudField<bool>> inop_field;
    adapters::Client* client_a = nullptr;
    adapters::Client* client_b = nullptr;
    adapters::Client* client_c = nullptr;
    adapters::Client* client_d = nullptr;

    std::shared_ptr<universal::AlarmSettings> alarm_settings;
    std::shared_ptr<universal::SymbolState> symbol_state_a, symbol_state_b, symbol_state_c, symbol_state_d;
    std::shared_ptr<universal::OrderBook> order_book_a, order_book_b, order_book_c, order_book_d;
    std::shared_ptr<universal::UsdRate> usd_rate;
    std::shared_ptr<universal::Account> account;
    std::shared_ptr<universal::Positions> positions_a, positions_b, positions_c, positions_d;
    std::shared_ptr<universal::ColdStorage> cold_storage;
    std::shared_ptr<universal::NecessaryTransaction> nt_ab, nt_c;
    std::shared_ptr<universal::OrdersAutomaton> orders_automaton;
    std::shared_ptr<universal::HandTrade> hand_trade_a, hand_trade_b, hand_trade_c, hand_trade_d;
    std::shared_ptr<universal::ActiveOrders> active_orders_a, active_orders_b, active_orders_c;
    std::shared_ptr<universal::Fees> fees;
    std::shared_ptr<universal::BCD> bcd;
    std::shared_ptr<universal::TradeMode> trade_mode;
    std::shared_ptr<universal::LiquidationDistanceState> ld_state;
    std::shared_ptr<universal::LiquidationDistance> ld_a, ld_b, ld_c;
    std::shared_ptr<universal::ForcedVertical> forced_vertical;
    std::shared_ptr<universal::Barriers> barriers;
    std::shared_ptr<universal::TradeSignal> trade_signal;
    std::shared_ptr<universal::OperatingModeSwitch> operating_mode_switch;
    std::shared_ptr<universal::Correction> correction_ab, correction_c;
    std::shared_ptr<universal::ReducePosition> reduce_position;
    std::shared_ptr<universal::KillPosition> kill_position;
    std::shared_ptr<universal::Recovery> recovery;
    std::shared_ptr<universal::MarginRatio> margin_ratio_a, margin_ratio_b, margin_ratio_c;
    std::shared_ptr<universal::Funding> funding;
    std::shared_ptr<universal::Deltas> deltas_ab, deltas_ba, deltas_ad, deltas_da, deltas_bd, deltas_db, deltas_cd,
        deltas_dc;
    std::shared_ptr<universal::K> k;
    std::shared_ptr<universal::AdjustPosition> adjust_position;
    std::shared_ptr<universal::AdjustPositionC> adjust_position_c;
    std::shared_ptr<universal::MovingSettings> moving_settings_a, moving_settings_b, moving_settings_c,
        moving_settings_d;
    std::shared_ptr<universal::EmergencyMode> emergency_mode;
    std::shared_ptr<universal::PostOnlySettings> post_only_a, post_only_b, post_only_c, post_only_d;
    std::shared_ptr<universal::Verticals> verticals;
    std::shared_ptr<universal::Journal> journal_module;
    std::shared_ptr<universal::Statistics> statistics;
    std::shared_ptr<universal::Results> results;
    std::shared_ptr<universal::Leverage> leverage_a, leverage_b, leverage_c;
    std::shared_ptr<universal::AdjustmentSBC> adjustment_sbc;
    std::shared_ptr<universal::GenSamPrice> gen_sam_price;
    std::shared_ptr<universal::AccountBalancing> account_balancing;
    std::shared_ptr<universal::DifferentialPNL> differential_pnl;
    std::shared_ptr<universal::Equalization> equalization;
    std::shared_ptr<universal::AvailableSpace> available_space;
    std::shared_ptr<universal::DataRetention> data_retention;
    std::shared_ptr<universal::ExchangeInformation> exchange_information_a, exchange_information_b,
        exchange_information_c, exchange_information_d;
    std::shared_ptr<universal::InstrumentSelector> instrument_selector_a, instrument_selector_b,
        instrument_selector_c, instrument_selector_d;
    std::shared_ptr<universal::LoadGraph> load_graph;
    std::shared_ptr<universal::MAM> mam;
    std::shared_ptr<universal::MM_Threshold> mm_threshold;

private:
    // The three fixed orders (module_table.cpp).
    void build_modules() override;
    void run_modules() override;
    void compose_cycle() override;

    symbol_state_ops slot_state(std::size_t slot) override;
    void on_user_connected() override;
    void on_operative_change() override { check_inop(); }
    void stop_modules() override;

    std::mutex inop_mtx;
};

}  // namespace brisq::algo::ABX
