/*
 * Checks that SwapTask, MintTask and RemoveTask read fixed JSON records field by field, and that
 * bad input makes them throw a brisq::exception that names the parse function and keeps the whole
 * input. update() is checked to take over differing fields, report whether anything changed, and
 * keep the receiver's callback and sent time. The tests also cover the fail-reason texts and that
 * moving a SwapTaskOnClient keeps its callback and sent time.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "blockchain/mint_task.hpp"
#include "blockchain/remove_task.hpp"
#include "blockchain/swap_task.hpp"
#include "core/exception.hpp"

namespace {

using namespace brisq::blockchain;
using namespace std::chrono_literals;

// The id is text for the uid type, not a decimal number: the test expects "10000000" to read as
// 3521614606208, not ten million.
std::string const swap_json =
    R"({"id":"10000000","state":3,"token_in":"WETH","token_out":"USDC","amount":1.5,"result":0,"fail_reason":0,"note":"on chain"})";
std::string const mint_json =
    R"({"id":"zzzzzzzz","state":7,"token0":"WETH","token1":"USDT","amount0":0.25,"amount1":900,"bandwidth":60,"result":2,"fail_reason":2,"note":"gas"})";
std::string const remove_json = R"({"id":"4C92","state":5,"position_id":12345,"result":1,"fail_reason":1,"note":""})";

// Runs `parse` and returns the brisq::exception it must throw.
template <class Parse>
brisq::exception parse_failure(Parse parse, std::string const& text) {
    // Only brisq::exception is caught; any other exception type escapes and fails the test on its
    // own.
    try {
        parse(text);
    } catch (brisq::exception const& e) {
        return e;
    }
    // When nothing is thrown, the failure is recorded and a placeholder is returned, so the
    // caller's checks run and fail without crashing.
    ADD_FAILURE() << "no exception for " << text;
    return brisq::exception("", "");
}

TEST(SwapTask, ParseReadsEveryKey) {
    auto const t = SwapTask::parse(swap_json);
    EXPECT_EQ(t.id.as_number(), 3521614606208u);
    EXPECT_EQ(t.state, 3);
    EXPECT_EQ(t.token_in, Tokens::WETH);
    EXPECT_EQ(t.token_out, Tokens::USDC);
    EXPECT_EQ(static_cast<double>(t.amount), 1.5);
    // Amounts are read with a precision of 8.
    EXPECT_EQ(t.amount.precision(), 8);
    EXPECT_EQ(t.result, 0);
    EXPECT_EQ(t.fail_reason, SwapTask::FailReason::UNSPECIFIED);
    EXPECT_EQ(t.note, "on chain");
    // Parsing never fills the callback.
    EXPECT_FALSE(t.callback);

    auto const unknown = SwapTask::parse(
        R"({"id":"1","state":1,"token_in":"DAI","token_out":"usdc","amount":0,"result":0,"fail_reason":0,"note":""})");
    // Token lookup is exact, so an unknown symbol and the lowercase "usdc" both give nullptr.
    EXPECT_EQ(unknown.token_in, nullptr);
    EXPECT_EQ(unknown.token_out, nullptr);
}

TEST(MintAndRemoveTask, ParseReadsEveryKey) {
    auto const m = MintTask::parse(mint_json);
    EXPECT_EQ(m.id.as_string(), "zzzzzzzz");
    EXPECT_EQ(m.state, 7);
    EXPECT_EQ(m.token0, Tokens::WETH);
    EXPECT_EQ(m.token1, Tokens::USDT);
    EXPECT_EQ(static_cast<double>(m.amount0), 0.25);
    EXPECT_EQ(static_cast<double>(m.amount1), 900.0);
    EXPECT_EQ(m.bandwidth, 60);
    EXPECT_EQ(m.result, 2);
    EXPECT_EQ(m.fail_reason, MintTask::FailReason::TRANSPORT_ERROR);
    EXPECT_EQ(m.note, "gas");
    // Parsing leaves the sent time at the clock's epoch.
    EXPECT_EQ(m.sent_ts.time_since_epoch().count(), 0);

    auto const r = RemoveTask::parse(remove_json);
    EXPECT_EQ(r.id.as_number(), 1000000u);
    EXPECT_EQ(r.state, 5);
    EXPECT_EQ(r.position_id, 12345);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.fail_reason, RemoveTask::FailReason::MALFORMED);
    EXPECT_EQ(r.note, "");

    // Fractional numbers are truncated toward zero: 7.9 becomes 7, 3.7 becomes 3, and -1.5 becomes
    // -1; the fail reason 9 is kept even though it has no named value.
    auto const truncated = RemoveTask::parse(
        R"({"id":"1","state":7.9,"position_id":3.7,"result":-1.5,"fail_reason":9,"note":"x"})");
    EXPECT_EQ(truncated.position_id, 3);
    EXPECT_EQ(truncated.state, 7);
    EXPECT_EQ(truncated.result, -1);
    EXPECT_EQ(static_cast<int>(truncated.fail_reason), 9);
}

// Every bad update is refused with the class's frame and the whole input kept.
TEST(Tasks, ParseFailures) {
    struct Case {
        char const* name;
        std::string text;
    };
    // Replaces the first occurrence only; `from` must be present, or replace() throws
    // std::out_of_range.
    auto with = [](std::string text, std::string const& from, std::string const& to) {
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    Case const swaps[] = {
        {"amount as string", with(swap_json, "\"amount\":1.5", "\"amount\":\"1.5\"")},
        {"amount as boolean", with(swap_json, "\"amount\":1.5", "\"amount\":true")},
        {"state as boolean", with(swap_json, "\"state\":3", "\"state\":true")},
        {"state beyond 32 bits", with(swap_json, "\"state\":3", "\"state\":3e10")},
        {"missing note", with(swap_json, ",\"note\":\"on chain\"", "")},
        {"null token", with(swap_json, "\"WETH\"", "null")},
        {"bad id character", with(swap_json, "10000000", "1000-000")},
        {"id as number", with(swap_json, "\"10000000\"", "10000000")},
        {"array", "[" + swap_json + "]"},
        {"not json", swap_json.substr(0, 20)},
        {"comment", "/* x */" + swap_json},
        {"empty", ""},
    };
    // Each case must leave exactly one frame in where, keep the input unchanged in
    // original_message, and give a non-empty message.
    for (auto const& c : swaps) {
        auto const e = parse_failure(SwapTask::parse, c.text);
        ASSERT_EQ(e.where.size(), 1u) << c.name;
        EXPECT_EQ(e.where[0], "brisq::blockchain::SwapTask::parse()") << c.name;
        EXPECT_EQ(e.original_message, c.text) << c.name;
        EXPECT_STRNE(e.what(), "") << c.name;
    }
    auto const bad_id = parse_failure(SwapTask::parse, with(swap_json, "10000000", "ab-c"));
    // The message quotes the offending id text in angle brackets.
    EXPECT_STREQ(bad_id.what(), "Unexpected character in UID <ab-c>");

    auto const mint = parse_failure(MintTask::parse, with(mint_json, "\"bandwidth\":60", "\"bandwidth\":\"60\""));
    EXPECT_EQ(mint.where.at(0), "brisq::blockchain::MintTask::parse()");
    EXPECT_EQ(mint.original_message, with(mint_json, "\"bandwidth\":60", "\"bandwidth\":\"60\""));

    std::string const no_note = with(remove_json, ",\"note\":\"\"", "");
    auto const remove = parse_failure(RemoveTask::parse, no_note);
    EXPECT_EQ(remove.where.at(0), "brisq::blockchain::RemoveTask::parse()");
    EXPECT_EQ(remove.original_message, no_note);
    // A missing key is read as null, so the message is the JSON library's type error.
    EXPECT_STREQ(remove.what(), "[json.exception.type_error.302] type must be string, but is null");
}

TEST(SwapTask, UpdateTakesDifferencesButNeverTheCallback) {
    int calls = 0;
    SwapTask task = SwapTask::parse(swap_json);
    task.callback = [&calls](std::shared_ptr<SwapTask>) { ++calls; };

    // Updating with an identical record reports no change.
    EXPECT_FALSE(task.update(SwapTask::parse(swap_json)));

    SwapTask tiny = SwapTask::parse(swap_json);
    task.amount = 1.0;
    tiny.amount = 1.000000001;  // below the eighth decimal
    // The difference is below the eighth decimal, so it counts as no change and the amount stays
    // 1.0.
    EXPECT_FALSE(task.update(tiny));
    EXPECT_EQ(static_cast<double>(task.amount), 1.0);

    SwapTask nan_amount = task;
    task.amount = std::numeric_limits<double>::quiet_NaN();
    nan_amount.amount = std::numeric_limits<double>::quiet_NaN();
    // A NaN amount on both sides counts as equal, so there is no change.
    EXPECT_FALSE(task.update(nan_amount));

    SwapTask later = SwapTask::parse(swap_json);
    later.state = 7;
    later.result = 1;
    later.token_out = Tokens::USDT;
    later.note = "done";
    later.callback = nullptr;
    // later has no callback, yet the update keeps task's own; its other differences are taken,
    // including the amount 1.5 in place of NaN.
    EXPECT_TRUE(task.update(later));
    EXPECT_EQ(task.state, 7);
    EXPECT_EQ(task.result, 1);
    EXPECT_EQ(task.token_out, Tokens::USDT);
    EXPECT_EQ(task.note, "done");
    EXPECT_EQ(static_cast<double>(task.amount), 1.5);
    ASSERT_TRUE(task.callback);
    task.callback(nullptr);
    EXPECT_EQ(calls, 1);

    SwapTask other_id = task;
    other_id.id = brisq::uid(std::uint64_t{42});
    // The id is an ordinary field for update, so a different id is taken over as well.
    EXPECT_TRUE(task.update(other_id));
    EXPECT_EQ(task.id.as_number(), 42u);
}

TEST(MintAndRemoveTask, UpdateTakesDifferencesButNeverTheCallbackOrSentTime) {
    MintTask mint = MintTask::parse(mint_json);
    mint.callback = [](std::shared_ptr<MintTask>) {};
    mint.sent_ts = brisq::clock::system_time{5s};
    // The sent time and callback are set before the identical update, so both must survive it
    // unchanged.
    EXPECT_FALSE(mint.update(MintTask::parse(mint_json)));
    MintTask changed = MintTask::parse(mint_json);
    changed.bandwidth = 120;
    changed.amount1 = 901;
    EXPECT_TRUE(mint.update(changed));
    EXPECT_EQ(mint.bandwidth, 120);
    EXPECT_EQ(static_cast<double>(mint.amount1), 901.0);
    EXPECT_TRUE(mint.callback);
    EXPECT_EQ(mint.sent_ts, brisq::clock::system_time{5s});

    RemoveTask remove = RemoveTask::parse(remove_json);
    remove.callback = [](std::shared_ptr<RemoveTask>) {};
    remove.sent_ts = brisq::clock::system_time{5s};
    EXPECT_FALSE(remove.update(RemoveTask::parse(remove_json)));
    RemoveTask failed = RemoveTask::parse(remove_json);
    failed.fail_reason = RemoveTask::FailReason::TRANSPORT_ERROR;
    EXPECT_TRUE(remove.update(failed));
    EXPECT_EQ(remove.fail_reason, RemoveTask::FailReason::TRANSPORT_ERROR);
    EXPECT_TRUE(remove.callback);
    EXPECT_EQ(remove.sent_ts, brisq::clock::system_time{5s});
}

TEST(Tasks, FailReasonTexts) {
    std::pair<int, char const*> const texts[] = {
        {0, "unspecified"}, {1, "malformed"}, {2, "transport error"}, {3, "unknown"}, {-1, "unknown"}};
    for (auto const& [code, text] : texts) {
        EXPECT_EQ(SwapTask::FailReasonToString(static_cast<SwapTask::FailReason>(code)), text);
        EXPECT_EQ(MintTask::FailReasonToString(static_cast<MintTask::FailReason>(code)), text);
        EXPECT_EQ(RemoveTask::FailReasonToString(static_cast<RemoveTask::FailReason>(code)), text);
    }
}

TEST(SwapTaskOnClient, MoveKeepsCallbackAndSentTime) {
    int calls = 0;
    SwapTaskOnClient task;
    task.id = brisq::uid(std::uint64_t{7});
    task.token_in = Tokens::ETH;
    task.callback = [&calls](std::shared_ptr<SwapTask>) { ++calls; };
    task.sent_ts = brisq::clock::system_time{9s};
    // The move constructor must carry the callback and the sent time along with the parsed fields.
    SwapTaskOnClient moved(std::move(task));
    EXPECT_EQ(moved.id.as_number(), 7u);
    EXPECT_EQ(moved.token_in, Tokens::ETH);
    EXPECT_EQ(moved.sent_ts, brisq::clock::system_time{9s});
    moved.callback(std::make_shared<SwapTaskOnClient>());
    EXPECT_EQ(calls, 1);
    // A default-constructed task has a null id.
    EXPECT_TRUE(SwapTaskOnClient().id.is_null());
}

}  // namespace
