/*
 * Runs a shell command and gathers its standard output; the pipe is closed on every way out of
 * exec.
 */
#include "app/shell.hpp"

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace brisq::app {

std::string exec(std::string const& command) {
    // pclose as the deleter waits for the command to end.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) throw std::runtime_error("popen() failed!");
    std::string result;
    char buffer[128];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer - 1, pipe.get())) > 0) result.append(buffer, n);
    return result;
}

}  // namespace brisq::app
