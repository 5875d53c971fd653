/*
 * Builds the start-up banner as one string and prints it under the console lock, so other writers
 * cannot split its lines.
 */
#include "app/banner.hpp"

#include <iostream>
#include <mutex>

#include "core/console.hpp"
#include "core/version.hpp"

namespace brisq::app {

std::string header_text(InstanceConfiguration const& conf) {
    std::string const stars(50, '*');
    std::string text = stars + "\n";
    text += "* BQ-CORE version " + brisq::version::as_string() + "-" + brisq::version::commit() + "          *\n";
    if (!conf.address.empty()) {
        auto const used = conf.address.size() + conf.device.size();
        // Pads the line to the stars' 50 characters: an address of 10 and a device of 6 give 30
        // spaces; from 46 on there is no padding.
        std::string const padding(used < 46 ? 46 - used : 0, ' ');
        text += "* " + conf.address + padding + conf.device + " *\n";
    }
    text += stars + "\n";
    return text;
}

void print_header(InstanceConfiguration const& conf) {
    std::lock_guard lock(brisq::console::stdout_mtx);
    std::cout << header_text(conf) << std::flush;
}

}  // namespace brisq::app
