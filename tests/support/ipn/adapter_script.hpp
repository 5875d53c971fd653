#pragma once

// The adapter's half of every adapter message, typed: a test sends each kind the core decodes
// from values the adapter would hold, and reads each kind the core sends back into values,
// without topic numbers or hand-written payloads.
//
// The payloads are written and read here from the wire layouts alone, as an adapter process
// would; nothing goes through the core's message classes, so a fault in one of them cannot
// hide behind the same fault on this side. The core's value types (Order, Orderbook,
// amounts, tasks, trades) serve only as inputs and outputs.
//
// Plain value kinds share one codec per payload base; kinds with a layout of their own have
// their own entry. Every message of the catalogue has one (checked at the end of this file).

#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "blockchain/mint_task.hpp"
#include "blockchain/remove_task.hpp"
#include "blockchain/swap_task.hpp"
#include "core/currency.hpp"
#include "core/enums.hpp"
#include "core/order.hpp"
#include "core/orderbook.hpp"
#include "core/uid.hpp"
#include "ipn/adapter_messages.hpp"
#include "ipn/raw_event.hpp"
#include "core/trade.hpp"
#include "tests/support/ipn/simulated_adapter.hpp"

namespace brisq::test {

namespace script {

using ASSET = currency::Currency<currency::ASSET>;
using CONT = currency::Currency<currency::CONT>;
using PERCENT = currency::Currency<currency::PERCENT>;
using time_point = std::chrono::system_clock::time_point;
using AssetMap = std::map<std::string, ASSET>;

// Values on the adapter's side.

// The value of a message without payload.
struct Nothing {
    bool operator==(Nothing const&) const = default;
};

// One object of the instrument list.
struct InstrumentEntry {
    std::string id;
    std::string ticker;
    double tick_size = 0.0;
    double lot_size = 0.0;
    ContractType contract_type = ContractType::UNDEFINED;
    double multiplier = 0.0;
    bool is_futures = false;
    std::optional<bool> favorite;  // left out of the object when empty
    std::string currency;
};

// The order-book channels in the order the adapter lists them: key and value.
using Channels = std::vector<std::pair<std::string, std::string>>;

struct PositionTokens {
    std::int32_t id = 0;
    ASSET amount0, amount1, fee0, fee1;
};

struct Conversion {
    std::string asset_from;
    std::string asset_to;
    ASSET price;
};

struct Settlement {
    time_point time{};  // whole milliseconds travel
    PERCENT rate;
    ASSET cost;
};

// Empty: the adapter has no complete wallet report.
using Wallets = std::optional<AssetMap>;

struct JournalEntry {
    std::string message;
    std::int32_t type = 0;  // 0 message, 1 warning, 2 error
};

struct OrderAccepted {
    InternalOrderID id;
    ExternalOrderID external_id;
};

struct OrderRejected {
    InternalOrderID id;
    OrderRejectionReason reason = OrderRejectionReason::NONE;
    std::string note;
};

struct OrderCancelled {
    InternalOrderID id;
    CONT filled;
    ASSET fill_price;
    MarketRole role = MarketRole::UNDEFINED;
    ASSET fee;
    ASSET rpl;
    OrderCancellationReason reason = OrderCancellationReason::NONE;
    std::string note;
};

struct CancellationAccepted {
    uid request_id{std::uint64_t{0}};
    InternalOrderID id;
    ExternalOrderID external_id;
};

struct CancellationRejected {
    uid request_id{std::uint64_t{0}};
    std::string reason;
};

struct AmendSucceeded {
    std::string order_id;
    std::string external_id;
    std::string request_id;
};

struct AmendFailed {
    std::string order_id;
    std::string external_id;
    std::string request_id;
    std::string reason;
};

struct MovingInitiated {
    InternalOrderID id;
    ASSET old_price, new_price;
    std::optional<MovingMethod> method;  // the item is left out when empty
};

struct MovingSucceeded {
    InternalOrderID id;
    ASSET old_price, new_price;
};

struct MovingFailed {
    InternalOrderID id;
    ASSET old_price, new_price;
    std::string reason;
};

// What the core sends, as the adapter reads it.

struct CancelRequest {
    InternalOrderID id;
    ExternalOrderID external_id;
    uid request_id{std::uint64_t{0}};
};

struct FundingHistoryRequest {
    uid request_id{std::uint64_t{0}};
    time_point start{};
    time_point end{};
};

struct SwapCommand {
    uid id{std::uint64_t{0}};
    std::string token_in;
    std::string token_out;
    ASSET amount;
};

struct MintCommand {
    uid id{std::uint64_t{0}};
    std::string token0;
    std::string token1;
    ASSET amount0, amount1;
    std::int32_t bandwidth = 0;
};

struct RemoveCommand {
    uid id{std::uint64_t{0}};
    std::int32_t position_id = 0;
};

// The codecs. write() gives the payload the adapter sends; read() takes the payload the core
// sent and throws for anything an adapter could not take as it stands: a missing or extra
// item, a number with trailing text, a flag other than "1" or "0".
namespace codec {
std::string write_void(Nothing);
Nothing read_void(std::string const& payload);
std::string write_bool(bool value);
bool read_bool(std::string const& payload);
std::string write_int(std::int32_t value);
std::int32_t read_int(std::string const& payload);
std::string write_double(double value);  // six decimals
double read_double(std::string const& payload);
std::string write_fixed(double value, int decimals);
}  // namespace codec

template <class M>
struct kind;  // no entry for a class outside the adapter catalogue

namespace detail {
template <class T>
T currency_unit(ipn::CurrencyEvent<T> const*);
template <class M>
concept currency_message = requires(M const* m) { detail::currency_unit(m); };
template <class M>
using unit_of = decltype(detail::currency_unit(static_cast<M const*>(nullptr)));
}  // namespace detail

// One codec per plain payload base.

template <class M>
    requires std::derived_from<M, ipn::VoidEvent>
struct kind<M> {
    using value = Nothing;
    static std::string write(Nothing v) { return codec::write_void(v); }
    static Nothing read(std::string const& payload) { return codec::read_void(payload); }
};

template <class M>
    requires std::derived_from<M, ipn::BooleanEvent>
struct kind<M> {
    using value = bool;
    static std::string write(bool v) { return codec::write_bool(v); }
    static bool read(std::string const& payload) { return codec::read_bool(payload); }
};

template <class M>
    requires std::derived_from<M, ipn::IntegerEvent>
struct kind<M> {
    using value = std::int32_t;
    static std::string write(std::int32_t v) { return codec::write_int(v); }
    static std::int32_t read(std::string const& payload) { return codec::read_int(payload); }
};

template <class M>
    requires std::derived_from<M, ipn::DoubleEvent>
struct kind<M> {
    using value = double;
    static std::string write(double v) { return codec::write_double(v); }
    static double read(std::string const& payload) { return codec::read_double(payload); }
};

template <class M>
    requires std::derived_from<M, ipn::StringEvent>
struct kind<M> {
    using value = std::string;
    static std::string write(std::string const& v) { return v; }
    static std::string read(std::string const& payload) { return payload; }
};

template <class M>
    requires detail::currency_message<M>
struct kind<M> {
    using unit = detail::unit_of<M>;
    using value = currency::Currency<unit>;
    // At the unit's precision, as the adapter keeps its amounts.
    static std::string write(value const& v) { return codec::write_fixed(v.value(), unit::precision); }
    static value read(std::string const& payload) { return value(codec::read_double(payload)); }
};

// Kinds with a layout of their own. The adapter only writes those the core decodes and only
// reads those the core sends.

#define BQ_SCRIPT_WRITES(M, V)                \
    template <>                               \
    struct kind<ipn::adapters::M> {           \
        using value = V;                      \
        static std::string write(V const& v); \
    };
#define BQ_SCRIPT_READS(M, V)                       \
    template <>                                     \
    struct kind<ipn::adapters::M> {                 \
        using value = V;                            \
        static V read(std::string const& payload);  \
    };

BQ_SCRIPT_WRITES(Broadcast_InstrumentsList, std::vector<InstrumentEntry>)
BQ_SCRIPT_WRITES(Broadcast_OrderbookChannelsList, Channels)
BQ_SCRIPT_WRITES(Broadcast_Orderbook, Orderbook)  // every line the book holds
BQ_SCRIPT_WRITES(Broadcast_PositionTokens, PositionTokens)
BQ_SCRIPT_WRITES(Broadcast_Wallets, Wallets)
BQ_SCRIPT_WRITES(Broadcast_AVLS, AssetMap)
BQ_SCRIPT_WRITES(Broadcast_EquityMarks, AssetMap)
BQ_SCRIPT_WRITES(Broadcast_UPL_Marks, AssetMap)
BQ_SCRIPT_WRITES(Broadcast_MAM_Autoconversion, Conversion)
BQ_SCRIPT_WRITES(Broadcast_Funding, Settlement)
BQ_SCRIPT_WRITES(Broadcast_FundingHistory, std::vector<Settlement>)
BQ_SCRIPT_WRITES(Broadcast_OrderAccepted, OrderAccepted)
BQ_SCRIPT_WRITES(Broadcast_OrderRejected, OrderRejected)
BQ_SCRIPT_WRITES(Broadcast_OrderCancelled, OrderCancelled)
BQ_SCRIPT_WRITES(Broadcast_OrderInfo, Order)
BQ_SCRIPT_WRITES(Broadcast_OrderGone, Order)
BQ_SCRIPT_WRITES(Broadcast_Trade, statistics::Trade)
BQ_SCRIPT_WRITES(Broadcast_OrderCancellationRequestSent, uid)
BQ_SCRIPT_WRITES(Broadcast_OrderCancellationRequestAccepted, CancellationAccepted)
BQ_SCRIPT_WRITES(Broadcast_OrderCancellationRequestRejected, CancellationRejected)
BQ_SCRIPT_WRITES(Broadcast_AmendOrderSucceed, AmendSucceeded)
BQ_SCRIPT_WRITES(Broadcast_AmendOrderFailed, AmendFailed)
BQ_SCRIPT_WRITES(Broadcast_OrderMovingInitiated, MovingInitiated)
BQ_SCRIPT_WRITES(Broadcast_OrderMovingSucceed, MovingSucceeded)
BQ_SCRIPT_WRITES(Broadcast_OrderMovingFailed, MovingFailed)
// A task's token travels by symbol: a token the core does not know goes out as its symbol, a
// missing one as the empty text.
BQ_SCRIPT_WRITES(BlockchainSwapTaskUpdate, blockchain::SwapTask)
BQ_SCRIPT_WRITES(BlockchainMintTaskUpdate, blockchain::MintTask)
BQ_SCRIPT_WRITES(BlockchainRemoveTaskUpdate, blockchain::RemoveTask)
BQ_SCRIPT_WRITES(Broadcast_JournalRecord, JournalEntry)

// The order exactly as its 18-element array carries it; the fields outside the array keep
// a new order's values.
BQ_SCRIPT_READS(PlaceOrder, Order)
BQ_SCRIPT_READS(CancelOrder, CancelRequest)
BQ_SCRIPT_READS(RequestFundingHistory, FundingHistoryRequest)
BQ_SCRIPT_READS(BlockchainSwapTask, SwapCommand)
BQ_SCRIPT_READS(BlockchainMintTask, MintCommand)
BQ_SCRIPT_READS(BlockchainRemoveTask, RemoveCommand)

#undef BQ_SCRIPT_WRITES
#undef BQ_SCRIPT_READS

template <class M>
concept sendable = requires(typename kind<M>::value const& v) {
    { kind<M>::write(v) } -> std::same_as<std::string>;
};

template <class M>
concept expectable = requires(std::string const& payload) {
    { kind<M>::read(payload) } -> std::same_as<typename kind<M>::value>;
};

template <class M>
using value_of = typename kind<M>::value;

// The frame the adapter sends for M carrying the value.
template <sendable M>
std::shared_ptr<ipn::RawEvent> frame(value_of<M> const& value) {
    auto raw = std::make_shared<ipn::RawEvent>();
    raw->topic = M::topic;
    raw->payload = kind<M>::write(value);
    return raw;
}

// Throws brisq::exception naming the message and holding the frame when the frame is of
// another topic or its payload does not read.
[[noreturn]] void fail_read(std::uint16_t topic, ipn::RawEvent const& raw, std::string const& reason);

// The value an adapter reads from a frame of M the core sent.
template <expectable M>
value_of<M> read(ipn::RawEvent const& raw) {
    if (raw.topic != M::topic) fail_read(M::topic, raw, "the frame is of another topic");
    try {
        return kind<M>::read(raw.payload);
    } catch (std::exception const& e) {
        fail_read(M::topic, raw, e.what());
    }
}

template <class... M>
constexpr bool all_sendable(ipn::adapters::message_list<M...>) {
    return (sendable<M> && ...);
}
template <class... M>
constexpr bool all_expectable(ipn::adapters::message_list<M...>) {
    return (expectable<M> && ...);
}

static_assert(all_sendable(ipn::adapters::incoming_messages{}), "every kind the core decodes can be sent");
static_assert(all_expectable(ipn::adapters::outgoing_messages{}), "every kind the core sends can be read");

}  // namespace script

// The script of one simulated adapter: typed sending and reading on its connections. Holds
// no state of its own, so any number of scripts may speak for one adapter.
class AdapterScript {
public:
    explicit AdapterScript(SimulatedAdapter& adapter) : adapter(adapter) {}

    // To every open connection of the adapter.
    template <script::sendable M>
    void send(script::value_of<M> const& value) const {
        adapter.send(script::frame<M>(value));
    }

    // The n-th frame of M (1 for the first) that the core has sent since the adapter last
    // cleared what it received, read as the adapter reads it; waits for it up to the deadline.
    // Throws brisq::exception when it does not come or does not read.
    template <script::expectable M>
    script::value_of<M> expect(std::size_t n = 1,
                               std::chrono::milliseconds deadline = std::chrono::seconds(10)) const {
        auto const raw = adapter.wait_for_frame(M::topic, n, deadline);
        if (!raw) no_frame(M::topic, n, deadline);
        return script::read<M>(*raw);
    }

    // Every frame of M received so far, read, in arrival order; no waiting.
    template <script::expectable M>
    std::vector<script::value_of<M>> sent() const {
        std::vector<script::value_of<M>> out;
        for (auto const& raw : adapter.frames(M::topic)) out.push_back(script::read<M>(*raw));
        return out;
    }

private:
    [[noreturn]] static void no_frame(std::uint16_t topic, std::size_t n, std::chrono::milliseconds deadline);

    SimulatedAdapter& adapter;
};

}  // namespace brisq::test
