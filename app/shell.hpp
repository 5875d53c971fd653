#pragma once

#include <string>

namespace brisq::app {

// Runs a command through the shell and returns what it wrote on standard output. The exit
// status is not looked at. Throws std::runtime_error "popen() failed!" when the command
// cannot be started. Callers pass only texts of their own: never outside input.
std::string exec(std::string const& command);

}  // namespace brisq::app
