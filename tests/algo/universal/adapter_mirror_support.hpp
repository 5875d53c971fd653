#pragma once

#include <string>

namespace brisq::test {

// A bus payload of a letter (or symbol) and its value, as the per-adapter events carry them.
inline std::string lv(std::string const& letter, std::string const& value) { return letter + '\x1F' + value; }

}  // namespace brisq::test
