/*
 * Parses one IPN frame's text into a topic and a payload, and writes a frame back in the same
 * layout; the topic is the decimal text between the prefix and the first separator.
 */
#include "ipn/raw_event.hpp"

#include "core/exception.hpp"

namespace brisq::ipn {

RawEvent::RawEvent(std::string_view text) {
    if (text.empty() || text.front() != prefix)
        throw brisq::exception("Invalid message prefix\r" + std::string(text), "brisq::ipn::RawEvent::constructor");
    // Only the first separator splits, so a payload may itself hold 0x1C.
    auto const sep = text.find(separator);
    if (sep == std::string_view::npos)
        throw brisq::exception("Empty message topic\r" + std::string(text), "brisq::ipn::RawEvent::constructor");
    // Peers may send any 32-bit number; only its low 16 bits name the topic.
    topic = static_cast<std::uint16_t>(static_cast<std::uint32_t>(std::stoi(std::string(text.substr(1, sep - 1)))));
    payload.assign(text.substr(sep + 1));
}

std::string RawEvent::dump() const {
    std::string out;
    out.reserve(payload.size() + 8);
    out += prefix;
    out += std::to_string(topic);
    out += separator;
    out += payload;
    return out;
}

}  // namespace brisq::ipn
