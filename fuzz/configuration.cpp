// The main and the instance configuration files: the first byte chooses which, the rest is
// the file's text.

#include <cstdint>
#include <exception>
#include <string>

#include "app/configuration.hpp"
#include "core/instance_configuration.hpp"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size < 1) return 0;
    std::string const text(reinterpret_cast<char const*>(data + 1), size - 1);
    brisq::InstanceConfiguration conf;
    try {
        if (data[0] & 1)
            brisq::app::parse_main_configuration(text, "main.json", conf);
        else
            (void)brisq::app::parse_instance_configuration(text, "configuration.json", conf);
    } catch (std::exception const&) {
    }
    return 0;
}
