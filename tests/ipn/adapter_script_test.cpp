// The adapter's side of the link against the core's message classes: every kind the adapter
// sends is decoded by the core's class into the values put in, every kind the core sends is
// read back by the adapter into the values it was built from; then the same over TLS.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/exception.hpp"
#include "ipn/adapter_messages.hpp"
#include "ipn/client.hpp"
#include "tests/support/console_capture.hpp"
#include "tests/support/certificate.hpp"
#include "tests/support/ipn/adapter_script.hpp"
#include "tests/support/ipn/simulated_adapter.hpp"
#include "tests/support/wait.hpp"

using namespace brisq;
using namespace brisq::ipn::adapters;
namespace script = brisq::test::script;
using brisq::test::AdapterScript;
using brisq::test::SimulatedAdapter;
using brisq::test::wait_until;
using std::chrono::milliseconds;

namespace {

// Quiet NaN stands for an unset price or amount. NaN never compares equal to itself, so every
// check on such a field uses std::isnan instead of EXPECT_EQ.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

using Check = std::function<void()>;

// Plain value kinds: a few values per payload base, each sent by the adapter and read
// back from the base the core's class decoded.
template <class V>
std::vector<V> plain_samples() {
    // The branch is chosen at compile time from the payload base type. The int32 list includes the
    // type's maximum, to exercise the top of the range. The strings include an empty one and one
    // with non-ASCII letters and spaces. Any other V must be constructible from a double.
    if constexpr (std::is_same_v<V, bool>)
        return {true, false};
    else if constexpr (std::is_same_v<V, std::int32_t>)
        return {3, -1, std::numeric_limits<std::int32_t>::max()};
    else if constexpr (std::is_same_v<V, double>)
        return {27123.5, -3.25, 0.000001, 0.0};
    else if constexpr (std::is_same_v<V, std::string>)
        return {"wss://ws.example:8443/private", "", "κλειδί with spaces"};
    else
        return {V(1234.56), V(-0.5), V(0.0)};  // amounts exact at two decimals
}

// Gives a decoded message's payload in a form that compares with a sample. Currency messages yield
// the raw double behind get_value(). Void events yield script::Nothing, to match the Nothing
// sample. Every other kind exposes a public value member.
template <class M>
auto base_value(M const& m) {
    if constexpr (script::detail::currency_message<M>)
        return m.get_value().value();
    else if constexpr (std::is_base_of_v<ipn::VoidEvent, M>)
        return script::Nothing{};
    else
        return m.value;
}

// Unwraps a sample that has value(), such as an amount type, to its raw number so it compares with
// base_value; any other sample is returned unchanged.
template <class V>
auto plain(V const& v) {
    if constexpr (requires { v.value(); })
        return v.value();
    else
        return v;
}

// Checks one kind the adapter sends. Kinds whose payload is one plain value are tested from
// generated samples. Every other kind must have a hand-written check in own, keyed by topic. The
// topic is added to covered only after its checks have run.
template <class M>
void check_incoming(std::map<std::uint16_t, Check> const& own, std::set<std::uint16_t>& covered) {
    // Names the kind in every failure raised below, so a failed sample points at its message.
    SCOPED_TRACE(std::string(message_name(M::topic)));
    if constexpr (script::expectable<M>) {
        // Each sample is framed as the adapter would frame it, then decoded by the core's own
        // constructor from that frame. The decoded base must equal the unwrapped sample.
        for (auto const& v : plain_samples<script::value_of<M>>()) {
            M const decoded(script::frame<M>(v));
            EXPECT_EQ(base_value(decoded), plain(v));
        }
        covered.insert(M::topic);
    } else {
        auto const it = own.find(M::topic);
        // ASSERT_NE returns only from this function, so the fold in check_all_incoming still goes
        // on to the next kind. The kind is then left out of covered, which also fails the set
        // comparison in the test.
        ASSERT_NE(it, own.end()) << "no case for a kind with a layout of its own";
        it->second();
        covered.insert(M::topic);
    }
}

// Folds over the list's pack and checks the kinds in list order. It returns the set of topics
// whose checks ran to the end.
template <class... M>
std::set<std::uint16_t> check_all_incoming(message_list<M...>, std::map<std::uint16_t, Check> const& own) {
    std::set<std::uint16_t> covered;
    (check_incoming<M>(own, covered), ...);
    return covered;
}

// Round trip shared by every hand-written case: the script frames v, and M's constructor decodes
// the frame.
template <class M>
M sent(script::value_of<M> const& v) {
    return M(script::frame<M>(v));
}

// The kinds with a layout of their own, each from values an adapter holds.
std::map<std::uint16_t, Check> own_layout_cases() {
    // Each lambda is run once, by check_incoming, when the matching kind comes up in the incoming
    // list.
    std::map<std::uint16_t, Check> c;

    // The second instrument leaves favourite as std::nullopt and is INVERSE, with a multiplier of
    // 1. The decoded list is keyed by the first string of each entry, so the checks look
    // instruments up by that name.
    c[Broadcast_InstrumentsList::topic] = [] {
        auto const list = sent<Broadcast_InstrumentsList>(
                              {{"BTC-USDT-SWAP", "BTCUSDT", 0.1, 0.01, ContractType::LINEAR, 0.001, true, true, "USDT"},
                               {"ETH-USD", "ETHUSD", 0.05, 1, ContractType::INVERSE, 1, false, std::nullopt, "USD"}})
                              .decode();
        ASSERT_EQ(list.size(), 2u);
        auto const& btc = list.at("BTC-USDT-SWAP");
        EXPECT_EQ(btc.ticker, "BTCUSDT");
        EXPECT_EQ(btc.tick_size, 0.1);
        EXPECT_EQ(btc.lot_size, 0.01);
        EXPECT_EQ(btc.contract_type, ContractType::LINEAR);
        EXPECT_EQ(btc.multiplier, 0.001);
        EXPECT_TRUE(btc.is_futures);
        EXPECT_TRUE(btc.favorite);
        EXPECT_EQ(btc.currency, "USDT");
        EXPECT_FALSE(list.at("ETH-USD").favorite) << "left out means not a favourite";
        EXPECT_EQ(list.at("ETH-USD").contract_type, ContractType::INVERSE);
    };

    // "books5" appears twice. The expected map holds "x" for it, so decoding keeps the later
    // duplicate. The empty description for "bbo" must survive as an empty string.
    c[Broadcast_OrderbookChannelsList::topic] = [] {
        auto const channels =
            sent<Broadcast_OrderbookChannelsList>({{"books5", "5 levels"}, {"bbo", ""}, {"books5", "x"}});
        EXPECT_EQ(channels.get_list(), (std::map<std::string, std::string>{{"books5", "x"}, {"bbo", ""}}));
    };

    // Levels are keyed by price. The last bid's third field is the largest 64-bit unsigned value,
    // so it must pass without loss. An empty book and a book with bids only must also come back
    // equal.
    c[Broadcast_Orderbook::topic] = [] {
        Orderbook book;
        book.asks[27123.5] = {27123.5, 2.25, 5};
        book.asks[27124] = {27124, 0.5, 6};
        book.bids[27120.25] = {27120.25, 1, 7};
        book.bids[27100] = {27100, 3, 18446744073709551615ull};
        EXPECT_EQ(sent<Broadcast_Orderbook>(book).orderbook, book);
        EXPECT_EQ(sent<Broadcast_Orderbook>(Orderbook{}).orderbook, Orderbook{});
        Orderbook one_side;
        one_side.bids[99] = {99, 1, 1};
        EXPECT_EQ(sent<Broadcast_Orderbook>(one_side).orderbook, one_side);
    };

    c[Broadcast_PositionTokens::topic] = [] {
        // Id first, then the four amounts in the order the getters read them.
        auto const p = sent<Broadcast_PositionTokens>({42, 1.5, 2000, 0.001, 2.5});
        EXPECT_EQ(p.id(), 42);
        EXPECT_EQ(p.amount0().value(), 1.5);
        EXPECT_EQ(p.amount1().value(), 2000);
        EXPECT_EQ(p.fee0().value(), 0.001);
        EXPECT_EQ(p.fee1().value(), 2.5);
    };

    c[Broadcast_Wallets::topic] = [] {
        // decode() returns an optional. A report of no wallets (std::nullopt) and a report of zero
        // wallets (empty map) must stay distinct through the frame.
        auto const wallets = sent<Broadcast_Wallets>(script::AssetMap{{"BTC", 0.25}, {"ETH", 3}}).decode();
        ASSERT_TRUE(wallets);
        ASSERT_EQ(wallets->size(), 2u);
        EXPECT_EQ(wallets->at("BTC").value(), 0.25);
        EXPECT_EQ(wallets->at("ETH").value(), 3);
        EXPECT_FALSE(sent<Broadcast_Wallets>(std::nullopt).decode()) << "no report is not an empty report";
        EXPECT_TRUE(sent<Broadcast_Wallets>(script::AssetMap{}).decode());
    };

    // Includes a negative amount. One map serves the three per-asset kinds below, since they share
    // a layout.
    script::AssetMap const per_asset{{"BTC", 1.5}, {"USDT", -100.25}};
    // Sizes must match first, so every asset wanted being found means no extra asset came back.
    // Each amount is compared by its raw value, and the asset name is printed on a mismatch.
    auto const same_amounts = [](AssetAmounts const& got, script::AssetMap const& want) {
        ASSERT_EQ(got.size(), want.size());
        for (auto const& [asset, amount] : want) EXPECT_EQ(got.at(asset).value(), amount.value()) << asset;
    };
    c[Broadcast_AVLS::topic] = [=] { same_amounts(sent<Broadcast_AVLS>(per_asset).get(), per_asset); };
    c[Broadcast_EquityMarks::topic] = [=] { same_amounts(sent<Broadcast_EquityMarks>(per_asset).get(), per_asset); };
    c[Broadcast_UPL_Marks::topic] = [=] {
        same_amounts(sent<Broadcast_UPL_Marks>(per_asset).get(), per_asset);
        // An empty map must decode to an empty set of amounts.
        same_amounts(sent<Broadcast_UPL_Marks>({}).get(), {});
    };

    c[Broadcast_MAM_Autoconversion::topic] = [] {
        // The price has several significant digits below the fourth decimal, so the encoding must
        // keep more precision than two decimals.
        auto const m = sent<Broadcast_MAM_Autoconversion>({"USDT", "BTC", 0.0000231});
        EXPECT_EQ(m.asset_from(), "USDT");
        EXPECT_EQ(m.asset_to(), "BTC");
        EXPECT_EQ(m.price().value(), 0.0000231);
    };

    // One minute after the epoch of script::time_point. The funding and funding-history cases
    // capture it by copy.
    auto const minute = script::time_point(std::chrono::minutes(1));
    c[Broadcast_Funding::topic] = [=] {
        auto const f = sent<Broadcast_Funding>({minute, 0.01, -0.5});
        EXPECT_EQ(f.get_timestamp(), minute);
        EXPECT_EQ(f.get_rate().value(), 0.01);
        EXPECT_EQ(f.get_cost().value(), -0.5);
    };

    c[Broadcast_FundingHistory::topic] = [=] {
        // This time point carries 123 milliseconds, so sub-second precision must survive the
        // history encoding.
        auto const late = script::time_point(milliseconds(1700000000123));
        auto const history = sent<Broadcast_FundingHistory>({{minute, 0.01, -0.5}, {late, -0.0375, 12}}).decode();
        ASSERT_EQ(history.size(), 2u);
        EXPECT_EQ(history[0].time, minute);
        EXPECT_EQ(history[0].rate.value(), 0.01);
        EXPECT_EQ(history[0].cost.value(), -0.5);
        EXPECT_EQ(history[1].time, late);
        EXPECT_EQ(history[1].rate.value(), -0.0375);
        // An empty history must decode to an empty list rather than fail.
        EXPECT_TRUE(sent<Broadcast_FundingHistory>({}).decode().empty());
    };

    c[Broadcast_OrderAccepted::topic] = [] {
        // The external id contains a space, which must pass unchanged.
        auto const a = sent<Broadcast_OrderAccepted>({InternalOrderID("o-1"), ExternalOrderID("E 77")});
        EXPECT_EQ(a.get_order_id(), "o-1");
        EXPECT_EQ(a.get_order_ext_id(), "E 77");
    };

    c[Broadcast_OrderRejected::topic] = [] {
        auto const r = sent<Broadcast_OrderRejected>(
            {InternalOrderID("o-2"), OrderRejectionReason::PARTICIPATE_DO_NOT_INITIATE, "would take liquidity"});
        EXPECT_EQ(r.get_order_id(), "o-2");
        EXPECT_EQ(r.get_reason(), OrderRejectionReason::PARTICIPATE_DO_NOT_INITIATE);
        EXPECT_EQ(r.get_note(), "would take liquidity");
        // An unknown code passes unchanged; an empty note survives as the last item.
        auto const odd = sent<Broadcast_OrderRejected>({InternalOrderID("o-3"), OrderRejectionReason{9}, ""});
        EXPECT_EQ(static_cast<int>(odd.get_reason()), 9);
        EXPECT_EQ(odd.get_note(), "");
    };

    c[Broadcast_OrderCancelled::topic] = [] {
        // Every field is set, including a negative fee and the combined MAKER_TAKER role. The
        // getters are checked in the order the fields are given.
        auto const x =
            sent<Broadcast_OrderCancelled>({InternalOrderID("o-4"), 0.25, 27001.5, MarketRole::MAKER_TAKER, -0.0001,
                                            1.75, OrderCancellationReason::USER_REQUEST, "by user"});
        EXPECT_EQ(x.get_order_id(), "o-4");
        EXPECT_EQ(x.get_filled().value(), 0.25);
        EXPECT_EQ(x.get_fill_price().value(), 27001.5);
        EXPECT_EQ(x.get_market_role(), MarketRole::MAKER_TAKER);
        EXPECT_EQ(x.get_fee().value(), -0.0001);
        EXPECT_EQ(x.get_rpl().value(), 1.75);
        EXPECT_EQ(x.get_reason(), OrderCancellationReason::USER_REQUEST);
        EXPECT_EQ(x.get_note(), "by user");
        auto const unfilled = sent<Broadcast_OrderCancelled>(
            {InternalOrderID("o-5"), 0, nan, MarketRole::MAKER, 0, 0, OrderCancellationReason::USER_REQUEST, ""});
        EXPECT_TRUE(std::isnan(unfilled.get_fill_price().value()));
        EXPECT_EQ(unfilled.get_note(), "");
    };

    // Builds an order with every field the checks compare. The text contains double quotes, so any
    // quoting in the layout must round-trip. The moving price is NaN.
    auto const report = [] {
        Order o;
        o.id = "o-6";
        o.external_id = "E-6";
        o.adapter_text = "moved \"twice\"";
        o.size = 3;
        o.price = 27000.5;
        o.filled = 1.5;
        o.fill_price = 26999.75;
        o.fee = -0.00012;
        o.result = OrderResult::FILLED;
        o.market_role = MarketRole::TAKER;
        o.reduce_only = true;
        o.side = OrderSide::SELL;
        o.type = OrderType::POST_ONLY;
        o.created_ts = script::time_point(milliseconds(1700000000123));
        o.rpl = 4.5;
        o.placed_by_core = true;
        o.moving_price = nan;
        o.adapter_flag = true;
        return o;
    };
    // Compares two orders field by field, amounts by their raw values.
    auto const same_order = [](Order const& got, Order const& want) {
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(got.external_id, want.external_id);
        EXPECT_EQ(got.adapter_text, want.adapter_text);
        EXPECT_EQ(got.size.value(), want.size.value());
        EXPECT_EQ(got.price.value(), want.price.value());
        EXPECT_EQ(got.filled.value(), want.filled.value());
        EXPECT_EQ(got.fill_price.value(), want.fill_price.value());
        EXPECT_EQ(got.fee.value(), want.fee.value());
        EXPECT_EQ(got.result, want.result);
        EXPECT_EQ(got.market_role, want.market_role);
        EXPECT_EQ(got.reduce_only, want.reduce_only);
        EXPECT_EQ(got.side, want.side);
        EXPECT_EQ(got.type, want.type);
        EXPECT_EQ(got.created_ts, want.created_ts);
        EXPECT_EQ(got.rpl.value(), want.rpl.value());
        EXPECT_EQ(got.placed_by_core, want.placed_by_core);
        // NaN-ness must match on both sides. The values themselves are compared only when a price
        // is set, because NaN never equals NaN.
        EXPECT_EQ(std::isnan(got.moving_price.value()), std::isnan(want.moving_price.value()));
        if (!std::isnan(want.moving_price.value())) {
            EXPECT_EQ(got.moving_price.value(), want.moving_price.value());
        }
        EXPECT_EQ(got.adapter_flag, want.adapter_flag);
    };
    // Reports are built fresh for each side of the comparison; report() returns the same values
    // each time.
    c[Broadcast_OrderInfo::topic] = [=] { same_order(sent<Broadcast_OrderInfo>(report()).order, report()); };
    // Sets a real moving price and clears the flag, so this case covers the other branch of the
    // moving-price comparison and the other flag value.
    c[Broadcast_OrderGone::topic] = [=] {
        auto gone = report();
        gone.moving_price = 27010.25;
        gone.adapter_flag = false;
        same_order(sent<Broadcast_OrderGone>(gone).order, gone);
    };

    c[Broadcast_Trade::topic] = [] {
        // Every field of the trade is set, so each must survive the frame.
        statistics::Trade t;
        t._id = "T-1";
        t._timestamp = script::time_point(milliseconds(1700000000999));
        t._letter = Letter::B;
        t._symbol = "BTC-USDT-SWAP";
        t._exchange = Exchange::BYBIT;
        t._side = OrderSide::BUY;
        t._market_role = MarketRole::MAKER;
        t._amount = 1500.25;
        t._price = 27123.5;
        t._fee = -0.00001;
        t._external_order_id = "E-1";
        t._internal_order_id = "o-1";
        t._routine_id = uid(std::string("R2d2C3po"));
        auto const got = sent<Broadcast_Trade>(t).get();
        EXPECT_EQ(got._id, "T-1");
        EXPECT_EQ(got._timestamp, t._timestamp);
        EXPECT_EQ(got._letter, Letter::B);
        EXPECT_EQ(got._symbol, "BTC-USDT-SWAP");
        EXPECT_EQ(got._exchange, Exchange::BYBIT);
        EXPECT_EQ(got._side, OrderSide::BUY);
        EXPECT_EQ(got._market_role, MarketRole::MAKER);
        EXPECT_EQ(got._amount.value(), 1500.25);
        EXPECT_EQ(got._price.value(), 27123.5);
        EXPECT_EQ(got._fee.value(), -0.00001);
        EXPECT_EQ(got._external_order_id, "E-1");
        EXPECT_EQ(got._internal_order_id, "o-1");
        EXPECT_EQ(got._routine_id, t._routine_id);
        // A trade of no routine and no letter the adapter knows of.
        t._routine_id = uid(std::uint64_t{0});
        t._letter = Letter::UNDEFINED;
        auto const bare = sent<Broadcast_Trade>(t).get();
        EXPECT_TRUE(bare._routine_id.is_null());
        EXPECT_EQ(bare._letter, Letter::UNDEFINED);
    };

    // A single request id, captured by copy in the three cancellation-request cases.
    uid const request(std::string("R2d2C3po"));
    c[Broadcast_OrderCancellationRequestSent::topic] = [=] {
        // The message's value is turned back into a uid so it compares with the id that was sent.
        EXPECT_EQ(uid(sent<Broadcast_OrderCancellationRequestSent>(request).value), request);
    };
    c[Broadcast_OrderCancellationRequestAccepted::topic] = [=] {
        // The internal id is left empty and must come back empty, not be dropped.
        auto const a =
            sent<Broadcast_OrderCancellationRequestAccepted>({request, InternalOrderID(""), ExternalOrderID("E-9")});
        EXPECT_EQ(a.get_req_id(), request);
        EXPECT_EQ(a.get_int_id(), "");
        EXPECT_EQ(a.get_ext_id(), "E-9");
    };
    c[Broadcast_OrderCancellationRequestRejected::topic] = [=] {
        auto const r = sent<Broadcast_OrderCancellationRequestRejected>({request, "order not found"});
        EXPECT_EQ(r.get_req_id(), request);
        EXPECT_EQ(r.get_reason(), "order not found");
    };

    c[Broadcast_AmendOrderSucceed::topic] = [] {
        auto const a = sent<Broadcast_AmendOrderSucceed>({"o-7", "E-7", "amend-1"});
        EXPECT_EQ(a.get_order_id(), "o-7");
        EXPECT_EQ(a.get_order_external_id(), "E-7");
        EXPECT_EQ(a.get_request_id(), "amend-1");
    };
    c[Broadcast_AmendOrderFailed::topic] = [] {
        // An empty external id sits between filled items, so empty middle items must keep their
        // position.
        auto const a = sent<Broadcast_AmendOrderFailed>({"o-8", "", "amend-2", "price out of band"});
        EXPECT_EQ(a.get_order_id(), "o-8");
        EXPECT_EQ(a.get_order_external_id(), "");
        EXPECT_EQ(a.get_request_id(), "amend-2");
        EXPECT_EQ(a.get_reason(), "price out of band");
    };

    c[Broadcast_OrderMovingInitiated::topic] = [] {
        // The moving method is optional. It is given here and left out in the second message.
        auto const with =
            sent<Broadcast_OrderMovingInitiated>({InternalOrderID("o-9"), 100.5, 101, MovingMethod::MAKER_TICK});
        EXPECT_EQ(with.get_order_id(), "o-9");
        EXPECT_EQ(with.get_old_price().value(), 100.5);
        EXPECT_EQ(with.get_new_price().value(), 101);
        EXPECT_EQ(with.get_method(), MovingMethod::MAKER_TICK);
        auto const without = sent<Broadcast_OrderMovingInitiated>({InternalOrderID("o-9"), 100.5, 101, std::nullopt});
        // A left-out method decodes as MovingMethod::UNDEFINED.
        EXPECT_EQ(without.get_method(), MovingMethod::UNDEFINED);
    };
    c[Broadcast_OrderMovingSucceed::topic] = [] {
        auto const m = sent<Broadcast_OrderMovingSucceed>({InternalOrderID("o-10"), 0.5, 0.25});
        EXPECT_EQ(m.get_order_id(), "o-10");
        EXPECT_EQ(m.get_old_price().value(), 0.5);
        EXPECT_EQ(m.get_new_price().value(), 0.25);
    };
    c[Broadcast_OrderMovingFailed::topic] = [] {
        auto const m = sent<Broadcast_OrderMovingFailed>({InternalOrderID("o-11"), 0.5, 0.25, "filled meanwhile"});
        EXPECT_EQ(m.get_order_id(), "o-11");
        EXPECT_EQ(m.get_old_price().value(), 0.5);
        EXPECT_EQ(m.get_new_price().value(), 0.25);
        EXPECT_EQ(m.get_reason(), "filled meanwhile");
    };

    c[BlockchainSwapTaskUpdate::topic] = [] {
        // token_out is a token the core does not list. The decoded token_out is expected to be
        // nullptr, so decoding drops an unknown token instead of failing.
        blockchain::SwapTask t;
        t.id = uid(std::string("Swap0001"));
        t.state = 7;
        t.token_in = blockchain::Tokens::WETH;
        t.token_out = std::make_shared<blockchain::Token>("DAI", "Dai", 18);  // unknown to the core
        t.amount = 1.5;
        t.result = 2;
        t.fail_reason = blockchain::SwapTask::FailReason::TRANSPORT_ERROR;
        t.note = "rpc down";
        auto const got = sent<BlockchainSwapTaskUpdate>(t).get();
        EXPECT_EQ(got.id, t.id);
        EXPECT_EQ(got.state, 7);
        EXPECT_EQ(got.token_in, blockchain::Tokens::WETH);
        EXPECT_EQ(got.token_out, nullptr);
        EXPECT_EQ(got.amount.value(), 1.5);
        EXPECT_EQ(got.result, 2);
        EXPECT_EQ(got.fail_reason, blockchain::SwapTask::FailReason::TRANSPORT_ERROR);
        EXPECT_EQ(got.note, "rpc down");
    };
    c[BlockchainMintTaskUpdate::topic] = [] {
        // Mint update with an empty note, which must survive as an empty last item.
        blockchain::MintTask t;
        t.id = uid(std::string("Mint0001"));
        t.state = 3;
        t.token0 = blockchain::Tokens::USDC;
        t.token1 = blockchain::Tokens::ETH;
        t.amount0 = 2000.5;
        t.amount1 = 0.75;
        t.bandwidth = 60;
        t.result = 1;
        t.note = "";
        auto const got = sent<BlockchainMintTaskUpdate>(t).get();
        EXPECT_EQ(got.id, t.id);
        EXPECT_EQ(got.state, 3);
        EXPECT_EQ(got.token0, blockchain::Tokens::USDC);
        EXPECT_EQ(got.token1, blockchain::Tokens::ETH);
        EXPECT_EQ(got.amount0.value(), 2000.5);
        EXPECT_EQ(got.amount1.value(), 0.75);
        EXPECT_EQ(got.bandwidth, 60);
        EXPECT_EQ(got.result, 1);
        EXPECT_EQ(got.note, "");
    };
    c[BlockchainRemoveTaskUpdate::topic] = [] {
        // Remove update: id, state, position id, result and note.
        blockchain::RemoveTask t;
        t.id = uid(std::string("Remove01"));
        t.state = 7;
        t.position_id = 12345;
        t.result = 1;
        t.note = "closed";
        auto const got = sent<BlockchainRemoveTaskUpdate>(t).get();
        EXPECT_EQ(got.id, t.id);
        EXPECT_EQ(got.state, 7);
        EXPECT_EQ(got.position_id, 12345);
        EXPECT_EQ(got.result, 1);
        EXPECT_EQ(got.note, "closed");
    };

    c[Broadcast_JournalRecord::topic] = [] {
        // Journal record of a message text and a numeric type.
        auto const j = sent<Broadcast_JournalRecord>({"exchange rejected the key", 2});
        EXPECT_EQ(j.message(), "exchange rejected the key");
        EXPECT_EQ(j.type(), 2);
    };
    return c;
}

// What the core sends, each built by its own class, as the adapter reads it back.
std::map<std::uint16_t, Check> outgoing_cases() {
    using std::chrono::seconds;
    // Takes a message built by the core's class, pulls its raw frame, and parses it with the
    // script's reader for the same type. M is deduced from the argument.
    auto const read = [](auto const& message) {
        using M = std::decay_t<decltype(message)>;
        return script::read<M>(*message.raw_event());
    };
    std::map<std::uint16_t, Check> c;
    // The letter travels as a number. The expectations read Letter::C as 3 here, and Letter::B as
    // 2 further down.
    c[Set_Letter::topic] = [=] { EXPECT_EQ(read(Set_Letter(Letter::C)), 3); };
    c[Set_UnitID::topic] = [=] { EXPECT_EQ(read(Set_UnitID(7)), 7.0); };
    c[Set_CoreAddress::topic] = [=] { EXPECT_EQ(read(Set_CoreAddress("10.1.2.3")), "10.1.2.3"); };
    c[Set_CoreID::topic] = [=] { EXPECT_EQ(read(Set_CoreID("core01")), "core01"); };
    // The interval is sent in whole seconds. A negative interval of -1 passes unchanged.
    c[Set_FundingsRequestInterval::topic] = [=] {
        EXPECT_EQ(read(Set_FundingsRequestInterval(seconds(3600))), 3600);
        EXPECT_EQ(read(Set_FundingsRequestInterval(seconds(-1))), -1);
    };
    c[Set_Instrument::topic] = [=] { EXPECT_EQ(read(Set_Instrument("BTC-USDT-SWAP")), "BTC-USDT-SWAP"); };
    c[Set_OrderbookChannel::topic] = [=] { EXPECT_EQ(read(Set_OrderbookChannel("books5")), "books5"); };
    c[Set_Leverage::topic] = [=] { EXPECT_EQ(read(Set_Leverage(12.5)), 12.5); };
    c[Set_MovingEnabled::topic] = [=] {
        EXPECT_TRUE(read(Set_MovingEnabled(true)));
        EXPECT_FALSE(read(Set_MovingEnabled(false)));
    };
    // The method travels as a number: MAKER_TICK reads as 2, and MAKER reads as 1 in the link
    // test.
    c[Set_MovingMethod::topic] = [=] { EXPECT_EQ(read(Set_MovingMethod(MovingMethod::MAKER_TICK)), 2); };

    // Sets only some fields. The read-back shows what PlaceOrder sends for the rest: an empty
    // external id, NaN for filled, fill price and moving price, and a false adapter flag. The
    // order goes through a shared_ptr because PlaceOrder is built from one.
    c[PlaceOrder::topic] = [=] {
        auto order = std::make_shared<Order>();
        order->id = "o-12";
        order->adapter_text = "ü";
        order->size = 2;
        order->price = 1850.5;
        order->side = OrderSide::BUY;
        order->type = OrderType::LIMIT;
        order->reduce_only = true;
        order->placed_by_core = true;
        order->created_ts = script::time_point(milliseconds(1700000000123));
        auto const got = read(PlaceOrder(order));
        EXPECT_EQ(got.id, "o-12");
        EXPECT_EQ(got.external_id, "");
        EXPECT_EQ(got.adapter_text, "ü");
        EXPECT_EQ(got.size.value(), 2);
        EXPECT_EQ(got.price.value(), 1850.5);
        EXPECT_TRUE(std::isnan(got.filled.value()));
        EXPECT_TRUE(std::isnan(got.fill_price.value()));
        EXPECT_TRUE(std::isnan(got.moving_price.value()));
        EXPECT_EQ(got.side, OrderSide::BUY);
        EXPECT_EQ(got.type, OrderType::LIMIT);
        EXPECT_TRUE(got.reduce_only);
        EXPECT_TRUE(got.placed_by_core);
        EXPECT_FALSE(got.adapter_flag);
        EXPECT_EQ(got.created_ts, order->created_ts);
    };

    uid const request(std::string("R2d2C3po"));
    // A cancel names the order either by external id or by internal id. The other id is left empty
    // and must read back empty.
    c[CancelOrder::topic] = [=] {
        auto const by_ext = read(CancelOrder(InternalOrderID(""), ExternalOrderID("X"), request));
        EXPECT_EQ(by_ext.id, "");
        EXPECT_EQ(by_ext.external_id, "X");
        EXPECT_EQ(by_ext.request_id, request);
        auto const by_int = read(CancelOrder(InternalOrderID("I"), ExternalOrderID(""), request));
        EXPECT_EQ(by_int.id, "I");
        EXPECT_EQ(by_int.external_id, "");
    };
    // Commands without a payload read back as script::Nothing.
    c[CancelAllOrders::topic] = [=] { EXPECT_EQ(read(CancelAllOrders()), script::Nothing{}); };
    c[CloseAllPositions::topic] = [=] { EXPECT_EQ(read(CloseAllPositions()), script::Nothing{}); };

    c[RequestFundingHistory::topic] = [=] {
        using std::chrono::microseconds;
        // The start is 1,000,900 microseconds, which is 1000.9 ms. It is sent as whole
        // milliseconds, so it reads back as 1000 ms, while the 5000 ms end is unchanged.
        auto const got = read(RequestFundingHistory(request, script::time_point(microseconds(1000900)),
                                                    script::time_point(milliseconds(5000))));
        EXPECT_EQ(got.request_id, request);
        EXPECT_EQ(got.start, script::time_point(milliseconds(1000))) << "whole milliseconds, truncated";
        EXPECT_EQ(got.end, script::time_point(milliseconds(5000)));
    };

    // Tokens go to the adapter by symbol name, so WETH and USDC read back as strings.
    c[BlockchainSwapTask::topic] = [=] {
        auto task = std::make_shared<blockchain::SwapTaskOnClient>();
        task->id = uid(std::string("Swap0002"));
        task->token_in = blockchain::Tokens::WETH;
        task->token_out = blockchain::Tokens::USDC;
        task->amount = 1.5;
        auto const got = read(BlockchainSwapTask(task));
        EXPECT_EQ(got.id, task->id);
        EXPECT_EQ(got.token_in, "WETH");
        EXPECT_EQ(got.token_out, "USDC");
        EXPECT_EQ(got.amount.value(), 1.5);
    };
    c[BlockchainMintTask::topic] = [=] {
        auto task = std::make_shared<blockchain::MintTask>();
        task->id = uid(std::string("Mint0002"));
        task->token0 = blockchain::Tokens::USDT;
        task->token1 = blockchain::Tokens::ETH;
        task->amount0 = 2500.25;
        task->amount1 = 0.12345678;
        // The second amount has eight decimals, so the mint encoding must carry more precision
        // than two places.
        task->bandwidth = 60;
        auto const got = read(BlockchainMintTask(task));
        EXPECT_EQ(got.id, task->id);
        EXPECT_EQ(got.token0, "USDT");
        EXPECT_EQ(got.token1, "ETH");
        EXPECT_EQ(got.amount0.value(), 2500.25);
        EXPECT_EQ(got.amount1.value(), 0.12345678);
        EXPECT_EQ(got.bandwidth, 60);
    };
    c[BlockchainRemoveTask::topic] = [=] {
        auto task = std::make_shared<blockchain::RemoveTask>();
        task->id = uid(std::string("Remove02"));
        task->position_id = 12345;
        auto const got = read(BlockchainRemoveTask(task));
        EXPECT_EQ(got.id, task->id);
        EXPECT_EQ(got.position_id, 12345);
    };
    return c;
}

// Unlike the incoming side, every outgoing kind needs an entry in cases. The ASSERT returns only
// from the lambda, so a kind without a case is skipped and left out of covered, and the fold goes
// on.
template <class... M>
std::set<std::uint16_t> check_all_outgoing(message_list<M...>, std::map<std::uint16_t, Check> const& cases) {
    std::set<std::uint16_t> covered;
    auto const one = [&](std::uint16_t topic) {
        SCOPED_TRACE(std::string(message_name(topic)));
        auto const it = cases.find(topic);
        ASSERT_NE(it, cases.end()) << "no case";
        it->second();
        covered.insert(topic);
    };
    (one(M::topic), ...);
    return covered;
}

// Wraps the script's reader as a function of the frame alone and drops its result. That lets cases
// for different kinds share one std::function type.
template <class M>
void read_as(ipn::RawEvent const& frame) {
    script::read<M>(frame);
}

// Every topic in the list, as a set to compare with covered.
template <class... M>
std::set<std::uint16_t> topics(message_list<M...>) {
    return {M::topic...};
}

}  // namespace

// Checks all three directions of coverage. Every incoming kind ran to completion. Covered equals
// the whole list. No hand-written case is left for a kind outside the list.
TEST(AdapterScript, EveryKindTheAdapterSendsDecodesToTheValuesPutIn) {
    auto const own = own_layout_cases();
    auto const covered = check_all_incoming(incoming_messages{}, own);
    EXPECT_EQ(covered, topics(incoming_messages{}));
    for (auto const& [topic, check] : own)
        EXPECT_TRUE(covered.count(topic)) << message_name(topic) << " has a case but is not a kind the core decodes";
}

// Comparing the map's size with the list's size also catches a case written for a topic the list
// does not contain.
TEST(AdapterScript, EveryKindTheCoreSendsReadsBackToItsValues) {
    auto const cases = outgoing_cases();
    EXPECT_EQ(check_all_outgoing(outgoing_messages{}, cases), topics(outgoing_messages{}));
    EXPECT_EQ(cases.size(), outgoing_messages::size);
}

// The adapter's reading is strict, so a frame the core gets subtly wrong fails the test
// that expects it instead of passing unnoticed.
TEST(AdapterScript, ReadingRefusesWhatAnAdapterCouldNotTake) {
    // Writes multi-item payloads readably: each '|' is replaced by the 0x1F byte, the separator
    // the last check in this test shows the script splits items on.
    auto const items = [](std::string text) {
        for (auto& ch : text)
            if (ch == '|') ch = '\x1F';
        return text;
    };
    // Each case holds a label for the trace, the reader under test, the topic put on the frame,
    // and the raw payload.
    struct Case {
        std::string name;
        std::function<void(ipn::RawEvent const&)> read;
        std::uint16_t topic;
        std::string payload;
    };
    // An order payload one element short of the 18 in number_amount. number_amount has the right
    // count, but gives its fourth element as a JSON number where the other payload gives a string.
    std::string const order17 = R"(["a","","","1","1","nan","nan","nan",0,0,false,1,2,0,"nan",true,"nan"])";
    std::string const number_amount = R"(["a","","",1,"1","nan","nan","nan",0,0,false,1,2,0,"nan",true,"nan",false])";
    std::vector<Case> const cases{
        {"a flag that is a word", read_as<Set_MovingEnabled>, Set_MovingEnabled::topic, "true"},
        {"a number with trailing text", read_as<Set_Leverage>, Set_Leverage::topic, "12.5x"},
        {"an empty number", read_as<Set_UnitID>, Set_UnitID::topic, ""},
        {"an integer beyond 32 bits", read_as<Set_Letter>, Set_Letter::topic, "4294967297"},
        {"a command that should carry nothing", read_as<CancelAllOrders>, CancelAllOrders::topic, " "},
        {"an item short", read_as<CancelOrder>, CancelOrder::topic, items("I|X")},
        {"an item over", read_as<BlockchainRemoveTask>, BlockchainRemoveTask::topic, items("Remove02|1|2")},
        {"an order of 17 elements", read_as<PlaceOrder>, PlaceOrder::topic, order17},
        {"an amount as a JSON number", read_as<PlaceOrder>, PlaceOrder::topic, number_amount},
        {"a frame of another kind", read_as<Set_Leverage>, Set_UnitID::topic, "1.000000"},
    };
    // Every case must throw brisq::exception. Any other exception type escapes the catch, and
    // gtest reports it as a failure of the test.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ipn::RawEvent frame;
        frame.topic = c.topic;
        frame.payload = c.payload;
        try {
            c.read(frame);
            ADD_FAILURE() << "read without complaint";
        } catch (brisq::exception const& e) {
            // The first entry of the exception's where list must name the script's reader, so the
            // failure points at the adapter side.
            EXPECT_EQ(e.where.front(), "brisq::test::script::read");
            EXPECT_NE(std::string(e.what()).find('\r'), std::string::npos) << "the frame is shown";
        }
    }
    // Writing refuses an item the separator would cut in two.
    EXPECT_THROW(script::frame<Broadcast_JournalRecord>({"two\x1Fitems", 0}), brisq::exception);
}

// Over a real link: the simulated adapter speaks through its script, the core's IPN client
// decodes with the core's classes, and the script reads what the core sends.
class AdapterScriptLink : public ::testing::Test {
protected:
    // A single certificate serves the whole suite. It is created before the first test and
    // released after the last.
    static void SetUpTestSuite() { cert = std::make_unique<brisq::test::certificate>(); }
    static void TearDownTestSuite() { cert.reset(); }

    // Each test gets a fresh simulated adapter, serving TLS with the suite's chain and key on its
    // own port. A new client is aimed at that port on the loopback address.
    void SetUp() override {
        SimulatedAdapter::Options o;
        o.chain_file = cert->chain_file();
        o.key_file = cert->key_file();
        adapter = std::make_unique<SimulatedAdapter>(o);
        client =
            std::make_unique<ipn::Client>(application::CORE, "A", "127.0.0.1", adapter->port(), "core01", "", "secret");
    }
    // The client is released before the adapter, so the adapter is still there while the client
    // shuts down.
    void TearDown() override {
        client.reset();
        adapter.reset();
    }

    // Decodes every frame of M with the core's class and notes what `render` makes of it.
    template <class M, class Render>
    void decode_with_core(Render render) {
        // The decoded text goes into got under the mutex, the same lock decoded() takes, so
        // appends and reads never overlap. The test makes these subscriptions before start().
        client->subscribe(M::topic, [this, render](ipn::Client*, std::shared_ptr<ipn::RawEvent> const& raw) {
            M const m(raw);
            std::lock_guard lock(mutex);
            got.push_back(std::string(message_name(M::topic)) + " " + render(m));
        });
    }

    // Returns a copy taken under the lock, so callers can inspect it without holding the mutex.
    std::vector<std::string> decoded() {
        std::lock_guard lock(mutex);
        return got;
    }

    // Starts the client and waits, up to wait_until's limit, for the link to be operative before
    // any frame is sent.
    void start() {
        client->run();
        ASSERT_TRUE(wait_until([&] { return client->is_operative(); }));
    }

    brisq::test::ConsoleText console;  // outlives the client and the adapter
    std::unique_ptr<SimulatedAdapter> adapter;
    std::unique_ptr<ipn::Client> client;
    std::mutex mutex;
    std::vector<std::string> got;
    static std::unique_ptr<brisq::test::certificate> cert;
};

// Out-of-class definition of the suite's static certificate.
std::unique_ptr<brisq::test::certificate> AdapterScriptLink::cert;

TEST_F(AdapterScriptLink, TheCoreDecodesWhatTheScriptSends) {
    // std::to_string prints six decimals, so 27123.5 becomes "27123.500000" and 0.125 becomes
    // "0.125000", as in the expected lines below.
    auto const text = [](double v) { return std::to_string(v); };
    // std::to_string of a true flag gives "1", which is what the expected line holds.
    decode_with_core<Broadcast_ExchangeOperative>([](auto const& m) { return std::to_string(m.value); });
    decode_with_core<Broadcast_MarkPrice>([=](auto const& m) { return text(m.value); });
    decode_with_core<Broadcast_EG_RestApiAddress>([](auto const& m) { return m.value; });
    decode_with_core<Broadcast_Wallet>([=](auto const& m) { return text(m.get_value().value()); });
    decode_with_core<Broadcast_Orderbook>(
        [=](auto const& m) { return text(m.orderbook.best_ask()) + "/" + text(m.orderbook.best_bid()); });
    decode_with_core<Broadcast_Wallets>([=](auto const& m) { return text(m.decode()->at("BTC").value()); });
    decode_with_core<Broadcast_Funding>([=](auto const& m) { return text(m.get_rate().value()); });
    decode_with_core<Broadcast_OrderAccepted>(
        [](auto const& m) { return m.get_order_id() + "=" + m.get_order_ext_id(); });
    decode_with_core<Broadcast_OrderInfo>(
        [=](auto const& m) { return m.order.id + " " + text(m.order.filled.value()); });
    decode_with_core<BlockchainRemoveTaskUpdate>([](auto const& m) { return std::to_string(m.get().position_id); });
    decode_with_core<Broadcast_JournalRecord>([](auto const& m) { return m.message(); });
    start();

    // The script speaks for the adapter. The frames below go out in the same order as the expected
    // lines.
    AdapterScript const script(*adapter);
    script.send<Broadcast_ExchangeOperative>(true);
    script.send<Broadcast_MarkPrice>(27123.5);
    script.send<Broadcast_EG_RestApiAddress>("https://rest.example");
    script.send<Broadcast_Wallet>(0.125);
    Orderbook book;
    book.asks[101] = {101, 1, 6};
    book.bids[99] = {99, 3, 7};
    script.send<Broadcast_Orderbook>(book);
    script.send<Broadcast_Wallets>(script::AssetMap{{"BTC", 0.25}});
    script.send<Broadcast_Funding>({script::time_point(std::chrono::hours(8)), 0.01, -0.5});
    script.send<Broadcast_OrderAccepted>({InternalOrderID("o-1"), ExternalOrderID("E-1")});
    // Only the id and filled are set; the rest keeps the Order defaults.
    Order info;
    info.id = "o-1";
    info.filled = 0.5;
    script.send<Broadcast_OrderInfo>(info);
    blockchain::RemoveTask removal;
    removal.position_id = 12345;
    script.send<BlockchainRemoveTaskUpdate>(removal);
    script.send<Broadcast_JournalRecord>({"hello from the adapter", 0});

    std::vector<std::string> const want{"Broadcast_ExchangeOperative 1",
                                        "Broadcast_MarkPrice 27123.500000",
                                        "Broadcast_EG_RestApiAddress https://rest.example",
                                        "Broadcast_Wallet 0.125000",
                                        "Broadcast_Orderbook 101.000000/99.000000",
                                        "Broadcast_Wallets 0.250000",
                                        "Broadcast_Funding 0.010000",
                                        "Broadcast_OrderAccepted o-1=E-1",
                                        "Broadcast_OrderInfo o-1 0.500000",
                                        "BlockchainRemoveTaskUpdate 12345",
                                        "Broadcast_JournalRecord hello from the adapter"};
    // Waits for at least as many decoded lines as expected. On a timeout, the message prints
    // whatever did arrive.
    ASSERT_TRUE(wait_until([&] { return decoded().size() >= want.size(); })) << ::testing::PrintToString(decoded());
    // Comparing whole vectors checks order as well as content.
    EXPECT_EQ(decoded(), want) << "handled in the order sent";
}

TEST_F(AdapterScriptLink, TheScriptReadsEveryKindTheCoreSends) {
    // No subscriptions are needed here. The core only sends, and the script reads on the adapter
    // side.
    start();
    AdapterScript const script(*adapter);
    uid const request(std::string("R2d2C3po"));
    auto order = std::make_shared<Order>();
    order->id = "o-5";
    order->size = 3;
    order->price = 27000.5;
    auto swap = std::make_shared<blockchain::SwapTaskOnClient>();
    swap->id = uid(std::string("Swap0003"));
    swap->token_in = blockchain::Tokens::USDC;
    swap->token_out = blockchain::Tokens::WETH;
    swap->amount = 250;
    auto mint = std::make_shared<blockchain::MintTask>();
    mint->id = uid(std::string("Mint0003"));
    mint->token0 = blockchain::Tokens::USDC;
    mint->token1 = blockchain::Tokens::WETH;
    mint->amount0 = 100;
    mint->amount1 = 0.05;
    mint->bandwidth = 60;
    auto removal = std::make_shared<blockchain::RemoveTask>();
    removal->id = uid(std::string("Remove03"));
    removal->position_id = 777;

    // Each message is built by the core's class, and its raw frame is pushed through the client to
    // the adapter. The expectations below take the kinds in the same order.
    for (auto const& frame :
         {Set_Letter(Letter::B).raw_event(), Set_UnitID(7).raw_event(), Set_CoreAddress("10.1.2.3").raw_event(),
          Set_CoreID("core01").raw_event(), Set_FundingsRequestInterval(std::chrono::hours(1)).raw_event(),
          Set_Instrument("BTC-USDT-SWAP").raw_event(), Set_OrderbookChannel("books5").raw_event(),
          Set_Leverage(12.5).raw_event(), Set_MovingEnabled(true).raw_event(),
          Set_MovingMethod(MovingMethod::MAKER).raw_event(), PlaceOrder(order).raw_event(),
          CancelOrder(InternalOrderID("o-5"), ExternalOrderID(""), request).raw_event(), CancelAllOrders().raw_event(),
          CloseAllPositions().raw_event(),
          RequestFundingHistory(request, script::time_point(milliseconds(1000)), script::time_point(milliseconds(5000)))
              .raw_event(),
          BlockchainSwapTask(swap).raw_event(), BlockchainMintTask(mint).raw_event(),
          BlockchainRemoveTask(removal).raw_event()})
        client->notify(frame);

    EXPECT_EQ(script.expect<Set_Letter>(), 2);
    EXPECT_EQ(script.expect<Set_UnitID>(), 7.0);
    EXPECT_EQ(script.expect<Set_CoreAddress>(), "10.1.2.3");
    EXPECT_EQ(script.expect<Set_CoreID>(), "core01");
    // hours(1) is sent in seconds and reads as 3600.
    EXPECT_EQ(script.expect<Set_FundingsRequestInterval>(), 3600);
    EXPECT_EQ(script.expect<Set_Instrument>(), "BTC-USDT-SWAP");
    EXPECT_EQ(script.expect<Set_OrderbookChannel>(), "books5");
    EXPECT_EQ(script.expect<Set_Leverage>(), 12.5);
    EXPECT_TRUE(script.expect<Set_MovingEnabled>());
    // MovingMethod::MAKER reads as 1.
    EXPECT_EQ(script.expect<Set_MovingMethod>(), 1);
    // Only id, size and price were set on this order, so only those are checked.
    auto const placed = script.expect<PlaceOrder>();
    EXPECT_EQ(placed.id, "o-5");
    EXPECT_EQ(placed.size.value(), 3);
    EXPECT_EQ(placed.price.value(), 27000.5);
    auto const cancel = script.expect<CancelOrder>();
    EXPECT_EQ(cancel.id, "o-5");
    EXPECT_EQ(cancel.external_id, "");
    EXPECT_EQ(cancel.request_id, request);
    EXPECT_EQ(script.expect<CancelAllOrders>(), script::Nothing{});
    EXPECT_EQ(script.expect<CloseAllPositions>(), script::Nothing{});
    auto const history = script.expect<RequestFundingHistory>();
    EXPECT_EQ(history.request_id, request);
    EXPECT_EQ(history.start, script::time_point(milliseconds(1000)));
    EXPECT_EQ(history.end, script::time_point(milliseconds(5000)));
    auto const swapped = script.expect<BlockchainSwapTask>();
    EXPECT_EQ(swapped.id, swap->id);
    EXPECT_EQ(swapped.token_in, "USDC");
    EXPECT_EQ(swapped.token_out, "WETH");
    EXPECT_EQ(swapped.amount.value(), 250);
    auto const minted = script.expect<BlockchainMintTask>();
    EXPECT_EQ(minted.id, mint->id);
    EXPECT_EQ(minted.amount1.value(), 0.05);
    EXPECT_EQ(minted.bandwidth, 60);
    auto const removed = script.expect<BlockchainRemoveTask>();
    EXPECT_EQ(removed.id, removal->id);
    EXPECT_EQ(removed.position_id, 777);

    // Each kind once: a second frame never comes, and waiting for one ends at its deadline.
    EXPECT_EQ(script.sent<Set_Leverage>(), std::vector<double>{12.5});
    EXPECT_THROW(script.expect<Set_Leverage>(2, milliseconds(0)), brisq::exception);
}
