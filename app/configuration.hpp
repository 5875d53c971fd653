#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

#include "app/tpl.hpp"
#include "core/instance_configuration.hpp"

namespace brisq::app {

// A configuration file refused at start; what() is the body of the "ERROR" box.
class configuration_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct adapter_address {
    std::string host;
    std::int32_t port = 0;  // 0 (or an empty host) leaves the slot disabled
};

// What the instance configuration gives the entry point beyond the shared configuration.
struct instance_settings {
    algo::tpl tpl = algo::tpl::ABX;
    std::uint16_t port = 0;
    std::map<std::string, std::string> users;
    // A to D. The HH algorithm reads only A and B; the others stay empty for it.
    std::array<adapter_address, 4> adapters;
};

// The main configuration: "address", "device" and "os", each a string, each optional.
// `file` names the file in the messages.
void parse_main_configuration(std::string const& text, std::string const& file, InstanceConfiguration& conf);
void read_main_configuration(std::string const& file, InstanceConfiguration& conf);

// The instance configuration. Every key the program reads is checked for its JSON type
// and range before anything is started; "port" is required and "tpl" must be 1 or 8.
instance_settings parse_instance_configuration(std::string const& text, std::string const& file,
                                               InstanceConfiguration& conf);
instance_settings read_instance_configuration(std::string const& file, InstanceConfiguration& conf);

// "adapter_a_host" ... "adapter_d_port", by slot index 0-3.
std::string adapter_host_key(std::size_t slot);
std::string adapter_port_key(std::size_t slot);

}  // namespace brisq::app
