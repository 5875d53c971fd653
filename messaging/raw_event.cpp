/*
 * Converts a bus record to and from its text frame: "#", the decimal type number, then sender,
 * payload and source, separated by 0x1C. The parsing constructor stops at the third separator, so
 * the source keeps any later 0x1C as text. The writers share one layout: frame_size counts exactly
 * what dump_into appends, which lets dump reserve once before appending.
 */
#include "messaging/raw_event.hpp"

#include <charconv>
#include <utility>

#include "core/exception.hpp"

namespace brisq::messaging {

namespace {
constexpr char FS = '\x1C';
constexpr char const* WHERE = "brisq::messaging::raw_event::constructor";

// The type number's decimal text, built in a stack buffer. Sixteen characters cover any 32-bit
// value, whose longest form is the 11 of "-2147483648". For example, type 773 gives "773" and
// size() 3.
struct type_digits {
    char text[16];
    char const* end;
    explicit type_digits(messaging::mt mt) : end(std::to_chars(text, text + sizeof text, static_cast<std::int32_t>(mt)).ptr) {}
    std::size_t size() const { return static_cast<std::size_t>(end - text); }
};
}  // namespace

raw_event::raw_event(std::string sender_) : sender(std::move(sender_)) {}

raw_event::raw_event(std::string const& text, std::string peer_) {
    // An empty text fails here too. Each thrown message carries the whole frame after the \r.
    if (text.empty() || text.front() != '#') throw brisq::exception("Invalid message prefix\r" + text, WHERE);
    auto const s1 = text.find(FS);
    if (s1 == std::string::npos) throw brisq::exception("Invalid message format\r" + text, WHERE);
    // The type is read before the other separators are looked for, so a bad type field
    // reports the conversion error even when the frame is short as well.
    mt = static_cast<messaging::mt>(std::stoi(text.substr(1, s1 - 1)));
    // Each search starts after the previous separator, so the separators are taken strictly in
    // order.
    auto const s2 = text.find(FS, s1 + 1);
    if (s2 == std::string::npos) throw brisq::exception("Invalid message format\r" + text, WHERE);
    auto const s3 = text.find(FS, s2 + 1);
    if (s3 == std::string::npos) throw brisq::exception("Invalid message format\r" + text, WHERE);
    // Adjacent separators give an empty sender or payload, not an error.
    sender.assign(text, s1 + 1, s2 - s1 - 1);
    payload.assign(text, s2 + 1, s3 - s2 - 1);
    // Everything after the third separator, including any further 0x1C, becomes the source.
    source.assign(text, s3 + 1, std::string::npos);
    peer = std::move(peer_);
}

std::string raw_event::dump() const { return dump(sender); }

std::string raw_event::dump(std::string const& sender_) const {
    std::string out;
    out.reserve(frame_size(sender_));
    dump_into(out, sender_);
    return out;
}

std::size_t raw_event::frame_size(std::string const& sender_) const {
    // The 4 counts the "#" and the three separators. For type 42, sender "ab", payload "xyz" and
    // an empty source: 4 + 2 + 2 + 3 + 0 = 11, the length of "#42", 0x1C, "ab", 0x1C, "xyz", 0x1C.
    return 4 + type_digits(mt).size() + sender_.size() + payload.size() + source.size();
}

// Appends and does not clear `out`. The field order must stay the one the parsing constructor
// reads.
void raw_event::dump_into(std::string& out, std::string const& sender_) const {
    type_digits const digits(mt);
    out += '#';
    out.append(digits.text, digits.end);
    out += FS;
    out += sender_;
    out += FS;
    out += payload;
    out += FS;
    out += source;
}

}  // namespace brisq::messaging
