#pragma once

// Strict readers for the JSON that other processes send us (order arrays, instrument
// lists, blockchain task updates). The JSON library's own conversions are lenient in
// places (a boolean converts to a number, a large float to an int is undefined), so
// every typed read goes through these. Errors are the library's exception types.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

namespace brisq::json_fields {

using json = nlohmann::json;

inline json const& null_value() {
    static json const null_json;
    return null_json;
}

// Element `index` of an array; an element past the end reads as null, so its type check
// fails. A value that is not an array fails with the library's type error.
inline json const& element(json const& array, std::size_t index) {
    if (!array.is_array()) return array.at(index);
    return index < array.size() ? array[index] : null_value();
}

// Member `key` of an object; a missing key reads as null. A value that is not an object
// fails with the library's type error.
inline json const& member(json const& object, char const* key) {
    if (!object.is_object()) return object.at(key);
    auto it = object.find(key);
    return it == object.end() ? null_value() : *it;
}

inline std::string read_string(json const& j) { return j.get<std::string>(); }

inline bool read_bool(json const& j) { return j.get<bool>(); }

inline void require_number(json const& j) {
    if (!j.is_number()) throw json::type_error::create(302, "type must be number, but is " + std::string(j.type_name()), &j);
}

inline double read_number(json const& j) {
    require_number(j);
    return j.get<double>();
}

// A number taken as an integer of type Int, a fraction truncated toward zero. A value
// outside Int's range is refused rather than wrapped.
template <class Int>
Int read_integer(json const& j) {
    require_number(j);
    using limits = std::numeric_limits<Int>;
    bool fits = false;
    if (j.is_number_unsigned()) {
        fits = j.get<std::uint64_t>() <= static_cast<std::uint64_t>(limits::max());
    } else if (j.is_number_integer()) {
        auto const v = j.get<std::int64_t>();
        fits = (limits::is_signed || v >= 0) &&
               (v < 0 || static_cast<std::uint64_t>(v) <= static_cast<std::uint64_t>(limits::max())) &&
               (!limits::is_signed || v >= static_cast<std::int64_t>(limits::min()));
    } else {
        double const t = std::trunc(j.get<double>());
        // max() + 1 is a power of two, exact as a double; min() is exact too.
        fits = t >= static_cast<double>(limits::min()) && t < static_cast<double>(limits::max()) + 1.0;
        if (fits) return static_cast<Int>(t);
    }
    if (!fits) throw json::out_of_range::create(406, "number overflow: " + j.dump() + " does not fit", &j);
    return j.get<Int>();
}

inline std::int32_t read_int32(json const& j) { return read_integer<std::int32_t>(j); }

}  // namespace brisq::json_fields
