#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brisq::ipn {

// One IPN frame: "@" + decimal topic + 0x1C + payload, one WebSocket text message.
class RawEvent {
public:
    std::uint16_t topic = 0;
    std::string payload;

    RawEvent() = default;
    // Throws brisq::exception on a missing "@" or separator, and the standard
    // conversion errors on a topic that is not a number.
    // The text is only read: the payload is the one copy made of it.
    explicit RawEvent(std::string_view text);

    std::string dump() const;

    static constexpr char prefix = '@';
    static constexpr char separator = '\x1C';
};

}  // namespace brisq::ipn
