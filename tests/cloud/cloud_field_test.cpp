/*
 * Tests CloudField<T>, a value that may be bound to a registry key. On construction it loads any
 * stored value without running hooks. On set it compares the new value with the held one by a rule
 * that depends on the type. A change is first written to the registry and then announced through
 * the callback hook and then the notify hook; an unchanged set only stamps the time. The tests
 * cover how each type is stored, NaN and force_valid_values, refused writes (reported, not thrown,
 * and tried again), hooks that set their own field, concurrent readers and writers, and a child
 * process reading the values back from the same database file.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "cloud/cloud_field.hpp"
#include "core/currency.hpp"
#include "core/enums.hpp"
#include "tests/cloud/test_database.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/wait.hpp"

namespace {

using brisq::registry;
using brisq::algo::CloudField;
using brisq::currency::Currency;
using brisq::currency::USD;
using namespace std::chrono_literals;
using Field = brisq::test::CloudDbTest;
using brisq::test::failure_reports;

// Quiet NaN, used for the double and money unavailability cases.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Counts hook runs and remembers the value each hook saw.
template <class T>
struct hooks {
    // Counts hook runs and records their order; seen keeps what f->get() returned inside the hook,
    // which shows the new value is already visible there.
    int callbacks = 0, notifies = 0;
    std::vector<std::string> order;
    // The hook captures this, so the hooks object must outlive the field; every test declares h
    // before its field.
    typename CloudField<T>::hook callback() {
        return [this](CloudField<T>* f) {
            ++callbacks;
            order.push_back("callback");
            seen = f->get();
        };
    }
    typename CloudField<T>::hook notify() {
        return [this](CloudField<T>* f) {
            ++notifies;
            order.push_back("notify");
            seen = f->get();
        };
    }
    T seen{};
};

// An empty key disables all registry reads and writes.
TEST_F(Field, FieldWithoutKeyNeverTouchesTheRegistry) {
    registry::setDouble("loose", 9.0);  // a row under the same name must not be read
    CloudField<double> field(1.0, "", {}, {});
    EXPECT_EQ(field.get(), 1.0);
    field.set(2.0);
    EXPECT_EQ(registry::getDouble("loose"), 9.0);
    // The only registry row is the "loose" one set above.
    EXPECT_EQ(row_count("registry"), 1);
}

// Neither construction nor setting the default value writes; the first real change does.
TEST_F(Field, PersistentFieldStartsAtItsDefaultAndWritesOnlyOnChange) {
    CloudField<int> field(5, "count");
    EXPECT_EQ(field.get(), 5);
    EXPECT_FALSE(registry::contains("count"));
    field.set(5);
    EXPECT_FALSE(registry::contains("count"));
    field.set(6);
    EXPECT_EQ(committed("count"), "6");
}

// The stored 7.5 replaces the held value, while default_value keeps the constructor's 1.0.
TEST_F(Field, StoredValueIsLoadedWithoutRunningHooks) {
    registry::setDouble("stored", 7.5);
    hooks<double> h;
    CloudField<double> field(1.0, "stored", h.callback(), h.notify());
    EXPECT_EQ(field.get(), 7.5);
    EXPECT_EQ(field.default_value, 1.0);
    EXPECT_EQ(h.callbacks + h.notifies, 0);
}

// Any write attempt to "text" would now throw, so a set that does not throw made no write.
TEST_F(Field, UnchangedSetOnlyStampsTheTime) {
    brisq::test::fake_clock clock;
    hooks<std::string> h;
    CloudField<std::string> field("same", "text", h.callback(), h.notify());
    EXPECT_EQ(field.update_tp(), brisq::clock::now());
    fail_writes_of("text");  // a write attempt would throw

    clock.advance(5s);
    EXPECT_NO_THROW(field.set("same"));
    EXPECT_EQ(field.update_tp(), brisq::clock::now());
    EXPECT_EQ(h.callbacks + h.notifies, 0);
    EXPECT_FALSE(registry::contains("text"));
}

// Money compares at its precision of 2 decimals. 10.009 and 10.004 both truncate to 10.00, so the
// old unrounded number stays. A change is stored with 8 decimals of the unrounded value, for
// example "10.01100000".
TEST_F(Field, MoneyChangesCountAtTheValuesPrecision) {
    hooks<Currency<USD>> h;
    CloudField<Currency<USD>> field(Currency<USD>(10.004), "usd", h.callback(), h.notify());

    struct step { double in; bool changed; double held; const char* stored; };
    const step steps[] = {
        {10.009, false, 10.004, nullptr},      // same cent: the old number stays, unrounded
        {10.011, true, 10.011, "10.01100000"},
        {NaN, true, NaN, "nan"},               // a number becoming unavailable is announced
        {NaN, false, NaN, "nan"},
        {3.5, true, 3.5, "3.50000000"},        // and so is its return
        {-0.009, true, -0.009, "-0.00900000"},
        {0.009, false, -0.009, "-0.00900000"}, // both truncate to 0 cents
    };
    int announced = 0;
    // Each expected change runs both hooks once, so both counters track the running total.
    for (auto const& s : steps) {
        field.set(Currency<USD>(s.in));
        announced += s.changed;
        double held = field.get();
        // NaN never equals itself, so it is checked with isnan.
        if (std::isnan(s.held)) {
            EXPECT_TRUE(std::isnan(held)) << s.in;
        } else {
            EXPECT_DOUBLE_EQ(held, s.held) << s.in;
        }
        EXPECT_EQ(h.callbacks, announced) << s.in;
        EXPECT_EQ(h.notifies, announced) << s.in;
        if (s.stored) {
            EXPECT_EQ(committed("usd"), s.stored) << s.in;
        }
    }
    EXPECT_EQ(field.get().precision(), 2);
    EXPECT_EQ(field.get().unit(), "USD");
}

// At 2 decimals, 1.001 truncates to the held 1.00 and is dropped; raising the held value's
// precision to 8 makes it a change.
TEST_F(Field, RaisedPrecisionTellsFinerChangesApart) {
    CloudField<Currency<USD>> cents(Currency<USD>(1.0), "");
    cents.set(Currency<USD>(1.001));
    EXPECT_DOUBLE_EQ(cents.get(), 1.0);

    CloudField<Currency<USD>> fine(Currency<USD>(1.0), "");
    fine.get_value_ptr()->set_precision(8);
    fine.set(Currency<USD>(1.001));
    EXPECT_DOUBLE_EQ(fine.get(), 1.001);
    EXPECT_EQ(fine.get().precision(), 8);
}

TEST_F(Field, DoubleNaNRulesAndForceValid) {
    brisq::test::fake_clock clock;
    hooks<double> h;
    CloudField<double> field(3.0, "dbl", h.callback(), h.notify());

    // 3.0 to -0.0 is a change (one callback); -0.0 to 0.0 is not.
    field.set(-0.0);
    field.set(0.0);  // -0.0 equals 0.0
    EXPECT_EQ(h.callbacks, 1);

    // Without force_valid, NaN is held and stored as the text "nan".
    field.set(NaN);  // taken and stored without force_valid
    EXPECT_TRUE(std::isnan(field.get()));
    EXPECT_EQ(committed("dbl"), "nan");
    EXPECT_EQ(h.callbacks, 2);

    clock.advance(1s);
    // NaN over NaN counts as unchanged, so only update_tp moves.
    field.set(NaN);  // NaN over NaN: only the stamp
    EXPECT_EQ(h.callbacks, 2);
    EXPECT_EQ(field.update_tp(), brisq::clock::now());

    // The call returns the setting just made: true here, false at the end.
    EXPECT_TRUE(field.force_valid_values(true));
    // 5.0 is the third change; the following NaN is shown and stored as the default 3.0, making
    // the fourth.
    field.set(5.0);
    field.set(NaN);  // shown as the default
    EXPECT_EQ(field.get(), 3.0);
    EXPECT_EQ(committed("dbl"), "3.00000000");
    EXPECT_EQ(h.callbacks, 4);

    // Even though 3.0 is already held, this NaN still runs both hooks and brings the counts to
    // five.
    field.set(NaN);  // the default is a number, so NaN is still a change to store and announce
    EXPECT_EQ(field.get(), 3.0);
    EXPECT_EQ(h.callbacks, 5);
    EXPECT_EQ(h.notifies, 5);
    EXPECT_FALSE(field.force_valid_values(false));
}

// The 400 microsecond step counts as a change, but storage keeps whole milliseconds, so a reload
// gives back base.
TEST_F(Field, TimePointComparesInNanosecondsAndStoresMilliseconds) {
    using tp = std::chrono::system_clock::time_point;
    const tp base{std::chrono::milliseconds(1715299200123)};
    hooks<tp> h;
    CloudField<tp> field(base, "when", h.callback(), h.notify());
    field.set(base + 400us);
    EXPECT_EQ(h.callbacks, 1);
    EXPECT_EQ(field.get(), base + 400us);
    EXPECT_EQ(committed("when"), "1715299200123");

    CloudField<tp> reloaded(tp{}, "when");
    EXPECT_EQ(reloaded.get(), base);
}

TEST_F(Field, StoredTimeBeyondTheClocksRangeIsRefused) {
    using tp = std::chrono::system_clock::time_point;
    // The largest count of milliseconds the clock's duration can hold.
    constexpr auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(tp::duration::max()).count();
    // One past the limit, the int64 maximum, and the unsigned pattern of -limit-1 all fall outside
    // the range and make construction throw.
    for (auto const& text : {std::to_string(limit + 1), std::string("9223372036854775807"),
                             std::to_string(static_cast<std::uint64_t>(-limit - 1))}) {
        registry::setString("when", text);
        EXPECT_THROW(CloudField<tp>(tp{}, "when"), std::out_of_range) << text;
    }
    // The limit itself and its negation, stored as an unsigned pattern, load exactly.
    registry::setString("when", std::to_string(limit));
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(CloudField<tp>(tp{}, "when").get().time_since_epoch()).count(), limit);
    registry::setString("when", std::to_string(static_cast<std::uint64_t>(-limit)));
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(CloudField<tp>(tp{}, "when").get().time_since_epoch()).count(), -limit);
}

// -1s is stored as its unsigned 64-bit pattern (all bits set) and reads back as -1s.
TEST_F(Field, NegativeDurationsKeepTheirBitPattern) {
    CloudField<std::chrono::seconds> secs(0s, "secs");
    secs.set(-1s);
    EXPECT_EQ(committed("secs"), "18446744073709551615");
    EXPECT_EQ(CloudField<std::chrono::seconds>(0s, "secs").get(), -1s);

    CloudField<std::chrono::milliseconds> ms(0ms, "ms");
    ms.set(-2ms);
    EXPECT_EQ(CloudField<std::chrono::milliseconds>(0ms, "ms").get(), -2ms);
}

// Writes `changed` through one field and reads it back through a fresh one.
template <class T>
void round_trip(std::string const& key, T const& dflt, T const& changed, std::string const& text) {
    // Checks both the exact registry text and that a new field loads a value equal to the one set.
    CloudField<T> field(dflt, key);
    field.set(changed);
    EXPECT_EQ(registry::getString(key), text) << key;
    EXPECT_TRUE(CloudField<T>(dflt, key).get() == changed) << key;
}

TEST_F(Field, EveryKindRoundTripsThroughTheRegistry) {
    using namespace brisq::currency;
    round_trip<bool>("bool", false, true, "true");
    round_trip<int>("int", 0, -42, "-42");
    // The largest unsigned 64-bit value survives without loss of sign or digits.
    round_trip<std::uint64_t>("u64", 0, 18446744073709551615ull, "18446744073709551615");
    round_trip<std::string>("text", "", "a b\tc", "a b\tc");
    round_trip<double>("double", 0.0, 0.125, "0.12500000");
    round_trip<Currency<ASSET>>("asset", Currency<ASSET>(0.0), Currency<ASSET>(1.5), "1.50000000");
    round_trip<Currency<PERCENT>>("pct", Currency<PERCENT>(0.0), Currency<PERCENT>(-0.25), "-0.25000000");
    // Enums are stored as their numeric values.
    round_trip<brisq::TradeMode>("mode", brisq::TradeMode::FLAT, brisq::TradeMode::FLAT_VOLATILE, "2");
    round_trip<brisq::OrderType>("otype", brisq::OrderType::MARKET, brisq::OrderType::POST_ONLY, "3");

    // Money is stored with 8 decimals whatever its precision; finer parts are rounded away.
    CloudField<Currency<CONT>> fine(Currency<CONT>(0.0), "fine");
    // 0.123456789 rounds at the eighth decimal to 0.12345679.
    fine.set(Currency<CONT>(0.123456789));
    EXPECT_EQ(registry::getString("fine"), "0.12345679");
}

// int and enum parsing throws on "abc", while double falls back to 0.0 and bool to false.
TEST_F(Field, UnreadableStoredTexts) {
    registry::setString("bad", "abc");
    EXPECT_THROW(CloudField<int>(1, "bad"), std::invalid_argument);
    EXPECT_THROW((CloudField<brisq::TradeMode>(brisq::TradeMode::FLAT, "bad")), std::invalid_argument);
    EXPECT_EQ(CloudField<double>(1.0, "bad").get(), 0.0);
    EXPECT_FALSE(CloudField<bool>(true, "bad").get());
}

// On a change the callback runs before notify, and both see the new value.
TEST_F(Field, HooksRunInOrderAndDirectCallsLeaveTheStamp) {
    brisq::test::fake_clock clock;
    hooks<int> h;
    CloudField<int> field(1, "", h.callback(), h.notify());
    field.set(2);
    EXPECT_EQ(h.order, (std::vector<std::string>{"callback", "notify"}));
    EXPECT_EQ(h.seen, 2);

    auto stamped = field.update_tp();
    clock.advance(1s);
    // Calling the hooks directly runs them but leaves the stamp at the time of the last set.
    field.callback();
    field.notify();
    EXPECT_EQ(h.callbacks, 2);
    EXPECT_EQ(h.notifies, 2);
    EXPECT_EQ(field.update_tp(), stamped);

    // Empty hooks are skipped, both by set() and by a direct call.
    CloudField<int> bare(1, "", {}, {});
    EXPECT_NO_THROW(bare.set(3));
    EXPECT_NO_THROW(bare.callback());
}

// The value is held and stored before the callback runs; the callback's exception propagates out
// of set() and notify never runs.
TEST_F(Field, ThrowingCallbackSkipsNotifyButKeepsTheValue) {
    int notified = 0;
    CloudField<int> field(
        1, "thrower", [](CloudField<int>*) { throw std::runtime_error("hook failed"); },
        [&notified](CloudField<int>*) { ++notified; });
    EXPECT_THROW(field.set(2), std::runtime_error);
    EXPECT_EQ(field.get(), 2);
    EXPECT_EQ(committed("thrower"), "2");
    EXPECT_EQ(notified, 0);
}

// A value becomes the field's own only once it is stored: a refused store leaves the stored
// value in place, runs no hook, throws nothing (a bus handler calls set()) and is reported with
// the key; the same value set again is tried again.
TEST_F(Field, RefusedStoreKeepsTheStoredValueIsReportedAndTriedAgain) {
    brisq::test::fake_clock clock;
    failure_reports reports;
    hooks<double> h;
    CloudField<double> field(1.0, "locked", h.callback(), h.notify());
    // 1.5 is stored and announced: two hook runs.
    field.set(1.5);
    fail_writes_of("locked");
    clock.advance(1s);
    // The refused write stamps the time, keeps 1.5 held and stored, runs no hook and reports once,
    // prefixed with the key.
    EXPECT_NO_THROW(field.set(2.0));
    EXPECT_EQ(field.get(), 1.5);
    EXPECT_EQ(committed("locked"), "1.50000000");
    EXPECT_EQ(field.update_tp(), brisq::clock::now());
    EXPECT_EQ(h.callbacks + h.notifies, 2);
    EXPECT_EQ(reports.all(), (std::vector<std::string>{"locked: Error #19 while writing the registry record to database!"}));

    // Dropping the failing trigger lets writes of "locked" succeed again.
    brisq::test::exec_or_fail("DROP TRIGGER fail_insert;");
    // The held value is still 1.5, so setting 2.0 again is a change: it is stored and both hooks
    // run, with no new report.
    field.set(2.0);
    EXPECT_EQ(field.get(), 2.0);
    EXPECT_EQ(committed("locked"), "2.00000000");
    EXPECT_EQ(h.callbacks + h.notifies, 4);
    EXPECT_EQ(h.seen, 2.0);
    EXPECT_EQ(reports.all().size(), 1u);
}

TEST_F(Field, HooksMayReadAndSetTheirOwnField) {
    // A callback that clamps its own field re-enters set(): no lock of the field is held.
    std::shared_ptr<CloudField<int>> field;
    // The callback reaches the field through the captured shared pointer. set(50) calls it, it
    // sets 10, and that inner set's callback sees 10 and stops.
    field = std::make_shared<CloudField<int>>(0, "clamped", [&field](CloudField<int>* f) {
        if (f->get() > 10) field->set(10);
    }, nullptr);
    field->set(50);
    EXPECT_EQ(field->get(), 10);
    EXPECT_EQ(committed("clamped"), "10");
}

// A text field written while read is undefined behaviour without the field's lock; under
// ThreadSanitizer this test also proves the absence of a data race.
TEST_F(Field, TextFieldSetAndReadFromThreeThreads) {
    // Each writer alternates its own 64-character string with a string of 64 'c's; a torn read
    // would mix characters or change the length.
    const std::string a(64, 'a'), b(64, 'b');
    std::atomic<int> changes{0};
    CloudField<std::string> field(a, "shared:text", [&changes](CloudField<std::string>*) { ++changes; }, nullptr);
    std::atomic<bool> torn{false};
    constexpr int rounds = 300;

    auto writer = [&](std::string const& mine) {
        for (int i = 0; i < rounds; ++i) field.set(i % 2 ? mine : std::string(64, 'c'));
    };
    std::thread t1(writer, a), t2(writer, b);
    std::thread reader([&] {
        for (int i = 0; i < 2 * rounds; ++i) {
            std::string v = field.get();
            if (v.size() != 64 || v.find_first_not_of(v[0]) != std::string::npos) torn = true;
            (void)field.update_tp();
        }
    });
    t1.join();
    t2.join();
    reader.join();
    EXPECT_FALSE(torn.load());
    EXPECT_GT(changes.load(), 0);
    // Writers reach the registry in the order they changed the value.
    EXPECT_EQ(committed("shared:text"), field.get());
}

// While one thread's change is being written (another program's lock can keep it waiting for
// the busy time-out), readers see the stored value and sets that change nothing go on at once;
// the new value shows only once it is stored.
TEST_F(Field, ReadersAndUnchangedSetsDoNotWaitForAWriteInProgress) {
    // These are static because the captureless lambda has to convert to a plain function pointer
    // for SQLite. They are reset because statics keep their values across repeated runs of the
    // test.
    static std::mutex gate_mtx;
    static std::condition_variable gate_cv;
    static bool entered = false, open = false;
    entered = open = false;
    // An SQL function that parks the writing thread inside SQLite until the test opens the gate.
    auto park = [](sqlite3_context* ctx, int, sqlite3_value**) {
        std::unique_lock lock(gate_mtx);
        entered = true;
        gate_cv.notify_all();
        gate_cv.wait(lock, [] { return open; });
        sqlite3_result_int(ctx, 0);
    };
    ASSERT_EQ(sqlite3_create_function(brisq::database::db::ptr(), "park", 0, SQLITE_UTF8, nullptr, park, nullptr,
                                      nullptr),
              SQLITE_OK);
    // Only inserts of key 'slow' call park(), so the writer below is the only thread that parks.
    brisq::test::exec_or_fail(
        "CREATE TRIGGER fail_insert BEFORE INSERT ON registry WHEN NEW.key = 'slow' BEGIN SELECT park(); END;");

    CloudField<int> field(1, "slow");
    std::thread writer([&] { field.set(2); });
    {
        std::unique_lock lock(gate_mtx);
        // Waits until the writer is parked inside its registry write.
        gate_cv.wait(lock, [] { return entered; });
    }
    std::atomic<bool> done{false};
    std::atomic<int> seen{0};
    // Reads and sets the value 1 that is still stored; if either call waited for the parked
    // writer, went_on would time out after five seconds.
    std::thread other([&] {
        seen = field.get();
        field.set(1);  // the stored value: no change
        done = true;
    });
    bool went_on = brisq::test::wait_until([&] { return done.load(); }, std::chrono::seconds(5));
    {
        std::lock_guard lock(gate_mtx);
        open = true;
    }
    gate_cv.notify_all();
    writer.join();
    other.join();
    EXPECT_TRUE(went_on);
    EXPECT_EQ(seen.load(), 1);
    EXPECT_EQ(field.get(), 2);
    EXPECT_EQ(committed("slow"), "2");
}

// The second half of the reopen test below: a fresh process opens the same file.
TEST(FieldReopen, ChildHalf) {
    // Runs only inside the child that RestoresInAnotherProcess starts with this variable set.
    if (!std::getenv("BQ_CLOUD_DB_DIR")) GTEST_SKIP() << "run by FieldReopen.RestoresInAnotherProcess";
    brisq::test::cloud_db_folder();
    int ran = 0;
    // Every hook of the four fields increments ran, so ran stays 0 only if loading runs no hook.
    auto count = [&ran](auto*) { ++ran; };
    CloudField<Currency<USD>> usd(Currency<USD>(1.0), "reopen:usd", count, count);
    CloudField<std::string> text("none", "reopen:text", count, count);
    CloudField<std::chrono::seconds> secs(0s, "reopen:secs", count, count);
    CloudField<bool> flag(false, "reopen:flag", count, count);
    EXPECT_DOUBLE_EQ(usd.get(), 12.34);
    EXPECT_EQ(usd.default_value, Currency<USD>(1.0));
    EXPECT_EQ(text.get(), "kept");
    EXPECT_EQ(secs.get(), -1s);
    EXPECT_TRUE(flag.get());
    EXPECT_EQ(ran, 0);
}

TEST_F(Field, RestoresInAnotherProcess) {
    // Temporary fields store four values of different kinds under the reopen keys.
    CloudField<Currency<USD>>(Currency<USD>(1.0), "reopen:usd").set(Currency<USD>(12.34));
    CloudField<std::string>("none", "reopen:text").set("kept");
    CloudField<std::chrono::seconds>(0s, "reopen:secs").set(-1s);
    CloudField<bool>(false, "reopen:flag").set(true);

    // Starts this same test binary (via the Linux /proc/self/exe link) filtered to ChildHalf and
    // pointed at this database folder; exit code 0 means every check in the child passed.
    brisq::test::child_process child(std::filesystem::read_symlink("/proc/self/exe").string(),
                                     {"--gtest_filter=FieldReopen.ChildHalf"},
                                     {{"BQ_CLOUD_DB_DIR", brisq::test::cloud_db_folder()}});
    EXPECT_EQ(child.wait_exit(std::chrono::minutes(2)), 0) << child.output();
}

}  // namespace
