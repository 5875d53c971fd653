#pragma once

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "core/exception.hpp"

namespace brisq::console {

extern const std::string FG_BLACK, FG_RED, FG_GREEN, FG_YELLOW, FG_BLUE, FG_MAGENTA, FG_CYAN, FG_WHITE;
extern const std::string FG_BRIGHT_BLACK, FG_BRIGHT_RED, FG_BRIGHT_GREEN, FG_BRIGHT_YELLOW, FG_BRIGHT_BLUE,
    FG_BRIGHT_MAGENTA, FG_BRIGHT_CYAN, FG_BRIGHT_WHITE;
extern const std::string BG_BLACK, BG_RED, BG_GREEN, BG_YELLOW, BG_BLUE, BG_MAGENTA, BG_CYAN, BG_WHITE;
extern const std::string BG_BRIGHT_BLACK, BG_BRIGHT_RED, BG_BRIGHT_GREEN, BG_BRIGHT_YELLOW, BG_BRIGHT_BLUE,
    BG_BRIGHT_MAGENTA, BG_BRIGHT_CYAN, BG_BRIGHT_WHITE;

// Serialises every block; not recursive: a public operation must not be called while holding it.
extern std::mutex stdout_mtx;

// Public operations: each holds stdout_mtx for its whole block.
void log(std::string const& text);
void error(std::string const& message, std::string const& title);
void warning(std::string const& message, std::string const& title);
void error(brisq::error err, std::string const& title);
void exception(brisq::exception const& e, std::string const& where);
void exception(std::runtime_error const& e, std::string const& where);
void exception(std::exception const& e, std::string const& where);

// Building blocks: the caller holds stdout_mtx.
std::string timestamp();
void style(std::vector<std::string> const& codes);
void bounded_print(std::string const& text, std::uint8_t indent, std::uint8_t width,
                   std::vector<std::string> const& codes, bool continue_line);
void print(std::string const& text, std::vector<std::string> const& codes, std::uint8_t indent, bool continue_line);
void println(std::string const& text, std::vector<std::string> const& codes, std::uint8_t indent);
void println(std::string const& text, std::uint8_t indent);

// The stream every block goes to (standard output by default). Tests replace it;
// nullptr restores standard output.
void set_output(std::ostream* out);

}  // namespace brisq::console
