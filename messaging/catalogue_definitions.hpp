#pragma once

// Row macros that define the generated leaves; included by the catalogue's .cpp files
// just before they expand a table inside the table's namespace.

#include "messaging/events.hpp"

#define BQ_BUILT(name, number, base, params, init) \
    name::name params : base init {}                \
    messaging::mt name::topic() const { return MT; }
#define BQ_PARSED(name, number, base)                                \
    name::name(messaging::record_ptr const& record) : base(record) {} \
    messaging::mt name::topic() const { return MT; }
#define BQ_PARSED_GET(name, number, base, ret, accessor, expr)       \
    name::name(messaging::record_ptr const& record) : base(record) {} \
    messaging::mt name::topic() const { return MT; }                 \
    ret name::accessor() const { return expr; }
#define BQ_SPECIAL(name, number, base, kind)
