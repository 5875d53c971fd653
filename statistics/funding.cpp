/*
 * Implements the setters and tagged-text form of a funding payment record. Every setter except
 * set_funding_cost_usd hands its field, the new value and the modified mark to store_if_different;
 * set_funding_cost_usd assigns and marks unconditionally. dump writes one tagged item per field in
 * a fixed order that differs from the declaration order: the number first, the aggregate id last.
 * The modified mark itself is never written.
 */
#include "statistics/funding.hpp"

#include "core/record_field.hpp"
#include "statistics/tagged_text.hpp"

namespace brisq::statistics {

void Funding::set_agg_id(uid const& id) { store_if_different(_agg_id, id, _modified); }
void Funding::set_no(std::int32_t const& no) { store_if_different(_no, no, _modified); }
void Funding::set_timestamp(time_point const& t) { store_if_different(_timestamp, t, _modified); }
void Funding::set_funding_timestamp(time_point const& t) { store_if_different(_funding_timestamp, t, _modified); }
void Funding::set_letter(Letter const& letter) { store_if_different(_letter, letter, _modified); }
void Funding::set_exchange(Exchange const& exchange) { store_if_different(_exchange, exchange, _modified); }
void Funding::set_ticker(std::string const& ticker) { store_if_different(_ticker, ticker, _modified); }
void Funding::set_position_cont(currency::Currency<currency::CONT> const& a) {
    store_if_different(_position_cont, a, _modified);
}
void Funding::set_position_usd(currency::Currency<currency::USD> const& a) {
    store_if_different(_position_usd, a, _modified);
}
void Funding::set_usd_rate(double const& r) { store_if_different(_usd_rate, r, _modified); }
void Funding::set_funding_cost_ast(currency::Currency<currency::ASSET> const& a) {
    store_if_different(_funding_cost_ast, a, _modified);
}
void Funding::set_funding_cost_usd(currency::Currency<currency::USD> const& a) {
    // Unlike the setters above, this marks the record even when the amount is unchanged.
    _funding_cost_usd = a;
    _modified = true;
}
void Funding::set_funding_rate_src(currency::Currency<currency::PERCENT> const& a) {
    store_if_different(_funding_rate_src, a, _modified);
}
void Funding::set_funding_rate_prf(currency::Currency<currency::PERCENT> const& a) {
    store_if_different(_funding_rate_prf, a, _modified);
}

std::string Funding::dump() const {
    namespace t = tagged;
    std::string out;
    // A fixed 256-byte estimate plus the ticker's length, reserved to limit regrowth while
    // appending.
    out.reserve(256 + _ticker.size());
    t::integer(out, _no);
    t::text(out, _id.as_string());
    // Both times go out as millisecond counts since the epoch.
    t::integer(out, ms_since_epoch(_timestamp));
    t::integer(out, ms_since_epoch(_funding_timestamp));
    // Letter and exchange are written as their int32 codes, the same codes the dataset's enum
    // filters compare.
    t::integer(out, static_cast<std::int32_t>(_letter));
    t::integer(out, static_cast<std::int32_t>(_exchange));
    t::text(out, _ticker);
    t::amount(out, _position_cont);
    t::amount(out, _position_usd);
    // usd_rate is a plain double, so it goes through a decimal writer instead of amount, which
    // receives the currency-typed fields.
    t::six(out, _usd_rate);
    t::amount(out, _funding_cost_ast);
    t::amount(out, _funding_cost_usd);
    t::eight(out, _funding_rate_src);
    t::eight(out, _funding_rate_prf);
    t::text(out, _agg_id.as_string());
    return out;
}

}  // namespace brisq::statistics
