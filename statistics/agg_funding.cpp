/*
 * Implements the aggregate funding record's setters, count accessors and dump. Each setter goes
 * through store_if_different with the record's change_mark. Storing an equal value leaves the flag
 * as it was; a different value raises it, and while the record is watched, that rise enters its
 * slot in the owner's change log. dump writes the fields with the tagged writers in a fixed order,
 * which any reader of the text must follow.
 */
#include "statistics/agg_funding.hpp"

#include <cmath>

#include "core/record_field.hpp"
#include "statistics/tagged_text.hpp"

namespace brisq::statistics {

namespace {

// The counts come back from the database as doubles, NULL as NaN: a plain cast
// of NaN or of a value beyond 32 bits would be undefined.
std::int32_t count_of(double v) {
    // A NULL count from the database arrives as NaN and is reported as 0.
    if (std::isnan(v)) return 0;
    // Out-of-range values saturate: 3e9 gives INT32_MAX and -3e9 gives INT32_MIN. Values within
    // range are truncated toward zero, so 2.9 gives 2 and -2.9 gives -2.
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

}  // namespace

// The three accessors apply the same conversion, each to its own stored count.
std::int32_t AggFunding::fundings_fact_a() const { return count_of(_fundings_fact_a); }
std::int32_t AggFunding::fundings_fact_b() const { return count_of(_fundings_fact_b); }
std::int32_t AggFunding::fundings_fact_c() const { return count_of(_fundings_fact_c); }

// The modified flag rises only when the new value differs from the stored one.
void AggFunding::set_no(std::int32_t no) { store_if_different(_no, no, _modified); }
void AggFunding::set_date_begin(time_point const& t) { store_if_different(_date_begin, t, _modified); }
void AggFunding::set_date_end(time_point const& t) { store_if_different(_date_end, t, _modified); }
void AggFunding::set_state(AggFundingState const& state) { store_if_different(_state, state, _modified); }
void AggFunding::set_profit_usd(currency::Currency<currency::USD> const& a) {
    store_if_different(_profit_usd, a, _modified);
}
void AggFunding::set_profit_fr(currency::Currency<currency::PERCENT> const& a) {
    store_if_different(_profit_fr, a, _modified);
}
void AggFunding::set_fundings_plan_a(double const& v) { store_if_different(_fundings_plan_a, v, _modified); }
void AggFunding::set_fundings_plan_b(double const& v) { store_if_different(_fundings_plan_b, v, _modified); }
void AggFunding::set_fundings_plan_c(double const& v) { store_if_different(_fundings_plan_c, v, _modified); }
void AggFunding::set_fundings_fact_a(double const& v) { store_if_different(_fundings_fact_a, v, _modified); }
void AggFunding::set_fundings_fact_b(double const& v) { store_if_different(_fundings_fact_b, v, _modified); }
void AggFunding::set_fundings_fact_c(double const& v) { store_if_different(_fundings_fact_c, v, _modified); }

std::string AggFunding::dump() const {
    namespace t = tagged;
    std::string out;
    // 256 only sizes the first allocation; a longer dump simply grows the string.
    out.reserve(256);
    t::text(out, _id.as_string());
    t::integer(out, _no);
    // Both dates are written as milliseconds since the epoch.
    t::integer(out, ms_since_epoch(_date_begin));
    t::integer(out, ms_since_epoch(_date_end));
    // The state is written as its integer value, 0 to 3.
    t::integer(out, static_cast<std::int32_t>(_state));
    t::amount(out, _profit_usd);
    t::amount(out, _profit_fr);
    // The counts are written as the stored doubles, not through count_of, so a NaN count reaches
    // the writer as NaN rather than 0.
    t::six(out, _fundings_plan_a);
    t::six(out, _fundings_plan_b);
    t::six(out, _fundings_plan_c);
    t::six(out, _fundings_fact_a);
    t::six(out, _fundings_fact_b);
    t::six(out, _fundings_fact_c);
    return out;
}

}  // namespace brisq::statistics
