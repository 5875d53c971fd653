#include <gtest/gtest.h>

#include <random>

#include "tests/ipn/adapter_message_rows.hpp"

// Random and mutated frames for every decoder of the catalogue, with a fixed seed and a fixed
// number of rounds. A decoder may refuse its input with an exception; it must never crash,
// hang or read outside the frame (the address-sanitizer build checks the last two).

using namespace brisq::ipn;
using namespace brisq::ipn::adapters;
using brisq::test::adapter_rows::frame;

namespace {

struct Tally {
    std::size_t decoded = 0;
    std::size_t refused = 0;
};

// Runs one decoding step; refusing the input with a standard exception is a valid outcome.
template <class F>
bool attempt(F&& step) {
    try {
        step();
        return true;
    } catch (std::exception const&) {
        return false;
    }
}

// Every accessor the class has, each on its own: one failing accessor leaves the others usable.
template <class M>
void touch(M const& m) {
    attempt([&] { (void)m.payload(); });
    if constexpr (requires { m.get(); }) attempt([&] { (void)m.get(); });
    if constexpr (requires { m.get_value(); }) attempt([&] { (void)m.get_value(); });
    if constexpr (requires { m.decode(); }) attempt([&] { (void)m.decode(); });
    if constexpr (requires { m.get_list(); }) attempt([&] { (void)m.get_list(); });
    if constexpr (requires { m.id(); }) attempt([&] { (void)m.id(); });
    if constexpr (requires { m.amount0(); }) {
        attempt([&] { (void)m.amount0(); });
        attempt([&] { (void)m.amount1(); });
        attempt([&] { (void)m.fee0(); });
        attempt([&] { (void)m.fee1(); });
    }
    if constexpr (requires { m.price(); }) {
        attempt([&] { (void)m.asset_from(); });
        attempt([&] { (void)m.asset_to(); });
        attempt([&] { (void)m.price(); });
    }
    if constexpr (requires { m.message(); }) {
        attempt([&] { (void)m.message(); });
        attempt([&] { (void)m.type(); });
    }
    if constexpr (requires { m.get_timestamp(); }) {
        attempt([&] { (void)m.get_timestamp(); });
        attempt([&] { (void)m.get_rate(); });
        attempt([&] { (void)m.get_cost(); });
    }
    if constexpr (requires { m.get_order_id(); }) attempt([&] { (void)m.get_order_id(); });
    if constexpr (requires { m.get_order_ext_id(); }) attempt([&] { (void)m.get_order_ext_id(); });
    if constexpr (requires { m.get_reason(); }) attempt([&] { (void)m.get_reason(); });
    if constexpr (requires { m.get_note(); }) attempt([&] { (void)m.get_note(); });
    if constexpr (requires { m.get_filled(); }) {
        attempt([&] { (void)m.get_filled(); });
        attempt([&] { (void)m.get_fill_price(); });
        attempt([&] { (void)m.get_market_role(); });
        attempt([&] { (void)m.get_fee(); });
        attempt([&] { (void)m.get_rpl(); });
    }
    if constexpr (requires { m.get_req_id(); }) attempt([&] { (void)m.get_req_id(); });
    if constexpr (requires { m.get_int_id(); }) {
        attempt([&] { (void)m.get_int_id(); });
        attempt([&] { (void)m.get_ext_id(); });
    }
    if constexpr (requires { m.get_request_id(); }) {
        attempt([&] { (void)m.get_order_external_id(); });
        attempt([&] { (void)m.get_request_id(); });
    }
    if constexpr (requires { m.get_old_price(); }) {
        attempt([&] { (void)m.get_old_price(); });
        attempt([&] { (void)m.get_new_price(); });
    }
    if constexpr (requires { m.get_method(); }) attempt([&] { (void)m.get_method(); });
}

// Decodes the frame with the class of its topic; false for a topic of no adapter message.
template <class... M>
bool decode(message_list<M...>, std::shared_ptr<RawEvent> const& raw, Tally& tally) {
    auto const one = [&]<class C>(std::type_identity<C>) {
        if (C::topic != raw->topic) return false;
        if (attempt([&] { touch(C(raw)); }))
            ++tally.decoded;
        else
            ++tally.refused;
        return true;
    };
    return (one(std::type_identity<M>{}) || ...);
}

// Bytes that matter to the decoders come up more often than others.
char random_byte(std::mt19937& rng) {
    static std::string const interesting = "\x1C\x1D\x1E\x1F\t 0123456789.-+eExXnNaAiIfF[]{}\",:tlu\\";
    std::uniform_int_distribution<int> pick(0, 3);
    if (pick(rng) != 0) {
        std::uniform_int_distribution<std::size_t> at(0, interesting.size() - 1);
        return interesting[at(rng)];
    }
    std::uniform_int_distribution<int> any(0, 255);
    return static_cast<char>(any(rng));
}

std::string random_text(std::mt19937& rng, std::size_t max_length) {
    std::uniform_int_distribution<std::size_t> length(0, max_length);
    std::string out(length(rng), '\0');
    for (auto& c : out) c = random_byte(rng);
    return out;
}

// One to four edits: overwrite, insert, erase, duplicate a stretch, or cut the tail.
std::string mutate(std::string text, std::mt19937& rng) {
    std::uniform_int_distribution<int> edits(1, 4), kind(0, 4);
    for (int n = edits(rng); n > 0; --n) {
        std::uniform_int_distribution<std::size_t> at(0, text.size());
        std::size_t const pos = at(rng);
        switch (kind(rng)) {
            case 0:
                if (pos < text.size()) text[pos] = random_byte(rng);
                break;
            case 1:
                text.insert(pos, random_text(rng, 4));
                break;
            case 2: {
                std::uniform_int_distribution<std::size_t> len(0, 8);
                text.erase(pos, len(rng));
                break;
            }
            case 3: {
                std::uniform_int_distribution<std::size_t> len(0, 16);
                text.insert(pos, text.substr(pos, len(rng)));
                break;
            }
            default:
                text.resize(pos);
        }
    }
    return text;
}

}  // namespace

TEST(AdapterMessagesFuzz, DecodersRefuseOrAcceptEveryFrameWithoutHarm) {
    constexpr std::size_t rounds = 100000;
    std::mt19937 rng(20240131);
    std::vector<brisq::test::adapter_rows::Row> samples;
    for (auto& row : brisq::test::adapter_rows::rows())
        if (row.way == direction::to_core) samples.push_back(std::move(row));
    ASSERT_EQ(samples.size(), 80u);

    Tally tally;
    std::size_t frames = 0;
    std::uniform_int_distribution<std::size_t> sample_at(0, samples.size() - 1);
    std::uniform_int_distribution<int> mode(0, 9);
    for (std::size_t round = 0; round < rounds; ++round) {
        auto const& sample = samples[sample_at(rng)];
        std::uint16_t topic = sample.topic;
        std::string payload;
        switch (mode(rng)) {
            case 0:  // noise
                payload = random_text(rng, 64);
                break;
            case 1:  // another message's payload under this topic
                payload = samples[sample_at(rng)].sample;
                break;
            case 2: {  // a whole frame text, its topic digits mutated too
                auto const text = mutate("@" + std::to_string(topic) + "\x1C" + sample.sample, rng);
                std::shared_ptr<RawEvent> raw;
                if (!attempt([&] { raw = std::make_shared<RawEvent>(text); })) continue;
                ++frames;
                decode(incoming_messages{}, raw, tally);
                continue;
            }
            default:
                payload = mutate(sample.sample, rng);
        }
        decode(incoming_messages{}, frame(topic, std::move(payload)), tally);
    }
    // Both outcomes occur, so the rounds reach past the first checks of each decoder.
    EXPECT_GT(tally.decoded, rounds / 10);
    EXPECT_GT(tally.refused, rounds / 10);
    EXPECT_GT(frames, 0u);
}

// A book that refuses a frame keeps exactly the lines it had.
TEST(AdapterMessagesFuzz, OrderbookIsUnchangedByAFrameItRefuses) {
    constexpr std::size_t rounds = 50000;
    std::mt19937 rng(77);
    auto const base = frame(Broadcast_Orderbook::topic, brisq::test::adapter_rows::wire("101|1|6^100|2|5~99|3|7^98|1|1"));
    Broadcast_Orderbook message(base);
    std::size_t refused = 0;
    for (std::size_t round = 0; round < rounds; ++round) {
        auto const before = message.orderbook;
        auto const text = mutate(base->payload, rng);
        if (!attempt([&] { message.parse(frame(Broadcast_Orderbook::topic, text)); })) {
            ++refused;
            ASSERT_TRUE(message.orderbook == before) << text;
        }
        // Start each round from the same book.
        message.orderbook = Broadcast_Orderbook(base).orderbook;
    }
    EXPECT_GT(refused, rounds / 10);
}
