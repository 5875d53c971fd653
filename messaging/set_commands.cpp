/*
 * Builds at compile time a sorted table of set commands from the catalogue .def files. Each parsed
 * row expands to a row<name> call, which picks the keyed flag and the value form from the leaf's
 * base class; built and special rows expand to nothing. The three namespaces' tables are merged
 * and filtered by name prefix. The result is sorted by type and checked for duplicates by a
 * static_assert, and find_set_command relies on that order for its binary search.
 */
#include "messaging/set_commands.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <type_traits>

#include "messaging/events.hpp"

namespace brisq::messaging {

namespace {

// Only the prefix counts: "ev_set_x" and "set_x" qualify, "ev_x_set" does not.
constexpr bool is_set_name(std::string_view name) {
    return name.starts_with("ev_set_") || name.starts_with("set_");
}

// The payload form of a leaf, from the base it derives from.
template <class L>
constexpr set_command row(std::string_view name) {
    using E = exchange::connector_integer_event;
    // The first matching branch wins, so a leaf deriving from two listed bases takes the earlier
    // form. The two requires branches apply only when no listed base matches: members symbol and
    // amount give a keyed number, amount alone an unkeyed one.
    if constexpr (std::is_base_of_v<bool_event, L>)
        return {name, L::MT, false, value_form::flag};
    else if constexpr (std::is_base_of_v<integer_event, L>)
        return {name, L::MT, false, value_form::int32};
    else if constexpr (std::is_base_of_v<uint64_event, L>)
        return {name, L::MT, false, value_form::uint64};
    else if constexpr (std::is_base_of_v<double_event, L>)
        return {name, L::MT, false, value_form::number};
    else if constexpr (std::is_base_of_v<string_event, L>)
        return {name, L::MT, false, value_form::text};
    else if constexpr (std::is_base_of_v<symbol_boolean_event, L> ||
                       std::is_base_of_v<exchange::connector_boolean_event, L>)
        return {name, L::MT, true, value_form::flag};
    else if constexpr (std::is_base_of_v<symbol_integer_event, L>)
        return {name, L::MT, true, value_form::int64};
    else if constexpr (std::is_base_of_v<E, L>)
        return {name, L::MT, true, value_form::int32};
    else if constexpr (std::is_base_of_v<symbol_double_event, L>)
        return {name, L::MT, true, value_form::number};
    else if constexpr (std::is_base_of_v<symbol_string_event, L> ||
                       std::is_base_of_v<exchange::connector_string_event, L>)
        return {name, L::MT, true, value_form::text};
    else if constexpr (requires(L const& l) { l.symbol; l.amount; })
        return {name, L::MT, true, value_form::number};
    else if constexpr (requires(L const& l) { l.amount; })
        return {name, L::MT, false, value_form::number};
    else
        return {name, L::MT, false, value_form::text};  // a void or list leaf: never a set name
}

// Every parsed leaf of the tables; the built and hand-written ones are no commands.
#undef BQ_BUILT
#undef BQ_PARSED
#undef BQ_PARSED_GET
#undef BQ_SPECIAL
// Built and special rows expand to nothing. Each parsed row expands to one initializer followed by
// a comma, which an array initializer accepts even after its last element.
#define BQ_BUILT(name, number, base, params, init)
#define BQ_PARSED(name, number, base) row<name>(#name),
#define BQ_PARSED_GET(name, number, base, ret, accessor, expr) row<name>(#name),
#define BQ_SPECIAL(name, number, base, kind)

// The .def rows are expanded inside this namespace, so each row's name resolves to the leaf
// declared here.
constexpr set_command parsed_rows[] = {
#include "messaging/integral_events.def"
#include "messaging/structured_events.def"
#include "messaging/value_events.def"
};
}  // namespace
}  // namespace brisq::messaging

namespace brisq::messaging::exchange {
namespace {
using messaging::row;
using messaging::set_command;
// The using-declarations let the exchange rows call the same row template and fill the same
// struct.
constexpr set_command parsed_rows[] = {
#include "messaging/exchange_events.def"
};
}  // namespace
}  // namespace brisq::messaging::exchange

namespace brisq::messaging::adapter {
namespace {
using messaging::row;
using messaging::set_command;
constexpr set_command parsed_rows[] = {
#include "messaging/adapter_events.def"
};
}  // namespace
}  // namespace brisq::messaging::adapter

#undef BQ_BUILT
#undef BQ_PARSED
#undef BQ_PARSED_GET
#undef BQ_SPECIAL

namespace brisq::messaging {
namespace {

// The order of the three tables does not matter, because build sorts the merged rows.
constexpr std::array tables{std::span<set_command const>(parsed_rows),
                            std::span<set_command const>(exchange::parsed_rows),
                            std::span<set_command const>(adapter::parsed_rows)};

// Must apply the same filter as build, since its result sizes build's array.
constexpr std::size_t count() {
    std::size_t n = 0;
    for (auto const& t : tables)
        for (auto const& r : t)
            if (is_set_name(r.name)) ++n;
    return n;
}

constexpr auto build() {
    std::array<set_command, count()> out{};
    std::size_t n = 0;
    for (auto const& t : tables)
        for (auto const& r : t)
            if (is_set_name(r.name)) out[n++] = r;
    // Sorting by type is what find_set_command's lower_bound needs. Equal types are not broken up;
    // the static_assert below rejects them.
    std::sort(out.begin(), out.end(), [](set_command const& a, set_command const& b) { return a.type < b.type; });
    return out;
}

constexpr auto commands = build();

// Two entries with one type number stop compilation, so each type maps to at most one command.
static_assert(std::adjacent_find(commands.begin(), commands.end(), [](auto const& a, auto const& b) {
                  return a.type == b.type;
              }) == commands.end(),
              "two set commands share a type number");

}  // namespace

std::span<set_command const> set_commands() { return commands; }

// lower_bound finds the first command whose type is not less than the one asked. With types 10, 20
// and 30, asking 20 finds that entry; asking 25 lands on 30 and the type check gives nullptr;
// asking 31 reaches the end and gives nullptr.
set_command const* find_set_command(mt type) {
    auto const it = std::lower_bound(commands.begin(), commands.end(), type,
                                     [](set_command const& c, mt t) { return c.type < t; });
    return it != commands.end() && it->type == type ? &*it : nullptr;
}

}  // namespace brisq::messaging
