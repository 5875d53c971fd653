#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace brisq::messaging {

// Bus type number. Any 32-bit value a frame brings is representable; the catalogue
// uses 1..773 and every_type is only meaningful as a subscription.
enum mt : std::int32_t { every_type = 0xFFFF };

// One bus record: what is queued in the pipes and what travels as a bus frame.
// Handed around by shared pointer; once published it is read-only, and a caller that
// needs a variant (another sender, say) copies it.
class raw_event {
public:
    messaging::mt mt{0};
    std::string sender;
    std::string payload;
    // Origin of a received frame: filled in by the receiving connection, never framed.
    std::string peer;
    std::string peer_host;
    std::string source;
    std::int32_t peer_port{0};
    std::int32_t peer_unit_id{0};

    explicit raw_event(std::string sender = {});

    // Parses "#" mt 0x1C sender 0x1C payload 0x1C source. A frame without the prefix or
    // with fewer than three separators throws brisq::exception; a type field that is not
    // a 32-bit number throws the standard conversion's invalid_argument/out_of_range.
    raw_event(std::string const& text, std::string peer);

    std::string dump() const;
    // The frame as if `sender` were the record's own: a published record stays as it is, and the
    // frame is still the one copy of its payload.
    std::string dump(std::string const& sender) const;
    // The same frame appended to `out`, and its length.
    void dump_into(std::string& out, std::string const& sender) const;
    std::size_t frame_size(std::string const& sender) const;
};

}  // namespace brisq::messaging
