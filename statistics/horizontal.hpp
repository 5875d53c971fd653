#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/currency.hpp"
#include "core/enums.hpp"
#include "core/uid.hpp"
#include "statistics/change_mark.hpp"

namespace brisq::statistics {

enum class HorizontalMaturity : std::int32_t {
    none = 0,
    round = 1,    // closed
    semi = 2,     // open
    reset = 3,    // not round when the horizontals were reset
    rebuilt = 4,  // not round when the horizontals of its letter were rebuilt
};

// One position leg on one adapter, from its opening order to its closing one.
// Fields are public: the owner writes those without setters directly.
class Horizontal {
public:
    using USD = currency::Currency<currency::USD>;
    using CONT = currency::Currency<currency::CONT>;
    using ASSET = currency::Currency<currency::ASSET>;
    using PERCENT = currency::Currency<currency::PERCENT>;

    change_mark _modified;
    uid _id;
    std::uint64_t _date_open = 0;
    std::uint64_t _date_close = 0;
    HorizontalMaturity _maturity = HorizontalMaturity::none;
    Letter _instrument = Letter::UNDEFINED;
    std::string _symbol;
    OrderSide _side = OrderSide::BUY;
    USD _amount_usd{0};
    CONT _amount_cont{0};
    USD _entry_price{0};
    USD _exit_price{0};
    ASSET _open_fee{0};
    ASSET _close_fee{0};
    double _usd_rate = 0.0;
    ASSET _profit{0};
    ASSET _revenue{0};
    Exchange _exchange = Exchange::UNDEFINED;
    std::vector<uid> _routine_ids;
    ASSET _revenue_src{0};
    ASSET _revenue_div_ast{0};
    PERCENT _revenue_div_prc{0};
    PERCENT _affordable_div{0};
    bool _validation = false;

    bool modified() const { return _modified; }
    void setModifiedFlag() { _modified = true; }
    void clearModifiedFlag() { _modified = false; }

    void set_date_open(std::uint64_t ms);
    void set_date_close(std::uint64_t ms);
    void setMaturity(HorizontalMaturity maturity);
    HorizontalMaturity maturity() const { return _maturity; }
    void setInstrument(Letter letter);
    void setExchange(Exchange exchange);
    void setSymbol(std::string const& symbol);
    void setSide(OrderSide side);
    void set_amount_usd(USD a);
    USD amount_usd() const { return _amount_usd; }
    void set_amount_cont(CONT a);
    CONT amount_cont() const { return _amount_cont; }
    // A mark-price move passes persist = false: the record shows the new price
    // at once, but is rewritten only when something else flags it.
    void set_exit_price(USD price, bool const& persist);
    void add_routine_id(uid const& id);
    void remove_routine_id(uid const& id);
    void set_affordable_div(PERCENT const& a);

    // While semi the open fee is counted twice: closing will cost about as much.
    ASSET feeOpen() const;
    ASSET feeClose() const { return _close_fee; }
    ASSET fee() const { return feeOpen() + feeClose(); }
    USD feeUsd() const;
    USD profitUsd() const;
    USD revenue_usd() const;

    nlohmann::json dump_json() const;
};

}  // namespace brisq::statistics
