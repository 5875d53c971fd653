// IPN frames as a peer sends them ("@" topic 0x1C payload), then the payload read by every
// payload form of the link and by the messages each connection opens with.

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/attempt.hpp"
#include "core/currency.hpp"
#include "ipn/event.hpp"
#include "ipn/handshake.hpp"
#include "ipn/raw_event.hpp"

using namespace brisq::ipn;

using brisq::fuzz::attempt;

namespace {


// A payload form as a message of its own, for the forms that have no topic.
template <class Base>
struct message final : Base {
    using Base::Base;
    std::uint16_t get_topic() const override { return 0; }
};

template <class E>
void decode(std::shared_ptr<RawEvent> const& raw) {
    attempt([&] {
        E e(raw);
        (void)e.payload();
    });
}

template <class E>
void decode_parse(std::shared_ptr<RawEvent> const& raw) {
    attempt([&] {
        E e{{}};
        e.parse(raw);
        (void)e.payload();
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    auto const raw = brisq::fuzz::frame_of<RawEvent>(data, size);
    if (!raw) return 0;
    // What a receiver forwards must read back as the same frame.
    RawEvent const again(raw->dump());
    if (again.topic != raw->topic || again.payload != raw->payload) std::abort();

    decode<message<VoidEvent>>(raw);
    decode<message<BooleanEvent>>(raw);
    decode<message<IntegerEvent>>(raw);
    decode_parse<message<LongEvent>>(raw);
    decode<message<DoubleEvent>>(raw);
    decode<message<StringEvent>>(raw);
    decode<message<StringVectorEvent>>(raw);
    decode_parse<message<IntegerVectorEvent>>(raw);
    decode<message<CurrencyEvent<brisq::currency::USD>>>(raw);
    decode<message<CurrencyEvent<brisq::currency::ASSET>>>(raw);
    decode<message<CurrencyEvent<brisq::currency::CONT>>>(raw);
    decode<message<CurrencyEvent<brisq::currency::PTS>>>(raw);
    decode<message<CurrencyEvent<brisq::currency::NPTS>>>(raw);
    decode<message<CurrencyEvent<brisq::currency::PERCENT>>>(raw);

    // A list payload read back from what it writes keeps its items.
    attempt([&] {
        message<StringVectorEvent> const first(raw);
        auto const copy = std::make_shared<RawEvent>();
        copy->payload = first.payload();
        message<StringVectorEvent> const second(copy);
        if (second.items != first.items) std::abort();
    });

    attempt([&] {
        ev::IPN_Handshake const h(raw);
        (void)h.raw_event()->dump();
    });
    decode<ev::IPN_Ready>(raw);
    decode<ev::IPN_UnitID>(raw);
    decode<ev::IPN_DeviceName>(raw);
    decode<ev::IPN_OSName>(raw);
    decode<ev::IPN_Comment>(raw);
    return 0;
}
