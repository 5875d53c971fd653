/*
 * Tests the disk-space watcher with an injected probe that returns a chosen byte count or throws.
 * The flag rises when space is at or under the 2 GB limit and clears only above one percent more,
 * and each change is journaled under topic 13. A measurement runs on the first cycle and then once
 * per interval. A failure is journaled once and keeps the last value and flag. A timestamp is
 * broadcast each new second, and a flag kept in the registry survives a restart until a
 * measurement clears it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "algo/universal/available_space.hpp"
#include "cloud/registry.hpp"
#include "journal/journal.hpp"
#include "tests/support/module_harness.hpp"

namespace brisq::test {
namespace {

using algo::universal::AvailableSpace;
using std::chrono::minutes;
using std::chrono::seconds;
using strings = std::vector<std::string>;

// Byte counts are printed in whole gigabytes rounded down, so 2147483647 bytes reads as 1 GB.
std::string const raised_1gb = "<%Min disk space flag%> is now {-TRUE-}[=Available space|1 GB=] &#x2264; "
                               "[=Available space limit|2 GB=]";
std::string const raised_2gb = "<%Min disk space flag%> is now {-TRUE-}[=Available space|2 GB=] &#x2264; "
                               "[=Available space limit|2 GB=]";
std::string const cleared_2gb =
    "<%Min disk space flag%> is now {+FALSE+}[=Available space|2 GB=] > [=Available space limit|2 GB=]";

// The module measures through a probe the test controls: a byte count, or a failure.
struct AvailableSpaceModule : ::testing::Test {
    module_harness h;
    // Starts at 100 GiB, far above the limit.
    std::uint64_t bytes = 100ull << 30;
    bool fail = false;
    int probes = 0;
    std::shared_ptr<AvailableSpace> m;

    void SetUp() override { m = make(); }
    std::shared_ptr<AvailableSpace> make() {
        auto module = h.make<AvailableSpace>([this]() -> std::uint64_t {
            ++probes;
            if (fail) throw std::filesystem::filesystem_error("space", ".", std::make_error_code(std::errc::io_error));
            return bytes;
        });
        h.start(module);
        return module;
    }
    // The next measurement, one interval on.
    void check(std::uint64_t b) {
        bytes = b;
        h.cycle(m);
        // Advancing a full interval after the cycle makes the following cycle measure again.
        h.clock.advance(AvailableSpace::AVAILABLE_SPACE_CHECK_INTERVAL);
    }
};

TEST_F(AvailableSpaceModule, TheFlagRisesAtTheLimitAndClearsOnlyAboveOnePercentMore) {
    struct row {
        bool before;
        std::uint64_t bytes;
        bool after;
        std::string journal;
    };
    // The limit is 2147483648 bytes, and the clear threshold is 2147483648 x 1.01 = 2168958484.48.
    // A raised flag therefore holds at 2168958484 and clears at 2168958485. Only transitions are
    // journaled, so a raised flag reading 0 writes nothing.
    for (auto const& r : std::vector<row>{
             {false, 2147483648, true, raised_2gb},
             {false, 2147483647, true, raised_1gb},
             {false, 2147483649, false, ""},
             {true, 2147483649, true, ""},
             {true, 2168958484, true, ""},  // not above 2168958484.48
             {true, 2168958485, false, cleared_2gb},
             {false, 2168958485, false, ""},
             {true, 0, true, ""},
         }) {
        SCOPED_TRACE(::testing::Message() << r.before << " " << r.bytes);
        // Setting the flag directly gives each row its starting state, independent of the previous
        // row.
        m->flag_field->set(r.before);
        h.clear_journal();
        check(r.bytes);
        EXPECT_EQ(m->value_field->get(), r.bytes);
        EXPECT_EQ(m->flag_field->get(), r.after);
        EXPECT_EQ(registry::getBool(AvailableSpace::FIELD_FLAG), r.after);
        EXPECT_EQ(h.journal_texts(), r.journal.empty() ? strings{} : strings{r.journal});
        for (auto const& e : h.journal()) EXPECT_EQ(e.topic, 13);
    }
}

TEST_F(AvailableSpaceModule, MeasuresAtOnceThenEveryFiveMinutesAndStampsEverySecond) {
    h.cycle(m);
    EXPECT_EQ(probes, 1);
    EXPECT_EQ(h.payloads(630), strings{std::to_string(100ull << 30)});
    // Cycles fall at 0.5 s through 298.5 s past the start, two per second. Seconds 1 to 298 are
    // each stamped once, and second 0 not at all because construction already stamped it. No
    // second probe comes before 300 s.
    for (int i = 0; i < 299; ++i) {
        h.clock.advance(std::chrono::milliseconds(500));
        h.cycle(m, 2);
        h.clock.advance(std::chrono::milliseconds(500));
    }
    EXPECT_EQ(probes, 1);
    h.clock.advance(seconds(1));
    // Now 300 s after the first measurement, this cycle brings the second probe and the 299th
    // stamp, for second 300.
    h.cycle(m);
    EXPECT_EQ(probes, 2);
    // One stamp per new second, in whole seconds; the first second is the construction time's.
    auto const stamps = h.payloads(723);
    ASSERT_EQ(stamps.size(), 299u);
    EXPECT_EQ(stamps.front(), "1715299201000");
    EXPECT_EQ(stamps.back(), "1715299500000");
}

TEST_F(AvailableSpaceModule, AFailedMeasurementKeepsValueAndFlagIsReportedOnceAndRetriedNextInterval) {
    check(2147483000);
    ASSERT_TRUE(m->flag_field->get());
    h.clear_journal();
    fail = true;
    // The probe's exception must not escape the cycle.
    EXPECT_NO_THROW(h.cycle(m));
    EXPECT_EQ(probes, 2);
    h.clock.advance(minutes(4));
    EXPECT_NO_THROW(h.cycle(m, 3));  // within the interval: no new try
    EXPECT_EQ(probes, 2);
    h.clock.advance(minutes(1));
    check(0);
    EXPECT_EQ(probes, 3);
    EXPECT_EQ(m->value_field->get(), 2147483000u);
    EXPECT_TRUE(m->flag_field->get());
    // Two failed probes leave only one journal entry.
    ASSERT_EQ(h.journal().size(), 1u);
    EXPECT_EQ(h.journal()[0].type, JournalRecordType::ERROR);
    EXPECT_NE(h.journal()[0].message.find("could not be measured"), std::string::npos);

    // A success clears the failure; a later failure is reported again.
    fail = false;
    check(50ull << 30);
    EXPECT_FALSE(m->flag_field->get());
    fail = true;
    check(0);
    // The entries are the first error, the clearing transition at 50 GiB and the new error.
    EXPECT_EQ(h.journal().size(), 3u);
    EXPECT_EQ(m->value_field->get(), 50ull << 30);
}

TEST_F(AvailableSpaceModule, AStoredFlagIsClearedByTheFirstCycleWhenSpaceIsAmple) {
    check(1000);
    ASSERT_TRUE(registry::getBool(AvailableSpace::FIELD_FLAG));
    m.reset();
    h.restart();
    h.clear_journal();
    m = make();
    // Before any measurement, the flag holds what the registry kept.
    EXPECT_TRUE(m->flag_field->get());
    check(3ull << 30);
    EXPECT_FALSE(m->flag_field->get());
    EXPECT_EQ(h.journal_texts(),
              strings{"<%Min disk space flag%> is now {+FALSE+}[=Available space|3 GB=] > [=Available space limit|2 GB=]"});
}

TEST_F(AvailableSpaceModule, DashboardConnectSendsValueFlagAndTimestamp) {
    check(5ull << 30);
    h.clear_bus();
    h.dashboard_connects();
    EXPECT_EQ(h.types({630, 631, 723}), (std::vector<int>{630, 631, 723}));
    EXPECT_EQ(h.payloads(631), strings{"0"});
}

// Uses the real probe on the working directory.
TEST(AvailableSpaceProbe, TheWorkingDirectoryHasSomeSpace) { EXPECT_GT(AvailableSpace::working_directory_space(), 0u); }

}  // namespace
}  // namespace brisq::test
