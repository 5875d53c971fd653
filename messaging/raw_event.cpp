#include "messaging/raw_event.hpp"

#include <charconv>
#include <utility>

#include "core/exception.hpp"

namespace brisq::messaging {

namespace {
constexpr char FS = '\x1C';
constexpr char const* WHERE = "brisq::messaging::raw_event::constructor";
}  // namespace

raw_event::raw_event(std::string sender_) : sender(std::move(sender_)) {}

raw_event::raw_event(std::string const& text, std::string peer_) {
    if (text.empty() || text.front() != '#') throw brisq::exception("Invalid message prefix\r" + text, WHERE);
    auto const s1 = text.find(FS);
    if (s1 == std::string::npos) throw brisq::exception("Invalid message format\r" + text, WHERE);
    // The type is read before the other separators are looked for, so a bad type field
    // reports the conversion error even when the frame is short as well.
    mt = static_cast<messaging::mt>(std::stoi(text.substr(1, s1 - 1)));
    auto const s2 = text.find(FS, s1 + 1);
    if (s2 == std::string::npos) throw brisq::exception("Invalid message format\r" + text, WHERE);
    auto const s3 = text.find(FS, s2 + 1);
    if (s3 == std::string::npos) throw brisq::exception("Invalid message format\r" + text, WHERE);
    sender.assign(text, s1 + 1, s2 - s1 - 1);
    payload.assign(text, s2 + 1, s3 - s2 - 1);
    source.assign(text, s3 + 1, std::string::npos);
    peer = std::move(peer_);
}

std::string raw_event::dump() const { return dump(sender); }

std::string raw_event::dump(std::string const& sender_) const {
    char digits[16];
    auto const end = std::to_chars(digits, digits + sizeof digits, static_cast<std::int32_t>(mt)).ptr;
    std::string out;
    out.reserve(4 + (end - digits) + sender_.size() + payload.size() + source.size());
    out += '#';
    out.append(digits, end);
    out += FS;
    out += sender_;
    out += FS;
    out += payload;
    out += FS;
    out += source;
    return out;
}

}  // namespace brisq::messaging
