// The registry's stored values as a field loads them at start: the input is the value stored
// (as a blob, so any byte, a zero included, reaches the reader) under the key of a field of
// each type, in a real SQLite file; then each field is declared and starts from it.

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "cloud/cloud_field.hpp"
#include "cloud/database.hpp"
#include "cloud/registry.hpp"
#include "cloud/set_command.hpp"
#include "core/console.hpp"
#include "core/currency.hpp"
#include "core/enums.hpp"
#include "fuzz/quiet_database.hpp"

using namespace brisq;

namespace {

void open_database() {
    fuzz::open_quiet_database("/tmp/bq-fuzz-registry-XXXXXX");
    algo::universal::set_refusal_reporter([](algo::universal::refusal const&) {});
}

template <class T>
void load(std::string const& key, T const& fallback) {
    try {
        algo::CloudField<T> const field(fallback, key);
        (void)field.get();
    } catch (std::exception const&) {
    }
}

template <class T>
void load_finite(std::string const& key, T const& fallback) {
    try {
        algo::CloudField<T> field(fallback, key);
        field.require_finite();
        (void)field.get();
    } catch (std::exception const&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static bool const opened = (open_database(), true);
    (void)opened;
    std::string const key = "fuzz_value";
    try {
        registry::setBlob(key, std::vector<std::uint8_t>(data, data + size));
    } catch (std::exception const&) {
        return 0;
    }
    load<bool>(key, false);
    load<int>(key, 7);
    load<std::uint64_t>(key, 7);
    load<std::string>(key, "x");
    load<Letter>(key, Letter::A);
    load<std::chrono::seconds>(key, std::chrono::seconds(1));
    load<std::chrono::milliseconds>(key, std::chrono::milliseconds(1));
    load<std::chrono::system_clock::time_point>(key, std::chrono::system_clock::time_point{});
    load_finite<double>(key, 1.5);
    load_finite<currency::Currency<currency::USD>>(key, currency::Currency<currency::USD>(1.5));
    load_finite<currency::Currency<currency::ASSET>>(key, currency::Currency<currency::ASSET>(1.5));
    try {
        (void)registry::getBlob(key);
        (void)registry::getDouble(key);
    } catch (std::exception const&) {
    }
    // require_finite may have stored a default in place of the value: start clean next time.
    try {
        registry::setBlob(key, {});
    } catch (std::exception const&) {
    }
    return 0;
}
