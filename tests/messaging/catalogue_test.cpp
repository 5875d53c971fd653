/*
 * Builds a table of every event leaf from the .def catalogue files and checks each leaf's declared
 * type number, constructor kind and base against its row. Each row carries a check function chosen
 * by macro. BUILT rows construct the leaf from sample arguments, PARSED rows construct it from a
 * sample record, and SPECIAL rows only inspect the type. Each check fills an outcome. The first
 * test compares outcomes with their rows; the second checks that type numbers and names are
 * unique, in range and clear of mtg::classless.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "core/trade_vertical_signal.hpp"
#include "core/order.hpp"
#include "core/orderbook.hpp"
#include "messaging/events.hpp"
#include "tests/messaging/probe.hpp"

// Every leaf of the catalogue, checked against the table it is generated from: its type
// number, its constructor kind, its base, and one build or parse of a sample.

namespace brisq::messaging::catalogue_check {

// Only BUILT requires the leaf to lack a record_ptr constructor; PARSED and BOTH require one.
enum class kind { BUILT, PARSED, BOTH };

// What one leaf showed; the checks compare it in one place, so the per-leaf code stays small.
struct outcome {
    int declared{0};   // Leaf::MT
    int topic{-1};     // topic() of an instance; -1 when no instance is built
    int flattened{-1};  // mt of its record
    // Found at compile time with is_constructible; the first test expects it false exactly for
    // BUILT rows.
    bool record_constructor{false};
    std::string sender;           // a parsed leaf's sender
    std::string source, payload;  // of the record
    std::string expected_source;  // source() of the instance
    std::string reread;           // the payload as the base reads and writes it back
    // Set only for bases in readable, so reread is compared only then; otherwise it stays false
    // and reread stays empty.
    bool rereadable{false};
};

// Constant form of a table entry: name is the leaf's unqualified name as the macro stringified it,
// and run is its check. Rows stay plain aggregates so the .def expansions can brace-initialize
// constant arrays.
struct row {
    char const* name;
    int mt;
    kind k;
    outcome (*run)();
};

// A row copied out with its namespace prefix joined onto the name, which is why the name is an
// owned string here.
struct leaf {
    std::string name;
    int mt;
    kind k;
    outcome (*run)();
};

using namespace std::chrono_literals;

// Gives one fixed value of each argument type a built leaf's constructor takes. bool is tested
// before is_integral and float before is_floating_point, because each also satisfies the broader
// trait. Any type not listed must be constructible from a double.
template <class T>
T sample() {
    if constexpr (std::is_same_v<T, bool>)
        return true;
    else if constexpr (std::is_same_v<T, float>)
        return 1.5f;
    else if constexpr (std::is_floating_point_v<T>)
        return 1.5;
    else if constexpr (std::is_integral_v<T>)
        return 7;
    else if constexpr (std::is_enum_v<T>)
        return T{2};
    else if constexpr (std::is_same_v<T, std::string>)
        return "A";
    else if constexpr (std::is_same_v<T, std::chrono::seconds>)
        return 90s;
    else if constexpr (std::is_same_v<T, std::chrono::milliseconds>)
        return 1500ms;
    else if constexpr (std::is_same_v<T, std::chrono::system_clock::time_point>)
        return std::chrono::system_clock::time_point(1999999999ns);
    else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>)
        return T{{"depth", "x"}};
    else if constexpr (std::is_same_v<T, std::shared_ptr<TradeVerticalSignal>>)
        return std::make_shared<TradeVerticalSignal>();
    else
        return T(2.5);  // money amounts
}
// Orderbook gets a default-constructed sample instead of going through the generic branches.
template <>
Orderbook sample<Orderbook>() {
    return Orderbook{};
}

// Bases whose payload can be read back by the base itself.
template <class Base>
constexpr bool readable = !std::is_same_v<Base, double_vector_event> &&
                          !std::is_same_v<Base, exchange::connector_double_event> &&
                          !std::is_same_v<Base, exchange::connector_timestamped_double_event>;

// Records what needs no instance. The static_asserts make a row with the wrong base, or a leaf
// that is not an event, fail to compile rather than fail at run time.
template <class Leaf, class Base>
outcome common() {
    static_assert(std::is_base_of_v<Base, Leaf>);
    static_assert(std::is_base_of_v<event, Leaf>);
    outcome o;
    o.declared = static_cast<int>(Leaf::MT);
    o.record_constructor = std::is_constructible_v<Leaf, record_ptr>;
    return o;
}

// Flattens an instance through raw_event() and keeps the record's type, source and payload next to
// the instance's own topic and source, so the test can check that they agree. For readable bases
// the record is handed to test::probe<Base>, and its payload() is kept as reread.
template <class Base>
void flatten_into(outcome& o, event const& ev) {
    o.topic = static_cast<int>(ev.topic());
    auto r = ev.raw_event();
    o.flattened = static_cast<int>(r->mt);
    o.source = r->source;
    o.payload = r->payload;
    o.expected_source = ev.source();
    if constexpr (readable<Base>) {
        o.reread = test::probe<Base>(std::shared_ptr<raw_event const>(r)).payload();
        o.rereadable = true;
    }
}

// The null function pointer only carries the constructor's parameter list: A is deduced from it
// and each parameter gets sample<decay_t<A>>(). For params (std::string const&, double), the leaf
// is built as Leaf("A", 1.5).
template <class Leaf, class Base, class... A>
outcome check_built(void (*)(A...)) {
    outcome o = common<Leaf, Base>();
    Leaf ev(sample<std::decay_t<A>>()...);
    flatten_into<Base>(o, ev);
    return o;
}

// A payload that every base reads: symbol-keyed ones take "A", the others "7".
template <class Base>
std::string valid_payload() {
    // The literal is split so that the "7" is not read as part of the preceding hex escape.
    if constexpr (std::is_base_of_v<symbol_void_event, Base> || std::is_base_of_v<symbol_boolean_event, Base> ||
                  std::is_base_of_v<symbol_integer_event, Base> || std::is_base_of_v<symbol_double_event, Base> ||
                  std::is_base_of_v<symbol_string_event, Base> ||
                  std::is_base_of_v<symbol_currency_event<currency::USD>, Base> ||
                  std::is_base_of_v<symbol_currency_event<currency::ASSET>, Base> ||
                  std::is_base_of_v<symbol_currency_event<currency::PTS>, Base> ||
                  std::is_base_of_v<exchange::connector_integer_event, Base> ||
                  std::is_base_of_v<exchange::connector_string_event, Base> ||
                  std::is_base_of_v<exchange::connector_boolean_event, Base> ||
                  std::is_base_of_v<string_vector_event, Base>)
        return "A\x1F" "7";
    else
        return "7";
}

// The static_assert keeps a parsed leaf from also having a default constructor. The record carries
// the base's valid payload and "dash-1", which the first test expects back as sender for PARSED
// rows. The instance is returned so that accessors can be checked on it.
template <class Leaf, class Base>
Leaf parse_sample(outcome& o) {
    static_assert(!std::is_default_constructible_v<Leaf>);
    Leaf ev(test::record_with(valid_payload<Base>(), "dash-1"));
    o.sender = ev.sender;
    flatten_into<Base>(o, ev);
    return ev;
}

template <class Leaf, class Base>
outcome check_parsed() {
    outcome o = common<Leaf, Base>();
    parse_sample<Leaf, Base>(o);
    return o;
}

// No instance is made, so topic stays -1 and the first test checks only the declared number and
// constructor kind.
template <class Leaf, class Base>
outcome check_special() {
    return common<Leaf, Base>();
}

// The rows of every table, each expanded in its own namespace into an array of rows.
#define BQ_BUILT(name, number, base, params, init) \
    {#name, number, kind::BUILT, [] { return check_built<name, base>(static_cast<void(*) params>(nullptr)); }},
#define BQ_PARSED(name, number, base) {#name, number, kind::PARSED, &check_parsed<name, base>},
// Parses as BQ_PARSED does, and also checks at compile time that the named accessor returns ret.
#define BQ_PARSED_GET(name, number, base, ret, accessor, expr)                   \
    {#name, number, kind::PARSED, [] {                                           \
         outcome o = common<name, base>();                                       \
         auto ev = parse_sample<name, base>(o);                                  \
         static_assert(std::is_same_v<decltype(ev.accessor()), ret>);            \
         return o;                                                               \
     }},
// The kind comes from the table entry itself, so a special row may be any of the three kinds.
#define BQ_SPECIAL(name, number, base, k) {#name, number, kind::k, &check_special<name, base>},

}  // namespace brisq::messaging::catalogue_check

namespace brisq::messaging {
using catalogue_check::check_built, catalogue_check::check_parsed, catalogue_check::check_special,
    catalogue_check::common, catalogue_check::parse_sample, catalogue_check::outcome, catalogue_check::kind;
// The using-declarations above let the unqualified check names in the .def expansions resolve here
// and in the nested namespaces below. Leaf names resolve in each namespace, so each .def file is
// expanded where its leaves live.
catalogue_check::row const top_rows[] = {
#include "messaging/integral_events.def"
#include "messaging/structured_events.def"
#include "messaging/value_events.def"
};
}  // namespace brisq::messaging
namespace brisq::messaging::exchange {
catalogue_check::row const rows[] = {
#include "messaging/exchange_events.def"
};
}  // namespace brisq::messaging::exchange
namespace brisq::messaging::adapter {
catalogue_check::row const rows[] = {
#include "messaging/adapter_events.def"
};
}  // namespace brisq::messaging::adapter
namespace brisq::messaging::dashboard {
catalogue_check::row const rows[] = {
#include "messaging/dashboard_events.def"
};
}  // namespace brisq::messaging::dashboard

#undef BQ_BUILT
#undef BQ_PARSED
#undef BQ_PARSED_GET
#undef BQ_SPECIAL

namespace {

using namespace brisq::messaging;
using catalogue_check::kind;
using catalogue_check::leaf;
using catalogue_check::outcome;

// Takes each table by array reference, so the range-for needs no separate length. The prefix
// mirrors the namespace, so equal short names in two namespaces stay distinct.
template <std::size_t N>
void add(std::vector<leaf>& out, std::string const& prefix, catalogue_check::row const (&rows)[N]) {
    for (auto const& r : rows) out.push_back({prefix + r.name, r.mt, r.k, r.run});
}

std::vector<leaf> all_leaves() {
    std::vector<leaf> out;
    add(out, "", top_rows);
    add(out, "exchange::", exchange::rows);
    add(out, "adapter::", adapter::rows);
    add(out, "dashboard::", dashboard::rows);
    return out;
}

// Each leaf's check runs once, and SCOPED_TRACE names the leaf in any failure.
TEST(Catalogue, EveryLeafMatchesItsRow) {
    for (auto const& l : all_leaves()) {
        SCOPED_TRACE(l.name);
        outcome const o = l.run();
        EXPECT_EQ(o.declared, l.mt);
        EXPECT_EQ(o.record_constructor, l.k != kind::BUILT);
        // Hand-written leaves (no instance here) are covered by their worked examples.
        if (o.topic == -1) continue;
        // The instance's topic and its flattened record's mt must both equal the row's number.
        EXPECT_EQ(o.topic, l.mt);
        EXPECT_EQ(o.flattened, l.mt);
        EXPECT_EQ(o.source, o.expected_source);
        if (o.rereadable) {
            EXPECT_EQ(o.reread, o.payload) << "payload does not survive its base's reading";
        }
        if (l.k == kind::PARSED) {
            EXPECT_EQ(o.sender, "dash-1");
        }
    }
}

TEST(Catalogue, TypeNumbersAreDistinctAndLeaveTheClasslessOnesFree) {
    auto const leaves = all_leaves();
    // The count pins the catalogue size, so adding or removing a leaf means changing this number
    // too.
    EXPECT_EQ(leaves.size(), 652u);
    std::set<int> numbers;
    std::set<std::string> names;
    for (auto const& l : leaves) {
        // insert().second is false on a repeat, which catches two rows that share a number or a
        // name.
        EXPECT_TRUE(numbers.insert(l.mt).second) << "type " << l.mt << " used twice, again by " << l.name;
        EXPECT_TRUE(names.insert(l.name).second) << l.name;
        EXPECT_GE(l.mt, 1);
        EXPECT_LE(l.mt, 773);
    }
    // No leaf may use a number listed in mtg::classless.
    for (mt free : mtg::classless) EXPECT_FALSE(numbers.count(static_cast<int>(free))) << free;
    // Exactly one leaf has both constructors.
    EXPECT_EQ(std::count_if(leaves.begin(), leaves.end(), [](leaf const& l) { return l.k == kind::BOTH; }), 1);
}

}  // namespace
