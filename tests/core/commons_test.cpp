/*
 * Tests small shared helpers: trimming and ASCII-only case changes, fixed-precision number texts
 * and rounding, and UTC time texts checked against the C library. It also covers byte images,
 * build version strings, the lock-holding accessors ThreadSafeObject and
 * ExclusiveThreadSafeObject, and the currency comparison self-check. Tests that use local time run
 * in LocalTimeInUtc, which sets TZ to UTC and restores it afterwards. The accessor tests check
 * that the mutex is held for the accessor's whole life, that the callback runs on release while
 * still locked, and that the lock is released even when the callback throws.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "core/commons.hpp"
#include "core/console.hpp"
#include "core/currency_self_check.hpp"
#include "core/instance_configuration.hpp"
#include "core/thread_safe_object.hpp"
#include "core/version.hpp"

namespace {

using namespace brisq;
using namespace std::chrono;

// trim removes space, tab, newline, vertical tab, form feed and carriage return from both ends,
// and an all-blank string becomes empty. Case changes touch only ASCII letters, so a byte such as
// \xe4 passes through unchanged.
TEST(Commons, TrimAndCase) {
    std::string s = " \t\n\v\f\rab c \r\n";
    commons::trim(s);
    EXPECT_EQ(s, "ab c");
    std::string blank = " \t\r\n";
    commons::trim(blank);
    EXPECT_EQ(blank, "");
    std::string l = "  x  ";
    commons::ltrim(l);
    EXPECT_EQ(l, "x  ");
    std::string r = "  x  ";
    commons::rtrim(r);
    EXPECT_EQ(r, "  x");
    EXPECT_EQ(commons::rtrims("  x \n"), "  x");
    EXPECT_EQ(commons::uppercase("aZ-\xe4q9"), "AZ-\xe4Q9");
    EXPECT_EQ(commons::lowercase("aZ-\xc4Q9"), "az-\xc4q9");
}

// Halfway cases round to even, e.g. 2.5 at 0 places gives 2. The sign of negative zero is kept,
// large values print in full, and non-finite values print as inf or nan with no decimals.
// force_round gives 0.125 → 0.12 and 0.375 → 0.38, and passes NaN and infinities through.
TEST(Commons, NumberTexts) {
    constexpr double INF = std::numeric_limits<double>::infinity();
    EXPECT_EQ(commons::to_string_with_precision(2.5, 0), "2");  // ties to even
    EXPECT_EQ(commons::to_string_with_precision(1.0, 3), "1.000");
    EXPECT_EQ(commons::to_string_with_precision(-0.0, 2), "-0.00");
    EXPECT_EQ(commons::to_string_with_precision(1e20, 2), "100000000000000000000.00");
    EXPECT_EQ(commons::to_string_with_precision(INF, 2), "inf");
    EXPECT_EQ(commons::to_string_with_precision(-INF, 2), "-inf");
    EXPECT_EQ(commons::to_string_with_precision(std::nan(""), 2), "nan");
    EXPECT_DOUBLE_EQ(commons::force_round(0.125, 2), 0.12);
    EXPECT_DOUBLE_EQ(commons::force_round(0.375, 2), 0.38);
    EXPECT_DOUBLE_EQ(commons::force_round(-1.23456, 3), -1.235);
    EXPECT_TRUE(std::isnan(commons::force_round(std::nan(""), 2)));
    EXPECT_EQ(commons::force_round(-INF, 2), -INF);
}

// TZ is process-wide, so the fixture records whether it was set and later restores or unsets it.
// tzset makes the C library read TZ again.
class LocalTimeInUtc : public ::testing::Test {
protected:
    std::string saved;
    bool had = false;
    void SetUp() override {
        if (char const* tz = std::getenv("TZ")) had = true, saved = tz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        had ? setenv("TZ", saved.c_str(), 1) : unsetenv("TZ");
        tzset();
    }
};

TEST_F(LocalTimeInUtc, TimeTexts) {
    system_clock::time_point const t{milliseconds{1734054005007}};  // 2024-12-13 01:40:05.007 UTC
    // This text uses day.month.two-digit-year and drops the milliseconds; the GMT timestamp keeps
    // them in ISO form.
    EXPECT_EQ(commons::time_point_to_str(t), "13.12.24 01:40:05");
    EXPECT_EQ(commons::time_point_to_gmt_timestamp(t), "2024-12-13T01:40:05.007Z");
    // 7 ms plus 992999 µs is 0.999999 s past the second. It prints as .999, so the fraction is
    // cut, not rounded up to the next second.
    EXPECT_EQ(commons::time_point_to_gmt_timestamp(t + microseconds(992999)), "2024-12-13T01:40:05.999Z");
    EXPECT_EQ(commons::time_point_to_gmt_timestamp(system_clock::time_point{}), "1970-01-01T00:00:00.000Z");
}

// The calendar form agrees with the C library's broken-down UTC time, before the epoch too, at
// leap days and at the ends of what a nanosecond time point holds.
TEST(Commons, GmtTimestampMatchesTheCLibrary) {
    // The reference floors to whole seconds and milliseconds, so a time before the epoch counts
    // back. For example, -1 ns becomes second -1 with 999 ms. gmtime_r and strftime then format
    // the seconds.
    auto reference = [](system_clock::time_point t) {
        auto const secs = std::chrono::floor<seconds>(t);
        auto const ms = (std::chrono::floor<milliseconds>(t) - secs).count();
        std::time_t const c = secs.time_since_epoch().count();
        std::tm tm{};
        gmtime_r(&c, &tm);
        char buf[64];
        std::size_t n = std::strftime(buf, sizeof buf, "%FT%T.", &tm);
        std::snprintf(buf + n, sizeof buf - n, "%03dZ", static_cast<int>(ms));
        return std::string(buf);
    };
    std::vector<system_clock::time_point> const points{
        system_clock::time_point{nanoseconds{-1}},
        system_clock::time_point{milliseconds{-86'400'000 * 365LL - 1}},
        system_clock::time_point{seconds{951'782'400} + milliseconds{5}},   // 2000-02-29
        system_clock::time_point{seconds{1'709'164'800} + nanoseconds{999'999'999}},  // 2024-02-29
        system_clock::time_point::min(),
        system_clock::time_point::max(),
    };
    for (auto const t : points) {
        // Appending must keep the existing text and add exactly the same form that
        // time_point_to_gmt_timestamp returns.
        std::string appended = "x";
        commons::append_gmt_timestamp(appended, t);
        EXPECT_EQ(commons::time_point_to_gmt_timestamp(t), reference(t));
        EXPECT_EQ(appended, "x" + reference(t));
    }
    // Sweeps about 1,670 seconds spaced 7,777,777 apart, from about 158 years before the epoch to
    // about 253 years after. Each gets a non-negative millisecond part equal to |s mod 1000|.
    for (long long s = -5'000'000'000LL; s < 8'000'000'000LL; s += 7'777'777) {
        system_clock::time_point const t{seconds{s} + milliseconds{s % 1000 < 0 ? -(s % 1000) : s % 1000}};
        ASSERT_EQ(commons::time_point_to_gmt_timestamp(t), reference(t)) << s;
    }
}

// Bytes come lowest first, which matches a little-endian target. An enum is imaged by its 32-bit
// underlying type, and bit_cast exposes the IEEE 754 bits of 1.0.
TEST(Commons, ByteImages) {
    auto const one = commons::convert_to_bytes(std::uint64_t{1});
    EXPECT_EQ(one.size(), 8u);
    EXPECT_EQ((std::vector<std::uint8_t>(one.begin(), one.end())), (std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
    enum class kind : std::int32_t { x = 0x01020304 };
    auto const k = commons::convert_to_bytes(kind::x);
    EXPECT_EQ((std::vector<std::uint8_t>(k.begin(), k.end())), (std::vector<std::uint8_t>{4, 3, 2, 1}));
    EXPECT_EQ(commons::bit_cast<std::uint64_t>(1.0), 0x3FF0000000000000ULL);
}

TEST(Commons, ConstantsAndConfigurationDefaults) {
    EXPECT_EQ(commons::PATH, "/etc/brisq-ng/");
    EXPECT_EQ(commons::SERVICES_DIR, "/usr/lib/systemd/system/");
    EXPECT_EQ(commons::TIMER_VALUE_READY.count(), 0);
    EXPECT_EQ(commons::TIMER_VALUE_DISARMED.count(), -1);
    EXPECT_EQ(commons::TIMER_VALUE_EXECUTING.count(), -2);
    InstanceConfiguration const c;
    EXPECT_TRUE(c.id.empty() && c.address.empty() && c.device.empty() && c.os.empty() && c.comment.empty());
    EXPECT_EQ(c.unit_id, 0);
    EXPECT_FALSE(c.production || c.experimental);
    EXPECT_EQ(c.log.count(), 0);
}

// from_build_date takes __DATE__-style text (month, space-padded day, year) and HH:MM:SS and gives
// YY.MM.DD.HHMM. An unknown month name is copied as it is. A date without month, day and year
// separated by spaces, or an empty date, gives UNKNOWN.
TEST(Version, BuildNumberFromDate) {
    EXPECT_EQ(version::from_build_date("Feb  3 2025", "14:07:59"), "25.02.03.1407");
    EXPECT_EQ(version::from_build_date("Dec 13 2024", "01:40:05"), "24.12.13.0140");
    EXPECT_EQ(version::from_build_date("Oct 31 2030", "23:59:00"), "30.10.31.2359");
    EXPECT_EQ(version::from_build_date("Xyz 13 2024", "01:40:05"), "24.Xyz.13.0140");
    EXPECT_EQ(version::from_build_date("Feb3,2025", "14:07:59"), "UNKNOWN");
    EXPECT_EQ(version::from_build_date("Feb 3", "14:07:59"), "UNKNOWN");
    EXPECT_EQ(version::from_build_date("", ""), "UNKNOWN");
}

TEST(Version, TextsOfThisBuild) {
    auto const number = version::as_string();
    ASSERT_EQ(number.size(), 13u) << number;  // YY.MM.DD.HHMM
    for (std::size_t i : {2u, 5u, 8u}) EXPECT_EQ(number[i], '.') << number;
    auto const commit = version::commit();
    ASSERT_EQ(commit.size(), 8u);
    EXPECT_EQ(commit.find_first_not_of("0123456789abcdef"), std::string::npos) << commit;
}

// A probe thread's try_lock fails while the callback runs, so the lock is still held then. The
// recursive mutex lets the nested accessor lock again on the same thread. try_lock succeeding at
// the end shows that both accessors released their hold.
TEST(ThreadSafeObject, CallbackRunsUnderTheLockThenReleases) {
    std::recursive_mutex m;
    std::vector<int> data;
    int calls = 0;
    bool locked_in_callback = false;
    auto acquire = [&] {
        return ThreadSafeObject<std::vector<int>>(&m, &data, [&] {
            ++calls;
            // another thread can't take the lock while the callback runs
            std::thread probe([&] { locked_in_callback = !m.try_lock(); if (!locked_in_callback) m.unlock(); });
            probe.join();
        });
    };
    {
        auto a = acquire();
        a->push_back(1);
        auto nested = acquire();  // recursive: the same thread may take another
        nested.object->push_back(2);
    }
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(locked_in_callback);
    EXPECT_EQ(data, (std::vector<int>{1, 2}));
    EXPECT_TRUE(m.try_lock());
    m.unlock();
}

// The exclusive accessor hands itself to its callback, which runs on release after the body's
// write: 1 plus 10 gives 11. A throwing callback is caught, its message and location go to the
// console, and the mutex is unlocked anyway.
TEST(ThreadSafeObject, ExclusiveCallbackGetsTheAccessorAndAThrowStillUnlocks) {
    std::ostringstream out;
    // Redirects console output so the caught exception's text can be checked; it is reset to
    // nullptr before the text is read.
    console::set_output(&out);
    std::mutex m;
    int value = 0;
    ExclusiveThreadSafeObject<int>* seen = nullptr;
    {
        ExclusiveThreadSafeObject<int> a(&m, &value, [&](ExclusiveThreadSafeObject<int>* self) {
            seen = self;
            *self->object += 10;
        });
        *a = 1;
        EXPECT_FALSE(m.try_lock());
    }
    EXPECT_NE(seen, nullptr);
    EXPECT_EQ(value, 11);
    {
        ExclusiveThreadSafeObject<int> a(&m, &value, [](ExclusiveThreadSafeObject<int>*) {
            throw brisq::exception("recount failed", "dataset::recount()");
        });
    }
    console::set_output(nullptr);
    EXPECT_TRUE(m.try_lock());
    m.unlock();
    EXPECT_NE(out.str().find("recount failed"), std::string::npos);
    EXPECT_NE(out.str().find("dataset::recount()"), std::string::npos);
}

// Four threads each add 10,000 through short-lived accessors; the total is 40,000 only if every
// increment ran under the lock.
TEST(ThreadSafeObject, SerialisesThreads) {
    std::recursive_mutex m;
    long counter = 0;  // unguarded apart from the accessor
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                ThreadSafeObject<long> a(&m, &counter);
                ++*a;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 40000);
}

// The start-up table has 36 rows, and an empty string from self_check means every row holds.
// check_comparisons reports each failing row on its own line, with amounts shown to two decimals.
// It skips rows that hold and reports an unknown operator as such.
TEST(CurrencySelfCheck, StartUpRulesHoldAndAWrongRowIsReported) {
    EXPECT_EQ(currency::start_up_cases().size(), 36u);
    EXPECT_EQ(currency::self_check(), "");
    currency::comparison_case const wrong[] = {{10.0, "==", 10.0, true}, {2.51, "==", 2.5, false},
                                               {1.0, "~", 1.0, true}};
    auto const report = currency::check_comparisons(wrong);
    EXPECT_EQ(report,
              "Currency<USD>(2.51) == 2.50 gave true, expected false\n"
              "Currency<USD>(1.00) ~ 1.00 gave an unknown operator, expected true");
}

}  // namespace
