#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "ipn/adapter_messages.hpp"

// What one adapter connection's in-queue thread does per frame: parse the frame text, then
// decode the message of its topic. Items per second are messages per second on one core.

using namespace brisq;
using namespace brisq::ipn;
using namespace brisq::ipn::adapters;

namespace {

// A 25-level book around 27000 with realistic six-decimal texts, as an adapter writes it.
std::string orderbook_frame_text() {
    auto raw = std::make_shared<RawEvent>();
    raw->topic = Broadcast_Orderbook::topic;
    raw->payload = "\x1D";
    Broadcast_Orderbook message(raw);
    for (int i = 0; i < 25; ++i) {
        double const ask = 27000.5 + 0.5 * i, bid = 27000.0 - 0.5 * i;
        std::uint64_t const stamp = 1700000000000ULL + static_cast<std::uint64_t>(i);
        message.orderbook.asks[ask] = {ask, 0.125 * (i + 1), stamp};
        message.orderbook.bids[bid] = {bid, 0.375 * (i + 1), stamp};
    }
    return message.raw_event()->dump();
}

std::string order_frame_text() {
    auto order = std::make_shared<Order>();
    order->id = "3fJ9kQ2m-A-17";
    order->external_id = "612736512837461283";
    order->price = 27000.5;
    order->size = 12;
    order->filled = 4;
    order->fill_price = 27000.5;
    order->fee = 0.00012;
    order->side = OrderSide::BUY;
    order->type = OrderType::POST_ONLY;
    order->market_role = MarketRole::MAKER;
    auto raw = PlaceOrder(order).raw_event();
    raw->topic = Broadcast_OrderInfo::topic;
    return raw->dump();
}

void BM_OrderbookFromFrameText(benchmark::State& state) {
    auto const text = orderbook_frame_text();
    for (auto _ : state) {
        Broadcast_Orderbook const message(std::make_shared<RawEvent>(text));
        benchmark::DoNotOptimize(message.orderbook.asks.size());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_OrderbookFromFrameText);

// The least a decoder of the same text into the same book can be: the frame split in place
// and every number read with std::from_chars, no checks beyond the separators.
template <class Side>
char const* minimal_side(char const* p, char const* end, char stop, Side& side) {
    while (p < end && *p != stop) {
        double price = 0, amount = 0;
        std::uint64_t stamp = 0;
        p = std::from_chars(p, end, price).ptr + 1;
        p = std::from_chars(p, end, amount).ptr + 1;
        p = std::from_chars(p, end, stamp).ptr;
        side.insert_or_assign(price, Orderbook::line{price, amount, stamp});
        if (p < end && *p == '\x1E') ++p;
    }
    return p;
}

Orderbook minimal_decode(std::string_view frame) {
    Orderbook book;
    char const* p = frame.data() + frame.find('\x1C') + 1;
    char const* const end = frame.data() + frame.size();
    p = minimal_side(p, end, '\x1D', book.asks);
    minimal_side(p + 1, end, '\0', book.bids);
    return book;
}

void BM_OrderbookFromFrameTextMinimal(benchmark::State& state) {
    auto const text = orderbook_frame_text();
    if (!(minimal_decode(text) == Broadcast_Orderbook(std::make_shared<RawEvent>(text)).orderbook))
        state.SkipWithError("the minimal decoder reads another book");
    for (auto _ : state) {
        auto const book = minimal_decode(text);
        benchmark::DoNotOptimize(book.asks.size());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_OrderbookFromFrameTextMinimal);

void BM_OrderbookDecodeOnly(benchmark::State& state) {
    auto const raw = std::make_shared<RawEvent>(orderbook_frame_text());
    for (auto _ : state) {
        Broadcast_Orderbook const message(raw);
        benchmark::DoNotOptimize(message.orderbook.bids.size());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OrderbookDecodeOnly);

// The core writes books only for tests and tools; measured for comparison with the decoder.
void BM_OrderbookWrite(benchmark::State& state) {
    Broadcast_Orderbook const message(std::make_shared<RawEvent>(orderbook_frame_text()));
    for (auto _ : state) benchmark::DoNotOptimize(message.payload());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OrderbookWrite);

void BM_OrderInfoFromFrameText(benchmark::State& state) {
    auto const text = order_frame_text();
    for (auto _ : state) {
        Broadcast_OrderInfo const message(std::make_shared<RawEvent>(text));
        benchmark::DoNotOptimize(message.order.price.value());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OrderInfoFromFrameText);

// The compact update of a cancelled order, read through every accessor as the link does.
void BM_OrderCancelledFromFrameText(benchmark::State& state) {
    std::string const text = "@62840\x1C" "3fJ9kQ2m-A-17\x1F" "4\x1F" "27000.5\x1F" "1\x1F" "0.00012\x1F" "-0.5\x1F" "1\x1F" " ";
    for (auto _ : state) {
        Broadcast_OrderCancelled const m(std::make_shared<RawEvent>(text));
        benchmark::DoNotOptimize(m.get_order_id());
        benchmark::DoNotOptimize(m.get_filled().value());
        benchmark::DoNotOptimize(m.get_fill_price().value());
        benchmark::DoNotOptimize(m.get_market_role());
        benchmark::DoNotOptimize(m.get_fee().value());
        benchmark::DoNotOptimize(m.get_rpl().value());
        benchmark::DoNotOptimize(m.get_reason());
        benchmark::DoNotOptimize(m.get_note());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OrderCancelledFromFrameText);

}  // namespace
