/*
 * Checks the order record against the 18-element JSON array that dump() writes and parse() reads
 * back. Amounts travel as texts ("nan", fixed eight-place decimals, infinities), while enums,
 * flags and the creation time travel as JSON numbers and booleans; parse fills fields in an order
 * of its own and stops at the first bad element. A fake clock pins the time a new order takes, so
 * the created, sent and updated stamps and the dumped milliseconds can be compared exactly. The
 * remaining tests drive the state-changing calls, the setters and the predicates through status
 * codes, results and reasons, and check which calls set the modified flag.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "core/exception.hpp"
#include "core/order.hpp"
#include "tests/core/order_number_texts.hpp"
#include "tests/support/fake_clock.hpp"

namespace {

using brisq::ExternalOrderID;
using brisq::InternalOrderID;
using brisq::MarketRole;
using brisq::Order;
using brisq::OrderCancellationReason;
using brisq::OrderRejectionReason;
using brisq::OrderResult;
using brisq::OrderSide;
using brisq::OrderType;
using namespace std::chrono_literals;

// Raw doubles for the infinity test and the predicate table, where they are assigned straight into
// amount fields.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// The two kinds of order id must not mix up in calls, assignments or comparisons.
static_assert(!std::is_convertible_v<ExternalOrderID, InternalOrderID>);
static_assert(!std::is_convertible_v<InternalOrderID, ExternalOrderID>);
static_assert(!std::is_convertible_v<std::string, InternalOrderID>);
static_assert(!std::is_assignable_v<InternalOrderID&, ExternalOrderID>);
static_assert(!std::is_assignable_v<ExternalOrderID&, InternalOrderID>);
// True when == compiles for the pair, so the negative asserts prove no mixed comparison exists
// while the positive ones keep same-kind and string-literal comparison.
template <class A, class B>
concept comparable = requires(A const& a, B const& b) { a == b; };
static_assert(!comparable<InternalOrderID, ExternalOrderID>);
static_assert(!comparable<ExternalOrderID, InternalOrderID>);
static_assert(comparable<InternalOrderID, InternalOrderID>);
static_assert(comparable<InternalOrderID, char const*>);

// Milliseconds since the epoch, truncated by duration_cast: 1715299200123456789 ns gives
// 1715299200123.
long long ms_of(brisq::clock::system_time t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// The JSON library's own rendering of a value, for comparing our hand-written array with.
std::string library_dump(nlohmann::json const& j) { return j.dump(); }

// Every array field is off its default here, including a negative fee and a created time with a
// sub-millisecond part, so a round trip exercises all 18 elements and shows the nanoseconds being
// dropped.
Order filled_order() {
    Order o;
    o.id = "Ab3xY9zQ";
    o.external_id = "ex-77";
    o.adapter_text = "moved twice";
    o.size = 2.0;
    o.price = 1850.5;
    o.filled = 1.25;
    o.fill_price = 1850.25;
    o.fee = -0.0125;
    o.result = OrderResult::FILLED;
    o.market_role = MarketRole::TAKER;
    o.reduce_only = true;
    o.side = OrderSide::SELL;
    o.type = OrderType::POST_ONLY;
    o.created_ts = brisq::clock::system_time{1715299200123456789ns};
    o.rpl = 3.5;
    o.placed_by_core = true;
    o.moving_price = 1851.0;
    o.adapter_flag = true;
    return o;
}

// Every field the array carries; created_ts at whole milliseconds.
void expect_same_array_fields(Order const& a, Order const& b) {
    // Amounts compare through the amount type's ==; the fresh round trip below, whose amounts are
    // all NaN, needs that == to hold for two NaN amounts.
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.external_id, b.external_id);
    EXPECT_EQ(a.adapter_text, b.adapter_text);
    EXPECT_TRUE(a.size == b.size);
    EXPECT_TRUE(a.price == b.price);
    EXPECT_TRUE(a.filled == b.filled);
    EXPECT_TRUE(a.fill_price == b.fill_price);
    EXPECT_TRUE(a.fee == b.fee);
    EXPECT_EQ(a.result, b.result);
    EXPECT_EQ(a.market_role, b.market_role);
    EXPECT_EQ(a.reduce_only, b.reduce_only);
    EXPECT_EQ(a.side, b.side);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(ms_of(a.created_ts), ms_of(b.created_ts));
    EXPECT_TRUE(a.rpl == b.rpl);
    EXPECT_EQ(a.placed_by_core, b.placed_by_core);
    EXPECT_TRUE(a.moving_price == b.moving_price);
    EXPECT_EQ(a.adapter_flag, b.adapter_flag);
}

// Ids behave as text: they compare with literals, order lexicographically, take a std::string by
// assignment and map to JSON strings both ways; a JSON number is refused with the library's
// type_error.
TEST(OrderId, TextBehaviourAndJson) {
    InternalOrderID id("abc");
    EXPECT_EQ(id, "abc");
    EXPECT_TRUE(InternalOrderID().empty());
    EXPECT_LT(InternalOrderID("a"), InternalOrderID("b"));
    id = std::string("xyz");
    EXPECT_EQ(nlohmann::json(id).dump(), "\"xyz\"");
    EXPECT_EQ(nlohmann::json("q1").get<ExternalOrderID>(), ExternalOrderID("q1"));
    EXPECT_THROW(nlohmann::json(5).get<InternalOrderID>(), nlohmann::json::type_error);
}

// The fake clock starts at 1715299200000 ms, which a new order stamps into created, sent and
// updated; the dump shows NaN amounts as "nan", enums as 0 and flags as false.
TEST(Order, NewOrderDefaultsAndDump) {
    brisq::test::fake_clock clock;
    Order const o;
    EXPECT_TRUE(o.modified);
    EXPECT_TRUE(o.price.isNaN());
    EXPECT_TRUE(o.moving_price.isNaN());
    EXPECT_TRUE(o.size.isNaN());
    EXPECT_TRUE(o.filled.isNaN());
    EXPECT_TRUE(o.fill_price.isNaN() && o.fee.isNaN() && o.rpl.isNaN());
    EXPECT_EQ(o.size.precision(), 8);
    EXPECT_EQ(o.price.precision(), 8);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.created_ts, clock.system_now());
    EXPECT_EQ(o.sent_ts, clock.system_now());
    EXPECT_EQ(o.updated_ts, clock.system_now());
    EXPECT_EQ(o.dump(),
              R"(["","","","nan","nan","nan","nan","nan",0,0,false,0,0,1715299200000,"nan",false,"nan",false])");
}

// A precision of 8 makes 2.0 dump as "2.00000000"; BUY and LIMIT land as 1 and 2 at elements 11
// and 12, and status, which the array does not carry, leaves no trace.
TEST(Order, DumpOfANewLimitOrder) {
    brisq::test::fake_clock clock;
    Order o;
    o.id = "k3Jd93Lz";
    o.type = OrderType::LIMIT;
    o.side = OrderSide::BUY;
    o.size = 2.0;
    o.set_price(1850.5);
    o.status = 1;
    o.placed_by_core = true;
    EXPECT_EQ(o.dump(), R"(["k3Jd93Lz","","","2.00000000","1850.50000000","nan","nan","nan",0,0,false,1,2,)"
                        R"(1715299200000,"nan",true,"nan",false])");
}

// created_ts goes out in milliseconds, so 1715299200123456789 ns comes back as exactly
// 1715299200123 ms; the fresh pair checks that NaN amounts and empty texts survive as well.
TEST(Order, DumpParseRoundTrip) {
    Order const source = filled_order();
    Order copy;
    copy.parse(source.dump());
    expect_same_array_fields(source, copy);
    EXPECT_EQ(ms_of(copy.created_ts), 1715299200123);
    EXPECT_EQ(copy.created_ts.time_since_epoch(), 1715299200123ms);

    Order fresh_copy;
    Order const fresh;
    fresh_copy.parse(fresh.dump());
    expect_same_array_fields(fresh, fresh_copy);
}

// The three infinite amounts come out in different spellings: price as "Infinity", moving price as
// "-inf", size as "inf". Read back, price is positive infinity, while moving price keeps its
// negative sign.
TEST(Order, InfinitiesTravelInTwoForms) {
    Order o;
    o.price = -INF;
    o.moving_price = -INF;
    o.size = INF;
    auto const array = nlohmann::json::parse(o.dump());
    EXPECT_EQ(array[4], "Infinity");
    EXPECT_EQ(array[16], "-inf");
    EXPECT_EQ(array[3], "inf");

    Order back;
    back.parse(o.dump());
    EXPECT_EQ(static_cast<double>(back.price), INF);
    EXPECT_EQ(static_cast<double>(back.moving_price), -INF);
    EXPECT_EQ(static_cast<double>(back.size), INF);
}

// Texts are escaped by the dump itself, so the whole dump must equal the library's re-dump of its
// own parse, over quotes, backslashes, a raw control byte, multi-byte UTF-8 and DEL. A byte that
// is not valid UTF-8 makes dump throw the library's type_error.
TEST(Order, DumpEscapesTextsLikeTheJsonLibrary) {
    Order o = filled_order();
    for (std::string const text : {"quote \" and \\ back", "tab\tand\x01control", "caf\xC3\xA9 \xE2\x82\xAC", "del\x7F"}) {
        o.adapter_text = text;
        o.id = text;
        auto const parsed = nlohmann::json::parse(o.dump());
        EXPECT_EQ(o.dump(), library_dump(parsed)) << text;
        EXPECT_EQ(parsed[2], text);
    }
    o.external_id = "bad \xFF byte";
    EXPECT_THROW(o.dump(), nlohmann::json::type_error);
}

// Amount texts get the leading-number reading, so " 12.5abc" gives 12.5 and hex "0x10" gives 16,
// and "NaN" and "Infinity" are accepted whatever their case.
TEST(Order, ParseReadsTheLeadingNumberOfAnAmountText) {
    Order o;
    o.parse(R"(["a","","","2"," 12.5abc","0x10","1e2","-inf",0,0,false,0,0,0,"NaN",false,"Infinity",false])");
    EXPECT_EQ(static_cast<double>(o.price), 12.5);
    EXPECT_EQ(static_cast<double>(o.filled), 16.0);
    EXPECT_EQ(static_cast<double>(o.fill_price), 100.0);
    EXPECT_EQ(static_cast<double>(o.fee), -INF);
    EXPECT_TRUE(o.rpl.isNaN());
    EXPECT_EQ(static_cast<double>(o.moving_price), INF);
}

// Each amount text of the array reads an edge text as the standard conversion does; both of
// its errors fail the parse with the conversion's own message.
TEST(Order, ParseAmountTextsTakeTheStandardConversionsVerdicts) {
    using namespace brisq::test::number_texts;
    // Each edge text is placed into a fresh order's array at one amount element at a time, giving
    // seven parses for every row of the table.
    auto const base = nlohmann::json::parse(Order().dump());
    struct Amount {
        std::size_t index;
        double (*get)(Order const&);
    };
    // Array indices of the seven amount elements, each paired with a getter for the value parse
    // stored there.
    Amount const amounts[] = {
        {3, [](Order const& o) { return o.size.value(); }},      {4, [](Order const& o) { return o.price.value(); }},
        {5, [](Order const& o) { return o.filled.value(); }},    {6, [](Order const& o) { return o.fill_price.value(); }},
        {7, [](Order const& o) { return o.fee.value(); }},       {14, [](Order const& o) { return o.rpl.value(); }},
        {16, [](Order const& o) { return o.moving_price.value(); }},
    };
    for (auto const& c : amount_cases()) {
        for (auto const& a : amounts) {
            SCOPED_TRACE("element " + std::to_string(a.index));
            auto array = base;
            array[a.index] = c.text;
            auto const text = array.dump();
            // zero_sign is false because the amount type may read "-0" as a zero without its sign.
            expect_verdict(
                c,
                [&] {
                    Order o;
                    // parse reports either conversion error as a brisq::exception whose text is
                    // "stod", so the row's own verdict chooses which standard exception to
                    // rethrow; only the failure and its text come from parse. A failure on a value
                    // row surfaces in expect_verdict as "threw stod".
                    try {
                        o.parse(text);
                    } catch (brisq::exception const& e) {
                        EXPECT_STREQ(e.what(), "stod");
                        if (c.outcome == verdict::range) throw std::out_of_range(e.what());
                        throw std::invalid_argument(e.what());
                    }
                    return a.get(o);
                },
                false);
        }
    }
}

// Numbers in the array are truncated: result 1.7 becomes 1 (FILLED), market role -2.9 becomes -2,
// type 2.9 becomes 2 (LIMIT), and 1715299200999.9 ms keeps 999 ms. Status, reasons, note and sent
// time lie outside the array and keep their values, and parse leaves the modified flag clear.
TEST(Order, ParseTruncatesNumbersAndKeepsFieldsOutsideTheArray) {
    brisq::test::fake_clock clock;
    Order o;
    o.status = 6;
    o.rejection_reason = OrderRejectionReason::TIMEOUT;
    o.cancellation_reason = OrderCancellationReason::USER_REQUEST;
    o.note = "kept";
    o.clear_modified_flag();
    auto const sent = o.sent_ts;
    // Advancing the clock shows that parse does not restamp sent_ts.
    clock.advance(5s);
    o.parse(R"(["a","","","1","1","1","1","1",1.7,-2.9,true,1,2.9,1715299200999.9,"1",false,"1",true])");
    EXPECT_EQ(o.type, OrderType::LIMIT);
    EXPECT_EQ(o.result, OrderResult::FILLED);
    EXPECT_EQ(static_cast<int>(o.market_role), -2);
    EXPECT_EQ(ms_of(o.created_ts), 1715299200999);
    EXPECT_EQ(o.status, 6);
    EXPECT_EQ(o.rejection_reason, OrderRejectionReason::TIMEOUT);
    EXPECT_EQ(o.cancellation_reason, OrderCancellationReason::USER_REQUEST);
    EXPECT_EQ(o.note, "kept");
    EXPECT_EQ(o.sent_ts, sent);
    EXPECT_FALSE(o.modified);
}

// A failing parse keeps what it assigned before the bad element and touches nothing after.
TEST(Order, ParseFailuresAssignUpToTheBadElement) {
    // Every element is valid here: "id1" at 0, type 3 (POST_ONLY) at 12, moving price "9" at 16
    // and adapter flag true at 17.
    std::string const full =
        R"(["id1","ex1","txt","3","4","5","6","7",1,2,true,2,3,1000,"8",true,"9",true])";
    struct Case {
        std::string name;
        std::string text;
        bool id_assigned;       // element 0, read first
        bool type_assigned;     // element 12, read third
        bool moving_assigned;   // element 16, read next to last
        std::string message;    // empty: any
    };
    // Cutting at the last comma drops element 17, so reading it meets null.
    auto without_last = full.substr(0, full.rfind(',')) + "]";
    // The expected assignments pin parse's reading order: the type at 12 is read before the
    // amounts at 3 and 4, and the moving price at 16 comes after them. Texts that are not a JSON
    // array, including one that opens with a comment, fail before any field is set. A type past 32
    // bits, a negative time and 9300000000000 ms (9.3e18 ns, past the signed 64-bit maximum of
    // about 9.22e18) are refused.
    std::vector<Case> const cases = {
        {"17 elements", without_last, true, true, true, "[json.exception.type_error.302] type must be boolean, but is null"},
        {"10 elements", R"(["id1","ex1","txt","3","4","5","6","7",1,2])", true, false, false,
         "[json.exception.type_error.302] type must be number, but is null"},
        {"object", R"({"0":"id1"})", false, false, false, ""},
        {"not json", "[\"id1\",", false, false, false, ""},
        {"comment", "/*c*/" + full, false, false, false, ""},
        {"empty", "", false, false, false, ""},
        {"letters in price", R"(["id1","ex1","txt","3","abc","5","6","7",1,2,true,2,3,1000,"8",true,"9",true])",
         true, true, false, "stod"},
        {"price out of range", R"(["id1","ex1","txt","3","1e999","5","6","7",1,2,true,2,3,1000,"8",true,"9",true])",
         true, true, false, "stod"},
        {"boolean for a number", R"(["id1","ex1","txt","3","4","5","6","7",true,2,true,2,3,1000,"8",true,"9",true])",
         true, true, false, "[json.exception.type_error.302] type must be number, but is boolean"},
        {"number for a boolean", R"(["id1","ex1","txt","3","4","5","6","7",1,2,1,2,3,1000,"8",true,"9",true])",
         true, true, false, "[json.exception.type_error.302] type must be boolean, but is number"},
        {"number for an amount", R"(["id1","ex1","txt",3,"4","5","6","7",1,2,true,2,3,1000,"8",true,"9",true])",
         true, true, false, "[json.exception.type_error.302] type must be string, but is number"},
        {"type beyond 32 bits", R"(["id1","ex1","txt","3","4","5","6","7",1,2,true,2,4294967298,1000,"8",true,"9",true])",
         true, false, false, ""},
        {"negative time", R"(["id1","ex1","txt","3","4","5","6","7",1,2,true,2,3,-1,"8",true,"9",true])", true,
         true, false, ""},
        {"time past 2262", R"(["id1","ex1","txt","3","4","5","6","7",1,2,true,2,3,9300000000000,"8",true,"9",true])",
         true, true, false, ""},
    };
    // Every case starts from a known id, a moving price of 1 and a clear flag, so the checks after
    // the catch show how far parse got; none of these cases leaves the modified or adapter flag
    // set.
    for (auto const& c : cases) {
        Order o;
        o.id = "old";
        o.moving_price = 1.0;
        o.clear_modified_flag();
        try {
            o.parse(c.text);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (brisq::exception const& e) {
            // The exception's where list holds a single entry, naming parse.
            ASSERT_EQ(e.where.size(), 1u) << c.name;
            EXPECT_EQ(e.where[0], "brisq::Order::parse()") << c.name;
            if (!c.message.empty()) {
                EXPECT_STREQ(e.what(), c.message.c_str()) << c.name;
            }
        }
        EXPECT_EQ(o.id, c.id_assigned ? "id1" : "old") << c.name;
        EXPECT_EQ(o.type, c.type_assigned ? OrderType::POST_ONLY : OrderType::UNDEFINED) << c.name;
        EXPECT_EQ(static_cast<double>(o.moving_price), c.moving_assigned ? 9.0 : 1.0) << c.name;
        EXPECT_FALSE(o.adapter_flag) << c.name;
        EXPECT_FALSE(o.modified) << c.name;
    }
}

// Only status 3 changes, becoming 5; the other statuses stay, while the external id, the update
// time and the modified flag are still set.
TEST(Order, MarkAccepted) {
    brisq::test::fake_clock clock;
    for (int status : {3, 6, 1, 9}) {
        Order o;
        o.status = status;
        o.clear_modified_flag();
        clock.advance(1s);
        o.mark_accepted(ExternalOrderID("E-1"));
        EXPECT_EQ(o.status, status == 3 ? 5 : status);
        EXPECT_EQ(o.external_id, "E-1");
        EXPECT_EQ(o.updated_ts, clock.system_now());
        EXPECT_TRUE(o.modified);
    }
}

// An empty note leaves the earlier one in place. Rejection sets status 4, cancellation 8 and
// mark_done 9, and each clears the moving price to NaN and restamps the update time.
TEST(Order, MarkRejectedAndCancelledReplaceOnlyANonEmptyNote) {
    brisq::test::fake_clock clock;
    Order o;
    o.note = "earlier";
    o.moving_price = 10.0;
    o.clear_modified_flag();
    clock.advance(1s);
    o.mark_rejected(OrderRejectionReason::EMERGENCY_MODE, "");
    EXPECT_EQ(o.note, "earlier");
    EXPECT_EQ(o.result, OrderResult::REJECTED);
    EXPECT_EQ(o.rejection_reason, OrderRejectionReason::EMERGENCY_MODE);
    EXPECT_EQ(o.status, 4);
    EXPECT_TRUE(o.moving_price.isNaN());
    EXPECT_EQ(o.updated_ts, clock.system_now());
    EXPECT_TRUE(o.modified);
    o.mark_rejected(OrderRejectionReason::TIMEOUT, "no ack");
    EXPECT_EQ(o.note, "no ack");

    Order c;
    c.moving_price = 10.0;
    c.note = "earlier";
    c.clear_modified_flag();
    clock.advance(1s);
    // Arguments, in order: filled, fill price, market role, fee, rpl, reason, note.
    c.mark_cancelled(1.5, 100.25, MarketRole::MAKER, 0.01, -2.0, OrderCancellationReason::USER_REQUEST, "");
    EXPECT_EQ(static_cast<double>(c.filled), 1.5);
    EXPECT_EQ(static_cast<double>(c.fill_price), 100.25);
    EXPECT_EQ(c.market_role, MarketRole::MAKER);
    EXPECT_EQ(static_cast<double>(c.fee), 0.01);
    EXPECT_EQ(static_cast<double>(c.rpl), -2.0);
    EXPECT_EQ(c.result, OrderResult::CANCELLED);
    EXPECT_EQ(c.cancellation_reason, OrderCancellationReason::USER_REQUEST);
    EXPECT_EQ(c.status, 8);
    EXPECT_EQ(c.note, "earlier");
    EXPECT_TRUE(c.moving_price.isNaN());
    EXPECT_EQ(c.updated_ts, clock.system_now());
    EXPECT_TRUE(c.modified);
    c.mark_cancelled(1.5, 100.25, MarketRole::MAKER, 0.01, -2.0, OrderCancellationReason::USER_REQUEST, "by user");
    EXPECT_EQ(c.note, "by user");

    Order d;
    d.moving_price = 3.0;
    d.clear_modified_flag();
    clock.advance(1s);
    d.mark_done();
    EXPECT_EQ(d.status, 9);
    EXPECT_TRUE(d.moving_price.isNaN());
    EXPECT_EQ(d.updated_ts, clock.system_now());
    EXPECT_TRUE(d.modified);
}

// The execution fields (filled, price, fill price, moving price, fee, rpl, market role) are taken
// from the report; id, status, result, note, rejection reason and external id stay as they were,
// and price keeps its own precision of 2.
TEST(Order, UpdateExecDataCopiesExecutionOnly) {
    Order report = filled_order();
    report.status = 7;
    report.note = "report note";
    report.rejection_reason = OrderRejectionReason::MALFORMED;

    Order o;
    o.id = "mine";
    o.status = 6;
    o.size = 2.0;
    o.price.set_precision(2);  // a precision set once survives later assignments
    o.clear_modified_flag();
    o.update_exec_data(report);
    EXPECT_EQ(static_cast<double>(o.filled), 1.25);
    EXPECT_EQ(static_cast<double>(o.price), 1850.5);
    EXPECT_EQ(o.price.precision(), 2);
    EXPECT_EQ(static_cast<double>(o.fill_price), 1850.25);
    EXPECT_EQ(static_cast<double>(o.moving_price), 1851.0);
    EXPECT_EQ(static_cast<double>(o.fee), -0.0125);
    EXPECT_EQ(static_cast<double>(o.rpl), 3.5);
    EXPECT_EQ(o.market_role, MarketRole::TAKER);
    EXPECT_TRUE(o.modified);
    EXPECT_EQ(o.id, "mine");
    EXPECT_EQ(o.status, 6);
    EXPECT_EQ(o.result, OrderResult::NONE);
    EXPECT_EQ(o.note, "");
    EXPECT_EQ(o.rejection_reason, OrderRejectionReason::NONE);
    EXPECT_TRUE(o.external_id.empty());
}

// Across this table, only status 9 counts as done. is_filled needs status 9 with filled exactly
// equal to size, or both NaN. Partial fill holds for each status-9 FILLED row, and cancelled and
// pdni rows count only at status 9; accepted holds at 5, 6 and 9 but not for rejections or a PDNI
// cancellation.
TEST(Order, Predicates) {
    struct Case {
        int status;
        OrderResult result;
        double filled, size;
        OrderCancellationReason cancel;
        OrderRejectionReason reject;
        bool done, accepted, is_filled, partially, cancelled, rejected, pdni;
    };
    using C = OrderCancellationReason;
    using R = OrderRejectionReason;
    using Res = OrderResult;
    Case const cases[] = {
        {9, Res::FILLED, 1.5, 2.0, C::NONE, R::NONE, true, true, false, true, false, false, false},
        {9, Res::FILLED, 2.0, 2.0, C::NONE, R::NONE, true, true, true, true, false, false, false},
        {9, Res::FILLED, 1.999999999, 2.0, C::NONE, R::NONE, true, true, false, true, false, false, false},
        {9, Res::FILLED, NaN, NaN, C::NONE, R::NONE, true, true, true, true, false, false, false},
        {6, Res::FILLED, 2.0, 2.0, C::NONE, R::NONE, false, true, false, false, false, false, false},
        {5, Res::NONE, NaN, 2.0, C::NONE, R::NONE, false, true, false, false, false, false, false},
        {9, Res::CANCELLED, 0.0, 2.0, C::PARTICIPATE_DO_NOT_INITIATE, R::NONE, true, false, false, false, true, false, true},
        {9, Res::CANCELLED, 0.0, 2.0, C::USER_REQUEST, R::NONE, true, true, false, false, true, false, false},
        {8, Res::CANCELLED, 0.0, 2.0, C::PARTICIPATE_DO_NOT_INITIATE, R::NONE, false, false, false, false, false, false, false},
        {9, Res::REJECTED, NaN, 2.0, C::NONE, R::PARTICIPATE_DO_NOT_INITIATE, true, false, false, false, false, true, true},
        {9, Res::REJECTED, NaN, 2.0, C::NONE, R::EMERGENCY_MODE, true, false, false, false, false, true, false},
        {10, Res::FILLED, 2.0, 2.0, C::NONE, R::NONE, false, false, false, false, false, false, false},
    };
    for (auto const& c : cases) {
        Order o;
        o.status = c.status;
        o.result = c.result;
        o.filled = c.filled;
        o.size = c.size;
        o.cancellation_reason = c.cancel;
        o.rejection_reason = c.reject;
        SCOPED_TRACE("status " + std::to_string(c.status) + " result " + std::to_string(static_cast<int>(c.result)) +
                     " filled " + std::to_string(c.filled));
        EXPECT_EQ(o.is_done(), c.done);
        EXPECT_EQ(o.is_accepted(), c.accepted);
        EXPECT_EQ(o.is_filled(), c.is_filled);
        EXPECT_EQ(o.is_partially_filled(), c.partially);
        EXPECT_EQ(o.is_cancelled(), c.cancelled);
        EXPECT_EQ(o.is_rejected(), c.rejected);
        EXPECT_EQ(o.is_pdni(), c.pdni);
    }
}

// Each setter sets the modified flag again after it was cleared, and the getters return what the
// setters stored.
TEST(Order, SettersMarkModified) {
    Order o;
    o.clear_modified_flag();
    o.set_price(1.0);
    EXPECT_TRUE(o.is_modified());
    o.clear_modified_flag();
    o.set_moving_price(1.0);
    EXPECT_TRUE(o.is_modified());
    o.clear_modified_flag();
    o.set_result(OrderResult::CANCELLED);
    EXPECT_TRUE(o.is_modified());
    EXPECT_EQ(o.get_result(), OrderResult::CANCELLED);
    EXPECT_EQ(static_cast<double>(o.get_price()), 1.0);
    EXPECT_EQ(static_cast<double>(o.get_moving_price()), 1.0);
}

}  // namespace
