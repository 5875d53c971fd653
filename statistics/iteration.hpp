/*
 * Declares the iteration state and maturity enums and Iteration, whose profit fields come in ab/ba
 * and a/b pairs, in points, USD and asset. Setters feed the _modified change mark, which the owner
 * reads through modified() and resets with clearModifiedFlag(). The derived getters sum the pairs
 * on each call and store nothing.
 */
#pragma once

#include <cstdint>

#include "core/currency.hpp"
#include "core/enums.hpp"
#include "core/uid.hpp"
#include "statistics/change_mark.hpp"

namespace brisq::statistics {

// Explicit int32 values keep each state's number fixed whatever the order of the list.
enum class IterationState : std::int32_t {
    none = 0,
    in_progress = 1,
    completed = 2,
};

enum class IterationMaturity : std::int32_t {
    none = 0,
    closed = 1,
    open = 2,
    reset = 3,
};

// A block of verticals whose double amount fills up to the iteration block
// size. Fields without a setter are written directly by the owner.
class Iteration {
public:
    using USD = currency::Currency<currency::USD>;
    using PTS = currency::Currency<currency::PTS>;
    using ASSET = currency::Currency<currency::ASSET>;

    change_mark _modified;
    uid _id;
    std::uint64_t _timestamp = 0;
    IterationState _state = IterationState::none;
    IterationMaturity _maturity = IterationMaturity::none;
    TradeVerticalSignalDirection _direction = TradeVerticalSignalDirection::UNDEFINED;
    PTS _profit_ab_fact{0};
    PTS _profit_ba_fact{0};
    PTS _profit_ab_plan{0};
    PTS _profit_ba_plan{0};
    USD _opened{0};
    USD _closed{0};
    USD _block_size{0};
    USD _ab_usd_profit{0};
    USD _ba_usd_profit{0};
    ASSET _a_hr_eth_profit{0};
    ASSET _b_hr_eth_profit{0};
    USD _a_hr_usd_profit{0};
    USD _b_hr_usd_profit{0};

    bool modified() const { return _modified; }
    void setModifiedFlag() { _modified = true; }
    void clearModifiedFlag() { _modified = false; }

    void setTimestamp(std::uint64_t ms);
    std::uint64_t timestamp() const { return _timestamp; }
    void setState(IterationState state);
    void setMaturity(IterationMaturity maturity);
    void setDirection(TradeVerticalSignalDirection direction);
    void setOpenedDoubleAmount(USD a);
    USD openedDoubleAmount() const { return _opened; }
    void setBlockSize(USD a);
    USD blockSize() const { return _block_size; }

    // This counts both the opened and the closed double amounts: 300 opened and 200 closed give
    // 500.
    USD amount() const { return _opened + _closed; }
    PTS profit_fact() const { return _profit_ab_fact + _profit_ba_fact; }
    PTS profit_plan() const { return _profit_ab_plan + _profit_ba_plan; }
    // Example: facts of 12 and -2 and plans of 8 and 4 give 10 against 12, a slip of -2.
    PTS profit_slip() const { return profit_fact() - profit_plan(); }
    USD general_usd_profit() const { return _ab_usd_profit + _ba_usd_profit; }
    ASSET general_hr_eth_profit() const { return _a_hr_eth_profit + _b_hr_eth_profit; }
    USD general_hr_usd_profit() const { return _a_hr_usd_profit + _b_hr_usd_profit; }
};

}  // namespace brisq::statistics
