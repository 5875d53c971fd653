#pragma once

#include <cstdint>
#include <string>

#include "core/currency.hpp"
#include "core/enums.hpp"
#include "core/uid.hpp"
#include "statistics/change_mark.hpp"

namespace brisq::statistics {

enum class OrderState : std::int32_t {
    none = 0,
    running = 1,    // placed and working
    completed = 2,  // filled, partly filled, empty or cancelled
};

enum class OrderResult : std::int32_t {
    none = 0,
    filled = 1,
    empty = 2,  // also every cancelled order
    partially_filled = 3,
};

// The statistics view of one order the algorithm placed (or one a rebuild of
// the horizontals imitated). Fields are public so that the database loader
// fills them without the setters.
class Order {
public:
    using USD = currency::Currency<currency::USD>;
    using CONT = currency::Currency<currency::CONT>;
    using ASSET = currency::Currency<currency::ASSET>;

    change_mark _modified;
    std::string _id;
    std::string _external_order_id;
    uid _routine_id{std::uint64_t{0}};
    std::uint64_t _timestamp = 0;
    Letter _letter = Letter::UNDEFINED;
    std::string _ticker;
    Exchange _exchange = Exchange::UNDEFINED;
    OrderType _type = OrderType::UNDEFINED;
    OrderSide _side = OrderSide::BUY;
    MarketRole _market_role = MarketRole::UNDEFINED;
    OrderResult _result = OrderResult::none;
    OrderState _state = OrderState::none;
    USD _plan_amount_usd{0};
    CONT _plan_amount_cont{0};
    USD _plan_price{0};
    USD _fact_amount_usd{0};
    CONT _fact_amount_cont{0};
    USD _fact_price{0};
    ASSET _fee{0};
    USD _slip{0};
    ASSET _rpl{0};

    bool modified() const { return _modified; }
    void setModifiedFlag() { _modified = true; }
    void clearModifiedFlag() { _modified = false; }

    void setId(std::string const& id);
    std::string id() const { return _id; }
    void setExternalOrderId(std::string const& id);
    void setRoutineId(uid const& id);
    uid routineId() const { return _routine_id; }
    void setTimestamp(std::uint64_t ms);
    std::uint64_t timestamp() const { return _timestamp; }
    void set_letter(Letter const& letter);
    Letter letter() const { return _letter; }
    void set_ticker(std::string const& ticker);
    void setExchange(Exchange const& exchange);
    void setType(OrderType type);
    void setSide(OrderSide side);
    OrderSide side() const { return _side; }
    void setMarketRole(MarketRole role);
    MarketRole marketRole() const { return _market_role; }
    void setResult(OrderResult result);
    void setState(OrderState state);
    void setPlanAmountUsd(USD a);
    USD planAmountUsd() const { return _plan_amount_usd; }
    void setPlanAmountCont(CONT a);
    CONT planAmountCont() const { return _plan_amount_cont; }
    void setPlanPrice(USD a);
    USD planPrice() const { return _plan_price; }
    void setFactAmountUsd(USD a);
    USD factAmountUsd() const { return _fact_amount_usd; }
    void setFactAmountCont(CONT a);
    CONT factAmountCont() const { return _fact_amount_cont; }
    void setFactPrice(USD a);
    USD factPrice() const { return _fact_price; }
    void setFee(ASSET a);
    ASSET fee() const { return _fee; }
    void setSlip(USD const& a);
    void set_rpl(ASSET const& a);

    // One JSON object text for the dashboard's orders list, members in a fixed
    // order. Texts from outside (ids, ticker) are JSON-escaped; amounts are
    // written with six decimals, and as null when not a finite number (a hand
    // trade's market order has no planned volume).
    std::string dump_str() const;
};

}  // namespace brisq::statistics
