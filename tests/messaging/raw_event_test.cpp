/*
 * Tests the raw record's frame text: '#', the type, then sender, payload and source, each after a
 * separator. The frame-parsing constructor also stores the peer the frame came from, and dump
 * writes the frame back. The constructor refuses frames that lack a leading '#' or have fewer than
 * three separators, throwing a brisq::exception that carries the frame and the constructor's name.
 * The type number goes through the standard integer conversion, whose own exceptions pass through.
 * Peer fields are kept on the record but never written to the frame.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/exception.hpp"
#include "messaging/raw_event.hpp"

using brisq::messaging::mt;
using brisq::messaging::raw_event;

namespace {

// Separator between the four fields of a frame.
std::string const FS = "\x1C";

TEST(RawEvent, EmptyRecordDumpsAsTypeZeroAndThreeSeparators) {
    // A default record has type 0 and empty fields, so its frame is just "#0" followed by three
    // separators.
    EXPECT_EQ(raw_event().dump(), "#0" + FS + FS + FS);
    // The one-string constructor takes a sender, not a frame; the peer numbers start at zero.
    raw_event r("X1");
    EXPECT_EQ(r.mt, mt{0});
    EXPECT_EQ(r.sender, "X1");
    EXPECT_EQ(r.peer_port, 0);
    EXPECT_EQ(r.peer_unit_id, 0);
}

TEST(RawEvent, ParsesEveryField) {
    // The second argument becomes peer; peer_host is not filled from it.
    raw_event r("#84" + FS + "me" + FS + "A" + "\x1F" + "7" + FS + "A", "peer-uid");
    EXPECT_EQ(r.mt, mt{84});
    EXPECT_EQ(r.sender, "me");
    EXPECT_EQ(r.payload, "A\x1F" "7");
    EXPECT_EQ(r.source, "A");
    EXPECT_EQ(r.peer, "peer-uid");
    EXPECT_TRUE(r.peer_host.empty());
    EXPECT_EQ(r.peer_port, 0);

    // Empty fields are accepted as long as all three separators are present.
    raw_event empty("#5" + FS + FS + FS, "");
    EXPECT_EQ(empty.mt, mt{5});
    EXPECT_TRUE(empty.sender.empty() && empty.payload.empty() && empty.source.empty());
}

TEST(RawEvent, TypeFieldReadsLikeTheStandardConversion) {
    struct Case {
        std::string field;
        int expected;
    };
    // A leading space and a plus sign are accepted and trailing text is ignored; leading zeros
    // read as decimal, so "0065535" gives 65535.
    for (auto const& c : {Case{" 7", 7}, Case{"+7", 7}, Case{"7abc", 7}, Case{"-3", -3}, Case{"0065535", 65535},
                          Case{"2147483647", 2147483647}}) {
        raw_event r("#" + c.field + FS + FS + FS, "");
        EXPECT_EQ(static_cast<int>(r.mt), c.expected) << c.field;
    }
}

TEST(RawEvent, MalformedFramesAreRefused) {
    std::string const where = "brisq::messaging::raw_event::constructor";
    // '#' must be the very first character: empty text, a leading space or another first sign all
    // fail with the prefix message.
    for (std::string const& text : {std::string(), " #1" + FS + FS + FS, "@1" + FS + "x"}) {
        try {
            raw_event r(text, "");
            ADD_FAILURE() << "accepted " << text;
        } catch (brisq::exception const& e) {
            // The message is the reason, a carriage return, then the whole frame, and where holds
            // a single entry naming the constructor.
            EXPECT_EQ(std::string(e.what()), "Invalid message prefix\r" + text);
            ASSERT_EQ(e.where.size(), 1u);
            EXPECT_EQ(e.where[0], where);
        }
    }
    // With the prefix right but fewer than three separators, the format error is raised instead.
    for (std::string const& text : {std::string("#1"), "#1" + FS, "#1" + FS + "s" + FS + "p"}) {
        try {
            raw_event r(text, "");
            ADD_FAILURE() << "accepted " << text;
        } catch (brisq::exception const& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid message format\r" + text);
            EXPECT_EQ(e.where.at(0), where);
        }
    }
    // The type is converted before the remaining separators are looked for.
    EXPECT_THROW(raw_event("#" + FS + FS + FS, ""), std::invalid_argument);
    // "#x1" has only one separator, but the conversion fails first, so the error is
    // invalid_argument rather than the format message.
    EXPECT_THROW(raw_event("#x1" + FS, ""), std::invalid_argument);
    // 2147483648 exceeds int, so the conversion reports out_of_range.
    EXPECT_THROW(raw_event("#2147483648" + FS + FS + FS, ""), std::out_of_range);
}

TEST(RawEvent, EverythingAfterTheThirdSeparatorIsSource) {
    // Only the first three separators split the frame, so the source keeps any further ones.
    raw_event r("#1" + FS + FS + FS + "x" + FS + "y", "");
    EXPECT_EQ(r.source, "x" + FS + "y");

    // A separator inside the payload does not survive the frame.
    raw_event built;
    built.mt = mt{3};
    built.payload = "a" + FS + "b";
    // The separator inside the payload ends the payload field early: "b" moves into the source,
    // followed by the real empty source after its separator.
    raw_event back(built.dump(), "");
    EXPECT_EQ(back.payload, "a");
    EXPECT_EQ(back.source, "b" + FS);
}

TEST(RawEvent, PlainFramesRoundTripAndOriginFieldsStayOut) {
    // Negative types, a payload holding \x1F and a blank source all survive a parse followed by a
    // dump unchanged.
    for (std::string const& text : {"#0" + FS + FS + FS, "#-3" + FS + "s" + FS + "p\x1Fq" + FS + "A",
                                   "#773" + FS + "client" + FS + " " + FS}) {
        raw_event r(text, "peer");
        r.peer_host = "host";
        r.peer_port = 4443;
        r.peer_unit_id = 9;
        // Peer host, port and unit id are set on the record but do not appear in the frame.
        EXPECT_EQ(r.dump(), text);
    }
}

}  // namespace

namespace {

TEST(RawEvent, AnotherSenderIsWrittenInPlaceOfTheRecordsOwnAndTheRecordStays) {
    raw_event r("#244" + FS + FS + "[1,2]" + FS + "A", "peer");
    // A sender passed to dump is written in the frame; an empty argument gives the same frame as
    // plain dump for this record with an empty sender, and the stored sender stays unchanged.
    EXPECT_EQ(r.dump("core01"), "#244" + FS + "core01" + FS + "[1,2]" + FS + "A");
    EXPECT_EQ(r.dump(""), r.dump());
    EXPECT_EQ(r.sender, "");
}

}  // namespace
