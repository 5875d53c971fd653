// Every adapter message into the client, driven from one table over a simulated adapter: each
// row names the mirrors whose hooks must fire and the client hooks that must be called, and
// nothing else may move.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/adapters/adapter_fixture.hpp"

namespace brisq::test {
namespace {

using adapters::Client;
using ASSET = Client::ASSET;
using namespace ipn::adapters;

// Everything the client announced, in order: field names and hook calls.
class Recorder {
public:
    // Hooks fire on the client's handling thread while the test thread calls take(), so both sides
    // lock the same mutex.
    void add(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        // Hands back everything recorded since the last take and leaves the log empty, so each
        // table row compares only the events its own message caused.
        return std::exchange(events, {});
    }

    // Records the update of every mirror and every client hook.
    void watch(Client& c) {
        // A generic lambda, so one helper serves mirrors of every value type; the name is copied
        // into each hook, which outlives this call.
        auto field = [this](auto& f, std::string name) {
            f.hook_update_callback([this, name](Client*) { add(name); });
        };
        // Every mirror gets a recording hook, so a message that moves any mirror beyond those its
        // row lists shows up as an extra name and fails the comparison.
        field(c.adapter_unit_id, "adapter_unit_id");
        field(c.operative, "operative");
        field(c.exchange, "exchange");
        field(c.exchange_account, "exchange_account");
        field(c.ticker, "ticker");
        field(c.instruments, "instruments");
        field(c.moving_enabled, "moving_enabled");
        field(c.moving_method, "moving_method");
        field(c.orderbook_channel, "orderbook_channel");
        field(c.orderbook_channels, "orderbook_channels");
        field(c.emergency_mode, "emergency_mode");
        field(c.orderbook, "orderbook");
        field(c.position, "position");
        field(c.position_id, "position_id");
        field(c.position_amount0, "position_amount0");
        field(c.position_amount1, "position_amount1");
        field(c.position_fee0, "position_fee0");
        field(c.position_fee1, "position_fee1");
        field(c.cv, "cv");
        field(c.cs, "cs");
        field(c.withdrawable_margin, "withdrawable_margin");
        field(c.wallet, "wallet");
        field(c.upl_best, "upl_best");
        field(c.upl_mark, "upl_mark");
        field(c.equity_mark, "equity_mark");
        field(c.avl, "avl");
        field(c.entry_price, "entry_price");
        field(c.liquidation_price, "liquidation_price");
        field(c.tick_size, "tick_size");
        field(c.lot_size, "lot_size");
        field(c.leverage, "leverage");
        field(c.max_leverage, "max_leverage");
        field(c.max_price, "max_price");
        field(c.min_price, "min_price");
        field(c.index_price, "index_price");
        field(c.last_price, "last_price");
        field(c.mark_price, "mark_price");
        field(c.max_buy_order_quantity, "max_buy_order_quantity");
        field(c.max_sell_order_quantity, "max_sell_order_quantity");
        field(c.first_funding_rate, "first_funding_rate");
        field(c.second_funding_rate, "second_funding_rate");
        field(c.opened_positions_quantity, "opened_positions_quantity");
        field(c.free_margin, "free_margin");
        field(c.margin_equity, "margin_equity");
        field(c.locked_margin, "locked_margin");
        field(c.bxbt, "bxbt");
        field(c.maintenance_margin_ratio, "maintenance_margin_ratio");
        field(c.frozen_margin, "frozen_margin");
        field(c.adjusted_equity, "adjusted_equity");
        field(c.margin_ratio, "margin_ratio");
        field(c.base_fee_per_gas, "base_fee_per_gas");

        // The client hooks record their arguments as text; amounts go through as_string, which the
        // expected strings show at eight decimals, e.g. 27000.5 as 27000.50000000.
        c.hook_on_trade([this](Client*, statistics::Trade t) { add("trade " + t._id + " " + t._internal_order_id); });
        c.hook_on_funding([this](Client*, clock::system_time const& time, Client::PERCENT const& rate,
                                 ASSET const& cost) {
            // The funding time is logged as milliseconds since the epoch: a report with time 60000
            // comes back as "funding 60000".
            auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
            add("funding " + std::to_string(ms) + " " + rate.as_string() + " " + cost.as_string());
        });
        c.hook_on_order_cancellation_request_sent([this](Client*, uid const& r) { add("cancel sent " + r.as_string()); });
        c.hook_on_order_cancellation_request_accepted(
            [this](Client*, uid const& r, InternalOrderID const& i, ExternalOrderID const& e) {
                add("cancel accepted " + r.as_string() + " " + i + " " + e);
            });
        c.hook_on_order_cancellation_request_rejected([this](Client*, uid const& r, std::string const& reason) {
            add("cancel rejected " + r.as_string() + " " + reason);
        });
        c.hook_on_order_moving_initiated(
            [this](Client*, InternalOrderID const& id, ASSET const& o, ASSET const& n, MovingMethod const& m) {
                // The moving method is logged as its integer value; the row that sends method 2
                // expects 2 here and "maker tick" in the journal.
                add("moving " + id + " " + o.as_string() + " " + n.as_string() + " " +
                    std::to_string(static_cast<int>(m)));
            });
        c.hook_on_order_moving_succeed([this](Client*, InternalOrderID const& id, ASSET const& o, ASSET const& n) {
            add("moved " + id + " " + o.as_string() + " " + n.as_string());
        });
        c.hook_on_order_moving_failed(
            [this](Client*, InternalOrderID const& id, ASSET const& o, ASSET const& n, std::string const& why) {
                add("not moved " + id + " " + o.as_string() + " " + n.as_string() + " " + why);
            });
        c.hook_on_mam_conversion([this](Client*, std::string const& from, std::string const& to, ASSET const& p) {
            add("mam " + from + " " + to + " " + p.as_string());
        });
        c.on_order_amend_succeed([this](Client*, std::string const& o, std::string const& e, std::string const& r) {
            add("amended " + o + " " + e + " " + r);
        });
        c.on_order_amend_failed(
            [this](Client*, std::string const& o, std::string const& e, std::string const& r, std::string const& why) {
                add("not amended " + o + " " + e + " " + r + " " + why);
            });
    }

private:
    std::mutex mutex;
    std::vector<std::string> events;
};

// Two instruments keyed by id. The table later picks ETH-USD, whose contract_type 2 the ticker row
// expects to read as INVERSE. The edge-case test picks BTC-USDT-SWAP by id and sees the ticker
// BTCUSDT.
std::string const instruments_json =
    R"([{"id":"BTC-USDT-SWAP","ticker":"BTCUSDT","tick_size":0.1,"lot_size":0.01,"contract_type":1,)"
    R"("multiplier":0.01,"is_futures":true,"currency":"USDT"},)"
    R"({"id":"ETH-USD","ticker":"ETHUSD","tick_size":0.05,"lot_size":1,"contract_type":2,)"
    R"("multiplier":1,"is_futures":false,"favorite":true,"currency":"ETH"}])";

// A trade that must produce one trade hook call carrying id T1 and internal order id I1.
std::string const trade_json =
    R"({"id":"T1","timestamp":60000,"letter":"A","symbol":"ETHUSDT","exchange":"Bybit","side":1,)"
    R"("market_role":2,"amount":100.5,"price":3000.25,"fee":0.01,"external_order_id":"E1",)"
    R"("internal_order_id":"I1","routine_id":"AbC123"})";

// Order book lines: price 0x1F quantity 0x1F stamp, lines split by 0x1E, asks 0x1D bids.
std::string book(std::string text) {
    // Maps printable marks to the separator bytes: | between fields, ^ between lines, ~ between
    // asks and bids. For example, book("101|1|6^102|2|5~99|3|7") holds asks at 101 and 102 and one
    // bid at 99, which the orderbook row checks as two asks and a best bid of 99.
    for (auto& c : text) {
        if (c == '|') c = '\x1F';
        if (c == '^') c = '\x1E';
        if (c == '~') c = '\x1D';
    }
    return text;
}

// Builds a limit buy of 2 at 100 in status 3, which the order tests treat as waiting for its
// acknowledgement; dumped, the same kind of order also serves as an order-info payload.
std::shared_ptr<Order> waiting_order(std::string const& id) {
    auto o = std::make_shared<Order>();
    o->id = id;
    o->status = 3;
    o->side = OrderSide::BUY;
    o->type = OrderType::LIMIT;
    o->size = 2;
    o->price = 100;
    // Starts the order unmodified after the fields set above.
    o->clear_modified_flag();
    return o;
}

// One table entry: the topic and raw payload pushed into the client, the exact list of recorder
// events it must produce, and an optional check run after it has been handled.
struct Row {
    std::uint16_t topic;
    std::string payload;
    std::vector<std::string> events;     // expected announcements, in order
    std::function<void(Client&)> check;  // what else the message must have done
};

class Handlers : public LinkTest {
protected:
    // The recorder hooks go in before start(), so no announcement is missed; the events from
    // start-up and the first sync are then discarded, so each test begins with an empty log.
    void SetUp() override {
        LinkTest::SetUp();
        recorder.watch(make());
        start();
        sync();
        recorder.take();
    }

    // Orders are shared with the automaton thread: read them under the list's lock.
    template <class F>
    void with_order(std::string const& id, F&& f) {
        // Searches the locked view and runs f on the first order with the id; an id not found
        // fails the test instead of throwing.
        auto view = client->orders();
        for (auto const& o : *view)
            if (o->id == id) return f(*o);
        ADD_FAILURE() << "no order " << id;
    }

    Recorder recorder;
};

// Rows run in the listed order on one client, so later rows build on earlier ones: the ticker row
// needs the instrument list, and the order report rows act on the four orders added below.
TEST_F(Handlers, EveryTopicReachesItsMirrorOrHook) {
    auto& c = *client;
    ConsoleText console;
    clear_journal();
    std::vector<std::string> history_replies;
    // Registers the reply callback before the history row arrives; that row checks the callback
    // ran exactly once, with the raw payload and with this client as its argument.
    c.request_funding_history(clock::system_time{}, clock::system_time{}, [&](Client* self, std::string* reply) {
        EXPECT_EQ(self, &c);
        history_replies.push_back(*reply);
    });
    // Four waiting orders: later rows accept I-1, reject I-2 and cancel I-3, and leave I-4 alone.
    // After the report that adopts I-9 and the repeated report for I-1, the client holds 4 + 1 = 5
    // orders.
    for (auto const* id : {"I-1", "I-2", "I-3", "I-4"}) c.add_order(waiting_order(id));

    auto near = [](double expected) {
        return [expected](double v) { EXPECT_NEAR(v, expected, 1e-9); };
    };
    // is() captures the field by reference and reads it only when the row's check runs, after that
    // row's message has been handled.
    auto is = [&](auto const& field, double expected) {
        return [&field, expected, near](Client&) { near(expected)(static_cast<double>(field.get())); };
    };

    std::vector<Row> const rows = {
        {30595, "1", {"operative"}, [](Client& c) { EXPECT_TRUE(c.is_operative()); }},
        {47141, "3", {"exchange"}, [](Client& c) { EXPECT_EQ(c.exchange.get(), Exchange::BYBIT); }},
        {30654, "main", {"exchange_account"}, [](Client& c) { EXPECT_EQ(c.exchange_account.get(), "main"); }},
        {15818, items("books5\tBooks 5|books50\tBooks 50"), {"orderbook_channels"},
         [](Client& c) {
             EXPECT_EQ(c.orderbook_channels.get(),
                       (std::map<std::string, std::string>{{"books5", "Books 5"}, {"books50", "Books 50"}}));
         }},
        {61757, "books5", {"orderbook_channel"}, [](Client& c) { EXPECT_EQ(c.orderbook_channel.get(), "books5"); }},
        {60351, instruments_json, {"instruments"},
         [](Client& c) {
             auto const map = c.instruments.get();
             ASSERT_EQ(map.size(), 2u);
             EXPECT_EQ(map.at("ETH-USD")->ticker, "ETHUSD");
             EXPECT_EQ(c.current_instrument(), nullptr) << "only a Broadcast_Instrument picks the current one";
         }},
        {17106, "ETH-USD", {"ticker"},
         [](Client& c) {
             ASSERT_NE(c.current_instrument(), nullptr);
             EXPECT_EQ(c.current_instrument(), c.instruments.get().at("ETH-USD"));
             // ETH-USD carries contract_type 2 in the list, which reads here as an inverse
             // contract.
             EXPECT_EQ(c.get_contract_type(), ContractType::INVERSE);
         }},
        {54417, book("101|1|6^102|2|5~99|3|7"), {"orderbook"},
         [](Client& c) {
             auto const b = c.orderbook.get();
             EXPECT_EQ(b.asks.size(), 2u);
             EXPECT_DOUBLE_EQ(b.best_bid(), 99);
         }},
        {61802, "10", {"leverage"}, is(c.leverage, 10)},
        {15983, "125", {"max_leverage"}, is(c.max_leverage, 125)},
        {35273, "0.015", {"cv"}, is(c.cv, 0.015)},
        {60656, "0.0001", {"cs"}, is(c.cs, 0.0001)},
        {13472, R"({"BTC":1.5,"USDT":100})", {},
         [](Client& c) {
             // Per-asset maps such as equity marks, wallets, UPL marks and available balances move
             // no mirror, so their rows expect no events and check the maps directly. An asset
             // missing from the map reads as NaN.
             EXPECT_TRUE(c.is_equity_marks_consistent());
             EXPECT_DOUBLE_EQ(c.get_asset_equity_mark("BTC"), 1.5);
             EXPECT_TRUE(c.get_asset_equity_mark("ETH").isNaN());
         }},
        {11194, "2", {"equity_mark"}, is(c.equity_mark, 2)},
        {31990, "99999.5", {"max_price"}, is(c.max_price, 99999.5)},
        {59089, "0.1", {"min_price"}, is(c.min_price, 0.1)},
        {58011, "27000.25", {"index_price"}, is(c.index_price, 27000.25)},
        {17157, "27001", {"last_price"}, is(c.last_price, 27001)},
        {32726, "27000", {"mark_price"}, is(c.mark_price, 27000)},
        {50763, "2", {"opened_positions_quantity"}, is(c.opened_positions_quantity, 2)},
        {12862, "-3.5", {"position"}, is(c.position, -3.5)},
        {36155, items("42|1.5|2000|0.001|2.5"),
         {"position_id", "position_amount0", "position_amount1", "position_fee0", "position_fee1"},
         [](Client& c) {
             // The five items fill five mirrors in this order, and the recorder sees their hooks
             // in the same order.
             EXPECT_EQ(c.position_id.get(), 42);
             EXPECT_DOUBLE_EQ(c.position_amount1.get(), 2000);
             EXPECT_DOUBLE_EQ(c.position_fee1.get(), 2.5);
         }},
        {35660, "0.25", {"wallet"}, is(c.wallet, 0.25)},
        {43386, R"([["BTC","0.25"],["ETH","3"]])", {},
         [](Client& c) {
             EXPECT_TRUE(c.is_wallets_consistent());
             auto const w = c.consistent_wallets();
             ASSERT_EQ(w->size(), 2u);
             EXPECT_DOUBLE_EQ(w->at("ETH"), 3);
         }},
        {16576, "-0.5", {"upl_mark"}, is(c.upl_mark, -0.5)},
        {48828, R"({"ETH":-0.25})", {},
         [](Client& c) {
             EXPECT_TRUE(c.is_upl_marks_consistent());
             EXPECT_DOUBLE_EQ(c.consistent_upl_marks()->at("ETH"), -0.25);
         }},
        {61865, "0.125", {"upl_best"}, is(c.upl_best, 0.125)},
        {26945, "1.5", {"avl"}, is(c.avl, 1.5)},
        {41718, R"({"USDT":100})", {},
         [](Client& c) {
             EXPECT_TRUE(c.is_avls_consistent());
             EXPECT_DOUBLE_EQ(c.consistent_avls()->at("USDT"), 100);
         }},
        {24906, "27000.5", {"entry_price"}, is(c.entry_price, 27000.5)},
        {14390, "13000", {"liquidation_price"}, is(c.liquidation_price, 13000)},
        {60798, "0.35", {"margin_ratio"}, is(c.margin_ratio, 0.35)},
        {23629, "3", {"withdrawable_margin"}, is(c.withdrawable_margin, 3)},
        {15086, "100.25", {"free_margin"}, is(c.free_margin, 100.25)},
        {42596, "5", {"locked_margin"}, is(c.locked_margin, 5)},
        {42595, "105", {"margin_equity"}, is(c.margin_equity, 105)},
        {11761, "1", {"frozen_margin"}, is(c.frozen_margin, 1)},
        {64542, "104.5", {"adjusted_equity"}, is(c.adjusted_equity, 104.5)},
        {59132, "27000.125", {"bxbt"}, is(c.bxbt, 27000.125)},
        {12948, "0.0001", {"first_funding_rate"}, is(c.first_funding_rate, 0.0001)},
        {36006, "0.5", {"maintenance_margin_ratio"}, is(c.maintenance_margin_ratio, 0.5)},
        {21059, "-0.0002", {"second_funding_rate"}, is(c.second_funding_rate, -0.0002)},
        {62909, items("I-1|E-1"), {},
         [&](Client&) {
             with_order("I-1", [](Order& o) {
                 EXPECT_EQ(o.external_id, "E-1");
                 // Either status is accepted, because the automaton thread shares the order and
                 // may move it on before this check runs.
                 EXPECT_TRUE(o.status == 5 || o.status == 6) << o.status;
             });
         }},
        {59922, items("I-2|3|too late"), {},
         [&](Client&) {
             with_order("I-2", [](Order& o) {
                 EXPECT_TRUE(o.status == 4 || o.status == 9) << o.status;
                 EXPECT_EQ(o.result, OrderResult::REJECTED);
                 // The second item, 3, reads as the rejection reason EMERGENCY_MODE, and the third
                 // item becomes the note.
                 EXPECT_EQ(o.rejection_reason, OrderRejectionReason::EMERGENCY_MODE);
                 EXPECT_EQ(o.note, "too late");
             });
         }},
        {54490, items("BTC|USDT|27000.5"), {"mam BTC USDT 27000.50000000"}, {}},
        {22307, items("I-1|E-1|R1"), {"amended I-1 E-1 R1"}, {}},
        {18460, trade_json, {"trade T1 I1"}, {}},
        {11066, items("I-1|E-1|R1|too small"), {"not amended I-1 E-1 R1 too small"}, {}},
        {58154, "AbCdEf12", {"cancel sent AbCdEf12"}, {}},
        {46503, items("AbCdEf12|I-1|E-1"), {"cancel accepted AbCdEf12 I-1 E-1"}, {}},
        {33723, items("AbCdEf12|unknown order"), {"cancel rejected AbCdEf12 unknown order"}, {}},
        {55708, waiting_order("I-9")->dump(), {},
         [&](Client& c) {
             EXPECT_TRUE(c.has_order(InternalOrderID("I-9")));
             // A report for an id the client did not hold adds that order, in status 6 even though
             // the payload was built in status 3.
             with_order("I-9", [](Order& o) { EXPECT_EQ(o.status, 6) << "adopted as working"; });
         }},
        {18135, waiting_order("I-1")->dump(), {},
         [&](Client& c) { EXPECT_EQ(c.orders()->size(), 5u); }},
        {62840, items("I-3|0.5|27000|2|0.01|-1.5|2|by user"), {},
         [&](Client&) {
             with_order("I-3", [](Order& o) {
                 // The items, in order: id, filled 0.5, fill price 27000, market role 2 read as
                 // TAKER, an unchecked 0.01, realized PnL -1.5, cancellation reason 2 read as
                 // USER_REQUEST, and the note.
                 EXPECT_TRUE(o.status == 8 || o.status == 9) << o.status;
                 EXPECT_EQ(o.result, OrderResult::CANCELLED);
                 EXPECT_DOUBLE_EQ(o.filled, 0.5);
                 EXPECT_DOUBLE_EQ(o.fill_price, 27000);
                 EXPECT_EQ(o.market_role, MarketRole::TAKER);
                 EXPECT_DOUBLE_EQ(o.rpl, -1.5);
                 EXPECT_EQ(o.cancellation_reason, OrderCancellationReason::USER_REQUEST);
                 EXPECT_EQ(o.note, "by user");
             });
         }},
        {41601, "0.5", {"tick_size"}, [](Client& c) { EXPECT_EQ(c.get_tick_precision(), 1); }},
        {20480, "0.001", {"lot_size"}, is(c.lot_size, 0.001)},
        {45999, "7", {"adapter_unit_id"}, is(c.adapter_unit_id, 7)},
        {62098, "3", {}, [](Client& c) { EXPECT_EQ(c.letter.load(), Letter::C); }},
        {29653, "CoreId01", {}, {}},  // sync() itself waits on this handler
        {45024, "core.example.net", {}, [](Client& c) { EXPECT_EQ(c.get_core_address(), "core.example.net"); }},
        {51293, "key-K3y", {}, {}},
        {64108, "secret-S3cr3t", {}, {}},
        {26866, "pass-Pa55", {},
         [](Client& c) { EXPECT_EQ(adapters::ClientInspector::api_key(c), "key-K3y/secret-S3cr3t/pass-Pa55"); }},
        {24654, "https://rest", {}, [](Client& c) { EXPECT_EQ(c.get_eg_rest_api_address(), "https://rest"); }},
        {36103, "wss://private", {}, [](Client& c) { EXPECT_EQ(c.get_eg_ws_api_private_address(), "wss://private"); }},
        {29102, "wss://public", {}, [](Client& c) { EXPECT_EQ(c.get_eg_ws_api_public_address(), "wss://public"); }},
        {59575, items("60000|0.01|-0.5"), {"funding 60000 0.01000000 -0.50000000"}, {}},
        {33854, "12.5", {"max_buy_order_quantity"}, is(c.max_buy_order_quantity, 12.5)},
        {51682, "0.001", {"max_sell_order_quantity"}, is(c.max_sell_order_quantity, 0.001)},
        {44659, "[[60000,0.01,-0.5]]", {},
         [&](Client&) { EXPECT_EQ(history_replies, std::vector<std::string>{"[[60000,0.01,-0.5]]"}); }},
        {36425, items("hello from the adapter|1"), {},
         [](Client&) {
             // The automaton journals orders of earlier rows meanwhile: find the record.
             auto const rows = journal_rows();
             auto const it = std::find_if(rows.begin(), rows.end(),
                                          [](JournalRow const& r) { return r.message == "hello from the adapter"; });
             ASSERT_NE(it, rows.end());
             // The record takes its type from the second item, 1, and topic 0.
             EXPECT_EQ(it->type, 1);
             EXPECT_EQ(it->topic, 0);
             EXPECT_EQ(it->tag, "C") << "tagged with the letter the adapter gave";
         }},
        {19088, items("I-1|100.5|101|2"), {"moving I-1 100.50000000 101.00000000 2"},
         [](Client&) {
             // The journal entry of a moving report names the adapter by letter C, set by the
             // letter row above. It prints both prices at eight decimals with their unit and
             // spells method 2 as "maker tick".
             auto const messages = journal_messages();
             EXPECT_NE(std::find(messages.begin(), messages.end(),
                                 "[brisq::adapters::Client::Broadcast_OrderMovingInitiated] Order moving initiated "
                                 "[=Adapter|C=][=Order|I-1=][=Old Price|100.50000000 NTN=][=New Price|101.00000000 NTN=]"
                                 "[=Method|maker tick=]"),
                       messages.end());
         }},
        {19089, items("I-1|100.5|101"), {"moved I-1 100.50000000 101.00000000"}, {}},
        {19090, items("I-1|100.5|101|post only"), {"not moved I-1 100.50000000 101.00000000 post only"}, {}},
        {40881, "1", {"moving_enabled"}, [](Client& c) { EXPECT_TRUE(c.moving_enabled.get()); }},
        {40887, "1", {"moving_method"}, [](Client& c) { EXPECT_EQ(c.moving_method.get(), MovingMethod::MAKER); }},
        {43395, "0.00000002", {"base_fee_per_gas"}, is(c.base_fee_per_gas, 0.00000002)},
    };
    // Keeps the table in step with the topic list; a topic added to the client needs a row here
    // and a new count.
    ASSERT_EQ(rows.size(), 77u) << "the 80 topics less the three task updates, tested with the task automata";

    for (auto const& row : rows) {
        SCOPED_TRACE("topic " + std::to_string(row.topic));
        // push() feeds the raw payload to the client, and sync() waits until it has been handled,
        // so the events and checks below see that message's effects.
        push(row.topic, row.payload);
        sync();
        // An exact comparison: extra, missing or reordered announcements all fail, which is how
        // the test shows that nothing else moved.
        EXPECT_EQ(recorder.take(), row.events);
        if (row.check) row.check(c);
    }

    // The adapter's exchange credentials never reach the console nor the journal.
    for (auto const* secret : {"key-K3y", "S3cr3t", "Pa55"}) {
        // The console and journal are scanned after every row has run, so a credential printed or
        // journalled by any handler is caught, as a whole value or as a fragment.
        EXPECT_FALSE(console.contains(secret)) << secret;
        for (auto const& m : journal_messages()) EXPECT_EQ(m.find(secret), std::string::npos) << secret;
    }
}

TEST_F(Handlers, EdgeCasesOfTheStatefulHandlers) {
    auto& c = *client;

    // A ticker the list does not hold leaves no current instrument; a later list does not pick it.
    push(17106, "ETH-USD");
    // Both pushes are handled in order, so the ticker arrives before any list and finds no
    // matching instrument.
    push(60351, instruments_json);
    sync();
    EXPECT_EQ(c.current_instrument(), nullptr);
    EXPECT_EQ(c.get_contract_type(), ContractType::UNDEFINED);
    // The same topic sent after the list picks the instrument by its id.
    push(17106, "BTC-USDT-SWAP");
    sync();
    ASSERT_NE(c.current_instrument(), nullptr);
    EXPECT_EQ(c.current_instrument()->ticker, "BTCUSDT");

    // Wallets: an empty report is not complete, an empty list is.
    script().send<Broadcast_Wallets>(script::AssetMap{{"BTC", 0.25}});
    // std::nullopt sends a report without a list: the map stays empty and wallets count as
    // inconsistent, whereas the empty list below gives an empty but consistent map.
    script().send<Broadcast_Wallets>(std::nullopt);
    sync();
    EXPECT_TRUE(c.consistent_wallets()->empty());
    EXPECT_FALSE(c.is_wallets_consistent());
    script().send<Broadcast_Wallets>(script::AssetMap{});
    sync();
    EXPECT_TRUE(c.consistent_wallets()->empty());
    EXPECT_TRUE(c.is_wallets_consistent());

    // The UPL at the mark price is 0 while the position is 0 (at 8 decimals), taken as
    // reported while the position is not known.
    push(16576, "-0.5");
    sync();
    EXPECT_DOUBLE_EQ(c.upl_mark.get(), -0.5) << "position NaN";
    // A position of 0.000000001 is 0 at eight decimals, so the next UPL report is stored as 0 in
    // place of -0.75; with a position of 1, the report is taken as sent.
    push(12862, "0.000000001");
    push(16576, "-0.75");
    sync();
    EXPECT_DOUBLE_EQ(c.upl_mark.get(), 0);
    push(12862, "1");
    push(16576, "-0.75");
    sync();
    EXPECT_DOUBLE_EQ(c.upl_mark.get(), -0.75);

    // Letter 0 does not overwrite a letter; another letter does.
    script().send<Broadcast_Letter>(0);
    sync();
    // A is the letter the client already held, kept because the letter 0 was ignored; 2 maps to B,
    // as 3 mapped to C in the table test.
    EXPECT_EQ(c.letter.load(), Letter::A);
    script().send<Broadcast_Letter>(2);
    sync();
    EXPECT_EQ(c.letter.load(), Letter::B);

    // An adapter journal record of an unknown type writes nothing.
    clear_journal();
    // Type 3 is not written at all, while the type 2 record is written with its message.
    script().send<Broadcast_JournalRecord>({"ignored", 3});
    script().send<Broadcast_JournalRecord>({"an error", 2});
    sync();
    auto const rows = journal_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].type, 2);
    EXPECT_EQ(rows[0].message, "an error");
}

TEST_F(Handlers, OrderReportsMoveOnlyOrdersWithoutAResult) {
    auto& c = *client;
    // Each report is a waiting order carrying a result, a filled amount and a fill price of 99.5.
    auto report = [](std::string const& id, OrderResult result, double filled) {
        auto o = waiting_order(id);
        o->result = result;
        o->filled = filled;
        o->fill_price = 99.5;
        return *o;
    };
    script().send<Broadcast_OrderInfo>(report("new-filled", OrderResult::FILLED, 1));
    c.add_order(waiting_order("known"));
    sync();
    // A new order reported with a result is adopted in status 9, already finished.
    with_order("new-filled", [](Order& o) { EXPECT_EQ(o.status, 9) << "adopted as finished"; });

    script().send<Broadcast_OrderInfo>(report("known", OrderResult::FILLED, 1.5));
    sync();
    with_order("known", [](Order& o) {
        // The known waiting order takes the FILLED result and its fill; the check accepts status 7
        // or 9, since the automaton thread may move it on.
        EXPECT_TRUE(o.status == 7 || o.status == 9) << o.status;
        EXPECT_EQ(o.result, OrderResult::FILLED);
        EXPECT_DOUBLE_EQ(o.filled, 1.5);
    });
    // A second report of the same result only takes the execution data.
    script().send<Broadcast_OrderInfo>(report("known", OrderResult::CANCELLED, 2));
    sync();
    with_order("known", [](Order& o) {
        // The second report carries another result, CANCELLED, yet the stored result stays FILLED
        // and only the filled amount moves to 2.
        EXPECT_EQ(o.result, OrderResult::FILLED);
        EXPECT_DOUBLE_EQ(o.filled, 2);
    });

    // Accepting an order that is not waiting for its acknowledgement keeps its status.
    auto working = waiting_order("working");
    // Status 6 is past the acknowledgement wait, so the acceptance must leave the status as it is
    // while still taking the external id.
    working->status = 6;
    c.add_order(working);
    script().send<Broadcast_OrderAccepted>({InternalOrderID("working"), ExternalOrderID("E-77")});
    sync();
    with_order("working", [](Order& o) {
        EXPECT_EQ(o.status, 6);
        EXPECT_EQ(o.external_id, "E-77");
    });
    // Reports for an order the client does not hold change nothing.
    auto const before = c.orders()->size();
    script().send<Broadcast_OrderAccepted>({InternalOrderID("ghost"), ExternalOrderID("E-1")});
    script().send<Broadcast_OrderRejected>({InternalOrderID("ghost"), OrderRejectionReason::UNSPECIFIED, "x"});
    script().send<Broadcast_OrderCancelled>(
        {InternalOrderID("ghost"), 0, 0, MarketRole::UNDEFINED, 0, 0, OrderCancellationReason::NONE, "x"});
    sync();
    EXPECT_EQ(c.orders()->size(), before);
    EXPECT_FALSE(c.has_order(InternalOrderID("ghost")));
}

// A payload that does not decode changes nothing; the handling thread goes on.
TEST_F(Handlers, UndecodablePayloadsAreDroppedAndTheNextMessageIsHandled) {
    auto& c = *client;
    ConsoleText console;
    // Known good values are set first, so every bad payload below can be checked against them
    // afterwards.
    push(13472, R"({"BTC":1.5})");
    push(43386, R"([["BTC","0.25"]])");
    push(12862, "2");
    push(54417, book("101|1|6~99|3|7"));
    push(60351, instruments_json);
    c.add_order(waiting_order("I-1"));
    sync();
    recorder.take();

    // Each payload fails to decode for the topic it is sent on: non-numeric text, JSON of the
    // wrong shape or type, too few items, an unparsable uid, or a letter that is not a number.
    std::vector<std::pair<std::uint16_t, std::string>> const bad = {
        {47141, "x"},
        {61802, "abc"},
        {60656, "zz"},
        {12862, ""},
        {60351, "[{"},
        {60351, R"([{"id":"X"}])"},
        {13472, R"({"BTC":"many"})"},
        {43386, R"([["BTC",1]])"},
        {43386, R"([["BTC","lots"]])"},
        {36155, items("42|x|1|1|1")},
        {62909, "I-1"},
        {59922, items("I-1|x|note")},
        {62840, items("I-1|0.5")},
        {18460, "{}"},
        {59575, items("x|1|1")},
        {58154, "not a uid!"},
        {46503, items("AbC|I-1")},
        {55708, "[1,2]"},
        {18135, "nope"},
        {19088, items("I-1|x|1")},
        {36425, "one item"},
        {62098, "B"},
    };
    for (auto const& [topic, payload] : bad) {
        SCOPED_TRACE("topic " + std::to_string(topic));
        push(topic, payload);
        sync();
        // A dropped payload announces nothing; the next push being handled shows that the handling
        // thread still runs.
        EXPECT_TRUE(recorder.take().empty());
    }
    // The earlier values survive every bad payload: exchange still undefined, position 2, two
    // instruments, the BTC equity mark, the last complete wallet report, letter A and the
    // untouched waiting order.
    EXPECT_EQ(c.exchange.get(), Exchange::UNDEFINED);
    EXPECT_DOUBLE_EQ(c.position.get(), 2);
    EXPECT_EQ(c.instruments.get().size(), 2u);
    EXPECT_DOUBLE_EQ(c.get_asset_equity_mark("BTC"), 1.5);
    EXPECT_TRUE(c.is_wallets_consistent());
    EXPECT_DOUBLE_EQ(c.consistent_wallets()->at("BTC"), 0.25) << "a bad report keeps the last complete one";
    EXPECT_EQ(c.letter.load(), Letter::A);
    with_order("I-1", [](Order& o) {
        EXPECT_EQ(o.status, 3);
        EXPECT_TRUE(o.external_id.empty());
    });

    // A bad order book is reported in a box of its own and the book stays.
    auto const kept = c.orderbook.get();
    // One book has a non-numeric quantity; the other has no separator between asks and bids.
    push(54417, book("101|x|6~99|3|7"));
    push(54417, "no separator");
    sync();
    EXPECT_EQ(c.orderbook.get(), kept);
    // Each rejected book prints the parse failure once and announces no orderbook change.
    EXPECT_EQ(console.count("Failed to parse orderbook: "), 2u);
    EXPECT_TRUE(recorder.take().empty());
}

// A hook that throws ends the handling of that one message, not the thread.
TEST_F(Handlers, AThrowingHookDoesNotStopTheHandling) {
    ConsoleText console;
    // The throwing hook is added after the recorder's hook on mark_price, so the recorder still
    // records each update before the throw.
    client->mark_price.hook_update_callback([](Client*) { throw std::runtime_error("hook failed"); });
    push(32726, "1");
    push(32726, "2");
    sync();
    EXPECT_DOUBLE_EQ(client->mark_price.get(), 2);
    // Both values were stored and announced, and each throw was printed once: the throw ends only
    // the handling of its own message, since the second push still lands.
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"mark_price", "mark_price"}));
    EXPECT_EQ(console.count("hook failed"), 2u);
}

}  // namespace
}  // namespace brisq::test
