#pragma once

// The adapter's order book and the choice of the channel it comes from.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/orderbook.hpp"
#include "ipn/event.hpp"

namespace brisq::ipn::adapters {

// Both sides of the book in one compact text: the ask side, 0x1D, the bid side. A side is
// its lines joined by 0x1E; a line is price, 0x1F, quantity, 0x1F, stamp. Prices and
// quantities are written with six decimals, at most `depth` lines per side, asks lowest
// first and bids highest first.
class Broadcast_Orderbook final : public Event {
public:
    static constexpr std::uint16_t topic = 54417;  // 0xD491
    static constexpr std::size_t depth = 25;

    Orderbook orderbook;

    // Starts from an empty book. Throws brisq::exception "Raw message payload corrupted"
    // for a missing separator, brisq::exception "Order book price is not a number" for a
    // NaN price, and the standard conversion errors for a field that is not a number; no
    // book is made then.
    explicit Broadcast_Orderbook(std::shared_ptr<RawEvent> const& raw);

    std::uint16_t get_topic() const override { return topic; }
    std::string payload() const override;
    // Adds the frame's lines to the book; a price already present takes the new line. The
    // frame is decoded whole before the book changes, so a bad frame changes nothing.
    void parse(std::shared_ptr<RawEvent> const& raw) override;

    // The payload text of any book.
    static std::string write(Orderbook const& book);
};

// The channels the adapter offers: one item each, key TAB value.
class Broadcast_OrderbookChannelsList final : public StringVectorEvent {
public:
    static constexpr std::uint16_t topic = 15818;  // 0x3DCA
    explicit Broadcast_OrderbookChannelsList(std::shared_ptr<RawEvent> const& raw) : StringVectorEvent(raw) {}
    std::uint16_t get_topic() const override { return topic; }
    // Split at the first TAB; an item without one is its own key and value; a later key wins.
    std::map<std::string, std::string> get_list() const;
};

}  // namespace brisq::ipn::adapters
