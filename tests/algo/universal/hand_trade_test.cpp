/*
 * Tests HandTrade modules that turn numbered dashboard requests, fields joined by US, into order
 * tasks of a shared automaton. A request names a side, an adapter letter, an amount, a price for
 * priced order kinds, and a portion count. A valid one adds one task, switches that adapter's
 * board from [2] to [3], announces it on 33 and journals a line under topic 2 with the task's
 * routine id. On completion the module resets the board and journals the result. Malformed or
 * unaddressable requests change nothing.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "algo/universal/hand_trade.hpp"
#include "algo/universal/symbol_state.hpp"
#include "tests/algo/universal/automaton_rig.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using algo::universal::HandTrade;
using algo::universal::SymbolState;
using State = algo::OrderTaskState;
using Result = algo::OrderTaskResult;


// Joins the fields with US between them and none before the first, the form that request messages
// carry.
std::string items(std::vector<std::string> const& v) {
    std::string out;
    for (auto const& i : v) out += (out.empty() ? "" : US) + i;
    return out;
}

std::string value(std::string const& t) { return journal::decorate_value(t); }

// Four hand-trade modules on the automaton's four clients, each with its adapter's board.
struct hand_trade_rig : automaton_rig {
    std::vector<std::shared_ptr<SymbolState>> boards;
    std::vector<std::shared_ptr<HandTrade>> modules;

    hand_trade_rig() {
        for (int i = 0; i < 4; ++i) {
            // Letters are numbered from 1, so client i gets the board for letter i + 1 and board()
            // indexes with l − 1. set_idle puts every board at [2] before the modules start.
            boards.push_back(h.make<SymbolState>(LetterHelper::code_to_str(static_cast<Letter>(i + 1))));
            boards.back()->set_idle();
            modules.push_back(h.make<HandTrade>(clients[i], automaton, boards.back()));
            h.start(boards.back());
            h.start(modules.back());
        }
        // Startup broadcasts and journal lines are dropped so that each test sees only its own
        // traffic.
        h.clear_bus();
        h.clear_journal();
    }
    std::vector<std::shared_ptr<algo::OrderTask>> tasks() {
        // Dereferences the automaton's task view into a returned vector, a snapshot of the tasks
        // at the time of the call.
        auto const view = automaton->get_order_tasks();
        return *view;
    }
    std::string board(Letter l) { return boards[static_cast<std::size_t>(l) - 1]->as_string(); }
};

TEST(HandTrade, AMarketRequestBecomesOneTaskOfTheAddressedAdapter) {
    hand_trade_rig r;
    // This market request has four fields: side 1 (BUY), letter B, amount 5, portions 2. It
    // carries no price, so the task's price is 0.
    r.h.send(141, items({"1", "B", "5", "2"}));
    auto const tasks = r.tasks();
    ASSERT_EQ(tasks.size(), 1u);
    auto const& t = *tasks[0];
    EXPECT_EQ(t.letter, Letter::B);
    EXPECT_EQ(t.order_type, OrderType::MARKET);
    EXPECT_EQ(t.side, OrderSide::BUY);
    EXPECT_EQ(t.amount.value(), 5);
    EXPECT_EQ(t.portions, 2);
    EXPECT_EQ(t.price, 0);
    EXPECT_EQ(t.origin, 1);
    EXPECT_EQ(t.tries, -1);
    EXPECT_FALSE(t.reduce_only);
    EXPECT_EQ(r.board(Letter::B), "[3]");
    for (auto l : {Letter::A, Letter::C, Letter::D}) EXPECT_EQ(r.board(l), "[2]");
    EXPECT_EQ(r.h.payloads(33), std::vector<std::string>{"B" + US + "[3]"});

    std::string const request = t.routine_id.as_string();
    auto const journal = r.h.journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].message, "Hand trade request " + value(request) + " on instrument [%B%]: " + title("MARKET") +
                                      " " + title("BUY") + " " + value("5.00000000 NTN") + " with " +
                                      value("2 PORTIONS") + "{>}");
    EXPECT_EQ(journal[0].topic, 2);
    EXPECT_EQ(journal[0].routine_id, request);

    // The automaton journals the task under the same run and the hand-trade topic.
    r.pass();
    for (auto const& e : r.h.journal()) {
        EXPECT_EQ(e.routine_id, request);
        EXPECT_EQ(e.topic, 2);
    }
}

TEST(HandTrade, PricedRequestsShowTheirPriceAndTakeTheLetterAsWritten) {
    hand_trade_rig r;
    struct Case {
        int mt;
        std::vector<std::string> items;
        OrderType type;
        std::string line_tail;  // after the request id
    };
    // Priced requests have five fields with the price fourth. A price of 0 is journaled as ACTUAL
    // PRICE and NaN as nan USD. The letter " b " still addresses B. Amounts print with eight
    // decimals and prices with six.
    std::vector<Case> const cases{
        {142, {"2", " b ", "1.5", "0", "1"}, OrderType::LIMIT,
         " on instrument [%B%]: " + title("LIMIT") + " " + title("SELL") + " " + value("1.50000000 NTN") + " for " +
             value("ACTUAL PRICE") + " with " + value("1 PORTIONS") + "{>}"},
        {143, {"1", "B", "2", "27000.5", "3"}, OrderType::POST_ONLY,
         " on instrument [%B%]: " + title("POST ONLY") + " " + title("BUY") + " " + value("2.00000000 NTN") +
             " for " + value("27000.500000 USD") + " with " + value("3 PORTIONS") + "{>}"},
        {375, {"0", "B", "1", "10", "1"}, OrderType::IOC,
         " on instrument [%B%]: " + title("IMMEDIATE OR CANCEL") + " " + title("SELL") + " " +
             value("1.00000000 NTN") + " for " + value("10.000000 USD") + " with " + value("1 PORTIONS") + "{>}"},
        {376, {"3", "B", "1", "nan", "1"}, OrderType::FOK,
         " on instrument [%B%]: " + title("FILL OR KILL") + " " + title("SELL") + " " + value("1.00000000 NTN") +
             " for " + value("nan USD") + " with " + value("1 PORTIONS") + "{>}"},
    };
    for (auto const& c : cases) {
        r.h.clear_journal();
        r.h.send(c.mt, items(c.items));
        auto const t = r.tasks().back();
        EXPECT_EQ(t->order_type, c.type);
        EXPECT_EQ(static_cast<int>(t->side), std::stoi(c.items[0]));  // as received
        EXPECT_EQ(t->tries, -1);
        EXPECT_EQ(t->tries_delay, -1);
        auto const texts = r.h.journal_texts();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0], "Hand trade request " + value(t->routine_id.as_string()) + c.line_tail);
    }
    EXPECT_EQ(r.tasks().size(), cases.size());
}

TEST(HandTrade, RequestsThatDoNotReadOrNameNoAdapterChangeNothing) {
    hand_trade_rig r;
    r.h.send(141, items({"1", "B", "5"}));              // too few items
    r.h.send(142, items({"1", "B", "five", "1", "1"}));  // not a number
    r.h.send(143, items({"1", "E", "1", "1", "1"}));     // no such adapter
    // None of the three reaches the automaton, the journal or the board broadcast on 33.
    EXPECT_TRUE(r.tasks().empty());
    EXPECT_TRUE(r.h.journal_texts().empty());
    EXPECT_TRUE(r.h.payloads(33).empty());
    r.h.send(141, items({"1", "A", "1", "1"}));  // the pipe goes on
    EXPECT_EQ(r.tasks().size(), 1u);
}

TEST(HandTrade, EachCompletionClearsTheSharedFlagAndJournalsTheResult) {
    hand_trade_rig r;
    // Both requests address C and share C's single board flag. After one pass both tasks exist and
    // the board shows [3].
    r.h.send(141, items({"1", "C", "2", "1"}));
    r.h.send(141, items({"2", "C", "2", "1"}));
    auto const tasks = r.tasks();
    r.pass();
    EXPECT_EQ(r.board(Letter::C), "[3]");
    // A partial fill of the first; the second still runs.
    r.cancel(tasks[0], OrderCancellationReason::UNSPECIFIED, 0.5);
    r.pass(2);
    EXPECT_EQ(tasks[0]->result, Result::PARTIALLY_DONE);
    EXPECT_EQ(tasks[1]->state, State::SENT);
    EXPECT_EQ(r.board(Letter::C), "[2]");  // one flag for both orders: the first completion clears it
    std::string const request = tasks[0]->routine_id.as_string();
    bool found = false;
    for (auto const& e : r.h.journal())
        if (e.message == "Hand trade request " + value(request) + " is {+PARTIALLY DONE+}{<}") {
            found = true;
            EXPECT_EQ(e.routine_id, request);
            EXPECT_EQ(e.topic, 2);
        }
    EXPECT_TRUE(found);

    // Filling the second task for its full amount, 2 at 99.5, ends it as DONE, and the last board
    // announcement on 33 reads [2].
    r.fill(tasks[1], 2, 99.5);
    r.pass(2);
    EXPECT_TRUE(r.journaled("Hand trade request " + value(tasks[1]->routine_id.as_string()) + " is {+DONE+}{<}"));
    EXPECT_EQ(r.h.payloads(33).back(), "C" + US + "[2]");
}

TEST(HandTrade, ATaskThatFailsReportsFailed) {
    hand_trade_rig r;
    // The task is still created. The failure shows only once the automaton runs, and that
    // completion resets D's board to [2].
    r.h.send(141, items({"0", "D", "1", "1"}));  // side 0: the automaton refuses the task
    auto const t = r.tasks().back();
    r.pass();
    EXPECT_EQ(t->result, Result::FAILED);
    EXPECT_TRUE(r.journaled("Hand trade request " + value(t->routine_id.as_string()) + " is {-FAILED-}{<}"));
    EXPECT_EQ(r.board(Letter::D), "[2]");
}

}  // namespace
}  // namespace brisq::test
