#pragma once

#include <limits>
#include <string>

#include "journal/journal.hpp"

namespace brisq::test {

// The bus's unit separator, between the fields of a payload.
inline std::string const US(1, '\x1F');

// A number not (yet) known.
inline constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A journal row's title and a labelled value, as the journal renders them.
inline std::string title(std::string const& text) { return journal::decorate_title(text); }
inline std::string entity(std::string const& label, std::string const& text) {
    return journal::decorate_entity(label, text);
}

}  // namespace brisq::test
