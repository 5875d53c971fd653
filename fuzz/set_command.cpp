// The set-command gate: the first two bytes choose a set command of the catalogue, the rest
// is its payload. A payload the gate lets through must read as the command's leaf: the gate
// is the one place that refuses, so whatever passes it has to convert.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "cloud/set_command.hpp"
#include "fuzz/bus_leaves.hpp"
#include "messaging/set_commands.hpp"

using namespace brisq;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    if (size < 2) return 0;
    auto const commands = messaging::set_commands();
    auto const& command = commands[(std::size_t(data[0]) << 8 | data[1]) % commands.size()];
    std::string const payload(reinterpret_cast<char const*>(data + 2), size - 2);

    auto const reason = algo::universal::check_payload(command, payload);
    (void)algo::universal::payload_symbol(payload);
    auto const quoted = algo::universal::quote(payload);
    // The quote is printable ASCII and bounded whatever the payload holds.
    for (char c : quoted)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) std::abort();
    if (quoted.size() > 2 + 4 * 64 + 3) std::abort();
    if (reason) {
        (void)algo::universal::refusal{std::string(command.name), payload, *reason, {}}.text();
        return 0;
    }

    auto record = std::make_shared<messaging::raw_event>("dashboard");
    record->mt = command.type;
    record->payload = payload;
    for (auto const& leaf : fuzz::bus_leaves()) {
        if (leaf.type != command.type) continue;
        try {
            leaf.decode(record);
        } catch (std::exception const& e) {
            std::fprintf(stderr, "%.*s let through a payload its leaf refuses: %s\n", int(command.name.size()),
                         command.name.data(), e.what());
            std::abort();
        }
    }
    return 0;
}
