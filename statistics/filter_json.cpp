/*
 * Turns parsed JSON filter requests into the typed values the datasets' filters need. A request is
 * walked as an array of objects whose members are looked up by key; each member is then converted
 * by a reader for its target type. A wrong JSON kind stops the walk through type_error. Numeric
 * readers truncate floats toward zero and clamp anything outside the target's range.
 */
#include "statistics/filter_json.hpp"

#include <cmath>
#include <limits>

namespace brisq::statistics::filter_json {

void type_error(std::string const& what) { throw json::type_error::create(302, what, nullptr); }

json::array_t const& elements(json const& request) {
    // A static empty array lets a null request be iterated as zero elements. The returned
    // reference stays valid after the call.
    static json::array_t const none;
    if (request.is_null()) return none;
    if (!request.is_array()) type_error("filter request must be an array, but is " + std::string(request.type_name()));
    return request.get_ref<json::array_t const&>();
}

json::object_t const& object(json const& element) {
    if (!element.is_object())
        type_error("filter element must be an object, but is " + std::string(element.type_name()));
    return element.get_ref<json::object_t const&>();
}

json const& member(json::object_t const& obj, char const* key) {
    // Returning the shared static null makes an absent member behave exactly like an explicit
    // null: both throw in the reader that consumes them.
    static json const null_value;
    auto it = obj.find(key);
    return it == obj.end() ? null_value : it->second;
}

std::string read_string(json const& v) { return v.get<std::string>(); }

double read_double(json const& v) { return v.get<double>(); }

std::uint64_t read_ms(json const& v) {
    switch (v.type()) {
        // A boolean is accepted as 0 or 1 rather than rejected.
        case json::value_t::boolean: return v.get<bool>() ? 1 : 0;
        case json::value_t::number_unsigned: return v.get<std::uint64_t>();
        // A negative count read as unsigned lies beyond any time point: it saturates.
        case json::value_t::number_integer: return static_cast<std::uint64_t>(v.get<std::int64_t>());
        case json::value_t::number_float: {
            // Truncation comes before the range test. So -0.5 reads as 0 and 3.9 as 3, while -1.0,
            // 2^64 and above, and NaN (which fails both comparisons) all give the maximum.
            double const d = std::trunc(v.get<double>());
            if (d >= 0.0 && d < 18446744073709551616.0) return static_cast<std::uint64_t>(d);
            return std::numeric_limits<std::uint64_t>::max();
        }
        default: type_error("date must be a number, but is " + std::string(v.type_name()));
    }
}

std::int32_t read_int32(json const& v) {
    constexpr auto lo = std::numeric_limits<std::int32_t>::min();
    constexpr auto hi = std::numeric_limits<std::int32_t>::max();
    switch (v.type()) {
        case json::value_t::boolean: return v.get<bool>() ? 1 : 0;
        case json::value_t::number_unsigned: {
            auto const u = v.get<std::uint64_t>();
            // Unsigned values above INT32_MAX clamp to it; for example, 3000000000 reads as
            // 2147483647.
            return u > static_cast<std::uint64_t>(hi) ? hi : static_cast<std::int32_t>(u);
        }
        case json::value_t::number_integer: {
            auto const i = v.get<std::int64_t>();
            // Clamps both ways, so -5000000000 reads as INT32_MIN.
            return i < lo ? lo : i > hi ? hi : static_cast<std::int32_t>(i);
        }
        case json::value_t::number_float: {
            double const d = std::trunc(v.get<double>());
            // For example, -3.9 truncates to -3, and 1e12 clamps to INT32_MAX.
            return d <= lo ? lo : d >= hi ? hi : static_cast<std::int32_t>(d);
        }
        default: type_error("code must be a number, but is " + std::string(v.type_name()));
    }
}

FilterMethod read_method(json::object_t const& obj) {
    // A missing method member is null and throws in read_string rather than defaulting.
    return FilterMethodHelper::from_string(read_string(member(obj, "method")));
}

}  // namespace brisq::statistics::filter_json
