#pragma once

// The catalogue's commands that change a setting: every parsed leaf named ev_set_* or set_*,
// with the form of its payload. Generated from the catalogue tables, so a new set command
// joins it by its row alone.

#include <cstdint>
#include <span>
#include <string_view>

#include "messaging/raw_event.hpp"

namespace brisq::messaging {

// What the value of a set command is, once any symbol is split off.
enum class value_form : std::uint8_t {
    flag,    // "0" or "1"
    int32,   // a signed whole number of 32 bits
    int64,   // a signed whole number of 64 bits
    uint64,  // an unsigned whole number of 64 bits
    number,  // a double or a money amount
    text,    // any text
};

struct set_command {
    std::string_view name;
    mt type;
    // The payload is a symbol (a letter, a pair or a name), 0x1F, then the value.
    bool keyed;
    value_form form;
};

// In type order.
std::span<set_command const> set_commands();
// nullptr when the type is no set command.
set_command const* find_set_command(mt type);

}  // namespace brisq::messaging
