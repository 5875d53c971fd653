// The order and blockchain-task automata of the client against a simulated adapter, with
// the program clock replaced so that the 60 s and one-day rules run without waiting.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <future>
#include <ostream>
#include <streambuf>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ipn/event.hpp"
#include "tests/adapters/adapter_fixture.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/gate.hpp"

namespace brisq::test {
namespace {

using adapters::Client;
using ipn::adapters::BlockchainSwapTask;
using ipn::adapters::BlockchainSwapTaskUpdate;
using ipn::adapters::Broadcast_ExchangeOperative;
using ipn::adapters::Broadcast_OrderAccepted;
using ipn::adapters::Broadcast_OrderCancelled;
using ipn::adapters::Broadcast_OrderInfo;
using ipn::adapters::PlaceOrder;
using namespace std::chrono_literals;

// Frame topics that the tests count and wait for on the simulated adapter's side; each is compared
// with a sent frame's topic, so it must match what the client sends.
constexpr std::uint16_t PLACE_ORDER = 18349, SWAP_TASK = 61692, MINT_TASK = 60287, REMOVE_TASK = 60289;

// A copy of the fields a hook saw at one report, so later changes to the shared order do not alter
// what a test reads.
struct Seen {
    std::string id;
    int status;
    OrderResult result;
    OrderRejectionReason rejection;
    std::string note;
};

class Automaton : public LinkTest {
public:
    // The journal table is shared by the whole run, so emptying it here keeps earlier tests'
    // records out of journal_messages().
    void SetUp() override {
        LinkTest::SetUp();
        clear_journal();
    }

    // A running client whose adapter reports its exchange operative.
    Client& ready() {
        // The recording hook goes in between make() and start(), so even the reports of the first
        // pass are kept.
        make();
        hook_orders(*client);
        start();
        // sync() then waits until the client has handled the broadcast, so orders placed next are
        // not turned down as inoperative.
        script().send<Broadcast_ExchangeOperative>(true);
        sync();
        return *client;
    }

    void hook_orders(Client& c) {
        // Runs on the automaton thread and copies the fields at once, because the order is shared
        // and can change after the hook returns.
        c.hook_order_update_callback([this](Client*, std::shared_ptr<Order> const& o) {
            std::lock_guard lock(seen_mutex);
            seen.push_back({o->id, o->status, o->result, o->rejection_reason, o->note});
        });
    }

    // Returns a copy of one order's reports, oldest first, so callers read it without holding the
    // lock.
    std::vector<Seen> reports(std::string const& id) {
        std::lock_guard lock(seen_mutex);
        std::vector<Seen> out;
        for (auto const& s : seen)
            if (s.id == id) out.push_back(s);
        return out;
    }
    // True once any report of the order carried that status, whatever came after it.
    bool reported(std::string const& id, int status) {
        for (auto const& s : reports(id))
            if (s.status == status) return true;
        return false;
    }

    // Lives for the whole run: the journal's writer thread reads the program clock at any time.
    static fake_clock& shared_clock() {
        // Every Automaton test and the order-list test advance this one clock, so each advance
        // adds to where earlier tests left it and tests can rely only on relative steps.
        static fake_clock c;
        return c;
    }
    // A reference, so advance() moves the clock the client reads rather than a copy.
    fake_clock& clock = shared_clock();
    ConsoleText console;
    std::mutex seen_mutex;
    std::vector<Seen> seen;
};

// Prefix of every orders-automaton line, on the console and in the journal alike.
std::string const O = "[brisq::adapters::Client::run()::orders_automaton] ";

TEST_F(Automaton, AValidOrderLivesThroughAcknowledgementFillArchiveAndErasure) {
    auto& c = ready();
    // A reduce-only limit buy; the frame the adapter gets must carry each argument unchanged.
    c.place_limit_order(InternalOrderID("o1"), OrderSide::BUY, 2.0, 100.5, true);
    auto const sent = script().expect<PlaceOrder>();
    EXPECT_EQ(sent.id, "o1");
    EXPECT_EQ(sent.type, OrderType::LIMIT);
    EXPECT_EQ(sent.side, OrderSide::BUY);
    EXPECT_EQ(sent.size.value(), 2.0);
    EXPECT_EQ(sent.price.value(), 100.5);
    EXPECT_TRUE(sent.reduce_only);
    ASSERT_TRUE(wait_until([&] { return reported("o1", 3); }));
    EXPECT_EQ(reports("o1").size(), 1u) << "1 -> 2 -> 3 in one pass, handed over once";
    // The console spells fields as "Name: value" while the journal wraps them in bracket markup;
    // both print amounts with eight decimals.
    EXPECT_TRUE(console.contains(O + "A new order \"o1\" is processing on adapter A: Type: limit Side: buy Amount: "
                                     "2.00000000 NTN Price: 100.50000000 NTN Reduce Only: YES"));
    EXPECT_TRUE(console.contains(O + "Sending order \"o1\" to adapter"));
    // The whole journal is compared, so these two must be the only records since SetUp emptied it.
    EXPECT_EQ(journal_messages(),
              (std::vector<std::string>{
                  O + "A new order [=Int.ID|o1=] is processing on adapter [%A%][=Type|limit=][=Side|buy=]"
                      "[=Amount|2.00000000 NTN=][=Price|100.50000000 NTN=][=Reduce Only|YES=]",
                  O + "Sending order [=Int.ID|o1=] to adapter"}));

    // The adapter's acceptance links internal id o1 to external id E1; the client then reports
    // status 6.
    script().send<Broadcast_OrderAccepted>({InternalOrderID("o1"), ExternalOrderID("E1")});
    ASSERT_TRUE(wait_until([&] { return reported("o1", 6); }));
    // Counted rather than searched for: the acceptance must be printed exactly once.
    EXPECT_EQ(console.count("is ACCEPTED"), 1u);
    EXPECT_TRUE(console.contains(O + "Order \"o1\" on adapter A is ACCEPTED"));

    // A full fill: 2 filled at 100.25 with a 0.01 fee, each printed below with eight decimals.
    Order info;
    info.id = "o1";
    info.result = OrderResult::FILLED;
    info.filled = 2;
    info.fill_price = 100.25;
    info.fee = 0.01;
    info.rpl = 0;
    info.market_role = MarketRole::MAKER;
    // From here on the journal holds only records from the fill onwards.
    clear_journal();
    script().send<Broadcast_OrderInfo>(info);
    ASSERT_TRUE(wait_until([&] { return reported("o1", 9); }));
    EXPECT_EQ(reports("o1").back().result, OrderResult::FILLED);
    EXPECT_TRUE(console.contains(O + "Order \"o1\" on adapter A is FILLED: Filled Amount: 2.00000000 NTN AVG Price: "
                                     "100.25000000 NTN Fee: 0.01000000 NTN RPL: 0.00000000 NTN Market Role: maker"));
    EXPECT_EQ(journal_messages().back(),
              O + "Order [=Int.ID|o1=] on adapter [%A%] is {+FILLED+}[=Filled Amount|2.00000000 NTN=]"
                  "[=AVG Price|100.25000000 NTN=][=Fee|0.01000000 NTN=][=RPL|0.00000000 NTN=][=Market Role|maker=]");

    // Archiving is due 60 s after the fill: at 59 s a sync shows no new report, and the sixtieth
    // second brings status 10.
    auto const before = reports("o1").size();
    clock.advance(59s);
    sync();
    EXPECT_EQ(reports("o1").size(), before);
    clock.advance(1s);
    ASSERT_TRUE(wait_until([&] { return reported("o1", 10); }));
    // An archived order is still found by id.
    EXPECT_TRUE(c.has_order(InternalOrderID("o1")));
    // The day runs from the fill's status time and 60 s of it have passed, so 86400 − 60 more
    // seconds reach erasure.
    clock.advance(86400s - 60s);
    ASSERT_TRUE(wait_until([&] { return !c.has_order(InternalOrderID("o1")); }));
    // Through acceptance, fill, archiving and erasure, the placement frame left only once.
    EXPECT_EQ(adapter->count(PLACE_ORDER), 1u);
}

TEST_F(Automaton, ACancelledOrderIsReportedWithItsReasonAndNote) {
    ready();
    // A post-only sell; status 3 is awaited first, so the cancellation meets an order that was
    // already sent.
    client->place_post_only_order(InternalOrderID("o2"), OrderSide::SELL, 1.0, 99.0, false);
    ASSERT_TRUE(wait_until([&] { return reported("o2", 3); }));
    clear_journal();
    // The reason prints as "user request" and the note in quotes, as the console and journal lines
    // below require.
    script().send<Broadcast_OrderCancelled>({InternalOrderID("o2"), 0.25, 99, MarketRole::MAKER, 0.001, 0.5,
                                             OrderCancellationReason::USER_REQUEST, "by user"});
    ASSERT_TRUE(wait_until([&] { return reported("o2", 9); }));
    EXPECT_EQ(reports("o2").back().result, OrderResult::CANCELLED);
    EXPECT_TRUE(console.contains(O + "Order \"o2\" is CANCELLED with reason \"user request\" and note \"by user\""));
    EXPECT_EQ(journal_messages(),
              std::vector<std::string>{O + "Order [=Int.ID|o2=] on adapter [%A%] is {-CANCELLED-} with "
                                           "[=Reason|user request=] and [=Note|by user=]"});
    // No acceptance ever came, so no ACCEPTED line may appear at all.
    EXPECT_EQ(console.count("ACCEPTED"), 0u);
}

TEST_F(Automaton, NewOrdersFailingACheckAreRejectedAtOnce) {
    struct Case {
        std::string id;
        OrderSide side;
        OrderType type;
        double size;
        std::string reason;
        std::string note;
    };
    // Each case breaks one check: an undefined side, an undefined type, or a size of 0.000000004
    // that the check treats as 0.
    std::vector<Case> const cases = {
        {"no-side", OrderSide::UNDEFINED, OrderType::UNDEFINED, 1, "malformed", "Order Side is undefined"},
        {"no-type", OrderSide::BUY, OrderType::UNDEFINED, 1, "malformed", "Order Type is undefined"},
        {"empty", OrderSide::BUY, OrderType::LIMIT, 0.000000004, "malformed", "Order Amount is 0"},
    };
    auto& c = ready();
    for (auto const& k : cases) {
        // Added straight to the list with status 1, so the automaton's pass meets them as new
        // orders and runs its checks.
        auto o = std::make_shared<Order>();
        o->id = k.id;
        o->side = k.side;
        o->type = k.type;
        o->size = k.size;
        o->status = 1;
        c.add_order(o);
    }
    // With emergency mode on this market order is rejected with EMERGENCY_MODE and no note; the
    // mode is turned off again before the checks below.
    c.set_emergency_mode(true);
    c.place_market_order(InternalOrderID("emergency"), OrderSide::SELL, 1.0, false);
    ASSERT_TRUE(wait_until([&] { return reported("emergency", 9); }));
    c.set_emergency_mode(false);
    for (auto const& k : cases) {
        SCOPED_TRACE(k.id);
        ASSERT_TRUE(wait_until([&] { return reported(k.id, 9); }));
        auto const r = reports(k.id);
        // One report per case: the order goes straight to its rejection.
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].result, OrderResult::REJECTED);
        EXPECT_EQ(r[0].note, k.note);
        EXPECT_TRUE(console.contains(O + "Order \"" + k.id + "\" is REJECTED with reason \"" + k.reason +
                                     "\" and note \"" + k.note + "\""));
    }
    EXPECT_EQ(reports("emergency")[0].rejection, OrderRejectionReason::EMERGENCY_MODE);
    EXPECT_TRUE(reports("emergency")[0].note.empty());
    EXPECT_TRUE(console.contains(O + "Order \"emergency\" is REJECTED with reason \"emergency mode\""));
    EXPECT_FALSE(console.contains(O + "Order \"emergency\" is REJECTED with reason \"emergency mode\" and"))
        << "no note part";
    // None of these orders reached the adapter.
    EXPECT_EQ(adapter->count(PLACE_ORDER), 0u);

    // Connected but the exchange not operative.
    push(30595, "0");
    // The pushed frame is handled before the order is placed.
    sync();
    c.place_market_order(InternalOrderID("inoperative"), OrderSide::SELL, 1.0, false);
    ASSERT_TRUE(wait_until([&] { return reported("inoperative", 9); }));
    EXPECT_EQ(reports("inoperative")[0].note, "Adapter is inoperative");
    // An inoperative exchange gives TRANSPORT_ERROR with its own note.
    EXPECT_EQ(reports("inoperative")[0].rejection, OrderRejectionReason::TRANSPORT_ERROR);
}

// A placement leaves before any later request of its caller, and behind the new orders that
// were already waiting for the automaton: frames leave in the order of the list and the calls.
TEST_F(Automaton, FramesLeaveInTheOrderOfTheListAndTheCalls) {
    constexpr std::uint16_t CANCEL_ORDER = ipn::adapters::CancelOrder::topic;
    auto& c = ready();
    // The same caller places p1 and then cancels it, so the placement must leave before the
    // cancel.
    c.place_limit_order(InternalOrderID("p1"), OrderSide::BUY, 1.0, 10.0, false);
    c.cancel_order(InternalOrderID("p1"), uid());
    auto adopted = std::make_shared<Order>();
    adopted->id = "adopted";
    adopted->type = OrderType::LIMIT;
    adopted->side = OrderSide::SELL;
    adopted->size = 1.0;
    adopted->status = 1;
    c.add_order(adopted);
    c.place_limit_order(InternalOrderID("p2"), OrderSide::BUY, 1.0, 10.0, false);
    // Three placements and one cancel are awaited before the order of topics is read.
    ASSERT_TRUE(adapter->wait_for_frame(PLACE_ORDER, 3));
    ASSERT_TRUE(adapter->wait_for_frame(CANCEL_ORDER));
    EXPECT_EQ(sent_topics({PLACE_ORDER, CANCEL_ORDER}),
              (std::vector<std::uint16_t>{PLACE_ORDER, CANCEL_ORDER, PLACE_ORDER, PLACE_ORDER}));
    std::vector<std::string> placed;
    // Each placement payload is parsed back into an Order to read its id.
    for (auto const& f : adapter->frames(PLACE_ORDER)) {
        Order o;
        o.parse(f->payload);
        placed.push_back(o.id);
    }
    EXPECT_EQ(placed, (std::vector<std::string>{"p1", "adopted", "p2"}));
    for (auto const& id : placed) ASSERT_TRUE(wait_until([&] { return reported(id, 3); })) << id;
    EXPECT_EQ(reports("p1").size(), 1u) << "sent by the caller, reported once by the automaton";
}

// A console whose writes wait until released, as stdout does when it is a pipe nobody
// reads; what it is given is kept once it is released.
class HeldConsole : public std::streambuf {
public:
    // Lets the writes waiting at gate_.pass() go on.
    void release() { gate_.open(); }
    // True once any write has begun, even while it still waits at the gate.
    bool entered() const { return writing_.load(); }
    std::string text() {
        std::lock_guard lock(mutex_);
        return kept_;
    }

protected:
    // Single characters go through xsputn so that they wait at the same gate; EOF is no character
    // and is acknowledged without writing anything.
    int_type overflow(int_type c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        char const ch = traits_type::to_char_type(c);
        xsputn(&ch, 1);
        return c;
    }
    // The write is flagged before it waits, so entered() can see a writer stuck at the gate; the
    // text is kept only after the gate opens.
    std::streamsize xsputn(char const* s, std::streamsize n) override {
        writing_ = true;
        gate_.pass();
        std::lock_guard lock(mutex_);
        kept_.append(s, static_cast<std::size_t>(n));
        return n;
    }

private:
    gate gate_;
    std::atomic<bool> writing_{false};
    std::mutex mutex_;
    std::string kept_;
};

TEST_F(Automaton, AConsoleThatCannotBeWrittenHoldsNoOtherPlacementAndItsLinesKeepTheirOrder) {
    auto& c = ready();
    HeldConsole held;
    std::ostream out(&held);
    {
        std::lock_guard lock(console::stdout_mtx);
        console::set_output(&out);
    }
    // Off the test's thread: each placement writes its lines before it returns, and here
    // the first one is stuck writing them.
    auto first = std::async(std::launch::async, [&] {
        c.place_limit_order(InternalOrderID("h1"), OrderSide::BUY, 1.0, 10.0, false);
    });
    // h1's first line must be stuck at the gate before h2 starts.
    EXPECT_TRUE(wait_until([&] { return held.entered(); }));
    auto second = std::async(std::launch::async, [&] {
        c.place_limit_order(InternalOrderID("h2"), OrderSide::SELL, 1.0, 11.0, false);
    });
    // h2's frame must leave while h1 is still blocked writing.
    EXPECT_TRUE(adapter->wait_for_frame(PLACE_ORDER, 2)) << "the second order waited for the first one's lines";
    // Released before the waits, or the first future would block forever on the gate.
    held.release();
    first.wait();
    second.wait();
    {
        std::lock_guard lock(console::stdout_mtx);
        // The real console comes back before the local stream and buffer go out of scope.
        console::set_output(nullptr);
    }
    auto const text = fold_console(held.text());
    auto const h1 = text.find(O + "Sending order \"h1\" to adapter");
    auto const h2 = text.find(O + "Sending order \"h2\" to adapter");
    ASSERT_NE(h1, std::string::npos) << text;
    ASSERT_NE(h2, std::string::npos) << text;
    // h1's sending line still comes before h2's, although h2's frame may have left while h1 was
    // held.
    EXPECT_LT(h1, h2);
}

TEST(AutomatonOffline, AnOrderWithoutConnectionIsRejected) {
    auto c = offline_client();
    std::vector<std::string> notes;
    std::mutex m;
    c->hook_order_update_callback([&](Client*, std::shared_ptr<Order> const& o) {
        std::lock_guard lock(m);
        notes.push_back(o->note);
    });
    // run() starts the automaton, but the order has no link to go out on.
    c->run();
    c->place_limit_order(InternalOrderID("x"), OrderSide::BUY, 1.0, 1.0, false);
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(m);
        return !notes.empty();
    }));
    std::lock_guard lock(m);
    // Exactly one report came, and it carries the closed-connection note.
    EXPECT_EQ(notes, std::vector<std::string>{"Connection to adapter is closed"});
}

TEST_F(Automaton, AnOrderWithoutAcknowledgementTimesOut) {
    ready();
    client->place_limit_order(InternalOrderID("slow"), OrderSide::BUY, 1.0, 10.0, false);
    ASSERT_TRUE(wait_until([&] { return reported("slow", 3); }));
    // The acknowledgement deadline is 60 s: nothing at 59 s, and a TIMEOUT rejection on the
    // sixtieth second.
    clock.advance(59s);
    sync();
    EXPECT_FALSE(reported("slow", 9));
    clock.advance(1s);
    ASSERT_TRUE(wait_until([&] { return reported("slow", 9); }));
    auto const r = reports("slow").back();
    EXPECT_EQ(r.rejection, OrderRejectionReason::TIMEOUT);
    EXPECT_EQ(r.note, "There is no ACK to order from adapter");
    EXPECT_TRUE(console.contains(O + "Order \"slow\" is REJECTED with reason \"timeout\" and note \"There is no ACK "
                                     "to order from adapter\""));
    // A late acknowledgement leaves the order finished, and the hooks hear of it once more.
    auto const before = reports("slow").size();
    // items() turns the readable "slow|E5" into two separated items.
    push(62909, items("slow|E5"));
    ASSERT_TRUE(wait_until([&] { return reports("slow").size() == before + 1; }));
    // The extra report still shows the finished status 9.
    EXPECT_EQ(reports("slow").back().status, 9);
}

TEST_F(Automaton, AThrowingHookIsReportedOnceAndTheTasksStillRun) {
    auto& c = ready();
    // A hook that throws on every report.
    c.hook_order_update_callback([](Client*, std::shared_ptr<Order> const&) { throw std::runtime_error("boom"); });
    std::atomic<int> callbacks{0};
    c.place_market_order(InternalOrderID("h"), OrderSide::BUY, 1.0, false);
    // A swap with the same token in and out fails its checks without reaching the adapter, so its
    // callback runs with no reply needed.
    c.swap(blockchain::Tokens::WETH, blockchain::Tokens::WETH, Client::ASSET(1),
           [&](std::shared_ptr<blockchain::SwapTask>) { ++callbacks; });
    ASSERT_TRUE(wait_until([&] { return callbacks.load() == 1; }));
    // The error text is awaited first, then checked to appear only once.
    ASSERT_TRUE(wait_until([&] { return console.count("boom") >= 1; }));
    EXPECT_EQ(console.count("boom"), 1u);
    EXPECT_TRUE(console.contains("brisq::adapters::Client::run()::orders_automaton"));
    // The thread goes on with later orders.
    c.place_market_order(InternalOrderID("h2"), OrderSide::BUY, 1.0, false);
    // A second placement frame shows that the automaton thread still handles orders after the
    // throw.
    ASSERT_TRUE(adapter->wait_for_frame(PLACE_ORDER, 2));
}

// The hooks run on the automaton thread outside the list's lock while the adapter's reports
// change the listed order on the connection thread: a hook must read a stable order, not the
// one being written (under the thread sanitizer, reading the listed one is a data race).
TEST_F(Automaton, AHookReadsItsOrderAsThePassLeftItWhileReportsChangeTheListedOne) {
    auto& c = ready();
    struct View {
        int status;
        OrderResult result;
        bool accepted, done;
        double filled;
        std::string external;
    };
    // Copies the compared fields, so a view is a snapshot of the order at that moment.
    auto view = [](Order const& o) {
        return View{o.status, o.result, o.is_accepted(), o.is_done(), o.filled.value(), o.external_id};
    };
    std::atomic<bool> in_hook{false};
    gate reports_handled;
    std::optional<View> before, after;
    c.hook_order_update_callback([&](Client*, std::shared_ptr<Order> const& o) {
        // Only the first report of r1 is held; later reports and other orders pass straight
        // through.
        if (o->id != "r1" || before) return;
        before = view(*o);
        in_hook = true;
        // Blocks the automaton thread inside the hook until the test opens the gate.
        reports_handled.pass();
        after = view(*o);
    });
    c.place_limit_order(InternalOrderID("r1"), OrderSide::SELL, 2.0, 101.0, false);
    ASSERT_TRUE(wait_until([&] { return in_hook.load(); }));

    Order info;
    info.id = "r1";
    // A partial fill of 0.5 at 101, sent along with the acceptance; both are handled on the
    // connection thread while the hook waits.
    info.filled = 0.5;
    info.fill_price = 101.0;
    script().send<Broadcast_OrderAccepted>({InternalOrderID("r1"), ExternalOrderID("E-r1")});
    script().send<Broadcast_OrderInfo>(info);
    sync();
    // The listed order has moved to status 5 while the hook still holds its own.
    EXPECT_EQ(c.orders()->front()->status, 5) << "the listed order is changed while the hook runs";
    reports_handled.open();

    ASSERT_TRUE(wait_until([&] { return reported("r1", 6); }));
    ASSERT_TRUE(before && after);
    // The hook's order stayed at status 3 with no fill (NaN) on both sides of the wait.
    EXPECT_EQ(before->status, 3);
    EXPECT_TRUE(std::isnan(before->filled));
    EXPECT_EQ(after->status, before->status);
    EXPECT_EQ(after->result, before->result);
    EXPECT_EQ(after->accepted, before->accepted);
    EXPECT_EQ(after->done, before->done);
    EXPECT_EQ(after->external, before->external);
    EXPECT_TRUE(std::isnan(after->filled)) << after->filled;
    // The next pass hands the changes over.
    auto const last = reports("r1").back();
    EXPECT_EQ(last.status, 6);
    client.reset();  // its hooks use this test's locals
}

// Archived orders wait apart from the live ones: found by id and listed in place, left out
// of the passes until a look-up hands one out to be changed (as the adapter's late reports
// do), and erased a day after their status time, in that order.
TEST(AutomatonOrderList, ArchivedOrdersWaitApartUntilFoundOrErased) {
    // The fixture's clock, since the offline client reads the same program clock.
    auto& clock = Automaton::shared_clock();
    ConsoleText console;
    auto owned = offline_client();
    Client& c = *owned;
    std::vector<std::pair<std::string, int>> seen;
    c.hook_order_update_callback(
        [&](Client*, std::shared_ptr<Order> const& o) { seen.emplace_back(o->id, o->status); });
    // Runs one automaton pass on this thread and returns the reports it produced.
    auto pass = [&] {
        seen.clear();
        adapters::ClientInspector::orders_pass(c);
        return seen;
    };
    auto ids = [&] {
        std::vector<std::string> out;
        for (auto const& o : *c.orders()) out.push_back(o->id);
        return out;
    };
    auto add = [&](std::string const& id, int status) {
        auto o = std::make_shared<Order>();
        o->id = id;
        o->status = status;
        c.add_order(o);
        return o;
    };
    // Four orders at status 9 (a, b, c, the second d) and two at status 6 (w, the first d).
    add("a", 9);
    add("w", 6);
    auto const b = add("b", 9);
    add("c", 9);
    auto const first_d = add("d", 6);
    add("d", 9);  // adopted as it was: the id is not checked
    using V = std::vector<std::pair<std::string, int>>;
    // The first pass reports every order once, in list order.
    EXPECT_EQ(pass(), (V{{"a", 9}, {"w", 6}, {"b", 9}, {"c", 9}, {"d", 6}, {"d", 9}}));
    // Look-up by id returns the first match in list order.
    EXPECT_EQ(c.get_order(InternalOrderID("d")), first_d);

    clock.advance(60s);
    // After 60 s the status-9 orders are reported at status 10 and leave the passes; status-6 ones
    // stay live.
    EXPECT_EQ(pass(), (V{{"a", 10}, {"b", 10}, {"c", 10}, {"d", 10}}));
    EXPECT_EQ(pass(), V{});
    // Two live (w, the first d) and four archived, yet the listing still shows all six in their
    // places.
    EXPECT_EQ(c.orders()->live_count(), 2u);
    EXPECT_EQ(c.orders()->archived_count(), 4u);
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "w", "b", "c", "d", "d"}));
    EXPECT_TRUE(c.has_order(InternalOrderID("c")));
    // An id that is still held, even by an archived order, cannot be placed again.
    EXPECT_THROW(c.place_limit_order(InternalOrderID("c"), OrderSide::BUY, 1.0, 1.0, false), brisq::exception);

    // A late report on an archived order: heard of once more, and its day starts again.
    clock.advance(12h);
    // Fetching an archived order to change it puts it back among the live ones.
    c.get_order(InternalOrderID("b"))->mark_accepted(ExternalOrderID("E-b"));
    EXPECT_EQ(c.orders()->live_count(), 3u);
    // One pass reports b again and archives it anew, so its day starts over.
    EXPECT_EQ(pass(), (V{{"b", 10}}));
    EXPECT_EQ(b->external_id, "E-b");
    EXPECT_EQ(pass(), V{});
    EXPECT_EQ(c.orders()->live_count(), 2u);
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "w", "b", "c", "d", "d"}));

    // The others go a day after the status time they had when finished (60 s before archiving).
    clock.advance(12h - 61s);
    EXPECT_EQ(pass(), V{});
    EXPECT_EQ(ids().size(), 6u);
    clock.advance(1s);
    pass();
    EXPECT_EQ(ids(), (std::vector<std::string>{"w", "b", "d"}));
    EXPECT_EQ(c.get_order(InternalOrderID("d")), first_d);
    EXPECT_FALSE(c.has_order(InternalOrderID("a")));
    // With a erased its id is free; offline, the new a is rejected at once.
    c.place_limit_order(InternalOrderID("a"), OrderSide::BUY, 1.0, 1.0, false);  // the id is free again

    // b's day began at its late report; the clock is now 24 h − 60 s past it, so b stays until the
    // next 60 s.
    clock.advance(12h);
    pass();
    EXPECT_EQ(ids(), (std::vector<std::string>{"w", "b", "d", "a"}));
    clock.advance(60s);
    pass();
    EXPECT_EQ(ids(), (std::vector<std::string>{"w", "d", "a"}));
    // w stays live at status 6 throughout.
    EXPECT_EQ(c.orders()->front()->status, 6);
    EXPECT_EQ(c.orders()->back()->status, 10) << "rejected at once without a connection, archived since";
}

// Prefix of the swap automaton's lines.
std::string const SW = "[brisq::adapters::Client::SwapAutomaton] ";

TEST_F(Automaton, TaskChecksFailAtOnceInTheirOrder) {
    auto& c = ready();
    using blockchain::Tokens;
    struct Result {
        int state, result;
        std::string note;
    };
    std::mutex m;
    std::vector<std::pair<std::string, Result>> done;
    // Builds a callback that records the task's state, result and note under the test's lock.
    auto record = [&](std::string name) {
        return [&, name](auto task) {
            std::lock_guard lock(m);
            done.push_back({name, {task->state, task->result, task->note}});
        };
    };
    // Each call breaks one check: zero amount, equal tokens, zero amount0 or amount1, a bandwidth
    // of −5 (noted as 0), equal tokens, and position ID 0.
    c.swap(Tokens::WETH, Tokens::WETH, Client::ASSET(0), record("swap zero"));
    c.swap(Tokens::WETH, Tokens::WETH, Client::ASSET(1), record("swap same"));
    c.mint(Tokens::WETH, Tokens::USDC, Client::ASSET(0), Client::ASSET(1), 10, record("mint amount0"));
    c.mint(Tokens::WETH, Tokens::USDC, Client::ASSET(1), Client::ASSET(0), 10, record("mint amount1"));
    c.mint(Tokens::WETH, Tokens::USDC, Client::ASSET(1), Client::ASSET(1), -5, record("mint bandwidth"));
    c.mint(Tokens::USDC, Tokens::USDC, Client::ASSET(1), Client::ASSET(1), 5, record("mint same"));
    c.remove(0, record("remove zero"));
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(m);
        return done.size() == 7;
    }));
    std::map<std::string, std::string> const notes = {
        {"swap zero", "Task amount is 0"},         {"swap same", "Token In is the same as Token Out"},
        {"mint amount0", "Task amount0 is 0"},     {"mint amount1", "Task amount1 is 0"},
        {"mint bandwidth", "Task bandwidth is 0"}, {"mint same", "Token0 is the same as Token1"},
        {"remove zero", "Task position ID is 0"},
    };
    // Every task ends at state 7 with result 2 and the note of its one broken check.
    for (auto const& [name, r] : done) {
        SCOPED_TRACE(name);
        EXPECT_EQ(r.state, 7);
        EXPECT_EQ(r.result, 2);
        EXPECT_EQ(r.note, notes.at(name));
    }
    // No task command reached the adapter.
    EXPECT_EQ(adapter->count(SWAP_TASK) + adapter->count(MINT_TASK) + adapter->count(REMOVE_TASK), 0u);
    EXPECT_TRUE(console.contains("is FAILED on adapter A with reason \"malformed\" (Token In is the same as Token Out)"));
}

TEST_F(Automaton, ASwapIsSentAndCompletedOnceByTheAdaptersReport) {
    auto& c = ready();
    std::atomic<int> calls{0};
    auto task = c.swap(blockchain::Tokens::WETH, blockchain::Tokens::USDC, Client::ASSET(1.5),
                       [&](std::shared_ptr<blockchain::SwapTask>) { ++calls; });
    // The command carries the task's id, token names and amount.
    auto const command = script().expect<BlockchainSwapTask>();
    EXPECT_EQ(command.id, task->id);
    EXPECT_EQ(command.token_in, "WETH");
    EXPECT_EQ(command.token_out, "USDC");
    EXPECT_EQ(command.amount.value(), 1.5);
    std::string const id = task->id.as_string();
    blockchain::SwapTask done;
    done.id = task->id;
    done.state = 7;
    done.token_in = blockchain::Tokens::WETH;
    done.token_out = blockchain::Tokens::USDC;
    done.amount = 1.5;
    done.result = 1;
    done.note = "done";
    // The same completion is sent twice, but the callback must run only once.
    script().send<BlockchainSwapTaskUpdate>(done);
    script().send<BlockchainSwapTaskUpdate>(done);
    sync();
    EXPECT_EQ(calls.load(), 1) << "completed once";
    EXPECT_TRUE(console.contains(SW + "A swap task \"" + id + "\" is SUCCEED on adapter A"));
}

TEST_F(Automaton, TasksWithoutAcknowledgementFailAfterSixtySeconds) {
    auto& c = ready();
    std::atomic<int> failed{0};
    auto swap = c.swap(blockchain::Tokens::WETH, blockchain::Tokens::USDC, Client::ASSET(1),
                       [&](std::shared_ptr<blockchain::SwapTask> t) { failed += t->result == 2; });
    // A remove of position 17 runs alongside the swap; both wait for acknowledgements that never
    // come.
    auto remove = c.remove(17, [&](std::shared_ptr<blockchain::RemoveTask> t) { failed += t->result == 2; });
    ASSERT_TRUE(adapter->wait_for_frame(SWAP_TASK));
    ASSERT_TRUE(adapter->wait_for_frame(REMOVE_TASK));
    // The remove payload is the task id and the position, as separated items.
    EXPECT_EQ(adapter->frames(REMOVE_TASK)[0]->payload, items(remove->id.as_string() + "|17"));
    // Sixty seconds without an acknowledgement fail both tasks with result 2.
    clock.advance(60s);
    ASSERT_TRUE(wait_until([&] { return failed.load() == 2; }));
    std::string const id = swap->id.as_string();
    // The swap prints two lines: the timeout itself, then the failure with reason "transport
    // error".
    EXPECT_TRUE(console.contains(SW + "Swap task \"" + id +
                                 "\" is failed because there is no ACK from adapter in reasonable time"));
    EXPECT_TRUE(console.contains(SW + "A swap task \"" + id +
                                 "\" is FAILED on adapter A with reason \"transport error\" (There is no ACK to swap "
                                 "task from adapter in reasonable time)"));
    // The remove automaton's line names the position along with the task id.
    EXPECT_TRUE(console.contains("[brisq::adapters::Client::RemoveAutomaton] A Remove Position \"17\" task \"" +
                                 remove->id.as_string() + "\" is FAILED on adapter A"));
}

}  // namespace
}  // namespace brisq::test
