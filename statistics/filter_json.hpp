#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "statistics/field_filter.hpp"

// Readers of the dashboard's filter requests shared by the two datasets. A value
// of the wrong JSON kind throws the JSON library's type error; numbers out of the
// target's range saturate instead of wrapping or being cast undefinedly.
namespace brisq::statistics::filter_json {

using json = nlohmann::json;

// The elements of a request: an array, or nothing for null.
json::array_t const& elements(json const& request);

// An element must be an object.
json::object_t const& object(json const& element);

// The member, or null when it is absent (reading a null as anything throws).
json const& member(json::object_t const& obj, char const* key);

[[noreturn]] void type_error(std::string const& what);

std::string read_string(json const& v);
double read_double(json const& v);
// Milliseconds since the epoch as an unsigned count; a boolean reads as 0 or 1.
std::uint64_t read_ms(json const& v);
std::int32_t read_int32(json const& v);
FilterMethod read_method(json::object_t const& obj);

}  // namespace brisq::statistics::filter_json
