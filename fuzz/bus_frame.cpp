// Bus frames as a peer sends them ("#" type 0x1C sender 0x1C payload 0x1C source), then the
// record read by the catalogue's leaf of its type, as the receiving session hands it on.

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "fuzz/bus_leaves.hpp"
#include "messaging/raw_event.hpp"

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string const text(reinterpret_cast<char const*>(data), size);
    std::shared_ptr<brisq::messaging::raw_event> record;
    try {
        record = std::make_shared<brisq::messaging::raw_event>(text, "peer");
    } catch (std::exception const&) {
        return 0;
    }
    // A record forwarded to another peer reads back as the same record.
    brisq::messaging::raw_event const again(record->dump(), "peer");
    if (again.mt != record->mt || again.sender != record->sender || again.payload != record->payload ||
        again.source != record->source)
        std::abort();

    for (auto const& leaf : brisq::fuzz::bus_leaves()) {
        if (leaf.type != record->mt) continue;
        try {
            leaf.decode(record);
        } catch (std::exception const&) {
        }
    }
    return 0;
}
