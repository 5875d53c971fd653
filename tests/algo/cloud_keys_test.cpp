/*
 * Pins the exact text of every Cloud key constant used by the ABX and universal algorithm parts,
 * and checks how those texts combine into the field names each algorithm registers. One table
 * pairs each constant, by reference, with the literal it must equal, and every test walks that
 * table. Two suffix maps, one for 2+X and one for HH, say which owners build several instances and
 * which suffix each instance adds. registered_names joins every key with its owner's suffixes, so
 * the tests can check the joined names for collisions and for clashes with registry keys. The
 * tests share no state beyond the function-local table and the namespace-scope maps, so their
 * order does not matter.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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
#include "algo/universal/leverage.hpp"
#include "algo/universal/liquidation_distance.hpp"
#include "algo/universal/liquidation_distance_state.hpp"
#include "algo/universal/load_graph.hpp"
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
#include "algo/universal/ruverudu_account.hpp"
#include "algo/universal/ruverudu_balance.hpp"
#include "algo/universal/ruverudu_eth_rate.hpp"
#include "algo/universal/ruverudu_hedger.hpp"
#include "algo/universal/ruverudu_position_dex.hpp"
#include "algo/universal/ruverudu_raredizeve.hpp"
#include "algo/universal/ruverudu_result.hpp"
#include "algo/universal/trade_mode.hpp"
#include "algo/universal/usd_rate.hpp"
#include "algo/universal/verticals.hpp"
#include "statistics/statistics.hpp"

namespace {

using namespace brisq::algo::universal;
namespace ABX = brisq::algo::ABX;

// One table row: the owner and member as spelled in the source, used for failure messages and
// owner lookups; a reference to the constant itself; and the literal it must equal. Because a
// member is a reference, rows can be copy-constructed into the vector but never assigned, which is
// all the braced table needs.
struct Key {
    // Stringized owner, such as "Positions" or "ABX::algorithm". It is compared with the
    // suffix-map keys and with the "Ruverudu" prefix, so it must match those spellings character
    // for character, or the owner silently falls into the default branch.
    std::string_view owner;
    // Stringized member name. It appears in every failure message, and registered_names compares
    // it with the two dataset member names to leave those rows out.
    std::string_view name;
    // Bound to the live constant rather than to a copy, so each test reads the same string the
    // algorithm code reads. The referenced string must outlive the table.
    const std::string& key;
    // The literal the constant must equal. Changing a constant's text makes
    // EveryConstantHoldsItsExactText fail until this literal is changed to match.
    std::string_view text;
};

// Stringizes owner and name and also uses them as a qualified member. For example, KEY(K, FIELD_K,
// "k") expands to Key{"K", "FIELD_K", K::FIELD_K, "k"}. A misspelled owner or member is therefore
// a compile error, not a skipped row. The owner is stringized exactly as written, so
// ABX::algorithm becomes "ABX::algorithm" with its alias, an owner name that no suffix map or
// Ruverudu check matches.
#define KEY(owner, name, text) Key{#owner, #name, owner::name, text}

// Every key constant with the exact text that stored registries and dashboard pages rely on.
const std::vector<Key>& all_keys() {
    // Built on the first call rather than at namespace scope, so the references are bound when a
    // test first runs, not while this file's static objects are initialized. Row order only
    // affects messages: NoTwoConstantsShareAText blames the later of two rows with equal text.
    static const std::vector<Key> table{
        KEY(ABX::algorithm, FIELD_PRODUCTION_MODE, "prod"),
        KEY(ABX::algorithm, FIELD_EXPERIMENTAL, "experimental"),
        KEY(ABX::algorithm, FIELD_INOP, "inop"),
        KEY(EmergencyMode, FIELD_ACTIVE, "emergency_mode"),
        KEY(OperatingModeSwitch, FIELD_OPERATING_MODE, "operating_mode"),
        KEY(Statistics, FIELD_ITERATION_BLOCK, "statistics:iteration_block"),
        KEY(Statistics, FIELD_FR_REQ_INTERVAL, "statistics:fr_req_interval"),
        KEY(Statistics, FIELD_SNAPSHOT_PERIOD, "statistics:snapshot_period"),
        KEY(Statistics, FIELD_AGG_FUNDING_QUANTITY_A, "statistics:agg_funding:quantity:a"),
        KEY(Statistics, FIELD_AGG_FUNDING_QUANTITY_B, "statistics:agg_funding:quantity:b"),
        KEY(Statistics, FIELD_AGG_FUNDING_QUANTITY_C, "statistics:agg_funding:quantity:c"),
        KEY(Statistics, FIELD_AFFORDABLE_DIVERGENCE, "statistics:affordable_divergence"),
        KEY(PostOnlySettings, FIELD_TRIES_COUNT, "post_only:tries_count:"),
        KEY(PostOnlySettings, FIELD_TRIES_DELAY, "post_only:tries_delay:"),
        KEY(PostOnlySettings, FIELD_LAST_IS_LIMIT, "post_only:last_is_limit:"),
        KEY(OrderBook, FIELD_MARK_PRICE, "orderbook:mark_price:"),
        KEY(OrderBook, FIELD_INDEX_PRICE, "orderbook:index_price:"),
        KEY(OrderBook, FIELD_MAX_BUY_ORDER_QUANTITY, "max_buy_order_quantity:"),
        KEY(OrderBook, FIELD_MAX_SELL_ORDER_QUANTITY, "max_sell_order_quantity:"),
        KEY(OrderBook, FIELD_OTD_FLAG, "orderbook:otd_flag:"),
        KEY(NecessaryTransaction, FIELD_NT, "nt:val:"),
        KEY(NecessaryTransaction, FIELD_NT_FLAG, "nt:flag:"),
        KEY(NecessaryTransaction, FIELD_NT_FORMULA, "nt:formula:"),
        KEY(NecessaryTransaction, FIELD_NT_JOURNAL_FORMULA, "nt:journal_formula:"),
        KEY(NecessaryTransaction, FIELD_NT_THRESHOLD, "nt:threshold:"),
        KEY(NecessaryTransaction, FIELD_NT_DEVIATION_FLAG, "nt:dev_flag:"),
        KEY(TradeMode, FIELD_TRADE_MODE, "tm::value"),
        KEY(TradeMode, FIELD_TRADE_MODE_AUTO, "tm::auto"),
        KEY(TradeMode, FIELD_SIGNAL_DELAY, "tm::delay"),
        KEY(TradeMode, FIELD_ORDER_TYPE_A, "tm::order_type_a"),
        KEY(TradeMode, FIELD_ORDER_TYPE_B, "tm::order_type_b"),
        KEY(TradeMode, FIELD_ORDER_TYPE_C, "tm::order_type_c"),
        KEY(TradeMode, FIELD_BLOCK_SIZE, "tm::block_size"),
        KEY(TradeMode, FIELD_BLOCK_SIZE_AUTO, "tm::block_size_auto"),
        KEY(TradeMode, FIELD_FLAT_SIGNAL_DELAY, "tm::flat::delay"),
        KEY(TradeMode, FIELD_FLAT_ORDER_TYPE_A, "tm::flat::order_type_a"),
        KEY(TradeMode, FIELD_FLAT_ORDER_TYPE_B, "tm::flat::order_type_b"),
        KEY(TradeMode, FIELD_FLAT_BLOCK_SIZE, "tm::flat::block_size"),
        KEY(TradeMode, FIELD_FLAT_BLOCK_SIZE_AUTO, "tm::flat::block_size_auto"),
        KEY(TradeMode, FIELD_FLAT_SWITCH_DELAY, "tm::flat::switch_delay"),
        KEY(TradeMode, FIELD_VOLATILE_SIGNAL_DELAY, "tm::volatile::delay"),
        KEY(TradeMode, FIELD_VOLATILE_ORDER_TYPE_A, "tm::volatile::order_type_a"),
        KEY(TradeMode, FIELD_VOLATILE_ORDER_TYPE_B, "tm::volatile::order_type_b"),
        KEY(TradeMode, FIELD_VOLATILE_BLOCK_SIZE, "tm::volatile::block_size"),
        KEY(TradeMode, FIELD_VOLATILE_BLOCK_SIZE_AUTO, "tm::volatile::block_size_auto"),
        KEY(TradeMode, FIELD_VOLATILE_SWITCH_DELAY, "tm::volatile::switch_delay"),
        KEY(TradeMode, FIELD_SWITCH_TIMER, "tm::timer"),
        KEY(TradeMode, FIELD_BLOCK_SIZE_THRESHOLD, "tm::block_size_threshold"),
        KEY(TradeMode, FIELD_BLOCK_SIZE_THRESHOLD_FLAG, "nt:block_size_threshold_flag"),
        KEY(MovingSettings, FIELD_MOVING_ENABLED, "moving:enabled:"),
        KEY(MovingSettings, FIELD_MOVING_METHOD, "moving:method:"),
        KEY(Barriers, FIELD_EXEC_TIMING, "exec_timing"),
        KEY(Barriers, FIELD_AFFORDABLE_SLIP, "affordable_slip"),
        KEY(Fees, FIELD_TAKER_FEE_A, "fee::taker::a"),
        KEY(Fees, FIELD_TAKER_FEE_A_NPTS, "fee::taker::a::npts"),
        KEY(Fees, FIELD_TAKER_FEE_B, "fee::taker::b"),
        KEY(Fees, FIELD_TAKER_FEE_B_NPTS, "fee::taker::b::npts"),
        KEY(Fees, FIELD_MAKER_FEE_A, "fee::maker::a"),
        KEY(Fees, FIELD_MAKER_FEE_A_NPTS, "fee::maker::a::npts"),
        KEY(Fees, FIELD_MAKER_FEE_B, "fee::maker::b"),
        KEY(Fees, FIELD_MAKER_FEE_B_NPTS, "fee::maker::b::npts"),
        KEY(Fees, FIELD_TAKER_FEE_SUM, "fee::taker::sum"),
        KEY(Fees, FIELD_MAKER_FEE_SUM, "fee::maker::sum"),
        KEY(UsdRate, FIELD_USD_RATE_AB_ALGO, "usd_rate:ab::algo"),
        KEY(UsdRate, FIELD_USD_RATE_AB, "usd_rate:ab::val"),
        KEY(UsdRate, FIELD_USD_RATE_C_ALGO, "usd_rate:c::algo"),
        KEY(UsdRate, FIELD_USD_RATE_C, "usd_rate:c::val"),
        KEY(UsdRate, FIELD_STABLE_COIN_RATE_ALGO, "stable_coin_rate::algo"),
        KEY(UsdRate, FIELD_STABLE_COIN_RATE, "stable_coin_rate::val"),
        KEY(Positions, FIELD_POSITION, "positions:pos:"),
        KEY(Positions, FIELD_POSITION_USD, "positions:pos_usd:"),
        KEY(Positions, FIELD_CV, "positions:cv:"),
        KEY(Positions, FIELD_CS, "positions:cs:"),
        KEY(Positions, FIELD_BITCOIN_MULTIPLIER, "positions:bm:"),
        KEY(Positions, FIELD_ENTRY_PRICE, "positions:enp:"),
        KEY(Positions, FIELD_LIQUIDATION_PRICE, "positions:lqp:"),
        KEY(Positions, FIELD_LOT_SIZE, "positions:lot_size:"),
        KEY(Positions, FIELD_MIN_AMOUNT, "positions:min_amount:"),
        KEY(ColdStorage, FIELD_HEDGE_AB_AMOUNT, "hedge::ab::amount"),
        KEY(ColdStorage, FIELD_HEDGE_AB_COEFFICIENT, "hedge::ab::cft"),
        KEY(ColdStorage, FIELD_HEDGE_AB_AUTO, "hedge::ab::auto"),
        KEY(ColdStorage, FIELD_CS_AB, "cs::ab"),
        KEY(ColdStorage, FIELD_HEDGE_C_AMOUNT, "hedge::c::amount"),
        KEY(ColdStorage, FIELD_HEDGE_C_COEFFICIENT, "hedge::c::cft"),
        KEY(ColdStorage, FIELD_HEDGE_C_AUTO, "hedge::c::auto"),
        KEY(ColdStorage, FIELD_CS_C, "cs::c"),
        KEY(ColdStorage, FIELD_CS_NH, "cs::nh"),
        KEY(Account, FIELD_SYM_OPEN_A, "sym_open:val:a"),
        KEY(Account, FIELD_SYM_OPEN_WARNING_A, "sym_open:warn:a"),
        KEY(Account, FIELD_SYM_OPEN_B, "sym_open:val:b"),
        KEY(Account, FIELD_SYM_OPEN_WARNING_B, "sym_open:warn:b"),
        KEY(Account, FIELD_SYM_OPEN_C, "sym_open:val:c"),
        KEY(Account, FIELD_SYM_OPEN_WARNING_C, "sym_open:warn:c"),
        KEY(Account, FIELD_UPL_BEST_SUM_USD, "sum:upl:best:usd"),
        KEY(Account, FIELD_UPL_BEST_A, "sym:upl:best:a"),
        KEY(Account, FIELD_UPL_BEST_A_USD, "sym:upl:best:a:usd"),
        KEY(Account, FIELD_UPL_BEST_B, "sym:upl:best:b"),
        KEY(Account, FIELD_UPL_BEST_B_USD, "sym:upl:best:b:usd"),
        KEY(Account, FIELD_UPL_BEST_C, "sym:upl:best:c"),
        KEY(Account, FIELD_UPL_BEST_C_USD, "sym:upl:best:c:usd"),
        KEY(Account, FIELD_ACC_UPL_BEST_A_USD, "acc:upl:best:a:usd"),
        KEY(Account, FIELD_ACC_UPL_BEST_B_USD, "acc:upl:best:b:usd"),
        KEY(Account, FIELD_ACC_UPL_BEST_C_USD, "acc:upl:best:c:usd"),
        KEY(Account, FIELD_UPL_BEST_SET_A, "acc:upl:best:a:set"),
        KEY(Account, FIELD_UPL_BEST_SET_B, "acc:upl:best:b:set"),
        KEY(Account, FIELD_UPL_BEST_SET_C, "acc:upl:best:c:set"),
        KEY(Account, FIELD_UPL_MARK_SUM_USD, "sum:upl:mark:usd"),
        KEY(Account, FIELD_UPL_MARK_A, "sym:upl:mark:a"),
        KEY(Account, FIELD_UPL_MARK_A_USD, "upl:mark:a:usd"),
        KEY(Account, FIELD_UPL_MARK_B, "sym:upl:mark:b"),
        KEY(Account, FIELD_UPL_MARK_B_USD, "upl:mark:b:usd"),
        KEY(Account, FIELD_UPL_MARK_C, "sym:upl:mark:c"),
        KEY(Account, FIELD_UPL_MARK_C_USD, "upl:mark:c:usd"),
        KEY(Account, FIELD_ACC_UPL_MARK_A_USD, "acc:upl:mark:a:usd"),
        KEY(Account, FIELD_ACC_UPL_MARK_B_USD, "acc:upl:mark:b:usd"),
        KEY(Account, FIELD_ACC_UPL_MARK_C_USD, "acc:upl:mark:c:usd"),
        KEY(Account, FIELD_UPL_MARK_SET_A, "acc:upl:mark:a:set"),
        KEY(Account, FIELD_UPL_MARK_SET_B, "acc:upl:mark:b:set"),
        KEY(Account, FIELD_UPL_MARK_SET_C, "acc:upl:mark:c:set"),
        KEY(Account, FIELD_EQ_BEST_SUM_USD, "eq_best:sum:usd"),
        KEY(Account, FIELD_EQ_BEST_A, "eq_best:a"),
        KEY(Account, FIELD_EQ_BEST_A_USD, "eq_best:a:usd"),
        KEY(Account, FIELD_EQ_BEST_B, "eq_best:b"),
        KEY(Account, FIELD_EQ_BEST_B_USD, "eq_best:b:usd"),
        KEY(Account, FIELD_EQ_BEST_C, "eq_best:c"),
        KEY(Account, FIELD_EQ_BEST_C_USD, "eq_best:c:usd"),
        KEY(Account, FIELD_ACC_EQ_BEST_A_USD, "acc:eq:best:a:usd"),
        KEY(Account, FIELD_ACC_EQ_BEST_B_USD, "acc:eq:best:b:usd"),
        KEY(Account, FIELD_ACC_EQ_BEST_C_USD, "acc:eq:best:c:usd"),
        KEY(Account, FIELD_EQ_MARK_SUM_USD, "eq_mark:sum:usd"),
        KEY(Account, FIELD_EQ_MARK_A, "eq_mark:a"),
        KEY(Account, FIELD_EQ_MARK_A_USD, "eq_mark:a:usd"),
        KEY(Account, FIELD_EQ_MARK_B, "eq_mark:b"),
        KEY(Account, FIELD_EQ_MARK_B_USD, "eq_mark:b:usd"),
        KEY(Account, FIELD_EQ_MARK_C, "eq_mark:c"),
        KEY(Account, FIELD_EQ_MARK_C_USD, "eq_mark:c:usd"),
        KEY(Account, FIELD_ACC_EQ_MARK_A_USD, "acc:eq:mark:a:usd"),
        KEY(Account, FIELD_ACC_EQ_MARK_B_USD, "acc:eq:mark:b:usd"),
        KEY(Account, FIELD_ACC_EQ_MARK_C_USD, "acc:eq:mark:c:usd"),
        KEY(Account, FIELD_WALLET_A, "wallet:a"),
        KEY(Account, FIELD_WALLET_A_USD, "wallet:a:usd"),
        KEY(Account, FIELD_WALLET_B, "wallet:b"),
        KEY(Account, FIELD_WALLET_B_USD, "wallet:b:usd"),
        KEY(Account, FIELD_WALLET_C, "wallet:c"),
        KEY(Account, FIELD_WALLET_C_USD, "wallet:c:usd"),
        KEY(Account, FIELD_WALLET_SUM, "wallet:sum"),
        KEY(Account, FIELD_ACC_WALLET_A_USD, "acc:wallet:a:usd"),
        KEY(Account, FIELD_ACC_WALLET_B_USD, "acc:wallet:b:usd"),
        KEY(Account, FIELD_ACC_WALLET_C_USD, "acc:wallet:c:usd"),
        KEY(Account, FIELD_AVL_SUM_USD, "sum:avl:usd"),
        KEY(Account, FIELD_AVL_A, "sym:avl:a"),
        KEY(Account, FIELD_AVL_A_USD, "sym:avl:a:usd"),
        KEY(Account, FIELD_AVL_B, "sym:avl:b"),
        KEY(Account, FIELD_AVL_B_USD, "sym:avl:b:usd"),
        KEY(Account, FIELD_AVL_C, "sym:avl:c"),
        KEY(Account, FIELD_AVL_C_USD, "sym:avl:c:usd"),
        KEY(Account, FIELD_ACC_AVL_A_USD, "acc:avl:a:usd"),
        KEY(Account, FIELD_ACC_AVL_B_USD, "acc:avl:b:usd"),
        KEY(Account, FIELD_ACC_AVL_C_USD, "acc:avl:c:usd"),
        KEY(Account, FIELD_EQ_MARK_SET_A, "acc:eq:mark:a:set"),
        KEY(Account, FIELD_EQ_MARK_SET_B, "acc:eq:mark:b:set"),
        KEY(Account, FIELD_EQ_MARK_SET_C, "acc:eq:mark:c:set"),
        KEY(Account, FIELD_EQ_BEST_SET_A, "acc:eq:best:a:set"),
        KEY(Account, FIELD_EQ_BEST_SET_B, "acc:eq:best:b:set"),
        KEY(Account, FIELD_EQ_BEST_SET_C, "acc:eq:best:c:set"),
        KEY(Account, FIELD_WALLET_SET_A, "acc:wallet:a:set"),
        KEY(Account, FIELD_WALLET_SET_B, "acc:wallet:b:set"),
        KEY(Account, FIELD_WALLET_SET_C, "acc:wallet:c:set"),
        KEY(Account, FIELD_AVL_SET_A, "acc:avl:a:set"),
        KEY(Account, FIELD_AVL_SET_B, "acc:avl:b:set"),
        KEY(Account, FIELD_AVL_SET_C, "acc:avl:c:set"),
        KEY(Account, FIELD_ASSET_SUMMARY, "asset_summary"),
        KEY(MarginRatio, FIELD_MARGIN_RATIO, "mr:"),
        KEY(Leverage, FIELD_LEVERAGE, "leverage::val::"),
        KEY(Leverage, FIELD_MAX_LEVERAGE, "leverage::max::"),
        KEY(Leverage, FIELD_AUTO_LEVERAGE, "leverage::auto::"),
        KEY(ExchangeInformation, FIELD_EXCHANGE, "exchange::name::"),
        KEY(ExchangeInformation, FIELD_ACCOUNT, "exchange::acc::"),
        KEY(InstrumentSelector, FIELD_INSTRUMENT, "instrument:"),
        KEY(InstrumentSelector, FIELD_CONTRACT_TYPE, "contract_type:"),
        KEY(InstrumentSelector, FIELD_INSTRUMENTS_LIST, "instruments_list:"),
        KEY(AlarmSettings, FIELD_FLAG_HYSTERESIS, "flag_hysteresis"),
        KEY(AlarmSettings, FIELD_REPEAT_INTERVAL, "alarm_settings:repeat_interval"),
        KEY(AlarmSettings, FIELD_OTD_THRESHOLD, "alarm_settings:otd_threshold"),
        KEY(AlarmSettings, FIELD_OTD_DELAY, "alarm_settings:otd_delay"),
        KEY(AccountBalancing, FIELD_FROZEN_MARGIN_FLAG, "balancing:frozen_margin:flag"),
        KEY(AccountBalancing, FIELD_FROZEN_MARGIN_RATIO, "balancing:frozen_margin_ratio"),
        KEY(AccountBalancing, FIELD_FROZEN_MARGIN_THRESHOLD, "balancing:frozen_margin_threshold"),
        KEY(AccountBalancing, FIELD_FROZEN_MARGIN, "balancing:frozen_margin"),
        KEY(AccountBalancing, FIELD_ADJUSTED_EQUITY, "balancing:adjusted_equity"),
        KEY(AccountBalancing, FIELD_MAINTENANCE_MARGIN_RATIO, "balancing:maintenance_margin_ratio"),
        KEY(AccountBalancing, FIELD_MAINTENANCE_MARGIN_RATIO_THRESHOLD, "balancing:maintenance_margin_ratio_threshold"),
        KEY(AccountBalancing, FIELD_MAINTENANCE_MARGIN_RATIO_FLAG, "balancing:maintenance_margin_ratio_flag"),
        KEY(AccountBalancing, FIELD_IF_VAULT_FLAG, "balancing:if_vault:flag"),
        KEY(AccountBalancing, FIELD_IF_VAULT_LIMIT_A, "balancing:if_vault:limit_a"),
        KEY(AccountBalancing, FIELD_IF_VAULT_LIMIT_B, "balancing:if_vault:limit_b"),
        KEY(AccountBalancing, FIELD_IF_VAULT_THRESHOLD_A, "balancing:if_vault:threshold_a"),
        KEY(AccountBalancing, FIELD_IF_VAULT_THRESHOLD_B, "balancing:if_vault:threshold_b"),
        KEY(AccountBalancing, FIELD_MARGIN_HEALTH_FLAG, "balancing:margin_health:flag"),
        KEY(AccountBalancing, FIELD_MARGIN_HEALTH, "balancing:margin_health:value"),
        KEY(AccountBalancing, FIELD_MARGIN_HEALTH_MAX, "balancing:margin_health:max"),
        KEY(AccountBalancing, FIELD_MARGIN_HEALTH_MIN, "balancing:margin_health:min"),
        KEY(AccountBalancing, FIELD_MARGIN_HEALTH_THRESHOLD, "balancing:margin_health:threshold"),
        KEY(AccountBalancing, FIELD_MAM_MARGIN_EQUITY, "balancing:mam_margin:equity:value"),
        KEY(AccountBalancing, FIELD_MAM_MARGIN_EQUITY_MIN, "balancing:mam_margin:equity:min"),
        KEY(AccountBalancing, FIELD_MAM_MARGIN_EQUITY_MAX, "balancing:mam_margin:equity:max"),
        KEY(AccountBalancing, FIELD_MAM_MARGIN_FREE, "balancing:mam_margin:free:value"),
        KEY(AccountBalancing, FIELD_MAM_MARGIN_FREE_MIN, "balancing:mam_margin:free:min"),
        KEY(AccountBalancing, FIELD_MAM_MARGIN_FREE_MAX, "balancing:mam_margin:free:max"),
        KEY(AccountBalancing, FIELD_MAM_MARGIN_LOCKED, "balancing:mam_margin:locked:value"),
        KEY(AccountBalancing, FIELD_MAM_MARGIN_LOCKED_MIN, "balancing:mam_margin:locked:min"),
        KEY(AccountBalancing, FIELD_MAM_MARGIN_LOCKED_MAX, "balancing:mam_margin:locked:max"),
        KEY(LiquidationDistance, FIELD_LD, "ld::value::"),
        KEY(LiquidationDistance, FIELD_LD_MAX, "ld::max::"),
        KEY(LiquidationDistance, FIELD_LD_MIN, "ld::min::"),
        KEY(LiquidationDistance, FIELD_LD_STATE, "ld::state::"),
        KEY(LiquidationDistance, FIELD_LR, "ld::lr::"),
        KEY(LiquidationDistance, FIELD_LD_APS, "ld::aps::"),
        KEY(LiquidationDistance, FIELD_LD_RPS, "ld::rps::"),
        KEY(LiquidationDistance, FIELD_LD_RPS_MAX, "ld::rps::max::"),
        KEY(LiquidationDistance, FIELD_LD_RPS_MIN, "ld::rps::min::"),
        KEY(LiquidationDistance, FIELD_OFFSET, "ld::offset::"),
        KEY(LiquidationDistanceState, FIELD_STATE, "ld:state:unit"),
        KEY(LiquidationDistanceState, FIELD_STATE_ACC_ONE, "ld:state:acc_one"),
        KEY(LiquidationDistanceState, FIELD_STATE_ACC_TWO, "ld:state:acc_two"),
        KEY(LiquidationDistanceState, FIELD_THRESHOLD_CLOSE_ONLY, "ld:threshold:close_only"),
        KEY(LiquidationDistanceState, FIELD_THRESHOLD_FORCED_VERTICAL, "ld:threshold:forced_vertical"),
        KEY(LiquidationDistanceState, FIELD_THRESHOLD_REDUCE_POSITION, "ld:threshold:reduce_position"),
        KEY(LiquidationDistanceState, FIELD_THRESHOLD_KILL_POSITION, "ld:threshold:kill_position"),
        KEY(AvailableSpace, FIELD_VALUE, "available_space::value"),
        KEY(AvailableSpace, FIELD_FLAG, "available_space::flag"),
        KEY(AvailableSpace, FIELD_TIMESTAMP, "available_space::timestamp"),
        KEY(DataRetention, FIELD_PERIOD, "data_retention:period"),
        KEY(DataRetention, FIELD_INTERVAL, "data_retention:interval"),
        KEY(DataRetention, FIELD_ENABLED, "data_retention:enabled"),
        KEY(DataRetention, FIELD_SWITCH_MARK_PRICE_A, "data_retention:switch:mark_price_a"),
        KEY(DataRetention, FIELD_SWITCH_MARK_PRICE_B, "data_retention:switch:mark_price_b"),
        KEY(DataRetention, FIELD_SWITCH_LIQ_PRICE_A, "data_retention:switch:lqp_a"),
        KEY(DataRetention, FIELD_SWITCH_LIQ_PRICE_B, "data_retention:switch:lqp_b"),
        KEY(DataRetention, FIELD_SWITCH_POS_CONT_A, "data_retention:switch:pos_cont_a"),
        KEY(DataRetention, FIELD_SWITCH_POS_CONT_B, "data_retention:switch:pos_cont_b"),
        KEY(DataRetention, FIELD_SWITCH_LDMH, "data_retention:switch:ldmh"),
        KEY(DataRetention, FIELD_SWITCH_LDMU, "data_retention:switch:ldmu"),
        KEY(DataRetention, FIELD_SWITCH_BALANCE, "data_retention:switch:balance"),
        KEY(DataRetention, FIELD_SWITCH_LDLP_A_APS, "data_retention:switch:ldlp_a_aps"),
        KEY(DataRetention, FIELD_SWITCH_LDLP_A_RPS, "data_retention:switch:ldlp_a_rps"),
        KEY(DataRetention, FIELD_SWITCH_LDLP_B_APS, "data_retention:switch:ldlp_b_aps"),
        KEY(DataRetention, FIELD_SWITCH_LDLP_B_RPS, "data_retention:switch:ldlp_b_rps"),
        KEY(DataRetention, FIELD_DATASET, "data_retention:dataset:v3"),
        KEY(DataRetention, DATASET_INDEX, "data_retention:dataset:v4"),
        KEY(LoadGraph, FIELD_STATS_MAIN, "load_graph:main"),
        KEY(LoadGraph, FIELD_STATS_PRIORITY, "load_graph:priority"),
        KEY(Funding, FIELD_FP_DURATION, "funding:fp_duration"),
        KEY(Funding, FIELD_FFR_A, "funding:first:rate:a"),
        KEY(Funding, FIELD_SFR_A, "funding:second:rate:a"),
        KEY(Funding, FIELD_FFR_B, "funding:first:rate:b"),
        KEY(Funding, FIELD_SFR_B, "funding:second:rate:b"),
        KEY(Funding, FIELD_FFR_NPTS_A, "funding:first:npts:a"),
        KEY(Funding, FIELD_SFR_NPTS_A, "funding:second:npts:a"),
        KEY(Funding, FIELD_FFR_NPTS_B, "funding:first:npts:b"),
        KEY(Funding, FIELD_SFR_NPTS_B, "funding:second:npts:b"),
        KEY(Funding, FIELD_FFR_USD_A, "funding:first:usd:a"),
        KEY(Funding, FIELD_FFR_USD_B, "funding:first:usd:b"),
        KEY(Funding, FIELD_SFR_USD_A, "funding:second:usd:a"),
        KEY(Funding, FIELD_SFR_USD_B, "funding:second:usd:b"),
        KEY(Funding, FIELD_FFR_AST_A, "funding:first:ast:a"),
        KEY(Funding, FIELD_FFR_AST_B, "funding:first:ast:b"),
        KEY(Funding, FIELD_SFR_AST_A, "funding:second:ast:a"),
        KEY(Funding, FIELD_SFR_AST_B, "funding:second:ast:b"),
        KEY(Funding, FIELD_FFR_DATE_A, "funding:first:date:a"),
        KEY(Funding, FIELD_SFR_DATE_A, "funding:second:date:a"),
        KEY(Funding, FIELD_FFR_DATE_B, "funding:first:date:b"),
        KEY(Funding, FIELD_SFR_DATE_B, "funding:second:date:b"),
        KEY(Funding, FIELD_CALCULATE, "funding:calculate"),
        KEY(Funding, FIELD_AVG_A, "funding:avg_a"),
        KEY(Funding, FIELD_AVG_B, "funding:avg_b"),
        KEY(Funding, FIELD_CNT_A, "funding:cnt_a"),
        KEY(Funding, FIELD_CNT_B, "funding:cnt_b"),
        KEY(Funding, FIELD_T80_MODE, "funding:t80:mode"),
        KEY(Funding, FIELD_T80_CONST, "funding:t80:const"),
        KEY(Funding, FIELD_T80_MIN, "funding:t80:min"),
        KEY(Funding, FIELD_T80_MAX, "funding:t80:max"),
        KEY(Funding, FIELD_T40_MODE, "funding:t40:mode"),
        KEY(Funding, FIELD_T40_CONST, "funding:t40:const"),
        KEY(Funding, FIELD_T40_MIN, "funding:t40:min"),
        KEY(Funding, FIELD_T40_MAX, "funding:t40:max"),
        KEY(Funding, FIELD_T84_MODE, "funding:t84:mode"),
        KEY(Funding, FIELD_T84_CONST, "funding:t84:const"),
        KEY(Funding, FIELD_T84_MIN, "funding:t84:min"),
        KEY(Funding, FIELD_T84_MAX, "funding:t84:max"),
        KEY(Funding, FIELD_T128_MODE, "funding:t128:mode"),
        KEY(Funding, FIELD_T128_CONST, "funding:t128:const"),
        KEY(Funding, FIELD_T128_MIN, "funding:t128:min"),
        KEY(Funding, FIELD_T128_MAX, "funding:t128:max"),
        KEY(Funding, FIELD_T168_MODE, "funding:t168:mode"),
        KEY(Funding, FIELD_T168_CONST, "funding:t168:const"),
        KEY(Funding, FIELD_T168_MIN, "funding:t168:min"),
        KEY(Funding, FIELD_T168_MAX, "funding:t168:max"),
        KEY(Funding, FIELD_T1612_MODE, "funding:t1612:mode"),
        KEY(Funding, FIELD_T1612_CONST, "funding:t1612:const"),
        KEY(Funding, FIELD_T1612_MIN, "funding:t1612:min"),
        KEY(Funding, FIELD_T1612_MAX, "funding:t1612:max"),
        KEY(Funding, FIELD_FP0_A, "funding:fp0:value:a"),
        KEY(Funding, FIELD_FP0_B, "funding:fp0:value:b"),
        KEY(Funding, FIELD_FP1_A, "funding:fp1:value:a"),
        KEY(Funding, FIELD_FP1_B, "funding:fp1:value:b"),
        KEY(Funding, FIELD_FP2_A, "funding:fp2:value:a"),
        KEY(Funding, FIELD_FP2_B, "funding:fp2:value:b"),
        KEY(Funding, FIELD_T80, "funding:t80:value"),
        KEY(Funding, FIELD_T40, "funding:t40:value"),
        KEY(Funding, FIELD_T84, "funding:t84:value"),
        KEY(Funding, FIELD_T128, "funding:t128:value"),
        KEY(Funding, FIELD_T168, "funding:t168:value"),
        KEY(Funding, FIELD_T1612, "funding:t1612:value"),
        KEY(Funding, FIELD_A_FP1_C84_NPTS, "funding:a_fp1_c84_npts"),
        KEY(Funding, FIELD_B_FP2_C84_NPTS, "funding:b_fp2_c84_npts"),
        KEY(Funding, FIELD_A_FP1_N1612_NPTS, "funding:a_fp1_n1612_npts"),
        KEY(Funding, FIELD_B_FP2_N1612_NPTS, "funding:b_fp2_n1612_npts"),
        KEY(Funding, FIELD_A_FP2_C40_NPTS, "funding:a_fp2_c40_npts"),
        KEY(Funding, FIELD_B_FP1_C40_NPTS, "funding:b_fp1_c40_npts"),
        KEY(Funding, FIELD_A_FP2_N128_NPTS, "funding:a_fp2_n128_npts"),
        KEY(Funding, FIELD_B_FP1_N128_NPTS, "funding:b_fp1_n128_npts"),
        KEY(Funding, FIELD_A_FP0_C80_NPTS, "funding:a_fp0_c80_npts"),
        KEY(Funding, FIELD_B_FP0_C80_NPTS, "funding:b_fp0_c80_npts"),
        KEY(Funding, FIELD_A_FP0_N168_NPTS, "funding:a_fp0_n168_npts"),
        KEY(Funding, FIELD_B_FP0_N168_NPTS, "funding:b_fp0_n168_npts"),
        KEY(Funding, FIELD_A_O_NPTS, "funding:a_o_npts"),
        KEY(Funding, FIELD_B_O_NPTS, "funding:b_o_npts"),
        KEY(Funding, FIELD_FUNDING_RESULT_A, "funding:result:a"),
        KEY(Funding, FIELD_FUNDING_RESULT_B, "funding:result:b"),
        KEY(DifferentialPNL, FIELD_VALUE, "diff_pnl:value"),
        KEY(DifferentialPNL, FIELD_SUM, "diff_pnl:sum"),
        KEY(DifferentialPNL, FIELD_EFFECTIVE_THRESHOLD, "diff_pnl:threshold"),
        KEY(DifferentialPNL, FIELD_FLAG, "diff_pnl:flag"),
        KEY(DifferentialPNL, FIELD_START_PRICE_A, "diff_pnl:start_price:a"),
        KEY(DifferentialPNL, FIELD_START_PRICE_B, "diff_pnl:start_price:b"),
        KEY(DifferentialPNL, FIELD_START_PRICE_C, "diff_pnl:start_price:c"),
        KEY(DifferentialPNL, FIELD_POS_SNAPSHOT_USD_A, "diff_pnl:position:usd:a"),
        KEY(DifferentialPNL, FIELD_POS_SNAPSHOT_USD_B, "diff_pnl:position:usd:b"),
        KEY(DifferentialPNL, FIELD_POS_SNAPSHOT_CONT_A, "diff_pnl:position:cont:a"),
        KEY(DifferentialPNL, FIELD_POS_SNAPSHOT_CONT_B, "diff_pnl:position:cont:b"),
        KEY(DifferentialPNL, FIELD_POS_SNAPSHOT_AVG_AB, "diff_pnl:position:usd:avg_ab"),
        KEY(DifferentialPNL, FIELD_POS_SNAPSHOT_IMPLIED_A, "diff_pnl:position:implied:a"),
        KEY(DifferentialPNL, FIELD_POS_SNAPSHOT_IMPLIED_B, "diff_pnl:position:implied:b"),
        KEY(DifferentialPNL, FIELD_UPL_IMPLIED_A, "diff_pnl:upl_implied:a"),
        KEY(DifferentialPNL, FIELD_UPL_IMPLIED_B, "diff_pnl:upl_implied:b"),
        KEY(DifferentialPNL, FIELD_UPL_IMPLIED_USD_A, "diff_pnl:upl_implied_usd:a"),
        KEY(DifferentialPNL, FIELD_UPL_IMPLIED_USD_B, "diff_pnl:upl_implied_usd:b"),
        KEY(DifferentialPNL, FIELD_END_PRICE_A, "diff_pnl:end_price:a"),
        KEY(DifferentialPNL, FIELD_END_PRICE_B, "diff_pnl:end_price:b"),
        KEY(DifferentialPNL, FIELD_END_PRICE_C, "diff_pnl:end_price:c"),
        KEY(DifferentialPNL, FIELD_MODE, "diff_pnl:mode"),
        KEY(DifferentialPNL, FIELD_BASE, "diff_pnl:base"),
        KEY(DifferentialPNL, FIELD_THRESHOLD_PRESET_VALUE, "diff_pnl:threshold:preset:value"),
        KEY(DifferentialPNL, FIELD_THRESHOLD_PRESET_MODE, "diff_pnl:threshold:preset:mode"),
        KEY(DifferentialPNL, FIELD_MIN_THRESHOLD_PRESET, "diff_pnl:min_threshold:preset"),
        KEY(DifferentialPNL, FIELD_MIN_THRESHOLD, "diff_pnl:min_threshold:value"),
        KEY(Results, FIELD_DATE_OF_START, "results:date_of_start"),
        KEY(Results, FIELD_A_EQ_MARK_INIT, "results:a_eq_mark_init"),
        KEY(Results, FIELD_B_EQ_MARK_INIT, "results:b_eq_mark_init"),
        KEY(Results, FIELD_EQ_MARK_INIT, "results:eq_mark_init"),
        KEY(Results, FIELD_A_EQ_BEST_INIT, "results:a_eq_best_init"),
        KEY(Results, FIELD_B_EQ_BEST_INIT, "results:b_eq_best_init"),
        KEY(Results, FIELD_EQ_BEST_INIT, "results:eq_best_init"),
        KEY(Results, FIELD_A_FLOATING_REVENUE_INIT, "results:a_floating_revenue_init"),
        KEY(Results, FIELD_B_FLOATING_REVENUE_INIT, "results:b_floating_revenue_init"),
        KEY(Results, FIELD_C_FLOATING_REVENUE_INIT, "results:c_floating_revenue_init"),
        KEY(Results, FIELD_A_FLOATING_REVENUE_CHANGE, "results:a_floating_revenue_change"),
        KEY(Results, FIELD_B_FLOATING_REVENUE_CHANGE, "results:b_floating_revenue_change"),
        KEY(Results, FIELD_C_FLOATING_REVENUE_CHANGE, "results:c_floating_revenue_change"),
        KEY(Results, FIELD_FLOATING_REVENUE_CHANGE_USD, "results:floating_rev_change_usd"),
        KEY(Results, FIELD_A_FIXED_REVENUE, "results:a_fixed_revenue"),
        KEY(Results, FIELD_B_FIXED_REVENUE, "results:b_fixed_revenue"),
        KEY(Results, FIELD_C_FIXED_REVENUE, "results:c_fixed_revenue"),
        KEY(Results, FIELD_FIXED_REVENUE_USD, "results:fixed_rev_usd"),
        KEY(Results, FIELD_A_FUNDINGS, "results:a_fundings"),
        KEY(Results, FIELD_B_FUNDINGS, "results:b_fundings"),
        KEY(Results, FIELD_C_FUNDINGS, "results:c_fundings"),
        KEY(Results, FIELD_FUNDINGS_USD, "results:fundings_usd"),
        KEY(Results, FIELD_A_FEES, "results:a_fees"),
        KEY(Results, FIELD_B_FEES, "results:b_fees"),
        KEY(Results, FIELD_C_FEES, "results:c_fees"),
        KEY(Results, FIELD_FEES_USD, "results:fees_usd"),
        KEY(Results, FIELD_A_PROFIT_USD, "results:a_profit_usd"),
        KEY(Results, FIELD_B_PROFIT_USD, "results:b_profit_usd"),
        KEY(Results, FIELD_PROFIT_MOD_USD, "results:profit_mod_usd"),
        KEY(Results, FIELD_PROFIT_CALC_USD, "results:profit_calc_usd"),
        KEY(Results, FIELD_PROFIT_DIV_USD, "results:profit_div_usd"),
        KEY(Results, FIELD_PROFIT_DIV_PERCENT, "results:profit_div_percent"),
        KEY(Results, FIELD_EQ_MARK_CALC, "results:eq_mark_calc"),
        KEY(Results, FIELD_EQ_MARK_CALC_DIV, "results:eq_mark_calc_div"),
        KEY(AdjustmentSBC, FIELD_ADJ_SBC, "adj:adj_sbc"),
        KEY(AdjustmentSBC, FIELD_ADJ_SBC_AUTO, "adj:adj_sbc_auto"),
        KEY(AdjustmentSBC, FIELD_ADJ_SBC_DRC, "adj:adj_sbc_drc"),
        KEY(AdjustmentSBC, FIELD_CALC_ADJ_SBC, "adj:calc_adj_sbc"),
        KEY(AdjustmentSBC, FIELD_ADJ_SBC_LIMIT, "adj:adj_sbc_limit"),
        KEY(AdjustmentSBC, FIELD_NPTS_PER_POS, "adj:npts_per_pos"),
        KEY(AdjustmentSBC, FIELD_B_MAX_POS_USD, "adj:b_max_pos_usd"),
        KEY(AdjustmentSBC, FIELD_ADJ_CNT, "adj:adj_cnt"),
        KEY(AdjustmentSBC, FIELD_NPTS_PER_ADJ, "adj:npts_per_adj"),
        KEY(AdjustmentSBC, FIELD_NPTS_PER_PRC_CHG, "adj:npts_per_prc_chg"),
        KEY(AdjustmentSBC, FIELD_HST_PRD, "adj:hst_prd"),
        KEY(AdjustmentSBC, FIELD_MOV_PRD, "adj:mov_prd"),
        KEY(AdjustmentSBC, FIELD_PERIOD_START, "adj:period_start"),
        KEY(AdjustmentSBC, FIELD_PERIOD_END, "adj:period_end"),
        KEY(AdjustmentSBC, FIELD_GEN_SAM_PRICE_MIN, "adj:min_gen_sam_price"),
        KEY(AdjustmentSBC, FIELD_GEN_SAM_PRICE_MAX, "adj:max_gen_sam_price"),
        KEY(BCD, FIELD_BCD, "bcd::value"),
        KEY(BCD, FIELD_BCD_AUTO, "bcd::auto"),
        KEY(BCD, FIELD_BCD_AB_ADD, "bcd::ab_add"),
        KEY(BCD, FIELD_BCD_AB_ADD_AUTO, "bcd::ab_add_auto"),
        KEY(BCD, FIELD_BCD_BA_ADD, "bcd::ba_add"),
        KEY(BCD, FIELD_BCD_BA_ADD_AUTO, "bcd::ba_add_auto"),
        KEY(BCD, FIELD_BCD_PREM, "bcd::prem"),
        KEY(BCD, FIELD_BCD_PREM_AB, "bcd::prem_ab"),
        KEY(BCD, FIELD_BCD_PREM_BA, "bcd::prem_ba"),
        KEY(Deltas, FIELD_DELTA_NPTS, "delta:npts:"),
        KEY(Deltas, FIELD_DELTA_NPTS_MIN, "delta:npts:min:"),
        KEY(Deltas, FIELD_DELTA_NPTS_MAX, "delta:npts:max:"),
        KEY(Deltas, FIELD_DELTA_PTS, "delta:pts:"),
        KEY(Deltas, FIELD_DELTA_PTS_MIN, "delta:pts:min:"),
        KEY(Deltas, FIELD_DELTA_PTS_MAX, "delta:pts:max:"),
        KEY(MM_Threshold, FIELD_FLAG, "mm_thr:flag"),
        KEY(MM_Threshold, FIELD_ESTIMATED_POSITION_A, "mm_thr:est_pos:a"),
        KEY(MM_Threshold, FIELD_ESTIMATED_POSITION_B, "mm_thr:est_pos:b"),
        KEY(MM_Threshold, FIELD_THRESHOLD_A, "mm_thr:thresholds:a"),
        KEY(MM_Threshold, FIELD_THRESHOLD_B, "mm_thr:thresholds:b"),
        KEY(K, FIELD_K, "k"),
        KEY(K, FIELD_MAX_POSITION, "max_pos_usd"),
        KEY(GenSamPrice, FIELD_GEN_SAM_PRICE, "gen_sam_price"),
        KEY(AdjustPosition, FIELD_MAX_NT, "adjpos:max_nt"),
        KEY(AdjustPosition, FIELD_MIN_NT, "adjpos:min_nt"),
        KEY(AdjustPosition, FIELD_DELAY, "adjpos:delay"),
        KEY(AdjustPosition, FIELD_ORDER_TYPE, "adjpos:order_type"),
        KEY(AdjustPosition, FIELD_ATTEMPTS, "adjpos:attempts"),
        KEY(AdjustPosition, FIELD_ATTEMPTS_MAX, "adjpos:attempts_max"),
        KEY(AdjustPosition, FIELD_TOTAL, "adjpos:total"),
        KEY(AdjustPosition, FIELD_TOTAL_MAX, "adjpos:total_max"),
        KEY(AdjustPosition, FIELD_SUCCEED, "adjpos:succeed"),
        KEY(AdjustPosition, FIELD_FAILED, "adjpos:failed"),
        KEY(AdjustPosition, FIELD_MAX_BLOCK, "adjpos:max_block"),
        KEY(AdjustPosition, FIELD_TIMER, "adjpos:timer"),
        KEY(AdjustPosition, FIELD_INSTRUMENT, "adjpos:instrument"),
        KEY(AdjustPositionC, FIELD_MAX_NT, "adjpos_c:max_nt"),
        KEY(AdjustPositionC, FIELD_MIN_NT, "adjpos_c:min_nt"),
        KEY(AdjustPositionC, FIELD_DELAY, "adjpos_c:delay"),
        KEY(AdjustPositionC, FIELD_TIMER, "adjpos_c:timer"),
        KEY(AdjustPositionC, FIELD_ORDER_TYPE, "adjpos_c:order_type"),
        KEY(AdjustPositionC, FIELD_MAX_BLOCK, "adjpos_c:max_block"),
        KEY(AdjustPositionC, FIELD_ATTEMPTS, "adjpos_c:attempts"),
        KEY(AdjustPositionC, FIELD_ATTEMPTS_LIMIT, "adjpos_c:attempts_limit"),
        KEY(AdjustPositionC, FIELD_TOTAL, "adjpos_c:total"),
        KEY(AdjustPositionC, FIELD_TOTAL_LIMIT, "adjpos_c:total_limit"),
        KEY(AdjustPositionC, FIELD_SUCCEED, "adjpos_c:succeed"),
        KEY(AdjustPositionC, FIELD_FAILED, "adjpos_c:failed"),
        KEY(AdjustPositionC, FIELD_VERBOSE_STATUS, "adjpos_c:verbose_status"),
        KEY(ReducePosition, FIELD_BLOCK_SIZE, "repos:block"),
        KEY(ReducePosition, FIELD_TIMEOUT, "repos:timeout"),
        KEY(ReducePosition, FIELD_ATTEMPTS_MAX, "repos:attempts_max"),
        KEY(ReducePosition, FIELD_ATTEMPTS, "repos:attempts"),
        KEY(ReducePosition, FIELD_TOTAL_MAX, "repos:total_max"),
        KEY(ReducePosition, FIELD_TOTAL, "repos:total"),
        KEY(ReducePosition, FIELD_DELAY, "repos:delay"),
        KEY(KillPosition, FIELD_TIMEOUT, "killpos:timeout"),
        KEY(KillPosition, FIELD_ATTEMPTS_MAX, "killpos:attempts_max"),
        KEY(KillPosition, FIELD_ATTEMPTS, "killpos:attempts"),
        KEY(KillPosition, FIELD_TOTAL_MAX, "killpos:total_max"),
        KEY(KillPosition, FIELD_TOTAL, "killpos:total"),
        KEY(KillPosition, FIELD_DELAY, "killpos:delay"),
        KEY(ForcedVertical, FIELD_FV_DELAY, "ld:fv:delay"),
        KEY(ForcedVertical, FIELD_FV_TIMER, "ld:fv:timer"),
        KEY(ForcedVertical, FIELD_FV_MAX_BLOCK, "ld:fv:max_block"),
        KEY(Recovery, FIELD_BLOCK_AB, "recovery::block:AB"),
        KEY(Recovery, FIELD_BLOCK_C, "recovery::block:C"),
        KEY(Verticals, FIELD_TIMER, "verticals:timer"),
        KEY(Verticals, FIELD___A_calc__block_size_cont, "A_calc__block_size_cont"),
        KEY(Verticals, FIELD___B_calc__block_size_cont, "B_calc__block_size_cont"),
        KEY(Verticals, FIELD___order_supposedly_placed, "order_supposedly_placed"),
        KEY(Verticals, FIELD_VERTICAL_CLOSE_LIMIT_A, "vertical_close_limit_a"),
        KEY(Verticals, FIELD_VERTICAL_CLOSE_LIMIT_B, "vertical_close_limit_b"),
        KEY(Verticals, FIELD_VERTICAL_CLOSE_LIMIT, "vertical_close_limit"),
        KEY(Verticals, FIELD_VERTICAL_CLOSE_LIMIT_COEFFICIENT, "vertical_close_limit_coefficient"),
        KEY(Verticals, FIELD_VERTICAL_CLOSE_LIMIT_FLAG, "vertical_close_limit_flag"),
        KEY(Verticals, FIELD_VERTICAL_CLOSE_LIMIT_BLOCK_SIZE, "vertical_close_limit_block_size"),
        KEY(Correction, FIELD_BLOCK_SIZE, "correction:block:"),
        KEY(Correction, FIELD_DELAY, "correction:delay:"),
        KEY(Correction, FIELD_TIMER, "correction:timer:"),
        KEY(Correction, FIELD_ATTEMPTS_MAX, "correction:attempts_max:"),
        KEY(Correction, FIELD_TOTAL_MAX, "correction:total_max:"),
        KEY(Correction, FIELD_ATTEMPTS, "correction:attempts:"),
        KEY(Correction, FIELD_TOTAL, "correction:total:"),
        KEY(Correction, FIELD_SUCCEED, "correction:succeed:"),
        KEY(Correction, FIELD_FAILED, "correction:failed:"),
        KEY(Equalization, FIELD_AUTOMATIC, "equalization:automatic"),
        KEY(Equalization, FIELD_DELAY, "equalization:delay"),
        KEY(Equalization, FIELD_TIMER, "equalization:timer"),
        KEY(Equalization, FIELD_MAX_BLOCK, "equalization:max_block"),
        KEY(Equalization, FIELD_TOTAL, "equalization:total"),
        KEY(Equalization, FIELD_TOTAL_USED, "equalization:total_used"),
        KEY(Equalization, FIELD_ORDER_TYPE, "equalization:order_type"),
        KEY(Equalization, FIELD_VERBOSE_STATUS, "equalization:verbose_status"),
        KEY(Equalization, FIELD_HISTORY, "equalization:history"),
        KEY(RuveruduRaredizeve, FIELD_SWITCH_ON, "hh:raredizeve:switch"),
        KEY(RuveruduRaredizeve, FIELD_SWITCH_OFF_ASAP, "hh:raredizeve:switch_off_asap"),
        KEY(RuveruduRaredizeve, FIELD_STATUS, "hh:raredizeve:status"),
        KEY(RuveruduRaredizeve, FIELD_TIMER, "hh:raredizeve:timer"),
        KEY(RuveruduRaredizeve, FIELD_STABLE_EXIT_DELAY, "hh:raredizeve:stable_exit_delay"),
        KEY(RuveruduRaredizeve, FIELD_STABLE_EXIT_OFFSET, "hh:raredizeve:stable_exit_offset"),
        KEY(RuveruduRaredizeve, FIELD_VOLATILE_EXIT_DELAY, "hh:raredizeve:volatile_exit_delay"),
        KEY(RuveruduRaredizeve, FIELD_VOLATILE_EXIT_OFFSET, "hh:raredizeve:volatile_exit_offset"),
        KEY(RuveruduRaredizeve, FIELD_BANDWIDTH, "hh:raredizeve:bandwidth"),
        KEY(RuveruduRaredizeve, FIELD_ROUND_START_TIMEPOINT, "hh:raredizeve:round:tp"),
        KEY(RuveruduRaredizeve, FIELD_ROUND_START_TOTAL, "hh:raredizeve:round:total"),
        KEY(RuveruduRaredizeve, FIELD_ROUND_DURATION, "hh:raredizeve:round:duration"),
        KEY(RuveruduRaredizeve, FIELD_ROUND_PROFIT_USD, "hh:raredizeve:round:profit_usd"),
        KEY(RuveruduRaredizeve, FIELD_ROUND_PROFIT_PERCENT, "hh:raredizeve:round:profit_percent"),
        KEY(RuveruduRaredizeve, FIELD_ROUND_HISTORY, "hh:raredizeve:round:history"),
        KEY(RuveruduRaredizeve, FIELD_ROUND_COLLECTED_FEES, "hh:raredizeve:round:collected_fees"),
        KEY(RuveruduRaredizeve, FIELD_ROUND_POSITION_ID, "hh:raredizeve:round:position_id"),
        KEY(RuveruduHedger, FIELD_SWITCH_ON, "hh:hedger:switch"),
        KEY(RuveruduHedger, FIELD_BLOCK_SIZE, "hh:hedger:block_size"),
        KEY(RuveruduHedger, FIELD_DELAY, "hh:hedger:delay"),
        KEY(RuveruduHedger, FIELD_TIMER, "hh:hedger:timer"),
        KEY(RuveruduHedger, FIELD_STATUS, "hh:hedger:status"),
        KEY(RuveruduBalance, FIELD_BALANCE, "hh:balance"),
        KEY(RuveruduBalance, FIELD_BALANCE_MAX, "hh:balance:max"),
        KEY(RuveruduBalance, FIELD_BALANCE_MIN, "hh:balance:min"),
        KEY(RuveruduBalance, FIELD_TOTAL_A, "hh:balance:total:a"),
        KEY(RuveruduBalance, FIELD_TOTAL_B, "hh:balance:total:b"),
        KEY(RuveruduBalance, FIELD_WALLET_SET_A, "hh:wallet_set:a"),
        KEY(RuveruduBalance, FIELD_WALLET_SET_B, "h:wallet_set:b"),
        KEY(RuveruduBalance, FIELD_WALLET_WETH_AST, "hh:wallet:weth:ast"),
        KEY(RuveruduBalance, FIELD_WALLET_WETH_USD, "hh:wallet:weth:usd"),
        KEY(RuveruduBalance, FIELD_WALLET_USDC_AST, "hh:wallet:usdc:ast"),
        KEY(RuveruduBalance, FIELD_WALLET_USDC_USD, "hh:wallet:usdc:usd"),
        KEY(RuveruduResult, FIELD_RESULT, "hh:result"),
        KEY(RuveruduResult, FIELD_INITIAL_TOTAL_A, "hh:result:initial:total:a"),
        KEY(RuveruduResult, FIELD_INITIAL_TOTAL_B, "hh:result:initial:total:b"),
        KEY(RuveruduResult, FIELD_INITIAL_TOTAL_SUM, "hh:result:initial:total:sum"),
        KEY(RuveruduResult, FIELD_INITIAL_TS, "hh:result:initial:ts"),
        KEY(RuveruduResult, FIELD_PROFIT_PER_DAY, "hh:result:profit:day:usd"),
        KEY(RuveruduResult, FIELD_PROFIT_PER_DAY_PERCENT, "hh:result:profit:day:pct"),
        KEY(RuveruduResult, FIELD_PROFIT_PER_MONTH, "hh:result:profit:mo:usd"),
        KEY(RuveruduResult, FIELD_PROFIT_PER_MONTH_PERCENT, "hh:result:profit:mo:pct"),
        KEY(RuveruduResult, FIELD_PROFIT_PER_YEAR, "hh:result:profit:year:usd"),
        KEY(RuveruduResult, FIELD_PROFIT_PER_YEAR_PERCENT, "hh:result:profit:year:pct"),
        KEY(RuveruduPositionDEX, FIELD_POSITION_ID, "hh:position:id"),
        KEY(RuveruduPositionDEX, FIELD_POSITION_USD, "hh:position:usd"),
        KEY(RuveruduPositionDEX, FIELD_POSITION_0, "hh:position:0"),
        KEY(RuveruduPositionDEX, FIELD_POSITION_1, "hh:position:1"),
        KEY(RuveruduPositionDEX, FIELD_FEE_USD, "hh:fee:usd"),
        KEY(RuveruduPositionDEX, FIELD_FEE_0, "hh:fee:0"),
        KEY(RuveruduPositionDEX, FIELD_FEE_1, "hh:fee:1"),
        KEY(RuveruduPositionDEX, FIELD_TIMESTAMP, "hh:position:timestamp"),
        KEY(RuveruduAccount, FIELD_POSITION, "hh:position:"),
        KEY(RuveruduAccount, FIELD_WALLET, "hh:wallet:"),
        KEY(RuveruduAccount, FIELD_EQ_MARK, "hh:eq_mark:"),
        KEY(RuveruduAccount, FIELD_LOT_SIZE, "hh:lot_size:"),
        KEY(RuveruduAccount, FIELD_CV, "hh:cv:"),
        KEY(RuveruduETHRate, FIELD_ETH_RATE, "hh:eth_rate:"),
        KEY(RuveruduETHRate, FIELD_STABLE_COIN_RATE, "hh:stable_coin_rate:"),
        KEY(RuveruduETHRate, FIELD_LOT_SIZE_A, "hh:lot_size_a:"),
        KEY(RuveruduETHRate, FIELD_BASE_FEE_PER_GAS, "hh:base_fee_per_gas"),
    };
    // Returned by reference, so the rows are walked in place on every call and are never copied.
    return table;
}

#undef KEY

using Suffixes = std::vector<std::string>;

// Four instances, A to D. With OrderBook::FIELD_MARK_PRICE, which is "orderbook:mark_price:", this
// yields orderbook:mark_price:A through orderbook:mark_price:D.
const Suffixes letters_ad{"A", "B", "C", "D"};
// Three instances, A to C, used by MarginRatio, Leverage and LiquidationDistance. For example,
// "mr:" becomes mr:A, mr:B and mr:C.
const Suffixes letters_ac{"A", "B", "C"};
// Two instances, used only by the HH map. ExchangeInformation, InstrumentSelector and
// RuveruduAccount each get an A side and a B side there.
const Suffixes letters_ab{"A", "B"};
// Ordered pair names for Deltas. Each direction is its own instance, so AB and BA register
// separate names, such as delta:pts:AB and delta:pts:BA, and DC is distinct from CD.
const Suffixes pair_names{"AB", "BA", "AD", "DA", "BD", "DB", "CD", "DC"};
// The instances of NecessaryTransaction and Correction: one for the AB pair and one for C. This
// gives names such as nt:val:AB and correction:timer:C.
const Suffixes nt_names{"AB", "C"};
// A single empty suffix, so each key is registered unchanged as exactly one name. registered_names
// also points at this list for every 2+X owner that abx_instances does not name.
const Suffixes whole{""};

// The instances each algorithm builds, by owner; under 2+X an owner missing here builds one instance under the
// whole keys. Every key of an owner listed here with letters or names is a prefix.
const std::map<std::string_view, Suffixes> abx_instances{
    {"PostOnlySettings", letters_ad},    {"OrderBook", letters_ad},          {"NecessaryTransaction", nt_names},
    {"MovingSettings", letters_ad},      {"Positions", letters_ad},          {"MarginRatio", letters_ac},
    {"Leverage", letters_ac},            {"ExchangeInformation", letters_ad}, {"InstrumentSelector", letters_ad},
    {"LiquidationDistance", letters_ac}, {"Deltas", pair_names},             {"Correction", nt_names},
};
// HH registers only the owners listed here and skips every other owner, so owners with whole keys
// must be listed explicitly. RuveruduAccount is the only owner here whose keys are prefixes
// without an abx_instances entry, which is why is_prefix names it separately.
const std::map<std::string_view, Suffixes> hh_instances{
    {"AvailableSpace", whole},      {"ExchangeInformation", letters_ab}, {"InstrumentSelector", letters_ab},
    {"RuveruduRaredizeve", whole},  {"RuveruduHedger", whole},           {"RuveruduBalance", whole},
    {"RuveruduResult", whole},      {"RuveruduPositionDEX", whole},      {"RuveruduAccount", letters_ab},
    {"RuveruduETHRate", whole},
};

// Ruverudu owners are absent from abx_instances. Without this check, the 2+X branch would give
// them the whole suffix and register their keys.
bool is_hh_only(std::string_view owner) { return owner.starts_with("Ruverudu"); }

// A key is a prefix when its owner builds lettered or named instances in 2+X, or when its owner is
// RuveruduAccount. ExchangeInformation and InstrumentSelector count as prefixes through their
// abx_instances entries, which also fits their A and B suffixes in HH. Both the colon rule and the
// bare-prefix check rely on this answer.
bool is_prefix(const Key& k) { return abx_instances.contains(k.owner) || k.owner == "RuveruduAccount"; }

// Full Cloud names as the algorithm registers them, prefix joined with each instance's suffix.
std::vector<std::string> registered_names(bool hh) {
    // Names are gathered in table order, then in suffix order for each key. Duplicates are kept,
    // so a caller can still detect them.
    std::vector<std::string> names;
    // The dataset rows are excluded before any owner lookup, so neither algorithm ever registers
    // them.
    for (const Key& k : all_keys()) {
        if (k.name == "FIELD_DATASET" || k.name == "DATASET_INDEX") continue;  // registry keys, never Cloud fields
        // Always ends up pointing at a list with static storage, either a map value or whole. This
        // keeps it valid after the branch that set it closes.
        const Suffixes* suffixes = nullptr;
        if (hh) {
            auto it = hh_instances.find(k.owner);
            // An owner missing from the HH map contributes nothing. For example, TradeMode and
            // ABX::algorithm register no HH names.
            if (it == hh_instances.end()) continue;
            suffixes = &it->second;
        } else {
            // Ruverudu owners are dropped first. Every remaining owner either finds its suffix
            // list or falls back to whole, so EmergencyMode yields only "emergency_mode".
            if (is_hh_only(k.owner)) continue;
            auto it = abx_instances.find(k.owner);
            suffixes = it == abx_instances.end() ? &whole : &it->second;
        }
        // Plain concatenation adds no separator, so a prefix must carry its own trailing colon.
        // Positions::FIELD_POSITION, which is "positions:pos:", together with letters_ad, gives
        // positions:pos:A, positions:pos:B, positions:pos:C and positions:pos:D.
        for (const std::string& s : *suffixes) names.push_back(k.key + s);
    }
    // Returned by value; each call rebuilds the list from the table and the maps.
    return names;
}

// Fails on any edit to a constant's text, including a change made only in the algorithm headers.
TEST(CloudKeys, EveryConstantHoldsItsExactText) {
    // Every row is checked. The message names the row by owner and member, so the failing constant
    // can be found without searching the table.
    for (const Key& k : all_keys()) EXPECT_EQ(k.key, k.text) << k.owner << "::" << k.name;
}

// Two constants with equal text would refer to the same stored field under two different meanings.
TEST(CloudKeys, NoTwoConstantsShareAText) {
    // Maps each text to the first row that held it. The rows are read in table order, so that
    // first row is the earlier one.
    std::map<std::string, std::string> seen;
    for (const Key& k : all_keys()) {
        // Builds the owner::member label once, for both the stored entry and the message.
        std::string where = std::string(k.owner) + "::" + std::string(k.name);
        // emplace leaves an existing entry untouched and returns fresh as false with an iterator
        // to it. The message can then name both the repeating row and the first holder of that
        // text.
        auto [it, fresh] = seen.emplace(k.key, where);
        EXPECT_TRUE(fresh) << where << " repeats " << it->second << " (\"" << k.key << "\")";
    }
}

// A trailing ":" marks a prefix, except for three ETH-rate keys that are whole names ending in ":".
TEST(CloudKeys, OnlyPrefixesEndInColon) {
    // These three keys end in a colon yet are complete names. RuveruduETHRate is registered with
    // whole in hh_instances, so nothing is appended to them.
    // RuveruduETHRate::FIELD_BASE_FEE_PER_GAS has no colon and follows the general rule.
    const std::set<std::string> whole_with_colon{RuveruduETHRate::FIELD_ETH_RATE,
                                                 RuveruduETHRate::FIELD_STABLE_COIN_RATE,
                                                 RuveruduETHRate::FIELD_LOT_SIZE_A};
    // Every row is checked, including the 2+X-only and HH-only owners.
    for (const Key& k : all_keys()) {
        // Checks the constant's actual value, not the expected literal, so this test stays
        // meaningful even when the first test is failing.
        bool colon = k.key.ends_with(':');
        // For the listed names the rule is reversed: a colon is required and prefix status is
        // forbidden. Every other key must end in a colon exactly when is_prefix is true. So
        // "tm::value" passes as a whole key and "mr:" passes as a prefix, while a colon-ended key
        // of a whole-keyed owner fails.
        if (whole_with_colon.contains(k.key))
            EXPECT_TRUE(colon && !is_prefix(k)) << k.name;
        else
            EXPECT_EQ(colon, is_prefix(k)) << k.owner << "::" << k.name << " \"" << k.key << "\"";
    }
}

// Each algorithm registers every instance's fields in one Cloud: after the suffixes are joined, no two names
// may meet, and no bare prefix may be taken as a name.
TEST(CloudKeys, RegisteredNamesOfEachAlgorithmAreDistinct) {
    // Each algorithm gets a fresh set. A name registered by both algorithms, such as
    // exchange::name::A, is therefore not reported.
    for (bool hh : {false, true}) {
        std::set<std::string> names;
        // insert returns false on a repeat. This catches a whole key that meets a joined one. For
        // example, RuveruduPositionDEX registers hh:position:id, while RuveruduAccount's
        // "hh:position:" is joined with A and B. The two stay distinct only while no suffix equals
        // "id", "usd", "0", "1" or "timestamp".
        for (const std::string& n : registered_names(hh))
            EXPECT_TRUE(names.insert(n).second) << (hh ? "HH" : "2+X") << " registers \"" << n << "\" twice";
        for (const Key& k : all_keys()) {
            // A bare prefix would show up if an owner with prefix keys were given the whole
            // suffix. It would also show up if a joined name happened to equal some prefix's exact
            // text.
            if (is_prefix(k)) {
                EXPECT_FALSE(names.contains(k.key)) << "bare prefix " << k.key;
            }
        }
        // The registry keeps these beside the stored fields.
        EXPECT_FALSE(names.contains("barriers"));
        // The dataset rows are skipped when names are built. This check therefore guards against
        // another key, or a joined name, taking their text.
        EXPECT_FALSE(names.contains(DataRetention::FIELD_DATASET));
        EXPECT_FALSE(names.contains(DataRetention::DATASET_INDEX));
        // DATASET_CHUNK is not a table row. Every registered name, whole or joined, must avoid
        // starting with it.
        for (auto const& n : names) EXPECT_FALSE(n.starts_with(DataRetention::DATASET_CHUNK)) << n;
    }
}

// HH holds 56 DEX fields under whole keys and 10 account fields, A and B for each of the five prefixes.
TEST(CloudKeys, HhRegistersSixtySixDexFields) {
    // The 56 whole-key names are 17 RuveruduRaredizeve, 5 RuveruduHedger, 11 RuveruduBalance, 11
    // RuveruduResult, 8 RuveruduPositionDEX and 4 RuveruduETHRate keys. The 10 account names come
    // from hh:position:, hh:wallet:, hh:eq_mark:, hh:lot_size: and hh:cv:, each joined with A and
    // B.
    std::size_t dex = 0;
    // Each name adds the bool result, 0 or 1, and the || short-circuit means a name is counted at
    // most once. The h: check covers RuveruduBalance::FIELD_WALLET_SET_B, whose text is
    // "h:wallet_set:b". AvailableSpace, ExchangeInformation and InstrumentSelector names start
    // otherwise and are not counted.
    for (const std::string& n : registered_names(true)) dex += n.starts_with("hh:") || n.starts_with("h:");
    // Adding or removing a Ruverudu key, or giving RuveruduAccount a third instance, changes this
    // total. The total must then be updated along with the comment above the test.
    EXPECT_EQ(dex, 66u);
}

// Spot-checks joined names against hand-written text, so that a change to the suffix maps and a
// change to the key text cannot cancel each other out unnoticed.
TEST(CloudKeys, InstanceNamesAndLiteralLookupsMeetTheOwnersKeys) {
    // One case: the name built from the constant, and the text other code expects to find.
    struct Case {
        // Built with std::string's operator+, so a joined row is exactly the name registered_names
        // would produce for that instance.
        std::string joined;
        // A view over a literal; the rows live as long as the array.
        std::string_view expected;
    };
    // For example, Deltas::FIELD_DELTA_PTS_MAX, "delta:pts:max:", plus DC gives delta:pts:max:DC,
    // which is one of the pair_names instances. RuveruduAccount rows cover the HH side.
    const Case cases[] = {
        {PostOnlySettings::FIELD_TRIES_COUNT + "D", "post_only:tries_count:D"},
        {OrderBook::FIELD_MARK_PRICE + "A", "orderbook:mark_price:A"},
        {NecessaryTransaction::FIELD_NT + "AB", "nt:val:AB"},
        {NecessaryTransaction::FIELD_NT + "C", "nt:val:C"},
        {Positions::FIELD_POSITION + "D", "positions:pos:D"},
        {MarginRatio::FIELD_MARGIN_RATIO + "B", "mr:B"},
        {LiquidationDistance::FIELD_LD_RPS_MAX + "C", "ld::rps::max::C"},
        {Deltas::FIELD_DELTA_NPTS_MIN + "AB", "delta:npts:min:AB"},
        {Deltas::FIELD_DELTA_PTS_MAX + "DC", "delta:pts:max:DC"},
        {Correction::FIELD_TIMER + "C", "correction:timer:C"},
        {RuveruduAccount::FIELD_POSITION + "A", "hh:position:A"},
        {RuveruduAccount::FIELD_LOT_SIZE + "B", "hh:lot_size:B"},
        // Readers that name these fields by literal text instead of the constant.
        {K::FIELD_K, "k"},
        {GenSamPrice::FIELD_GEN_SAM_PRICE, "gen_sam_price"},
        {Verticals::FIELD_VERTICAL_CLOSE_LIMIT_BLOCK_SIZE, "vertical_close_limit_block_size"},
    };
    // Compares std::string with string_view through standard equality. A failure prints both
    // strings but not the case's position in the array.
    for (const Case& c : cases) EXPECT_EQ(c.joined, c.expected);
}

}  // namespace
