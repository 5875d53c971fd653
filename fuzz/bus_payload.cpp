// The payload of every leaf of the bus catalogue: the first two bytes choose the leaf, the
// rest is the payload (and the source, after a 0x1C) of a record of that leaf's type.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "fuzz/bus_leaves.hpp"
#include "messaging/raw_event.hpp"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size < 2) return 0;
    auto const leaves = brisq::fuzz::bus_leaves();
    auto const& leaf = leaves[(std::size_t(data[0]) << 8 | data[1]) % leaves.size()];
    std::string const rest(reinterpret_cast<char const*>(data + 2), size - 2);

    auto record = std::make_shared<brisq::messaging::raw_event>("peer");
    record->mt = leaf.type;
    auto const fs = rest.find('\x1C');
    record->payload = rest.substr(0, fs);
    if (fs != std::string::npos) record->source = rest.substr(fs + 1);
    try {
        leaf.decode(record);
    } catch (std::exception const&) {
    }
    return 0;
}
