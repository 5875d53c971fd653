// Adapter frames as an adapter sends them: the frame picks the message by its topic, as the
// adapter link does, and every accessor of that message reads what the peer sent.

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string_view>
#include <type_traits>

#include "fuzz/attempt.hpp"
#include "ipn/adapter_messages.hpp"
#include "ipn/raw_event.hpp"

using namespace brisq::ipn;
using namespace brisq::ipn::adapters;

using brisq::fuzz::attempt;

namespace {


// Calls the accessor `name` when the message has one.
#define BQ_READ(name)                                        \
    if constexpr (requires(M const& m) { m.name(); }) {      \
        attempt([&] { (void)message.name(); });              \
    }

template <class M>
void read_all(M const& message) {
    BQ_READ(get)
    BQ_READ(decode)
    BQ_READ(get_value)
    BQ_READ(get_timestamp)
    BQ_READ(get_rate)
    BQ_READ(get_cost)
    BQ_READ(id)
    BQ_READ(amount0)
    BQ_READ(amount1)
    BQ_READ(fee0)
    BQ_READ(fee1)
    BQ_READ(asset_from)
    BQ_READ(asset_to)
    BQ_READ(price)
    BQ_READ(message)
    BQ_READ(type)
    BQ_READ(get_order_id)
    BQ_READ(get_order_ext_id)
    BQ_READ(get_reason)
    BQ_READ(get_note)
    BQ_READ(get_filled)
    BQ_READ(get_fill_price)
    BQ_READ(get_market_role)
    BQ_READ(get_fee)
    BQ_READ(get_rpl)
    BQ_READ(get_req_id)
    BQ_READ(get_int_id)
    BQ_READ(get_ext_id)
    BQ_READ(get_order_external_id)
    BQ_READ(get_request_id)
    BQ_READ(get_old_price)
    BQ_READ(get_new_price)
    BQ_READ(get_method)
    BQ_READ(get_list)
    (void)message.payload();
}

#undef BQ_READ

template <class M>
bool decode_as(std::shared_ptr<RawEvent> const& raw) {
    if (raw->topic != M::topic) return false;
    attempt([&] {
        M message(raw);
        read_all(message);
        if constexpr (std::is_same_v<M, Broadcast_Orderbook>) {
            // The book written out and read back writes the same text again (the first
            // writing may merge prices equal at six decimals), and a second frame on top of
            // the first is taken whole or not at all.
            auto const copy = std::make_shared<RawEvent>();
            copy->topic = M::topic;
            copy->payload = message.payload();
            M const once(copy);
            copy->payload = once.payload();
            M const twice(copy);
            if (twice.payload() != copy->payload) std::abort();
            attempt([&] { message.parse(raw); });
        }
    });
    return true;
}

template <class... Messages>
void dispatch(std::shared_ptr<RawEvent> const& raw, message_list<Messages...>) {
    (decode_as<Messages>(raw) || ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    auto const raw = brisq::fuzz::frame_of<RawEvent>(data, size);
    if (!raw) return 0;
    dispatch(raw, incoming_messages{});
    return 0;
}
