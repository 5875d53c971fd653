/*
 * Drives trade_algorithm's cycle limiter through a probe subclass on a fake clock, so each
 * routine() call's work, the pause it asks for and the per-second cycle count can be checked
 * without real sleeping. The expected pause is the milliseconds left in the current second divided
 * by the cycles left of a budget of one hundred, capped at 10 ms. It is 10 ms whenever that budget
 * is used up. A cycle that throws is neither counted nor paused.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "algo/trade_algorithm.hpp"
#include "tests/support/fake_clock.hpp"

namespace {

using namespace std::chrono;

// A cycle's work moves the fake clock by `work`; a pause is recorded and, when `pauses_take_time`,
// moves the clock too, as a real sleep would.
class probe final : public brisq::algo::trade_algorithm {
public:
    explicit probe(brisq::test::fake_clock& clock, bool pauses_take_time = true)
        : trade_algorithm(std::make_shared<brisq::InstanceConfiguration>(), nullptr), clock_(clock) {
        // Replacing the pause hook records each requested sleep. Advancing the clock as well makes
        // the next cycle start where a real sleep would leave it, which the quick-cycle test needs
        // in order to reach the next second.
        pause = [this, pauses_take_time](milliseconds d) {
            pauses.push_back(static_cast<int>(d.count()));
            if (pauses_take_time) clock_.advance(d);
        };
    }

    nanoseconds work{0};
    bool fail = false;
    int runs = 0, stops = 0, cycles = 0;
    std::vector<int> pauses;
    std::vector<system_clock::time_point> ends;  // where each cycle's work ended

    // Counts the earlier cycles in the current second: right after a second's first routine() it
    // reads 0.
    std::int32_t count() const { return cycle_count; }
    std::int32_t last_pause() const { return sleep_ms; }

protected:
    void algo_run() override { ++runs; }
    void algo_stop() override { ++stops; }
    void algo_routine() override {
        ++cycles;
        clock_.advance(work);
        ends.push_back(clock_.system_now());
        if (fail) throw std::runtime_error("cycle failed");
    }

private:
    brisq::test::fake_clock& clock_;
};

// A whole second on the fake clock plus s seconds, so a millisecond offset added to it is the
// position inside that second.
system_clock::time_point second_start(int s = 0) {
    return system_clock::time_point{seconds{1715299200 + s}};
}

TEST(CycleLimiter, PauseIsTheShareOfTheSecondLeftClampedToTenMs) {
    struct row {
        int ms;
        int count;  // earlier cycles within the same second
        int pause;
    };
    // 101 and 102 earlier cycles leave no budget at all: the longest pause, never a division.
    std::vector<row> const rows{{0, 0, 10},   {995, 0, 0},   {500, 98, 10},  {950, 10, 0},
                                {990, 99, 10}, {999, 99, 1}, {999, 100, 10}, {999, 101, 10}};
    // Worked rows: {999, 99} has 1 ms left over one remaining cycle, giving 1. {500, 98} gives 500
    // / 2 = 250, capped to 10. {995, 0} gives 5 / 100, which truncates to 0.
    for (auto const& r : rows) {
        brisq::test::fake_clock clock(second_start() + milliseconds(r.ms));
        probe p(clock, false);  // every cycle ends at the same instant
        for (int i = 0; i < r.count; ++i) p.routine();
        auto const before = p.pauses;
        p.routine();
        SCOPED_TRACE("ms " + std::to_string(r.ms) + ", count " + std::to_string(r.count));
        EXPECT_EQ(p.count(), r.count);
        EXPECT_EQ(p.last_pause(), r.pause);
        auto expected = before;
        if (r.pause > 0) expected.push_back(r.pause);  // a pause of 0 does not sleep at all
        EXPECT_EQ(p.pauses, expected);
    }
}

TEST(CycleLimiter, QuickCyclesFillASecondWithAtMostOneHundred) {
    brisq::test::fake_clock clock(second_start());
    probe p(clock);
    p.work = microseconds(300);
    int in_first_second = 0;
    while (clock.system_now() < second_start(1)) {
        p.routine();
        ++in_first_second;
        EXPECT_EQ(p.count(), in_first_second - 1);
    }
    // With 0.3 ms of work and pauses near 10 ms, each cycle lasts about 10.3 ms, so the first
    // second holds slightly fewer than one hundred cycles.
    EXPECT_GE(in_first_second, 95);
    EXPECT_LE(in_first_second, 100);
    p.routine();
    EXPECT_EQ(p.count(), 0);  // the next second starts a new count
}

TEST(CycleLimiter, SlowCyclesAreEachTheFirstOfTheirSecond) {
    brisq::test::fake_clock clock(second_start());
    probe p(clock);
    // Each 1370 ms cycle crosses a second boundary, so each is the first of its second and pauses
    // (1000 − ms) / 100. The first ends at 370 ms and pauses 6. The second runs from 1376 ms to
    // 2746 ms and pauses 2.
    p.work = milliseconds(1370);
    std::vector<int> expected;
    for (int i = 0; i < 6; ++i) {
        p.routine();
        EXPECT_EQ(p.count(), 0);
        auto const ms = duration_cast<milliseconds>(p.ends.back().time_since_epoch()).count() % 1000;
        int const pause = static_cast<int>(std::min<long long>((1000 - ms) / 100, 10));
        if (pause > 0) expected.push_back(pause);
    }
    EXPECT_EQ(p.pauses, expected);
    EXPECT_EQ(p.pauses.front(), 6);  // the first cycle's work ends at 370 ms
}

TEST(CycleLimiter, AFailedCycleIsNeitherCountedNorPaused) {
    // Pauses take no time here, so both cycles fall in the same second and the second one leaves
    // the count at 1.
    brisq::test::fake_clock clock(second_start() + milliseconds(100));
    probe p(clock, false);
    p.routine();
    p.routine();
    ASSERT_EQ(p.count(), 1);
    auto const pauses = p.pauses.size();
    p.fail = true;
    // The exception escapes routine() and leaves the count and the pause list as they were; the
    // next good cycle continues the count at 2.
    EXPECT_THROW(p.routine(), std::runtime_error);
    EXPECT_EQ(p.count(), 1);
    EXPECT_EQ(p.pauses.size(), pauses);
    p.fail = false;
    p.routine();
    EXPECT_EQ(p.count(), 2);
}

TEST(TradeAlgorithm, RunAndStopCallOnlyTheirOperation) {
    brisq::test::fake_clock clock;
    probe p(clock);
    p.run();
    EXPECT_EQ(p.runs, 1);
    EXPECT_EQ(p.stops + p.cycles, 0);
    p.stop();
    EXPECT_EQ(p.stops, 1);
    EXPECT_EQ(p.cycles, 0);
    EXPECT_TRUE(p.pauses.empty());
}

}  // namespace
