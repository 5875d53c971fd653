/*
 * Checks the text form of IPN frames: RawEvent parses and dumps an at sign, a numeric topic, FS
 * and a payload, and the typed event bases write and read doubles, booleans, integers, strings,
 * lists and currency amounts as that payload. The handshake and the other fixed-topic messages are
 * then checked against their dumped frames. Each payload base is tested through a small final
 * subclass that only supplies a topic, and frame() wraps a bare payload in a RawEvent so the
 * parsing constructors and parse() can be fed directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/exception.hpp"
#include "ipn/event.hpp"
#include "ipn/handshake.hpp"
#include "ipn/raw_event.hpp"

using namespace brisq::ipn;

namespace {

// FS separates the topic from the payload in a frame; US separates the items of a list payload.
std::string const FS = "\x1C";
std::string const US = "\x1F";

// Topic 9 matches none of the test subclasses' topics; the checks below look only at the values
// read from the payload.
std::shared_ptr<RawEvent> frame(std::string payload) {
    auto raw = std::make_shared<RawEvent>();
    raw->topic = 9;
    raw->payload = std::move(payload);
    return raw;
}

// Returns the message of a brisq::exception thrown while parsing text, after checking that its
// first where entry names the RawEvent constructor; other exception types pass through to the
// caller, which is how the standard conversion exceptions are seen in RejectsMalformedFrames.
std::string brisq_error(std::string const& text) {
    try {
        RawEvent r(text);
    } catch (brisq::exception const& e) {
        EXPECT_EQ(e.where.at(0), "brisq::ipn::RawEvent::constructor");
        return e.what();
    }
    return "no exception";
}

}  // namespace

TEST(RawEvent, ParsesTopicAsLow16BitsOfA32BitNumber) {
    struct Case {
        std::string topic_text;
        std::uint16_t topic;
    };
    // The topic is read as a 32-bit number, leading space allowed and trailing junk ignored, then
    // cut to 16 bits: 70000 - 65536 = 4464, and -1 wraps to 65535.
    for (auto const& c : std::vector<Case>{{"5", 5}, {" 7", 7}, {"7a", 7}, {"70000", 4464}, {"-1", 65535}, {"0", 0}}) {
        RawEvent r("@" + c.topic_text + FS + "p");
        EXPECT_EQ(r.topic, c.topic) << c.topic_text;
        EXPECT_EQ(r.payload, "p");
    }
    EXPECT_EQ(RawEvent("@5" + FS).payload, "");
}

TEST(RawEvent, RejectsMalformedFrames) {
    // Each error message carries the offending frame after a carriage return: no separator, a
    // wrong first character, and empty text.
    EXPECT_EQ(brisq_error("@5"), "Empty message topic\r@5");
    EXPECT_EQ(brisq_error("#1" + FS + "x"), "Invalid message prefix\r#1" + FS + "x");
    EXPECT_EQ(brisq_error(""), "Invalid message prefix\r");
    // An empty or non-numeric topic, and one past the 32-bit range, are reported with
    // std::invalid_argument and std::out_of_range.
    EXPECT_THROW(RawEvent("@" + FS + "x"), std::invalid_argument);
    EXPECT_THROW(RawEvent("@x7" + FS), std::invalid_argument);
    EXPECT_THROW(RawEvent("@99999999999" + FS), std::out_of_range);
}

TEST(RawEvent, KeepsLaterSeparatorsInPayloadAndDumpsBack) {
    // Only the first FS splits the frame; a default RawEvent dumps as topic 0 with an empty
    // payload.
    std::string const text = "@1" + FS + "a" + FS + "b";
    RawEvent r(text);
    EXPECT_EQ(r.topic, 1);
    EXPECT_EQ(r.payload, "a" + FS + "b");
    EXPECT_EQ(r.dump(), text);
    EXPECT_EQ(RawEvent().dump(), "@0" + FS);
}

TEST(PayloadBases, WriteTheirValues) {
    struct Msg final : DoubleEvent {
        using DoubleEvent::DoubleEvent;
        std::uint16_t get_topic() const override { return 77; }
    };
    // Doubles are written with six decimals, so 1e-7 rounds to 0.000000; infinity is written as
    // inf, and a NaN survives a write and a read.
    EXPECT_EQ(Msg(1.5).payload(), "1.500000");
    EXPECT_EQ(Msg(-0.0001).payload(), "-0.000100");
    EXPECT_EQ(Msg(0.1).payload(), "0.100000");
    EXPECT_EQ(Msg(1e-7).payload(), "0.000000");
    EXPECT_EQ(Msg(std::numeric_limits<double>::infinity()).payload(), "inf");
    EXPECT_TRUE(std::isnan(Msg(frame(Msg(std::nan("")).payload())).value));

    // raw_event() takes its topic from get_topic(), 77 here, and its payload from payload().
    auto raw = Msg(2.25).raw_event();
    EXPECT_EQ(raw->topic, 77);
    EXPECT_EQ(raw->dump(), "@77" + FS + "2.250000");
}

TEST(PayloadBases, ReadTheirValues) {
    struct B final : BooleanEvent {
        using BooleanEvent::BooleanEvent;
        std::uint16_t get_topic() const override { return 1; }
    };
    EXPECT_TRUE(B(frame("1")).value);
    // Only the exact text 1 reads as true; anything else, empty included, is false.
    for (auto p : {"true", "", "2", "01"}) EXPECT_FALSE(B(frame(p)).value) << p;
    EXPECT_EQ(B(true).payload(), "1");

    struct I final : IntegerEvent {
        using IntegerEvent::IntegerEvent;
        std::uint16_t get_topic() const override { return 1; }
    };
    // Integers allow leading space and a sign and stop at the first non-digit; no digits, or
    // 2147483648 (one past the int32 maximum), throws.
    EXPECT_EQ(I(frame(" -12abc")).value, -12);
    EXPECT_EQ(I(-5).payload(), "-5");
    EXPECT_THROW(I(frame("abc")), std::invalid_argument);
    EXPECT_THROW(I(frame("2147483648")), std::out_of_range);

    struct L final : LongEvent {
        using LongEvent::LongEvent;
        std::uint16_t get_topic() const override { return 1; }
    };
    // parse() refills an existing event, here with a value that needs more than 32 bits.
    L l(0);
    l.parse(frame("-9000000000"));
    EXPECT_EQ(l.value, -9000000000LL);

    struct S final : StringEvent {
        using StringEvent::StringEvent;
        std::uint16_t get_topic() const override { return 1; }
    };
    // A string payload is taken whole, separators included.
    EXPECT_EQ(S(frame("a" + FS + "b")).value, "a" + FS + "b");
}

TEST(PayloadBases, StringListKeepsEmptyItems) {
    struct V final : StringVectorEvent {
        using StringVectorEvent::StringVectorEvent;
        std::uint16_t get_topic() const override { return 1; }
    };
    using list = std::vector<std::string>;
    // An empty item is written as one space so it stays visible between separators; a list of one
    // empty item writes one space and reads back as one empty item, while an empty list writes
    // nothing.
    EXPECT_EQ(V(list{"a", "", "b"}).payload(), "a" + US + " " + US + "b");
    EXPECT_EQ(V(frame(V(list{"a", "", "b"}).payload())).items, (list{"a", "", "b"}));
    EXPECT_EQ(V(list{""}).payload(), " ");
    EXPECT_EQ(V(frame(" ")).items, (list{""}));
    EXPECT_EQ(V(list{}).payload(), "");

    struct Case {
        std::string payload;
        list items;
    };
    // When reading, a trailing US adds no item, but a leading or doubled one yields an empty item;
    // an empty payload gives no items.
    for (auto const& c : std::vector<Case>{{"", {}}, {"a" + US, {"a"}}, {US + "a", {"", "a"}}, {"a" + US + US + "b", {"a", "", "b"}}})
        EXPECT_EQ(V(frame(c.payload)).items, c.items);
}

TEST(PayloadBases, IntegerListRejectsEmptyItems) {
    struct V final : IntegerVectorEvent {
        using IntegerVectorEvent::IntegerVectorEvent;
        std::uint16_t get_topic() const override { return 1; }
    };
    // Integer lists also ignore a trailing US, but an empty item between two separators fails to
    // convert and throws.
    EXPECT_EQ(V({1, -2}).payload(), "1" + US + "-2");
    EXPECT_EQ(V(std::vector<std::int32_t>{}).payload(), "");
    V ok(std::vector<std::int32_t>{});
    ok.parse(frame("1" + US + "2" + US));
    EXPECT_EQ(ok.items, (std::vector<std::int32_t>{1, 2}));
    V bad(std::vector<std::int32_t>{});
    EXPECT_THROW(bad.parse(frame("1" + US + US + "2")), std::invalid_argument);
}

TEST(PayloadBases, CurrencyUsesTheUnitPrecision) {
    struct U final : CurrencyEvent<brisq::currency::USD> {
        using CurrencyEvent::CurrencyEvent;
        std::uint16_t get_topic() const override { return 1; }
    };
    struct A final : CurrencyEvent<brisq::currency::ASSET> {
        using CurrencyEvent::CurrencyEvent;
        std::uint16_t get_topic() const override { return 1; }
    };
    // The value read keeps full precision; payload() rounds it to the unit's decimals, two for USD
    // and eight for ASSET.
    U u(frame("3.14159"));
    EXPECT_DOUBLE_EQ(static_cast<double>(u.get_value()), 3.14159);
    EXPECT_EQ(u.payload(), "3.14");
    EXPECT_EQ(A(frame("0.001")).payload(), "0.00100000");
    EXPECT_EQ(U(frame("12.5")).payload(), "12.50");
    EXPECT_THROW(U(frame("x")), std::invalid_argument);
}

TEST(Handshake, OpeningHandshakeWritesEmptyCredentialsAsSpaces) {
    // Fields are joined by US under topic 1; the empty user and password are written as single
    // spaces.
    ev::IPN_Handshake hs(2, "inst1", "24.01.31.1745", "", "");
    EXPECT_EQ(hs.raw_event()->dump(), "@1" + FS + "2" + US + "inst1" + US + "24.01.31.1745" + US + " " + US + " ");
}

TEST(Handshake, ParsesFiveItemsAndRefusesFewer) {
    // Items past the fifth are ignored, and single-space items read back as empty strings.
    ev::IPN_Handshake hs(frame("5" + US + "id" + US + "v1" + US + "bob" + US + "secret" + US + "extra"));
    EXPECT_EQ(hs.application, 5);
    EXPECT_EQ(hs.id, "id");
    EXPECT_EQ(hs.version, "v1");
    EXPECT_EQ(hs.user, "bob");
    EXPECT_EQ(hs.password, "secret");

    ev::IPN_Handshake blank(frame("4" + US + " " + US + " " + US + " " + US + " "));
    EXPECT_EQ(blank.user, "");
    EXPECT_EQ(blank.password, "");

    // Four items fail with a brisq::exception whose message must not contain the user name given.
    try {
        ev::IPN_Handshake short_one(frame("5" + US + "id" + US + "v1" + US + "bob"));
        FAIL() << "accepted four items";
    } catch (brisq::exception const& e) {
        EXPECT_EQ(std::string(e.what()).find("bob"), std::string::npos);
    }
    EXPECT_THROW(ev::IPN_Handshake(frame("")), brisq::exception);
    // A non-numeric application field fails with std::invalid_argument instead.
    EXPECT_THROW(ev::IPN_Handshake(frame("x" + US + "i" + US + "v" + US + "u" + US + "p")), std::invalid_argument);
}

TEST(Handshake, MessagesCarryTheirTopics) {
    // The IPN messages here use topics 2, 3 and 5 to 8; Subscribe takes either a single topic or a
    // list of them.
    EXPECT_EQ(ev::IPN_Ready().raw_event()->dump(), "@2" + FS);
    EXPECT_EQ(ev::IPN_Subscribe(std::uint16_t{4000}).raw_event()->dump(), "@3" + FS + "4000");
    EXPECT_EQ(ev::IPN_Subscribe(std::vector<std::int32_t>{1, 2}).payload(), "1" + US + "2");
    EXPECT_EQ(ev::IPN_UnitID(17).raw_event()->dump(), "@5" + FS + "17");
    EXPECT_EQ(ev::IPN_DeviceName("dev").get_topic(), 6);
    EXPECT_EQ(ev::IPN_OSName("os").get_topic(), 7);
    EXPECT_EQ(ev::IPN_Comment(frame("c")).value, "c");
    EXPECT_EQ(ev::IPN_Comment("c").get_topic(), 8);
    EXPECT_EQ(cores::Broadcast_QuotedSymbols("ABC").raw_event()->dump(), "@39895" + FS + "ABC");
    EXPECT_EQ(cores::Broadcast_TemplateName("HH").raw_event()->dump(), "@31406" + FS + "HH");
}
