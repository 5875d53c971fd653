#pragma once

#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <string>

#include "cloud/database.hpp"
#include "cloud/registry.hpp"
#include "core/console.hpp"

namespace brisq::fuzz {

// A real SQLite file with its registry, in a fresh folder under /tmp named from `prefix` (ending
// in "XXXXXX"), with the console and the registry's failure reports silenced: what a target
// refuses is not a finding, and printing it would slow the run.
inline void open_quiet_database(std::string prefix) {
    struct null_buffer : std::streambuf {
        int overflow(int c) override { return c; }
    };
    static null_buffer buffer;
    static std::ostream quiet(&buffer);
    console::set_output(&quiet);
    registry::set_failure_reporter([](std::string const&, std::string const&) {});
    if (!mkdtemp(prefix.data())) std::abort();
    database::db::run(prefix + "/");
    database::db::init();
    registry::init();
}

}  // namespace brisq::fuzz
