#pragma once

#include <string>

#include "core/instance_configuration.hpp"

namespace brisq::app {

// The start-up banner: asterisks, the version line, the address line (only with an
// address) and asterisks, each line ended by a newline.
std::string header_text(InstanceConfiguration const& conf);

// Writes the banner on standard output.
void print_header(InstanceConfiguration const& conf);

}  // namespace brisq::app
