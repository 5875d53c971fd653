/*
 * Parses filter method names and implements FieldFilter's setters and per-kind tests. Each setter
 * first checks the filter's fixed kind, so a mismatched call throws before any field changes; it
 * then stores its operands and activates the filter. Each test returns true while the filter is
 * inactive, and otherwise compares the value as its kind prescribes. date_passes takes the method
 * and bounds directly rather than a filter, so callers that hold only those values can apply the
 * same date rule.
 */
#include "statistics/field_filter.hpp"

#include <chrono>
#include <cmath>

#include "core/commons.hpp"
#include "core/exception.hpp"

namespace brisq::statistics {

// Lowercases first, so "EQ" and "Eq" both give eq. Empty or unknown text, such as "lte", falls
// through to lt.
FilterMethod FilterMethodHelper::from_string(std::string const& text) {
    auto const t = commons::lowercase(text);
    if (t == "eq") return FilterMethod::eq;
    if (t == "neq") return FilterMethod::neq;
    if (t == "gt") return FilterMethod::gt;
    if (t == "r") return FilterMethod::r;
    return FilterMethod::lt;
}

void FieldFilter::set_numeric(FilterMethod const& m, double const& v) {
    if (type != FieldFilterType::NUMERIC)
        throw brisq::exception("Filter type is not NUMERIC", "brisq::statistics::FieldFilter::set_numeric()");
    method = m;
    value = v;
    active = true;
}

void FieldFilter::set_text(std::string const& t) {
    if (type != FieldFilterType::TEXT)
        throw brisq::exception("Filter type is not TEXT", "brisq::statistics::FieldFilter::set_text()");
    text = t;
    active = true;
}

void FieldFilter::set_date(FilterMethod const& m, time_point const& f, time_point const& t) {
    if (type != FieldFilterType::DATE)
        throw brisq::exception("Filter type is not DATE", "brisq::statistics::FieldFilter::set_date()");
    method = m;
    from = f;
    till = t;
    active = true;
}

void FieldFilter::set_date(FilterMethod const& m, std::int64_t from_ms, std::int64_t till_ms) {
    // Delegates to the time_point overload, so the kind check and the activation happen there.
    set_date(m, time_from_signed_ms(from_ms), time_from_signed_ms(till_ms));
}

void FieldFilter::set_enum(std::set<std::int32_t> const& v) {
    if (type != FieldFilterType::ENUM)
        throw brisq::exception("Filter type is not ENUM", "brisq::statistics::FieldFilter::set_enum()");
    values = v;
    active = true;
}

bool FieldFilter::numeric_filter(double const& v) const {
    if (!active) return true;
    switch (method) {
        // The tolerance is absolute. With value 1.0, the value 1.000000005 (difference 5e-9)
        // matches, but 1.00000002 (difference 2e-8) does not.
        case FilterMethod::eq: return std::fabs(v - value) <= 1e-8;
        case FilterMethod::neq: return !(v == value);
        case FilterMethod::gt: return v >= value;
        case FilterMethod::lt: return v <= value;
        case FilterMethod::r: return false;
    }
    // Reached only for a method outside the enum's named values.
    return false;
}

bool FieldFilter::text_filter(std::string const& v) const {
    if (!active) return true;
    // Case-sensitive substring search. An active filter with empty text passes every string,
    // because an empty text is found at position 0.
    return v.find(text) != std::string::npos;
}

bool date_passes(FilterMethod method, time_point from, time_point till, time_point v) {
    switch (method) {
        // The upper end is from plus 999 ms, so eq accepts the 1000 milliseconds starting at from,
        // both ends included.
        case FilterMethod::eq: return from <= v && v <= saturating_add(from, std::chrono::milliseconds{999});
        case FilterMethod::gt: return v >= from;
        case FilterMethod::lt: return v <= till;
        case FilterMethod::r: return from <= v && v <= till;
        case FilterMethod::neq: return true;
    }
    return true;
}

bool FieldFilter::date_filter(time_point const& v) const {
    if (!active) return true;
    return date_passes(method, from, till, v);
}

bool FieldFilter::enum_filter(std::int32_t const& v) const {
    if (!active) return true;
    // Once active, an empty set passes nothing.
    return values.count(v) != 0;
}

}  // namespace brisq::statistics
