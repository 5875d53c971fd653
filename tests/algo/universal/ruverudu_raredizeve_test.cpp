/*
 * Exercises the liquidity round module over a linked DEX. The fixture scripts wallet and position
 * broadcasts and task-done updates on the link, sends dashboard commands and cycles the module.
 * The module's state walks from equalizing swaps through minting and monitoring to removal and a
 * recorded round. States reached inside a cycle are checked right after it, while the SETTLING
 * states that follow a task update are awaited with wait_until. The prices in the expectations
 * imply 2500 USD per WETH: 0.2 WETH is 500 USD and 0.004 WETH is 10.00 USD.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "algo/universal/ruverudu_raredizeve.hpp"
#include "cloud/registry.hpp"
#include "journal/journal.hpp"
#include "tests/algo/universal/hh_modules.hpp"
#include "tests/algo/universal/texts.hpp"

namespace brisq::test {
namespace {

using namespace std::chrono_literals;
using R = algo::universal::RuveruduRaredizeve;
using ipn::adapters::BlockchainMintTask;
using ipn::adapters::BlockchainMintTaskUpdate;
using ipn::adapters::BlockchainRemoveTask;
using ipn::adapters::BlockchainRemoveTaskUpdate;
using ipn::adapters::BlockchainSwapTask;
using ipn::adapters::BlockchainSwapTaskUpdate;
using ipn::adapters::Broadcast_PositionTokens;
using ipn::adapters::Broadcast_Wallets;
using json = nlohmann::json;

struct Liquidity : hh_modules {
    // Alias for the fixture's liquidity module.
    std::shared_ptr<R>& m = liquidity;

    // start is passed on to the fixture; false leaves the module unstarted, so a test can seed the
    // stored history before starting it by hand.
    explicit Liquidity(bool start = true) : hh_modules(dex::linked, start) { a->equity_mark.set(0.0); }
    void wallet(double usdc, double weth) {
        // Broadcasts the wallet through the link script and syncs, so the next cycle sees the new
        // balances.
        link->script().send<Broadcast_Wallets>(script::AssetMap{{"USDC", usdc}, {"WETH", weth}});
        link->sync();
    }
    void dex_position(int id, double a0, double a1) {
        // Fees are always zero here; only the position id and the two token amounts vary.
        link->script().send<Broadcast_PositionTokens>({id, a0, a1, 0.0, 0.0});
        link->sync();
    }
    void switch_on(bool on = true) { h.send(714, on ? "1" : "0"); }
    // A round that starts on an empty position with this wallet: its first call.
    void start_round(double usdc, double weth) {
        dex_position(0, 0, 0);
        wallet(usdc, weth);
        switch_on();
        cycle();
    }
    bool journal_has(std::string const& text) {
        // Matches any journal text that contains the fragment, so tests need not spell out whole
        // decorated messages.
        for (auto const& t : h.journal_texts())
            if (t.find(text) != std::string::npos) return true;
        return false;
    }
    // Polls until the module reaches the state; a timeout fails the expectation and names the
    // awaited state.
    void wait_state(int s) { EXPECT_TRUE(wait_until([&] { return m->get_state() == s; })) << "state " << s; }

    // The adapter reports the n-th task of each kind done.
    void swap_done(std::size_t n = 1) {
        // Fetches the n-th swap task the module sent and answers with an update carrying its id,
        // tokens and amount, so the update matches that request.
        auto const c = link->script().expect<BlockchainSwapTask>(n);
        blockchain::SwapTask t;
        t.id = c.id;
        t.state = 7;
        t.token_in = blockchain::Tokens::get_by_symbol(c.token_in);
        t.token_out = blockchain::Tokens::get_by_symbol(c.token_out);
        t.amount = c.amount;
        t.result = 1;
        link->script().send<BlockchainSwapTaskUpdate>(t);
    }
    void mint_done(std::size_t n = 1) {
        // Echoes the mint's id, tokens, both amounts and the bandwidth back in the update.
        auto const c = link->script().expect<BlockchainMintTask>(n);
        blockchain::MintTask t;
        t.id = c.id;
        t.state = 7;
        t.token0 = blockchain::Tokens::get_by_symbol(c.token0);
        t.token1 = blockchain::Tokens::get_by_symbol(c.token1);
        t.amount0 = c.amount0;
        t.amount1 = c.amount1;
        t.bandwidth = c.bandwidth;
        t.result = 1;
        link->script().send<BlockchainMintTaskUpdate>(t);
    }
    void remove_done(std::size_t n = 1) {
        // For a removal, only the task id and the position id are echoed.
        auto const c = link->script().expect<BlockchainRemoveTask>(n);
        blockchain::RemoveTask t;
        t.id = c.id;
        t.state = 7;
        t.position_id = c.position_id;
        t.result = 1;
        link->script().send<BlockchainRemoveTaskUpdate>(t);
    }
};

TEST(RuveruduRaredizeve, SettingsAndCommands) {
    Liquidity t;
    t.h.send(729, "1");  // switch-off-asap only while switched on
    EXPECT_FALSE(t.m->switch_off_asap->get());
    // The flag is published as set and then cleared again.
    EXPECT_EQ(t.h.payloads(728), (std::vector<std::string>{"1", "0"}));

    t.h.send(718, "S" + US + "30");
    t.h.send(718, "V" + US + "60");
    // An unknown side key is ignored; only S and V reach the published delays.
    t.h.send(718, "X" + US + "90");
    t.h.send(722, "V" + US + "5");
    // Q is ignored the same way, so the stable offset keeps its value of 0.
    t.h.send(722, "Q" + US + "6");
    t.h.send(720, "12");
    EXPECT_EQ(t.m->stable_exit_delay->get(), 30s);
    EXPECT_EQ(t.m->volatile_exit_delay->get(), 60s);
    EXPECT_EQ(t.m->stable_exit_offset->get(), 0);
    EXPECT_EQ(t.m->volatile_exit_offset->get(), 5);
    EXPECT_EQ(t.m->bandwidth->get(), 12);
    EXPECT_EQ(t.h.payloads(717), (std::vector<std::string>{"S" + US + "30", "V" + US + "60"}));
    // The bandwidth is also persisted in the registry.
    EXPECT_EQ(registry::getInt(R::FIELD_BANDWIDTH), 12);

    t.h.clear_bus();
    t.h.dashboard_connects();
    // Type 717 goes out once for S and once for V, and 721 also appears twice.
    EXPECT_EQ(t.h.types({713, 728, 715, 716, 717, 721, 719, 730, 731, 732, 733}),
              (std::vector<int>{713, 728, 715, 716, 717, 721, 717, 721, 719, 730, 731, 732, 733}));
}

TEST(RuveruduRaredizeve, RoundRecordsReadTheirStoredForm) {
    fake_clock clock;
    // Fields are position id, start and end in epoch milliseconds, start total, balance and
    // collected fees; 1000 ms reads as 1 s.
    auto const r = R::RoundRecord::parse(json::parse("[7,1000,2000,1000.5,1003.25,2.75]"));
    EXPECT_EQ(r.position_id, 7);
    EXPECT_EQ(r.start, std::chrono::system_clock::time_point(1s));
    EXPECT_EQ(r.end, std::chrono::system_clock::time_point(2s));
    EXPECT_EQ(r.total.value(), 1000.5);
    EXPECT_EQ(r.balance.value(), 1003.25);
    EXPECT_EQ(r.collected_fees.value(), 2.75);
    EXPECT_EQ(r.dump().dump(), "[7,1000,2000,1000.5,1003.25,2.75]");

    // Integers where amounts belong, missing values and null read as NaN, the restart time or 0.
    auto const odd = R::RoundRecord::parse(json::parse("[\"x\",5,null,1000]"));
    // A string where the id belongs reads as 0.
    EXPECT_EQ(odd.position_id, 0);
    // The fake clock stands still, so the missing end equals its current time.
    EXPECT_EQ(odd.end, clock.system_now());
    EXPECT_EQ(odd.dump().dump(), "[0,5," + std::to_string(clock.system_now().time_since_epoch() / 1ms) +
                                     ",null,null,null]");
    // A null document gives a record with id 0.
    EXPECT_EQ(R::RoundRecord::parse(json()).position_id, 0);
    // An object or a bare number throws type_error instead of giving a record.
    EXPECT_THROW(R::RoundRecord::parse(json::parse("{\"a\":1}")), json::type_error);
    EXPECT_THROW(R::RoundRecord::parse(json::parse("3")), json::type_error);
}

TEST(RuveruduRaredizeve, TheStoredHistoryIsRestoredNewestFirstAndABrokenOneStopsTheStart) {
    {
        Liquidity t(false);
        // Seeds the stored text before start: round 2 is first, and round 1's null fees come back
        // as NaN.
        t.m->round_history->set("[[2,1000,2000,1.5,2.5,0.5],[1,0,1000,1.0,2.0,null]]");
        t.h.start(t.m);
        auto const history = t.m->get_history();
        ASSERT_EQ(history.size(), 2u);
        EXPECT_EQ(history.front().position_id, 2);
        EXPECT_TRUE(history.back().collected_fees.isNaN());

        // A recorded round goes in front of the restored ones, and the whole text is stored anew.
        t.m->round_position_id->set(3);
        // round() records the current round under the id set just above.
        t.m->round();
        auto const text = json::parse(t.m->round_history->get());
        ASSERT_EQ(text.size(), 3u);
        EXPECT_EQ(text[0][0], 3);
        EXPECT_EQ(text[1], json::parse("[2,1000,2000,1.5,2.5,0.5]"));
        EXPECT_EQ(registry::getString(R::FIELD_ROUND_HISTORY), t.m->round_history->get());
    }
    Liquidity t(false);
    // Truncated JSON makes start throw parse_error rather than start with an empty history.
    t.m->round_history->set("[[1,0,");
    EXPECT_THROW(t.h.start(t.m), json::parse_error);
}

TEST(RuveruduRaredizeve, ABalancedWalletMintsInTheCallThatStartsTheRound) {
    Liquidity t;
    t.h.send(720, "10");
    t.start_round(1010.009, 0.4);  // 10.009 USD apart: balanced at cent precision
    EXPECT_EQ(t.m->status->get(), "Minting position");
    EXPECT_EQ(t.m->get_state(), R::MINT_WAIT);
    // At 2500 USD, 0.4 WETH is 1000 USD, so the sides differ by 10.009 USD and no swap is made.
    auto const mint = t.link->script().expect<BlockchainMintTask>();
    EXPECT_EQ(mint.token0, "WETH");
    EXPECT_EQ(mint.token1, "USDC");
    // WETH is token0 and goes in 1e-7 below the wallet; the USDC side goes in as 1009.999 of
    // 1010.009.
    EXPECT_DOUBLE_EQ(mint.amount0.value(), 0.4 - 1e-7);
    EXPECT_DOUBLE_EQ(mint.amount1.value(), 1009.999);
    EXPECT_EQ(mint.bandwidth, 10);
    EXPECT_TRUE(t.link->script().sent<BlockchainSwapTask>().empty());
    EXPECT_TRUE(t.journal_has("[Raredizeve] No equalization needed because assets are balanced perfectly"));
    // The start total is the wallet's sum, 1010.009 + 0.4 × 2500.
    EXPECT_EQ(t.m->round_start_total->get().value(), 2010.009);
}

TEST(RuveruduRaredizeve, AnUnevenWalletSwapsHalfTheDifference) {
    Liquidity t;
    t.start_round(1000, 0.2);  // 1000 USD against 500 USD
    EXPECT_EQ(t.m->get_state(), R::SWAP_WAIT);
    // The 500 USD difference is halved: 250 USDC in and, at 2500, 0.1 WETH out.
    auto const swap = t.link->script().expect<BlockchainSwapTask>();
    EXPECT_EQ(swap.token_in, "USDC");
    EXPECT_EQ(swap.token_out, "WETH");
    EXPECT_EQ(swap.amount.value(), 250.0);
    EXPECT_TRUE(t.journal_has("[Raredizeve] Swapping " + journal::decorate_entity("Delta", "250.00 USD") + ": " +
                              journal::decorate_entity("USDC", R::ASSET(250).as_string(true)) + " to " +
                              journal::decorate_entity("WETH", R::ASSET(0.1).as_string(true))));
}

TEST(RuveruduRaredizeve, AWalletTooSmallToMintSwitchesTheRoundOff) {
    Liquidity t;
    t.h.send(720, "10");
    // 0.005 USDC is too little to mint, so the round turns itself off and clears the switch.
    t.start_round(0.005, 0.0);
    EXPECT_EQ(t.m->get_state(), R::OFF);
    EXPECT_FALSE(t.m->switch_on->get());
    t.cycle(3);
    EXPECT_EQ(t.m->status->get(), "Switched off");
    t.link->sync();
    EXPECT_TRUE(t.link->script().sent<BlockchainMintTask>().empty());
    auto const journal = t.h.journal();
    EXPECT_TRUE(std::any_of(journal.begin(), journal.end(), [](auto const& e) {
        return e.type == JournalRecordType::ERROR && e.message.find("No position is minted") != std::string::npos;
    }));

    // The dashboard's mint refuses the same wallet; with enough in it, it mints (USDC reserve 0.1).
    t.h.send(726, "");
    t.wallet(100, 1);
    t.cycle();
    t.h.send(726, "");
    // Only the second dashboard mint reaches the adapter: WETH again 1e-7 short, and 99.9 of the
    // 100 USDC.
    auto const mint = t.link->script().expect<BlockchainMintTask>();
    EXPECT_DOUBLE_EQ(mint.amount0.value(), 1 - 1e-7);
    EXPECT_DOUBLE_EQ(mint.amount1.value(), 99.9);
    EXPECT_EQ(t.link->script().sent<BlockchainMintTask>().size(), 1u);
}

TEST(RuveruduRaredizeve, AFullRoundFromSwapToRecord) {
    Liquidity t;
    t.h.send(720, "10");
    t.start_round(1000, 0.2);
    ASSERT_EQ(t.m->get_state(), R::SWAP_WAIT);
    t.swap_done();
    t.wait_state(R::SWAP_SETTLING);

    // The wallet shows the swap: equalized again, now balanced, minted in the same call.
    t.h.clock.advance(1s);
    // 750 USDC and 0.3 WETH are 750 USD each, so the second equalizing pass finds nothing to swap
    // and goes on to mint.
    t.wallet(750, 0.3);
    t.cycle();
    EXPECT_EQ(t.m->get_state(), R::EQUALIZING);
    t.cycle();
    ASSERT_EQ(t.m->get_state(), R::MINT_WAIT);
    t.mint_done();
    t.wait_state(R::MINT_SETTLING);

    t.h.clock.advance(1s);
    t.wallet(0.01, 0.0000001);
    // The wallet is drained to dust and position 42 appears with the minted amounts, which ends
    // the settling.
    t.dex_position(42, 0.3, 750);
    t.cycle();
    EXPECT_EQ(t.m->get_state(), R::IDLE);
    t.cycle();
    EXPECT_EQ(t.m->get_state(), R::MONITORING);
    EXPECT_EQ(t.m->status->get(), "Monitoring position");
    auto const journal = t.h.journal();
    EXPECT_EQ(journal.back().message, "Monitoring " + journal::decorate_entity("Position", "42"));
    // The journal entry is filed under a routine id made from the position id.
    EXPECT_EQ(journal.back().routine_id, uid(std::string("42")).as_string());

    // Out of range on the stable side with no delay: removed in the same call.
    t.h.clock.advance(1s);
    t.dex_position(42, 0, 1500);
    t.cycle();
    EXPECT_EQ(t.m->get_state(), R::REMOVE_WAIT);
    EXPECT_EQ(t.m->timer->get(), -2s);
    EXPECT_EQ(t.link->script().expect<BlockchainRemoveTask>().position_id, 42);
    t.remove_done();
    t.wait_state(R::REMOVE_SETTLING);

    t.h.clock.advance(1s);
    t.wallet(1500, 0);
    // The emptied position and the credited wallet close the round; total and balance are both the
    // 1500 USDC.
    t.dex_position(42, 0, 0);
    t.cycle();
    EXPECT_EQ(t.m->get_state(), R::IDLE);
    auto const history = t.m->get_history();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.front().position_id, 42);
    EXPECT_EQ(history.front().total.as_string(), "1500.00");
    EXPECT_EQ(history.front().balance.as_string(), "1500.00");
    // The stored text and its registry copy now hold this single round.
    EXPECT_EQ(json::parse(t.m->round_history->get()).size(), 1u);
    EXPECT_EQ(registry::getString(R::FIELD_ROUND_HISTORY), t.m->round_history->get());

    // The next round starts with the next call.
    t.cycle();
    // 1500 USDC against no WETH is uneven again, so the new round opens with a swap.
    EXPECT_EQ(t.m->get_state(), R::SWAP_WAIT);
}

TEST(RuveruduRaredizeve, OffsideCountsDownAndARecoveryDisarmsIt) {
    Liquidity t;
    // Sets a volatile exit delay of 5 s.
    t.h.send(718, "V" + US + "5");
    t.dex_position(9, 0.3, 750);
    t.wallet(0, 0);
    t.switch_on();
    t.cycle(2);
    ASSERT_EQ(t.m->get_state(), R::MONITORING);
    // All value in WETH is offside on the volatile side and starts the countdown.
    t.dex_position(9, 0.6, 0);
    t.cycle();
    EXPECT_EQ(t.m->get_state(), R::VOLATILE_OFFSIDE);
    // The timer reads whole seconds left: with 5 s of delay it reads 4 s at once, and 2.5 s later
    // it reads 2 s.
    EXPECT_EQ(t.m->timer->get(), 4s);
    t.h.clock.advance(2500ms);
    t.cycle();
    EXPECT_EQ(t.m->timer->get(), 2s);
    t.dex_position(9, 0.3, 750);
    t.cycle();
    // Coming back in range before the deadline returns to MONITORING and journals the recovery.
    EXPECT_EQ(t.m->get_state(), R::MONITORING);
    EXPECT_TRUE(t.journal_has("We are recovered from the offside (volatile coin side)"));
    t.cycle();
    EXPECT_EQ(t.m->timer->get(), -1s);

    // Out again: the deadline passes and the position goes.
    t.dex_position(9, 0.6, 0);
    t.cycle();
    // 3.9 s into the 5 s, 1.1 s remain and the timer reads 1 s.
    t.h.clock.advance(3900ms);
    t.cycle();
    EXPECT_EQ(t.m->get_state(), R::VOLATILE_OFFSIDE);
    EXPECT_EQ(t.m->timer->get(), 1s);
    t.h.clock.advance(100ms);  // one second left is less than a whole one by the time it is read
    t.cycle();
    EXPECT_EQ(t.m->get_state(), R::REMOVE_WAIT);
}

TEST(RuveruduRaredizeve, SettleTimesRepeatARemovalAndStartANewRoundAfterAFailedMint) {
    Liquidity t;
    t.h.send(720, "10");
    // Position 5 holds only WETH, which puts it offside on the volatile side.
    t.dex_position(5, 0.3, 0);
    t.wallet(0, 0);
    t.switch_on();
    t.cycle(2);  // adopted, then out of range with no delay
    ASSERT_EQ(t.m->get_state(), R::REMOVE_WAIT);
    t.remove_done();
    t.wait_state(R::REMOVE_SETTLING);
    // The position stays: after more than 15 s of refreshed amounts the removal goes again.
    t.h.clock.advance(15s);
    t.cycle();
    EXPECT_EQ(t.m->get_state(), R::REMOVE_SETTLING);
    t.h.clock.advance(1s);
    t.cycle();
    EXPECT_EQ(t.m->get_state(), R::REMOVING);
    t.cycle();
    EXPECT_EQ(t.m->get_state(), R::REMOVE_WAIT);
    // The second removal task names the same position.
    EXPECT_EQ(t.link->script().expect<BlockchainRemoveTask>(2).position_id, 5);

    // A mint whose position never appears: after the settle time a new round starts.
    t.h.send(714, "0");
    // Switching off leaves the pending removal behind and goes straight to OFF.
    t.cycle();
    EXPECT_EQ(t.m->get_state(), R::OFF);
    t.start_round(1000, 0.4);
    ASSERT_EQ(t.m->get_state(), R::MINT_WAIT);
    t.mint_done();
    t.wait_state(R::MINT_SETTLING);
    t.h.clock.advance(16s);
    // The wallet still holds the mint's inputs; after 16 s the settle time is over and the round
    // drops to IDLE.
    t.wallet(1000, 0.4);
    t.cycle();
    EXPECT_EQ(t.m->get_state(), R::IDLE);
    t.cycle();
    EXPECT_EQ(t.m->get_state(), R::MINT_WAIT);
    // The new round's start time is the current clock, not the failed round's start.
    EXPECT_EQ(t.m->round_start_tp->get(), t.h.clock.system_now());
}

TEST(RuveruduRaredizeve, SwitchingOffStopsAtOnceAndAsapAtTheEndOfTheRound) {
    Liquidity t;
    t.h.send(720, "10");
    t.start_round(1000, 0.4);
    ASSERT_EQ(t.m->get_state(), R::MINT_WAIT);
    t.switch_on(false);
    // Switching off while in MINT_WAIT reaches OFF in the same cycle.
    t.cycle();
    EXPECT_EQ(t.m->get_state(), R::OFF);
    // The mint's callback still comes; the next call turns it back.
    t.mint_done();
    t.wait_state(R::MINT_SETTLING);
    t.cycle();
    EXPECT_EQ(t.m->get_state(), R::OFF);
    EXPECT_EQ(t.m->status->get(), "Switched off");

    t.dex_position(3, 0.2, 500);
    t.switch_on();
    // A position that already exists is adopted and monitored two cycles after switching on.
    t.cycle(2);
    ASSERT_EQ(t.m->get_state(), R::MONITORING);
    t.h.send(729, "1");
    // While the round lasts, the ASAP request leaves monitoring running and the switch on.
    t.cycle(3);
    EXPECT_EQ(t.m->get_state(), R::MONITORING);
    EXPECT_TRUE(t.m->switch_on->get());
    t.dex_position(3, 0, 0);  // the position went (by hand): the round ends at IDLE
    t.cycle();
    t.cycle();
    EXPECT_TRUE(t.journal_has("Switching off ASAP"));
    // Once the round has ended, both the switch and the ASAP flag are cleared.
    EXPECT_FALSE(t.m->switch_on->get());
    EXPECT_FALSE(t.m->switch_off_asap->get());
    t.cycle();
    EXPECT_EQ(t.m->get_state(), R::OFF);
}

TEST(RuveruduRaredizeve, ManualSwapsAndRemoval) {
    Liquidity t;
    t.wallet(100, 0.004);  // WETH worth exactly 10.00 USD: nothing to stabilize
    t.cycle();
    t.h.send(725, "");
    EXPECT_TRUE(t.journal_has("No stabilization needed because we have too low WETH to bother about it"));
    // At 2500 USD, 0.12345678 WETH is 308.64 USD, enough for both the stabilize and the equalize
    // command.
    t.wallet(100, 0.12345678);
    t.cycle();
    t.h.send(725, "");
    t.h.send(724, "");
    t.dex_position(0, 0, 0);
    t.cycle();
    t.h.send(727, "");
    auto const stabilize = t.link->script().expect<BlockchainSwapTask>(1);
    EXPECT_EQ(stabilize.token_in, "WETH");
    // Stabilizing swaps the WETH out, cut to seven decimals.
    EXPECT_DOUBLE_EQ(stabilize.amount.value(), 0.1234567);
    auto const equalize = t.link->script().expect<BlockchainSwapTask>(2);  // 308.64 USD of WETH against 100 USDC
    EXPECT_EQ(equalize.token_in, "WETH");
    // (308.64 − 100) / 2 = 104.32 USD of WETH is swapped to even the sides.
    EXPECT_TRUE(t.journal_has("Swapping " + journal::decorate_entity("Delta", "104.32 USD")));
    EXPECT_EQ(t.m->get_state(), R::OFF);  // the round is not touched
    // A removal of position 0 still goes to the client, which fails it; nothing reaches the adapter.
    t.link->sync();
    EXPECT_TRUE(t.link->script().sent<BlockchainRemoveTask>().empty());
    EXPECT_TRUE(t.journal_has("Removing position " + journal::decorate_entity("ID", "0")));
}

}  // namespace
}  // namespace brisq::test
