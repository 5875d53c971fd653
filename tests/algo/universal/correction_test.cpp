/*
 * Tests the correction module in its two instances: "AB" works over clients A and B, "C" over
 * client C alone. Each instance watches its NT against a threshold and, when every condition
 * holds, arms a run for the delay. It then picks an instrument and side, sizes one market task
 * from NT and the block, and hands that task to the orders automaton. After the fill it judges
 * success by how NT moved. Most tests build a correction_rig, which starts both instances;
 * commands name their instance through lv. Results are read from fields, journal texts, bus
 * payloads and the symbol-state boards. In the timer field, -1 means no run and -2 means a run is
 * executing or awaiting its result.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "algo/universal/correction.hpp"
#include "cloud/registry.hpp"
#include "core/commons.hpp"
#include "tests/algo/universal/adapter_mirror_support.hpp"
#include "tests/algo/universal/correction_rig.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using algo::universal::Correction;
using USD = currency::Currency<currency::USD>;
using CONT = currency::Currency<currency::CONT>;
using std::chrono::milliseconds;
using std::chrono::seconds;
using strings = std::vector<std::string>;

// Wraps text the way the journal decorates values and symbols, so the expected strings match the
// records exactly.
std::string value(std::string const& t) { return journal::decorate_value(t); }
std::string symbol(std::string const& t) { return journal::decorate_symbol(t); }

// Needs an exact match of a whole text, not a substring.
bool has(strings const& texts, std::string const& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Each command carries its instance id, and only the instance with that id applies it and echoes
// it keyed the same way.
TEST(Correction, EachInstanceKeysItsFieldsAndAppliesOnlyItsOwnCommands) {
    correction_rig r;
    auto& h = r.h;
    h.send(227, lv("C", "1500"));
    // No instance has id "A", so this command is ignored and the blocks stay 1500 and 1000.
    h.send(227, lv("A", "7"));  // no instance has that id
    EXPECT_EQ(r.c->block_field->get(), USD(1500.0));
    EXPECT_EQ(r.ab->block_field->get(), USD(1000.0));
    EXPECT_EQ(h.cloud->get_field<USD>("correction:block:C")->get(), USD(1500.0));
    // The block is announced at whole USD: 1234.5 shows as "1235" and 1234.4 as "1234".
    r.ab->block_field->set(1234.5);
    r.ab->block_field->set(1234.4);
    EXPECT_EQ(h.payloads(226), (strings{lv("C", "1500"), lv("AB", "1235"), lv("AB", "1234")}));

    // Delay (225), attempts max (229) and total max (231) are echoed on 224, 228 and 230. Attempts
    // max is also stored under a key that ends in the instance id.
    h.send(225, lv("AB", "30"));
    h.send(229, lv("AB", "3"));
    h.send(231, lv("AB", "4"));
    h.send(229, lv("C", "2"));
    EXPECT_EQ(h.payloads(224), strings{lv("AB", "30")});
    EXPECT_EQ(h.payloads(228), (strings{lv("AB", "3"), lv("C", "2")}));
    EXPECT_EQ(h.payloads(230), strings{lv("AB", "4")});
    EXPECT_EQ(registry::getInt("correction:attempts_max:AB"), 3);

    // The reset names its instance; a counter already at 0 is not announced again.
    r.c->attempts_field->set(2);
    r.c->failed_field->set(2);
    r.ab->total_field->set(1);
    h.clear_bus();
    h.send(237, "C");
    EXPECT_EQ(h.types({233, 234, 235, 236}), (std::vector<int>{233, 236}));
    EXPECT_EQ(r.c->attempts_field->get(), 0);
    EXPECT_EQ(r.c->failed_field->get(), 0);
    EXPECT_EQ(r.ab->total_field->get(), 1);

    // A dashboard connection: nine fields per instance, "AB" first.
    h.clear_bus();
    // Collects the nine field types in bus order. The instance id is the payload text before the
    // first '\x1F' separator.
    h.dashboard_connects();
    std::vector<int> const nine{226, 224, 232, 228, 230, 233, 234, 235, 236};
    std::vector<int> types;
    strings symbols;
    for (auto const& rec : h.bus()) {
        if (std::find(nine.begin(), nine.end(), rec.mt) == nine.end()) continue;
        types.push_back(rec.mt);
        symbols.push_back(rec.payload.substr(0, rec.payload.find('\x1F')));
    }
    auto expected = nine;
    expected.insert(expected.end(), nine.begin(), nine.end());
    EXPECT_EQ(types, expected);
    EXPECT_EQ(strings(symbols.begin(), symbols.begin() + 9), strings(9, "AB"));
    EXPECT_EQ(strings(symbols.begin() + 9, symbols.end()), strings(9, "C"));
    // An idle timer is -1 in both instances. 234 keeps the AB total of 1 and C's 0.
    EXPECT_EQ(h.payloads(232), (strings{lv("AB", "-1"), lv("C", "-1")}));
    EXPECT_EQ(h.payloads(234), (strings{lv("AB", "1"), lv("C", "0")}));
}

// Builds on offline clients, with null boards and automaton, because this test only needs the
// fields to be persisted and read back.
TEST(Correction, ARestartKeepsEveryFieldButTheTimerAndAnnouncesNothing) {
    module_harness h;
    auto* a = h.offline_client(Letter::A);
    auto* b = h.offline_client(Letter::B);
    auto m = h.make<Correction>("AB", a, b, nullptr, nullptr, nullptr);
    m->block_field->set(250.0);
    m->delay_field->set(seconds(12));
    m->attempts_max_field->set(3);
    m->total_max_field->set(4);
    m->attempts_field->set(1);
    m->total_field->set(2);
    m->succeed_field->set(5);
    m->failed_field->set(6);
    m->timer_field->set(seconds(7));
    m.reset();
    h.restart();
    h.clear_bus();
    auto again = h.make<Correction>("AB", a, b, nullptr, nullptr, nullptr);
    EXPECT_EQ(again->block_field->get(), USD(250.0));
    EXPECT_EQ(again->delay_field->get(), seconds(12));
    EXPECT_EQ(again->attempts_max_field->get(), 3);
    EXPECT_EQ(again->total_max_field->get(), 4);
    EXPECT_EQ(again->attempts_field->get(), 1);
    EXPECT_EQ(again->total_field->get(), 2);
    EXPECT_EQ(again->succeed_field->get(), 5);
    EXPECT_EQ(again->failed_field->get(), 6);
    // Everything set above comes back from storage except the timer, which restarts at -1.
    // Building the module again puts nothing on the bus.
    EXPECT_EQ(again->timer_field->get(), seconds(-1));
    EXPECT_TRUE(h.bus().empty());
}

TEST(Correction, ArmsOnlyWhenEveryConditionHolds) {
    correction_rig r;
    // A delay of 10 seconds keeps an armed run waiting, so no row can reach execution.
    r.h.send(225, lv("AB", "10"));  // armed runs wait; nothing executes here
    struct row {
        char const* name;
        std::function<void()> setup;
        bool arms;
    };
    // Arming needs all of these: |NT| strictly above the threshold of 100 in either direction, a
    // known NT, a non-zero block, attempts and total below their maxima, maxima that are not 0,
    // and both boards idle.
    std::vector<row> const rows{
        {"|NT| above the threshold", [&] { r.nt_ab->set(150.0); }, true},
        {"a short NT above the threshold", [&] { r.nt_ab->set(-150.0); }, true},
        {"|NT| at the threshold", [&] { r.nt_ab->set(100.0); }, false},
        {"NT not available", [&] { r.nt_ab->set(nan); }, false},
        {"block 0", [&] { r.nt_ab->set(150.0), r.ab->block_field->set(0.0); }, false},
        {"attempts at their maximum", [&] { r.nt_ab->set(150.0), r.ab->attempts_field->set(5); }, false},
        {"total at its maximum", [&] { r.nt_ab->set(150.0), r.ab->total_field->set(5); }, false},
        {"default maxima", [&] { r.nt_ab->set(150.0), r.ab->attempts_max_field->set(0), r.ab->total_max_field->set(0); }, false},
        {"A busy", [&] { r.nt_ab->set(150.0), r.board_a->set_vertical(); }, false},
        {"B busy", [&] { r.nt_ab->set(150.0), r.board_b->set_hand_trade(); }, false},
    };
    for (auto const& c : rows) {
        SCOPED_TRACE(c.name);
        c.setup();
        r.h.cycle(r.ab);
        // An armed run shows the full delay on the timer; an instance that did not arm stays at
        // -1.
        EXPECT_EQ(r.ab->state, c.arms ? Correction::ARMED : Correction::IDLE);
        EXPECT_EQ(r.ab->timer_field->get(), c.arms ? seconds(10) : seconds(-1));
        EXPECT_TRUE(r.tasks().empty());
        // Back to the start: the NT falls, the run (if any) is cancelled.
        r.nt_ab->set(0.0);
        r.ab->block_field->set(1000.0);
        r.ab->attempts_field->set(0);
        r.ab->total_field->set(0);
        r.ab->attempts_max_field->set(5);
        r.ab->total_max_field->set(5);
        r.board_a->set_idle();
        r.board_b->set_idle();
        r.h.cycle(r.ab);
        ASSERT_EQ(r.ab->state, Correction::IDLE);
    }
    EXPECT_EQ(r.h.journal_texts().front(),
              "Correction automaton armed, awaiting signal delay (" + value("10 SEC") + ") ");
}

// Covers the countdown and the four checks that cancel an armed run.
TEST(Correction, AnArmedRunCountsDownAndEachCheckCancelsIt) {
    correction_rig r;
    auto& h = r.h;
    h.send(225, lv("AB", "10"));
    r.nt_ab->set(150.0);
    r.h.cycle(r.ab);
    h.clock.advance(milliseconds(1));
    r.h.cycle(r.ab);
    // After 1 ms, 9.999 seconds remain; this is cut to 9, not rounded to 10.
    EXPECT_EQ(r.ab->timer_field->get(), seconds(9));  // whole seconds, truncated
    h.clock.advance(seconds(5));
    // The same delay sent again puts no second echo on 224, yet it restarts the countdown: after
    // this cycle the timer reads 10 again.
    h.send(225, lv("AB", "10"));  // unchanged, yet the countdown restarts from now
    EXPECT_EQ(h.payloads(224), strings{lv("AB", "10")});
    r.h.cycle(r.ab);
    EXPECT_EQ(r.ab->timer_field->get(), seconds(10));
    h.clock.advance(seconds(9));
    r.h.cycle(r.ab);
    // Nine seconds later the countdown reads 1 and has not fired yet.
    EXPECT_EQ(r.ab->timer_field->get(), seconds(1));
    EXPECT_EQ(r.ab->state, Correction::ARMED);

    std::string const busy_b = "Procedure cancelled, because " + title("INSTRUMENT B STATE") + " is not " + value("IDLE");
    struct row {
        char const* name;
        std::function<void()> cause;
        std::function<void()> undo;
        std::string text;
    };
    // Each row breaks one condition while the run is armed. Next cycle: IDLE, timer -1,
    // cancellation reason in the last record; then the row is undone.
    std::vector<row> const rows{
        {"|NT| fell to the threshold", [&] { r.nt_ab->set(-100.0); }, [&] { r.nt_ab->set(150.0); },
         "Procedure cancelled, because " + title("NT Flag") + " is now " + value("orange")},
        {"B got busy", [&] { r.board_b->set_equalization(); }, [&] { r.board_b->set_idle(); }, busy_b},
        {"a maximum lowered", [&] { r.ab->total_max_field->set(0); }, [&] { r.ab->total_max_field->set(5); },
         "Procedure cancelled, because " + title("NO ATTEMPTS LEFT")},
        {"manual mode", [&] { r.mode->set(OperatingMode::MANUAL); }, [&] { r.mode->set(OperatingMode::AUTOMATIC); },
         "Procedure cancelled because " + title("Operating mode") + " is now " + value("Manual")},
    };
    for (auto const& c : rows) {
        SCOPED_TRACE(c.name);
        // Re-sends the delay so that each row starts from a fresh 10-second countdown.
        h.send(225, lv("AB", "10"));
        r.h.cycle(r.ab);
        ASSERT_EQ(r.ab->state, Correction::ARMED);
        c.cause();
        r.h.cycle(r.ab);
        EXPECT_EQ(r.ab->state, Correction::IDLE);
        EXPECT_EQ(r.ab->timer_field->get(), seconds(-1));
        EXPECT_EQ(r.h.journal_texts().back(), c.text);
        c.undo();
    }
    // A NaN NT cancels nothing.
    r.h.cycle(r.ab);
    r.nt_ab->set(nan);
    r.h.cycle(r.ab);
    EXPECT_EQ(r.ab->state, Correction::ARMED);
    EXPECT_EQ(r.ab->total_field->get(), 0);
    EXPECT_TRUE(r.tasks().empty());
}

// The worked sizes: value = min(|NT|, block), / contract value, to whole lots (halves away from
// zero), on A by the positions' signs (A short for a buy, long for a sell).
TEST(Correction, ExecutionSizesOneMarketTaskFromNTAndTheBlock) {
    // Each row gets its own rig, so the lot and contract value of one case cannot carry into the
    // next.
    struct row {
        char const* name;
        double nt, cv, lot;
        OrderSide side;
        double amount;  // NaN: refused
    };
    // 1500 is capped to 1000, and 1000/1 is exactly 100 lots of 10. 25/10 = 2.5 lots rounds away
    // from zero to 3. 4/10 = 0.4 rounds to 0, which is refused as ZERO. A lot of 0 gives NaN and
    // is refused as NOT A NUMBER.
    for (auto const& c : std::vector<row>{
             {"block caps the value", 1500, 1, 10, OrderSide::BUY, 1000},
             {"2.5 lots round to 3", -25, 10, 1, OrderSide::SELL, 3},
             {"0.4 lots round to 0", -4, 10, 1, OrderSide::SELL, nan},
             {"lot size 0", 150, 1, 0, OrderSide::BUY, nan},
         }) {
        SCOPED_TRACE(c.name);
        correction_rig r;
        r.h.cloud->get_field<USD>("positions:cv:A")->set(c.cv);
        r.figures(Letter::A, {.lot = c.lot});
        // Positions opposite to the side make this a reducing correction on A: a buy finds A short
        // and B long, a sell finds them the other way round.
        r.position(Letter::A, c.side == OrderSide::BUY ? -5 : 5);
        r.position(Letter::B, c.side == OrderSide::BUY ? 5 : -5);
        // A threshold of 1 lets the small NTs of these rows arm.
        r.threshold_ab->set(1.0);
        r.nt_ab->set(c.nt);
        r.h.cycle(r.ab);  // delay 0: armed and executed in one call
        auto const texts = r.run_texts(*r.ab);
        EXPECT_TRUE(has(texts, title("Operation side") + " is " + value(c.side == OrderSide::BUY ? "buy" : "sell")));
        // The logged size is |NT| to six decimals, before the block cap and lot rounding.
        EXPECT_TRUE(has(texts, title("Operation size") + " is " +
                                   value(commons::to_string_with_precision(std::fabs(c.nt), 6))));
        // -2 marks that execution has started within the same cycle.
        EXPECT_EQ(r.ab->timer_field->get(), seconds(-2));
        if (std::isnan(c.amount)) {
            EXPECT_TRUE(r.tasks().empty());
            EXPECT_EQ(r.ab->state, Correction::FAILED);
            auto const prefix = symbol("CORRECTION AB") + ": Can't perform correction operation because " +
                                title("Operation value");
            EXPECT_EQ(texts.back(), c.lot == 0 ? prefix + " is " + value("NOT A NUMBER") : prefix + " is ZERO");
            // A refused run is counted on the next cycle: failed, attempts and total each become
            // 1, the timer goes back to -1 and board A is released.
            r.h.cycle(r.ab);
            EXPECT_EQ(r.ab->failed_field->get(), 1);
            EXPECT_EQ(r.ab->attempts_field->get(), 1);
            EXPECT_EQ(r.ab->total_field->get(), 1);
            EXPECT_EQ(r.ab->timer_field->get(), seconds(-1));
            EXPECT_EQ(r.board_a->as_string(), "[2]");
            continue;
        }
        ASSERT_EQ(r.tasks().size(), 1u);
        auto const t = r.tasks()[0];
        EXPECT_EQ(t->letter, Letter::A);
        EXPECT_EQ(t->side, c.side);
        EXPECT_EQ(t->amount, CONT(c.amount));
        EXPECT_EQ(t->order_type, OrderType::MARKET);
        // Checks the task's fixed fields. For the first run of the rig, routine_id is uid 0.
        EXPECT_EQ(t->origin, 5);
        EXPECT_EQ(t->portions, 1);
        EXPECT_TRUE(t->reduce_only);  // "corr": the order reduces A
        EXPECT_EQ(t->routine_id, uid(std::uint64_t{0}));
        EXPECT_EQ(r.ab->state, Correction::PLACED);
        EXPECT_EQ(texts.back(), "Placing correction order task");
        // Both boards of the instance switch from "[2]" to "[6]" while the task is out; board C is
        // left as it was.
        EXPECT_EQ(r.board_a->as_string(), "[6]");
        EXPECT_EQ(r.board_b->as_string(), "[6]");
        EXPECT_EQ(r.board_c->as_string(), "[2]");
    }
}

// Which instrument corrects, with the LD states that the liquidation modules read from the
// adapters' maintenance margin ratios and liquidation prices.
TEST(Correction, TheInstrumentByPositionsThenByLiquidationDistance) {
    std::string const on = " so performing correction on ";
    // Expected-text helpers: sides explains a choice made from the two position signs, and by_ld
    // explains one made from A's LD state and B's.
    auto const sides = [&](char const* a, char const* b, char const* l) {
        return title("Position A") + " is in " + value(a) + " and " + title("Position B") + " is in " + value(b) + on +
               symbol(l);
    };
    auto const by_ld = [&](char const* a, char const* b, char const* l) {
        return title("Instrument A") + " is in " + value(a) + " and " + title("Position B") + " is in " + value(b) +
               on + symbol(l);
    };
    struct row {
        char const* name;
        double nt, a, b;
        std::function<void(correction_rig&)> setup;
        char const* letter;  // nullptr: none chosen
        bool increases;
        std::string text;
    };
    auto const nothing = [](correction_rig&) {};
    auto const usd = [](double a, double b) {
        return [a, b](correction_rig& r) {
            r.pos_usd_a->set(a);
            r.pos_usd_b->set(b);
        };
    };
    auto const ld = [](bool a, bool b) {
        return [a, b](correction_rig& r) {
            r.opening(Letter::A, a);
            r.opening(Letter::B, b);
        };
    };
    // The rows cover each way of choosing. With opposite positions, a buy goes to the short leg
    // and a sell to the long one. When both are short, a buy goes to the deeper USD position; when
    // both are long, a sell goes to the larger one. Otherwise the correction increases a position
    // and goes to the leg that may open. When both may open, the larger mark-minus-liquidation
    // distance wins (3000 against 2000). When distances are equal (3000 each), the larger best
    // equity wins.
    std::vector<row> const rows{
        {"1: buy, A short, B long", 150, -5, 5, nothing, "A", false, sides("short", "long", "A")},
        {"2: buy, A long, B short", 150, 5, -5, nothing, "B", false, sides("long", "short", "B")},
        {"3: sell, A long, B short", -150, 5, -5, nothing, "A", false, sides("long", "short", "A")},
        {"4: sell, A short, B long", -150, -5, 5, nothing, "B", false, sides("short", "long", "B")},
        {"5: buy, both short, A deeper", 150, -5, -3, usd(-500, -300), "A", false,
         title("Position A") + " is " + value("-500.00 USD") + " and " + title("Position B") + " is in " +
             value("-300.00 USD") + on + symbol("A")},
        {"5: buy, both short, B deeper", 150, -3, -5, usd(-300, -500), "B", false,
         title("Position A") + " is " + value("-300.00 USD") + " and " + title("Position B") + " is in " +
             value("-500.00 USD") + on + symbol("B")},
        {"6: sell, both long, B larger", -150, 3, 5, usd(300, 500), "B", false,
         title("Position A") + " is " + value("300.00 USD") + " and " + title("Position B") + " is in " +
             value("500.00 USD") + on + symbol("B")},
        {"7a: buy, both long, only A opens", 150, 5, 5, ld(true, false), "A", true,
         by_ld("open allow", "close only", "A")},
        {"7b: sell, both flat, only B opens", -150, 0, 0, ld(false, true), "B", true,
         by_ld("close only", "open allow", "B")},
        {"7d: both open, A farther from liquidation", 150, 5, 5,
         [](correction_rig& r) {
             r.figures(Letter::A, {.margin_ratio = 200, .mark = 30000, .liquidation = 27000});
             r.figures(Letter::B, {.margin_ratio = 200, .mark = 30000, .liquidation = 28000});
         },
         "A", true,
         title("A LD aPTS") + " is " + value("3000.00000000 PTS") + " and " + title("B LD aPTS") + " is " +
             value("2000.00000000 PTS") + on + symbol("A")},
        {"7d: both open, equal distances, B's equity larger", 150, 5, 5,
         [](correction_rig& r) {
             r.figures(Letter::A, {.margin_ratio = 200, .mark = 30000, .liquidation = 27000});
             r.figures(Letter::B, {.margin_ratio = 200, .mark = 31000, .liquidation = 28000});
             r.eq_best_a_usd->set(10.0);
             r.eq_best_b_usd->set(20.0);
         },
         "B", true,
         title("EQ BEST A") + " is " + value("10.00 USD") + " and " + title("EQ BEST B") + " is " +
             value("20.00 USD") + on + symbol("B")},
        {"positions not reported", 150, nan, nan, nothing, nullptr, false,
         "Have no idea what operation should be performed"},
    };
    for (auto const& c : rows) {
        SCOPED_TRACE(c.name);
        correction_rig r;
        // NaN skips the report, so the adapter never sends a position for that leg.
        if (!std::isnan(c.a)) r.position(Letter::A, c.a);
        if (!std::isnan(c.b)) r.position(Letter::B, c.b);
        c.setup(r);
        r.nt_ab->set(c.nt);
        r.h.cycle(r.ab);
        auto const texts = r.run_texts(*r.ab);
        EXPECT_TRUE(has(texts, "We need to perform a " + title(c.increases ? "corr_inc" : "corr") + " operation"));
        EXPECT_TRUE(has(texts, c.text));
        // With no instrument chosen, the run ends at once: no task, IDLE, timer -1, and the next
        // cycle counts nothing.
        if (!c.letter) {
            EXPECT_TRUE(r.tasks().empty());
            EXPECT_EQ(r.ab->state, Correction::IDLE);
            EXPECT_EQ(r.ab->timer_field->get(), seconds(-1));
            r.h.cycle(r.ab);
            EXPECT_EQ(r.ab->total_field->get(), 0);
            continue;
        }
        ASSERT_EQ(r.tasks().size(), 1u);
        EXPECT_EQ(LetterHelper::code_to_str(r.tasks()[0]->letter), c.letter);
        // A reducing choice sets reduce_only; an increasing one does not.
        EXPECT_EQ(r.tasks()[0]->reduce_only, !c.increases);
    }
}

// Row 7 with the LD states the liquidation modules report: A may open, B may only close, so the
// increasing buy goes to A, fills on its adapter, and the NT that follows makes it a success.
TEST(Correction, AnIncreasingCorrectionOnTheInstrumentThatMayOpenSucceeds) {
    correction_rig r;
    r.position(Letter::A, 5);
    r.position(Letter::B, 5);
    r.opening(Letter::A, true);
    r.opening(Letter::B, false);
    // In the rig, a margin ratio of 200 gives LD state 1 and a ratio of 150 gives 2.
    EXPECT_EQ(static_cast<int>(r.ld_a->state_field->get()), 1);
    EXPECT_EQ(static_cast<int>(r.ld_b->state_field->get()), 2);
    r.nt_ab->set(150.0);
    r.h.cycle(r.ab);
    ASSERT_EQ(r.tasks().size(), 1u);
    auto const task = r.tasks()[0];
    EXPECT_EQ(task->letter, Letter::A);
    EXPECT_EQ(task->side, OrderSide::BUY);
    EXPECT_FALSE(task->reduce_only);
    // The order size is min(150, 1000) / 1 = 150 lots of 1.
    EXPECT_EQ(task->amount, CONT(150.0));
    r.fill_on_adapter(task);
    EXPECT_EQ(r.ab->state, Correction::ORDER_FINISHED);
    // Until NT moves the result cannot be judged, so the state and the -2 timer hold.
    r.h.cycle(r.ab, 2);  // NT has not moved yet
    EXPECT_EQ(r.ab->state, Correction::ORDER_FINISHED);
    EXPECT_EQ(r.ab->timer_field->get(), seconds(-2));
    // 20 is below the threshold of 100, so the run succeeds. Success sets attempts back to 0,
    // while total and succeed each reach 1.
    r.nt_ab->set(20.0);
    r.pos_a->set(155.0);
    r.h.cycle(r.ab);
    EXPECT_EQ(r.ab->state, Correction::IDLE);
    EXPECT_EQ(r.ab->timer_field->get(), seconds(-1));
    EXPECT_EQ(r.ab->total_field->get(), 1);
    EXPECT_EQ(r.ab->succeed_field->get(), 1);
    EXPECT_EQ(r.ab->failed_field->get(), 0);
    EXPECT_EQ(r.ab->attempts_field->get(), 0);
    EXPECT_EQ(r.board_a->as_string(), "[2]");
    EXPECT_EQ(r.board_b->as_string(), "[2]");

    auto const texts = r.run_texts(*r.ab);
    ASSERT_GE(texts.size(), 3u);
    // The run's last three records are the outcome, the NT with its formula, and the final
    // positions with the counters.
    EXPECT_EQ(texts[texts.size() - 3], "Operation " + value("SUCCEED"));
    EXPECT_EQ(texts[texts.size() - 2], entity("NT AB", "F-AB"));
    EXPECT_EQ(texts.back(), entity("Position A", "155.00000000 NTN") + entity("Position B", "5.00000000 NTN") +
                                entity("Attempts", "0") + entity("Total", "1"));
    auto const journal = r.h.journal();
    auto const performing = std::find_if(journal.begin(), journal.end(), [&](journal_entry const& e) {
        return e.message == "Performing AB correction" + entity("NT AB", "F-AB");
    });
    ASSERT_NE(performing, journal.end());
    // The "Performing" record of the AB instance carries alarm 6 and its run's routine id.
    EXPECT_EQ(performing->alarm, 6);
    EXPECT_EQ(performing->routine_id, r.ab->run_id.as_string());
}

// Both legs are long and the NT calls for a buy, so the correction must increase a position. With
// neither leg allowed to open, the run fails without a task.
TEST(Correction, NeitherInstrumentMayOpenSoTheRunFails) {
    correction_rig r;
    r.position(Letter::A, 5);
    r.position(Letter::B, 5);
    r.opening(Letter::A, false);
    r.opening(Letter::B, false);
    r.nt_ab->set(150.0);
    r.h.cycle(r.ab);
    EXPECT_TRUE(r.tasks().empty());
    EXPECT_EQ(r.ab->state, Correction::FAILED);
    auto const texts = r.run_texts(*r.ab);
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], title("Instrument A") + " is in " + value("close only") + " and " +
                                           title("Position B") + " is in " + value("close only") +
                                           " so we can't perform correction now");
    EXPECT_EQ(texts.back(), "Can't perform correction operation because " + title("LD State") +
                                " on both instruments is " + value("NOT OPEN ALLOW"));
    // As with a refused size, the failure is counted on the following cycle.
    r.h.cycle(r.ab);
    EXPECT_EQ(r.ab->failed_field->get(), 1);
    EXPECT_EQ(r.ab->attempts_field->get(), 1);
    EXPECT_EQ(r.run_texts(*r.ab)[r.run_texts(*r.ab).size() - 3], "Operation " + value("FAILED"));
}

TEST(Correction, TheResultWaitsForNTAndManualModeHoldsItBack) {
    correction_rig r;
    r.position(Letter::A, -5);
    r.position(Letter::B, 5);
    r.nt_ab->set(150.0);
    r.h.cycle(r.ab);
    auto const task = r.tasks().at(0);
    // Switches to manual while the order is out. The fill still moves the run to ORDER_FINISHED,
    // but no countdown is shown.
    r.mode->set(OperatingMode::MANUAL);
    r.fill_on_adapter(task);
    r.h.cycle(r.ab);
    EXPECT_EQ(r.ab->state, Correction::ORDER_FINISHED);
    EXPECT_EQ(r.ab->timer_field->get(), seconds(-1));  // manual mode shows no countdown
    // 150.004 rounds to the same USD figure as 150, so it is not a move.
    r.nt_ab->set(150.004);  // the same at USD precision
    r.h.cycle(r.ab, 2);
    r.mode->set(OperatingMode::AUTOMATIC);
    r.h.cycle(r.ab);
    EXPECT_EQ(r.ab->state, Correction::ORDER_FINISHED);
    r.nt_ab->set(nan);  // not available: nothing to judge yet
    r.h.cycle(r.ab);
    EXPECT_EQ(r.ab->state, Correction::ORDER_FINISHED);
    // NT has moved, but 120 is still above the threshold of 100, so the run is judged a failure
    // and counted in total, failed and attempts.
    r.nt_ab->set(120.0);  // moved, but still beyond the threshold
    r.h.cycle(r.ab);
    EXPECT_EQ(r.ab->state, Correction::IDLE);
    EXPECT_EQ(r.ab->failed_field->get(), 1);
    EXPECT_EQ(r.ab->total_field->get(), 1);
    EXPECT_EQ(r.ab->attempts_field->get(), 1);
    EXPECT_EQ(r.board_a->as_string(), "[2]");
}

// The block is checked again when the delay ends: at 0, the run stops without a task and without
// being counted.
TEST(Correction, ABlockSetToZeroDuringTheDelayStopsTheRunUncounted) {
    correction_rig r;
    r.h.send(225, lv("AB", "3"));
    r.position(Letter::A, -5);
    r.position(Letter::B, 5);
    r.nt_ab->set(150.0);
    r.h.cycle(r.ab);
    r.h.send(227, lv("AB", "0"));
    r.h.clock.advance(seconds(3));
    r.h.cycle(r.ab);
    EXPECT_TRUE(r.tasks().empty());
    EXPECT_EQ(r.ab->state, Correction::IDLE);
    EXPECT_EQ(r.ab->timer_field->get(), seconds(-1));
    EXPECT_EQ(r.ab->total_field->get(), 0);
    EXPECT_EQ(r.run_texts(*r.ab).back(),
              "Can't perform correction operation because " + title("Block size") + " is " + value("0 USD"));
}

// Instance "C": one instrument in both slots and its own symbol state only; both LD slots hold
// C's field, so an increasing correction is decided by equal distances and equities: on C.
TEST(Correction, InstanceCCorrectsOnCAlone) {
    correction_rig r;
    r.position(Letter::A, -7);
    r.position(Letter::B, 7);
    // C opens with state 1, as in the rig, at a distance of 30000 - 27000 = 3000.
    r.figures(Letter::C, {.position = 5, .margin_ratio = 200, .mark = 30000, .liquidation = 27000});
    r.nt_c->set(150.0);
    // The A/B positions of -7 and 7 would call for a reducing correction on A under the AB
    // instance. Instance C still trades only on C, and as an increasing buy.
    r.h.cycle(r.c);
    ASSERT_EQ(r.tasks().size(), 1u);
    auto const task = r.tasks()[0];
    EXPECT_EQ(task->letter, Letter::C);
    EXPECT_EQ(task->side, OrderSide::BUY);
    EXPECT_FALSE(task->reduce_only);
    EXPECT_EQ(r.board_c->as_string(), "[6]");
    EXPECT_EQ(r.board_a->as_string(), "[2]");
    EXPECT_EQ(r.board_b->as_string(), "[2]");
    auto const texts = r.run_texts(*r.c);
    // C's run texts still list the A and B positions and best equities; the tie at 0.00 USD leaves
    // the choice on C.
    EXPECT_TRUE(has(texts, entity("Position A", "-7.00000000 NTN") + entity("Position B", "7.00000000 NTN")));
    EXPECT_TRUE(has(texts, title("EQ BEST A") + " is " + value("0.00 USD") + " and " + title("EQ BEST B") + " is " +
                               value("0.00 USD") + " so performing correction on " + symbol("C")));
    auto const journal = r.h.journal();
    auto const performing = std::find_if(journal.begin(), journal.end(), [&](journal_entry const& e) {
        return e.message == "Performing C correction" + entity("NT C", "F-C");
    });
    ASSERT_NE(performing, journal.end());
    // The C instance's "Performing" record carries alarm 7, where the AB instance's carries 6.
    EXPECT_EQ(performing->alarm, 7);

    r.fill_on_adapter(task);
    // 40 is below the threshold of 100, so C succeeds. The AB instance's total stays 0 and board C
    // is released.
    r.nt_c->set(40.0);
    r.h.cycle(r.c);
    EXPECT_EQ(r.c->succeed_field->get(), 1);
    EXPECT_EQ(r.ab->total_field->get(), 0);
    EXPECT_EQ(r.board_c->as_string(), "[2]");
}

}  // namespace
}  // namespace brisq::test
