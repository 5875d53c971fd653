/*
 * Tests how set commands reach settings. check_payload accepts only the exact text of each
 * value_form, checked bounds a parsed number by the target field's type, and quote shortens
 * payloads for messages. The SetPath fixture builds a Cloud with a Letters module and publishes
 * raw events through evloop. After each event it publishes a numbered marker event and waits until
 * the marker's subscriber has seen that number, so earlier events are handled before the test
 * reads fields or refusals. Refusals are collected through set_refusal_reporter and read by key,
 * subject and text. The last test reads back stored values that are not finite numbers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/cloud.hpp"
#include "cloud/module.hpp"
#include "cloud/registry.hpp"
#include "cloud/set_command.hpp"
#include "messaging/events.hpp"
#include "messaging/evloop.hpp"
#include "tests/cloud/test_database.hpp"
#include "tests/support/console_capture.hpp"
#include "tests/support/wait.hpp"

namespace brisq::test {
namespace {

using algo::CloudField;
using algo::universal::Cloud;
using algo::universal::Module;
using algo::universal::refusal;
using algo::universal::setting_refused;
using messaging::set_command;
using messaging::value_form;
using namespace algo::universal::field_options;

// Separates the symbol from the value in a keyed payload, as in "A" + US + "-5". A second
// separator makes a keyed int64 payload fail, but a keyed text value may contain more of them.
std::string const US = "\x1F";

// For each form, every text in pass must give no refusal and every text in refuse must give one.
TEST(SetPayload, OnlyTheCanonicalTextOfTheFormPasses) {
    struct form_case {
        bool keyed;
        value_form form;
        std::vector<std::string> pass;
        std::vector<std::string> refuse;
    };
    // int32 takes a plus sign and leading zeros but not spaces, exponents, hex or a fraction.
    // number takes 1e-7 and 1E3 but refuses 1e15 and -1000000000000000 while 999999999999999.9
    // passes, so its magnitude is bounded. It also refuses tiny values such as 1e-400 and
    // 2.53e-310. Unkeyed text passes anything, even the empty string.
    std::vector<form_case> const cases{
        {false, value_form::flag, {"0", "1"}, {"", "true", "2", "-1", " 1", "1 ", "01", "1" + US + "1"}},
        {false, value_form::int32,
         {"0", "-3", "+7", "2147483647", "-2147483648", "007"},
         {"", "abc", "2.9", "1e308", "1e3", "2147483648", "-2147483649", " 1", "1 ", "- 1", "+", "0x10", "1" + US + "1"}},
        {false, value_form::int64, {"9223372036854775807", "-9223372036854775808"}, {"9223372036854775808", "1.0"}},
        {false, value_form::uint64, {"0", "18446744073709551615"}, {"-1", "+1", "18446744073709551616", "-0"}},
        {false, value_form::number,
         {"0.5", "-3", "12.00000000", "+1.5", ".5", "5.", "999999999999999.9", "1e-7", "1E3"},
         {"", "abc", "nan", "NaN", "inf", "-inf", "Infinity", "1e308", "1e15", "-1000000000000000", "1,5", "0x1p3",
          ".", "-", "1e", "1.2.3", " 1", "1 ", "1e-400", "2.53e-310", "-4e-320"}},
        {true, value_form::int64, {"A" + US + "-5", "AB" + US + "0"}, {"", "5", "A,5", "A;5", US + "5", "A" + US, "A" + US + "x", "A" + US + US + "5"}},
        {true, value_form::flag, {"mark_price_a" + US + "1"}, {"mark_price_a" + US + "true", "mark_price_a" + US}},
        {true, value_form::text, {"A" + US + "BTC-USD", "A" + US + "a" + US + "b"}, {"A" + US, "A", ""}},
        {false, value_form::text, {"", "anything"}, {}},
    };
    for (auto const& c : cases) {
        set_command const command{"ev_set_sample", messaging::mt{1}, c.keyed, c.form};
        for (auto const& p : c.pass)
            EXPECT_EQ(algo::universal::check_payload(command, p), std::nullopt) << int(c.form) << " " << p;
        for (auto const& p : c.refuse)
            EXPECT_NE(algo::universal::check_payload(command, p), std::nullopt) << int(c.form) << " " << p;
    }
}

// A quote wraps text in double quotes and writes each byte that is not printable ASCII as \xNN in
// upper-case hex. It cuts the text after 64 characters and marks the cut with ... after the
// closing quote, so exactly 64 characters stay whole.
TEST(SetPayload, AQuoteIsCutAndShowsOnlyPrintableText) {
    using algo::universal::quote;
    EXPECT_EQ(quote("abc"), "\"abc\"");
    EXPECT_EQ(quote("A" + US + "\xC3\xA9"), "\"A\\x1F\\xC3\\xA9\"");
    std::string const long_text(1 << 20, 'x');
    EXPECT_EQ(quote(long_text), "\"" + std::string(64, 'x') + "\"...");
    EXPECT_EQ(quote(std::string(64, 'y')), "\"" + std::string(64, 'y') + "\"");
}

// checked converts a parsed value to the field's type and throws setting_refused when it does not
// fit. 2^40 exceeds int, 2^63 exceeds the signed millisecond count, 1e15 is refused for a USD
// currency field and NaN for double. A negative duration passes.
TEST(SetPayload, TheFieldsTypeBoundsTheValue) {
    EXPECT_EQ(checked<int>(std::int64_t{-5}), -5);
    EXPECT_THROW(checked<int>(std::int64_t{1} << 40), setting_refused);
    EXPECT_THROW(checked<std::chrono::milliseconds>(std::uint64_t{1} << 63), setting_refused);
    EXPECT_EQ(checked<std::chrono::seconds>(std::int64_t{-1}), std::chrono::seconds(-1));
    EXPECT_THROW(checked<currency::Currency<currency::USD>>(1e15), setting_refused);
    EXPECT_THROW(checked<double>(std::numeric_limits<double>::quiet_NaN()), setting_refused);
    EXPECT_DOUBLE_EQ(checked<double>(-1.5), -1.5);
}

// Two per-letter fields on one keyed command, and a handler of the command itself.
struct Letters : Module {
    // a and b are set by the one ev_set_ld_offset command; k is set by ev_set_K with its own
    // setter.
    std::shared_ptr<CloudField<int>> a, b, k;
    // Symbols of the ev_set_leverage records that reached the module's own handler, in arrival
    // order.
    std::vector<std::string> leverage;

    explicit Letters(std::shared_ptr<Cloud> c) : Module(std::move(c)) {
        // keyed ties the field to ev_set_ld_offset payloads whose symbol is A, so a payload for B
        // leaves a untouched.
        a = declare<int>("sample:offset:A", {.persistent = true, .set = keyed<int, messaging::ev_set_ld_offset>("A")});
        b = declare<int>("sample:offset:B", {.persistent = true, .set = keyed<int, messaging::ev_set_ld_offset>("B")});
        // A message type paired with a lambda takes the place of keyed or from. A setting_refused
        // thrown inside it carries the subject that the refusal reports.
        k = declare<int>("sample:k", {.persistent = true,
                                      .set = {messaging::ev_set_K::MT, [](CloudField<int>& f, messaging::record_ptr const& r) {
                                                  messaging::ev_set_K const ev(r);
                                                  // Throwing before f.set leaves both the field and
                                                  // its stored value unchanged.
                                                  if (ev.value > 100) throw setting_refused("above 100", "Sample K");
                                                  f.set(ev.value);
                                              }}});
    }
    void run() {
        on(messaging::ev_set_leverage::MT, [this](messaging::record_ptr const& r) {
            leverage.push_back(messaging::ev_set_leverage(r).symbol);
        });
    }
};

class SetPath : public CloudDbTest {
protected:
    std::shared_ptr<Cloud> cloud;
    std::shared_ptr<Letters> module;
    // Held by shared_ptr and captured by value, so the subscriber owns the counter instead of
    // pointing into the fixture.
    std::shared_ptr<std::atomic<int>> seen = std::make_shared<std::atomic<int>>(0);
    int markers = 0;
    // Guards refusals, because the reporter may run on the event loop's thread while the test
    // thread reads the vector.
    std::mutex mtx;
    std::vector<refusal> refusals;

    void SetUp() override {
        CloudDbTest::SetUp();
        cloud = std::make_shared<Cloud>();
        module = std::make_shared<Letters>(cloud);
        // The reporter is process-wide, so TearDown clears it before this fixture and its vector
        // are destroyed.
        algo::universal::set_refusal_reporter([this](refusal const& r) {
            std::lock_guard lock(mtx);
            refusals.push_back(r);
        });
        // Each marker payload is a number; storing it tells send how far the pipe has got.
        cloud->pipe->subscribe(messaging::mt{0xFFF3}, [s = seen](messaging::record_ptr const& r) { *s = std::stoi(r->payload); });
        module->begin();
        module->run();
    }
    void TearDown() override {
        algo::universal::set_refusal_reporter({});
        cloud->pipe->stop();
    }

    // Publishes into the event loop the way an outside sender would, without going through the
    // module.
    static void publish(messaging::mt type, std::string const& payload) {
        auto r = std::make_shared<messaging::raw_event>();
        r->mt = type;
        r->payload = payload;
        messaging::evloop::notify(r);
    }
    // The marker is published after the event, so seeing marker n shows that event n was handled,
    // given delivery in publication order. On timeout, ASSERT_TRUE returns only from this helper.
    void send(messaging::mt type, std::string const& payload) {
        publish(type, payload);
        publish(messaging::mt{0xFFF3}, std::to_string(++markers));
        ASSERT_TRUE(wait_until([&] { return seen->load() >= markers; }));
    }
    // Returns the keys of the refusals so far and clears them, so each check sees only what
    // happened since the previous one.
    std::vector<std::string> keys() {
        std::lock_guard lock(mtx);
        std::vector<std::string> out;
        for (auto const& r : refusals) out.push_back(r.key);
        refusals.clear();
        return out;
    }
};

TEST_F(SetPath, ARefusalNamesTheFieldTheSymbolPointsAtOrTheCommandOnce) {
    auto const offset = messaging::ev_set_ld_offset::MT;
    send(offset, "B" + US + "7");
    EXPECT_EQ(module->a->get(), 0);
    EXPECT_EQ(module->b->get(), 7);
    EXPECT_TRUE(keys().empty());

    send(offset, "B" + US + "nan");                // the letter's field
    send(offset, "A" + US + "99999999999");        // canonical, but not an int
    send(offset, "7");                             // no symbol: two fields could be meant
    send(offset, "C" + US + "x");                  // nobody's symbol
    send(offset, "C" + US + "5");                  // well formed, but nobody's symbol
    // The keys come in send order: B's nan, A's oversized int, then three refusals under the
    // command name.
    EXPECT_EQ(keys(), (std::vector<std::string>{"sample:offset:B", "sample:offset:A", "ev_set_ld_offset",
                                                "ev_set_ld_offset", "ev_set_ld_offset"}));
    EXPECT_EQ(module->a->get(), 0);
    EXPECT_EQ(module->b->get(), 7);
    // The registry still holds 7 from the first send, so the refused payloads never overwrote the
    // stored value.
    EXPECT_EQ(registry::getInt("sample:offset:B"), 7);

    // One field on the command: its key; a handler of its own refuses under its subject.
    send(messaging::ev_set_K::MT, "1.5");
    // 101 passes the payload check and is then refused by the setter's own limit of 100.
    send(messaging::ev_set_K::MT, "101");
    {
        std::lock_guard lock(mtx);
        ASSERT_EQ(refusals.size(), 2u);
        EXPECT_EQ(refusals[1].subject, "Sample K");
        // A setter's refusal starts with its subject and adds the setting key and quoted payload.
        // A payload refusal starts with the setting key.
        EXPECT_EQ(refusals[1].text(), "Sample K not changed: above 100; setting \"sample:k\", payload \"101\"");
        EXPECT_EQ(refusals[0].text(),
                  "Setting \"sample:k\" not changed: not a whole number of 32 bits; payload \"1.5\"");
    }
    EXPECT_EQ(keys(), (std::vector<std::string>{"sample:k", "sample:k"}));
    // SetUp emptied the registry and both values were refused, so sample:k has no row.
    EXPECT_FALSE(registry::contains("sample:k"));

    // A handler subscribed with on() runs only for an exact payload, named by the command.
    send(messaging::ev_set_leverage::MT, "A" + US + "3");
    // inf is not an exact payload for this command, so the handler is skipped and the refusal is
    // named by the command.
    send(messaging::ev_set_leverage::MT, "A" + US + "inf");
    EXPECT_EQ(module->leverage, std::vector<std::string>{"A"});
    EXPECT_EQ(keys(), std::vector<std::string>{"ev_set_leverage"});
}

TEST_F(SetPath, WithoutAReporterTheConsoleTellsIt) {
    algo::universal::set_refusal_reporter({});
    console_capture console;
    send(messaging::ev_set_K::MT, "abc");
    // With no reporter installed, the refusal text is printed instead of being lost.
    EXPECT_TRUE(console.contains("Setting \"sample:k\" not changed: not a whole number of 32 bits; payload \"abc\""));
}

// A setting stored by an older core as NaN or an infinity starts from its default, says so, and
// the default is stored; a NaN that is a field's own default stays.
TEST_F(CloudDbTest, AStoredSettingThatIsNoFiniteNumberGivesWayToItsDefault) {
    // Declaring the fields reads their stored values, so refusals happen during construction; that
    // is why the reporter is set only around it.
    struct Stored : Module {
        std::shared_ptr<CloudField<double>> setting, unknown, derived;
        std::shared_ptr<CloudField<currency::Currency<currency::USD>>> money;
        explicit Stored(std::shared_ptr<Cloud> c) : Module(std::move(c)) {
            setting = declare<double>("sample:threshold", {.initial = 2.5, .persistent = true, .set = from<messaging::ev_set_bcd>});
            money = declare<currency::Currency<currency::USD>>(
                "sample:amount", {.initial = 10.0, .persistent = true, .set = from<messaging::ev_set_max_position>});
            // Its default is NaN itself, so a stored nan matches the default and stays without a
            // refusal.
            unknown = declare<double>("sample:max", {.initial = std::numeric_limits<double>::quiet_NaN(), .persistent = true});
            // A default taken from another stored value that is no number.
            derived = declare<double>("sample:preset", {.initial = unknown->get(), .persistent = true, .set = from<messaging::ev_set_bcd_prem>});
        }
    };
    registry::setString("sample:threshold", "nan");
    registry::setString("sample:amount", "inf");
    registry::setString("sample:max", "nan");
    registry::setString("sample:preset", "-inf");
    std::vector<refusal> seen;
    algo::universal::set_refusal_reporter([&](refusal const& r) { seen.push_back(r); });
    auto cloud = std::make_shared<Cloud>();
    auto m = std::make_shared<Stored>(cloud);
    algo::universal::set_refusal_reporter({});

    EXPECT_DOUBLE_EQ(m->setting->get(), 2.5);
    EXPECT_DOUBLE_EQ(static_cast<double>(m->money->get()), 10.0);
    EXPECT_TRUE(std::isnan(m->unknown->get()));
    // derived's default is unknown's NaN, which cannot be a starting value either, so the field
    // ends at 0.0.
    EXPECT_DOUBLE_EQ(m->derived->get(), 0.0);
    // Three refusals are expected, for threshold, amount and preset; max is not reported because
    // NaN is its own default.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].text(), "Setting \"sample:threshold\" starts from its default: its stored value \"nan\" is not a finite number");
    EXPECT_EQ(seen[1].key, "sample:amount");
    EXPECT_DOUBLE_EQ(registry::getDouble("sample:threshold"), 2.5);
    EXPECT_DOUBLE_EQ(registry::getDouble("sample:amount"), 10.0);
    // The stored text is kept as written; it is not rewritten from the default.
    EXPECT_EQ(registry::getString("sample:max"), "nan");
    EXPECT_DOUBLE_EQ(registry::getDouble("sample:preset"), 0.0);
    cloud->pipe->stop();
}

}  // namespace
}  // namespace brisq::test
