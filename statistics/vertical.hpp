/*
 * Declares the vertical's state, result and category codes and the Vertical record, which holds
 * one pair of orders with planned and filled prices, fees, slips and rates. Setters go through the
 * change mark, getters return the stored fields, and fee, slip and the barrier differences are
 * derived on each call rather than stored. The record can be moved but not copied.
 */
#pragma once

#include <cstdint>
#include <string>

#include "core/currency.hpp"
#include "core/enums.hpp"
#include "core/time_ms.hpp"
#include "core/uid.hpp"
#include "statistics/change_mark.hpp"

namespace brisq::statistics {

// These numbers are what dump writes and what the dataset's state filter matches: Processing 1,
// Completed 2.
enum class VerticalState : std::int32_t {
    none = 0,
    processing = 1,
    completed = 2,
};

// The same codes are written by dump and matched by the dataset's result filter; they are not in
// name order (empty 3, partially_filled 5). Only filled (2) switches on the filled-only counters.
enum class VerticalResult : std::int32_t {
    none = 0,
    processing = 1,
    filled = 2,
    empty = 3,
    invalid = 4,
    partially_filled = 5,
};

// The codes VerticalCategoryHelper::from_string gives for the lowercased names; none also stands
// for any unknown name.
enum class VerticalCategory : std::int32_t {
    none = 0,
    regular = 1,
    uncaught = 2,
    placed = 3,
    unplaced = 4,
};

class VerticalCategoryHelper {
public:
    // Case-insensitive; any text that names no category gives 0.
    static VerticalCategory from_string(std::string const& text);
};

// One pair of opposite orders on A and B. Plain value: its owner guards it.
// Fields are public so that the database loader can fill them without the
// setters (and so without touching the modified flag).
class Vertical {
public:
    using USD = currency::Currency<currency::USD>;
    using NPTS = currency::Currency<currency::NPTS>;

    // The mark the setters pass to store_if_different; modified() reads it.
    change_mark _modified;
    uid _id;
    // Kept as a time point; timestamp() returns it as milliseconds, which the dataset uses as the
    // record's map key.
    time_point _timestamp{};
    VerticalState _state = VerticalState::none;
    VerticalResult _result = VerticalResult::none;
    VerticalCategory _category = VerticalCategory::none;
    TradeVerticalSignalDirection _direction = TradeVerticalSignalDirection::UNDEFINED;
    TradeMode _trade_mode = TradeMode::FLAT;
    MarketRole _market_role_a = MarketRole::UNDEFINED;
    MarketRole _market_role_b = MarketRole::UNDEFINED;
    USD _price_plan_a{0};
    USD _price_fact_a{0};
    USD _price_plan_b{0};
    USD _price_fact_b{0};
    USD _double_amount{0};
    NPTS _best_barrier{0};
    NPTS _fee_a{0};
    NPTS _fee_b{0};
    USD _fee_usd{0};
    NPTS _delta_plan{0};
    NPTS _delta_fact{0};
    NPTS _slip_a{0};
    NPTS _slip_b{0};
    // Plain doubles, unlike the amounts around them, so they carry no precision of their own.
    double _usd_rate = 0.0;
    double _stable_coin_rate = 0.0;
    USD _profit{0};
    bool _finalized = false;
    // The sequence number, written first by dump and tested by the dataset's "no" filter.
    std::int32_t _no = 0;

    Vertical() = default;
    Vertical(Vertical&&) = default;
    Vertical& operator=(Vertical&&) = default;
    // Copying is deleted, so a vertical is moved or shared through a pointer, as the dataset's
    // shared_ptr records are.
    Vertical(Vertical const&) = delete;
    Vertical& operator=(Vertical const&) = delete;

    bool modified() const { return _modified; }
    // Raises the mark without any field changing.
    void setModifiedFlag() { _modified = true; }
    void clearModifiedFlag() { _modified = false; }

    void setId(uid const& id);
    void set_no(std::int32_t const& no);
    void setTimestamp(std::uint64_t ms);
    void setState(VerticalState state);
    void setResult(VerticalResult result);
    void setCategory(VerticalCategory category);
    void setDirection(TradeVerticalSignalDirection const& direction);
    void setTradeMode(TradeMode mode);
    void setMarketRoleA(MarketRole role);
    void setMarketRoleB(MarketRole role);
    void setFinalized(bool finalized);
    void setPricePlanA(USD a);
    void setPricePlanB(USD a);
    void setDoubleAmount(USD a);
    void setFeeUsd(USD a);
    void setProfit(USD a);
    // A NaN fill price is not news: the stored one stays.
    void setPriceFactA(USD a);
    void setPriceFactB(USD a);
    void setBestBarrier(NPTS a);
    void setDeltaPlan(NPTS a);
    void setDeltaFact(NPTS a);
    void setSlipA(NPTS a);
    void setSlipB(NPTS a);
    void setFeeA(NPTS a);
    void setFeeB(NPTS a);
    void setUsdRate(double r);
    void setStableCoinRate(double r);

    uid id() const { return _id; }
    std::int64_t timestamp() const { return ms_since_epoch(_timestamp); }
    VerticalState state() const { return _state; }
    TradeVerticalSignalDirection direction() const { return _direction; }
    bool finalized() const { return _finalized; }
    double usdRate() const { return _usd_rate; }
    double stableCoinRate() const { return _stable_coin_rate; }
    USD pricePlanA() const { return _price_plan_a; }
    USD pricePlanB() const { return _price_plan_b; }
    USD priceFactA() const { return _price_fact_a; }
    USD priceFactB() const { return _price_fact_b; }
    USD doubleAmount() const { return _double_amount; }
    NPTS bestBarrier() const { return _best_barrier; }
    NPTS feeA() const { return _fee_a; }
    NPTS feeB() const { return _fee_b; }
    USD feeUsd() const { return _fee_usd; }
    NPTS deltaPlan() const { return _delta_plan; }
    NPTS deltaFact() const { return _delta_fact; }
    USD profit() const { return _profit; }

    // Fee and slip add the two legs; e.g. fee_a 0.5 and fee_b 0.3 give fee 0.8.
    NPTS fee() const { return _fee_a + _fee_b; }
    NPTS slip() const { return _slip_a + _slip_b; }
    // slipFeeBarrier takes the fee off this value and slipFeeDelta takes it off the total slip.
    // Example: delta_fact 3, best_barrier 1 and fee 0.8 give slipBarrier 2 and slipFeeBarrier 1.2.
    NPTS slipBarrier() const { return _delta_fact - _best_barrier; }
    NPTS slipFeeBarrier() const { return slipBarrier() - fee(); }
    NPTS slipFeeDelta() const { return slip() - fee(); }

    // The two legs' roles named in the order the direction trades them.
    MarketRole marketRole() const;

    std::string dump() const;
};

}  // namespace brisq::statistics
