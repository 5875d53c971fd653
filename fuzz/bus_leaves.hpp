#pragma once

// Every leaf of the bus catalogue that the core reads from a record, with its type number:
// the generated rows of the tables and the leaves written by hand. Decoding a leaf builds it
// from the record and reads every value it offers.

#include <exception>
#include <span>
#include <vector>

#include "messaging/events.hpp"

namespace brisq::fuzz {

struct leaf {
    messaging::mt type;
    void (*decode)(messaging::record_ptr const& record);
};

std::span<leaf const> bus_leaves();

}  // namespace brisq::fuzz
