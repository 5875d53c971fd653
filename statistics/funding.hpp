/*
 * Declares the in-memory record of one funding payment: its number, ids, two timestamps, letter,
 * exchange, ticker, and position, rate and cost figures. Every field is public, so dataset code
 * reads fields such as _funding_timestamp and _ticker directly instead of through the getters. The
 * setters route changes through the _modified mark, which can also be set or cleared explicitly.
 * Every monetary and rate field starts as NaN until a value is stored.
 */
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "core/currency.hpp"
#include "core/enums.hpp"
#include "core/time_ms.hpp"
#include "core/uid.hpp"
#include "statistics/change_mark.hpp"

namespace brisq::statistics {

// One funding payment that an adapter reported for its position. Shared by
// the statistics collection and every fundings dataset that shows it; fields
// are public so that the database loader fills them without the setters.
class Funding {
public:
    // Set by the setters and by setModifiedFlag, and cleared by clearModifiedFlag; dump does not
    // write it.
    change_mark _modified;
    // Has no setter. Datasets key their positions by _id.as_number(), so the id of a held record
    // must stay fixed or its removal will no longer find it.
    uid _id;
    time_point _timestamp{};
    // The sort key of every fundings dataset. Changing it on a held record leaves that dataset out
    // of order until its accessor's end sorts again.
    time_point _funding_timestamp{};
    Letter _letter = Letter::UNDEFINED;
    std::string _ticker;
    Exchange _exchange = Exchange::UNDEFINED;
    currency::Currency<currency::CONT> _position_cont{std::numeric_limits<double>::quiet_NaN()};
    currency::Currency<currency::USD> _position_usd{std::numeric_limits<double>::quiet_NaN()};
    double _usd_rate = std::numeric_limits<double>::quiet_NaN();
    currency::Currency<currency::ASSET> _funding_cost_ast{std::numeric_limits<double>::quiet_NaN()};
    currency::Currency<currency::USD> _funding_cost_usd{std::numeric_limits<double>::quiet_NaN()};
    currency::Currency<currency::PERCENT> _funding_rate_src{std::numeric_limits<double>::quiet_NaN()};
    currency::Currency<currency::PERCENT> _funding_rate_prf{std::numeric_limits<double>::quiet_NaN()};
    // Starts from the uid built from 0, while _id is default-constructed.
    uid _agg_id{std::uint64_t{0}};
    // Filtered as a numeric column after conversion to double.
    std::int32_t _no = 0;

    // Only the USD funding cost gets precision 8; every other amount keeps the precision Currency
    // gives it.
    Funding() { _funding_cost_usd.set_precision(8); }

    bool modified() const { return _modified; }
    void setModifiedFlag() { _modified = true; }
    void clearModifiedFlag() { _modified = false; }

    uid id() const { return _id; }
    uid agg_id() const { return _agg_id; }
    time_point funding_timestamp() const { return _funding_timestamp; }
    Letter letter() const { return _letter; }
    // Returns a copy, whereas the dataset's text filter reads _ticker by reference.
    std::string ticker() const { return _ticker; }
    currency::Currency<currency::CONT> position_cont() const { return _position_cont; }
    currency::Currency<currency::USD> position_usd() const { return _position_usd; }
    double usd_rate() const { return _usd_rate; }
    currency::Currency<currency::ASSET> funding_cost_ast() const { return _funding_cost_ast; }
    currency::Currency<currency::USD> funding_cost_usd() const { return _funding_cost_usd; }
    currency::Currency<currency::PERCENT> funding_rate_src() const { return _funding_rate_src; }
    currency::Currency<currency::PERCENT> funding_rate_prf() const { return _funding_rate_prf; }

    void set_agg_id(uid const& id);
    void set_no(std::int32_t const& no);
    void set_timestamp(time_point const& t);
    void set_funding_timestamp(time_point const& t);
    void set_letter(Letter const& letter);
    void set_exchange(Exchange const& exchange);
    void set_ticker(std::string const& ticker);
    void set_position_cont(currency::Currency<currency::CONT> const& a);
    void set_position_usd(currency::Currency<currency::USD> const& a);
    void set_usd_rate(double const& r);
    void set_funding_cost_ast(currency::Currency<currency::ASSET> const& a);
    // Always stores and flags, without comparing.
    void set_funding_cost_usd(currency::Currency<currency::USD> const& a);
    void set_funding_rate_src(currency::Currency<currency::PERCENT> const& a);
    void set_funding_rate_prf(currency::Currency<currency::PERCENT> const& a);

    std::string dump() const;
};

}  // namespace brisq::statistics
