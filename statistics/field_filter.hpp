#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "core/time_ms.hpp"

namespace brisq::statistics {

enum class FieldFilterType : std::int32_t {
    TEXT = 0,     // substring match
    NUMERIC = 1,  // compared as doubles
    ENUM = 2,     // code in a set
    DATE = 3,     // time points
};

enum class FilterMethod : std::int32_t {
    eq = 0,
    neq = 1,
    gt = 2,
    lt = 3,
    r = 4,  // range from a lower to an upper bound
};

class FilterMethodHelper {
public:
    // Case-insensitive "eq", "neq", "gt", "r"; any other text means lt.
    static FilterMethod from_string(std::string const& text);
};

// One column filter of any kind. A set operation of another kind throws and
// leaves the filter as it was; an inactive filter passes every value. No lock:
// the owning dataset is locked as a whole.
class FieldFilter {
public:
    bool active = false;
    FieldFilterType type = FieldFilterType::TEXT;
    std::string text;
    double value = 0.0;
    std::set<std::int32_t> values;
    FilterMethod method = FilterMethod::eq;
    time_point from{};
    time_point till{};

    FieldFilter() = default;
    explicit FieldFilter(FieldFilterType t) : type(t) {}

    void set_numeric(FilterMethod const& m, double const& v);
    void set_text(std::string const& t);
    void set_date(FilterMethod const& m, time_point const& f, time_point const& t);
    // Milliseconds since the epoch; counts beyond the time point's range saturate.
    void set_date(FilterMethod const& m, std::int64_t from_ms, std::int64_t till_ms);
    void set_enum(std::set<std::int32_t> const& v);
    void unset() { active = false; }

    // eq within 1e-8, neq exact (NaN always differs), gt/lt inclusive; a numeric
    // filter has no second bound, so r passes nothing.
    bool numeric_filter(double const& v) const;
    bool text_filter(std::string const& v) const;
    // eq: the second from `from` on; gt: from `from`; lt: up to `till`; r: both
    // ends included. A date has no meaningful neq here: it passes everything.
    bool date_filter(time_point const& v) const;
    bool enum_filter(std::int32_t const& v) const;
};

// Single-kind filter records of the verticals dataset, which applies them itself.
struct NumericFieldFilter {
    bool active = false;
    double value = 0.0;
    FilterMethod method = FilterMethod::eq;
};

struct DateFieldFilter {
    bool active = false;
    FilterMethod method = FilterMethod::eq;
    time_point from{};
    time_point till{};
};

struct TextFieldFilter {
    bool active = false;
    std::string text;
};

struct EnumFieldFilter {
    bool active = false;
    std::set<std::int32_t> values;
};

// The date test shared by both datasets.
bool date_passes(FilterMethod method, time_point from, time_point till, time_point v);

}  // namespace brisq::statistics
