// An orderly stop of the real bq-core stores what came after its last cycle: a fill that a venue
// delivers as the core is told to stop, and the retention samples taken since their last save.

#include <sys/ptrace.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

#include "tests/e2e/e2e_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace brisq::test {
namespace {

constexpr int STOP_PLACE_MARKET_ORDER = 141;
constexpr int STOP_SET_RETENTION_PERIOD = 666, STOP_SET_RETENTION_INTERVAL = 668, STOP_SET_RETENTION_ENABLED = 670;
constexpr int STOP_RETENTION_ENABLED = 669, STOP_RETENTION_INTERVAL = 667;
constexpr int STOP_TRADES_LIST = 244;
constexpr int STOP_SYNC_FUNDINGS = 577;
constexpr std::size_t SAMPLE_SIZE = 160;

using sample_clock = std::chrono::system_clock;

// Holds one thread of another process where it stands (a ptrace interrupt) while the process's
// other threads run on; the thread goes on when the hold ends.
class thread_hold {
public:
    explicit thread_hold(pid_t tid_) : tid(tid_) {
        if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) {
            failure = std::string("PTRACE_SEIZE: ") + std::strerror(errno);
            return;
        }
        seized = true;
        int status = 0;
        if (::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0 || ::waitpid(tid, &status, __WALL) != tid ||
            !WIFSTOPPED(status))
            failure = std::string("PTRACE_INTERRUPT: ") + std::strerror(errno);
    }
    ~thread_hold() {
        if (seized) ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    }
    thread_hold(thread_hold const&) = delete;
    thread_hold& operator=(thread_hold const&) = delete;

    bool held() const { return seized && failure.empty(); }
    std::string failure;

private:
    pid_t tid;
    bool seized = false;
};

class OrderlyStop : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (IsSkipped()) return;
        open_pair(51, a, b);
    }

    // The times the stored retention samples were taken, oldest first (the first field of each
    // 160-byte record: nanoseconds since the epoch, little-endian): those of the blocks that the
    // index names, or, without an index, of an earlier version's single blob. Read through one
    // connection: each new one would read the whole log of the stopped core again.
    std::vector<sample_clock::time_point> stored_samples() const {
        std::vector<sample_clock::time_point> out;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(database_file().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return out;
        }
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db, "SELECT value FROM registry WHERE key = ?", -1, &s, nullptr);
        // The value of `key`, from its `skip`th record on when it holds records.
        auto const read = [&](std::string const& key, std::size_t skip, bool records) {
            std::string value;
            sqlite3_reset(s);
            if (sqlite3_bind_text(s, 1, key.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
                auto const* bytes = static_cast<char const*>(sqlite3_column_blob(s, 0));
                if (bytes) value.assign(bytes, static_cast<std::size_t>(sqlite3_column_bytes(s, 0)));
            }
            for (std::size_t at = skip * SAMPLE_SIZE; records && at + SAMPLE_SIZE <= value.size(); at += SAMPLE_SIZE) {
                std::uint64_t ns = 0;
                for (int i = 7; i >= 0; --i) ns = ns << 8 | static_cast<unsigned char>(value[at + static_cast<std::size_t>(i)]);
                out.emplace_back(std::chrono::duration_cast<sample_clock::duration>(
                    std::chrono::nanoseconds(static_cast<std::int64_t>(ns))));
            }
            return value;
        };
        auto const index = read("data_retention:dataset:v4", 0, false);
        if (index.empty()) {
            read("data_retention:dataset:v3", 0, true);
        } else {
            std::istringstream fields(index);
            std::uint64_t first = 0, blocks = 0, head = 0, samples = 0;
            fields >> first >> blocks >> head >> samples;
            for (std::uint64_t i = 0; i < blocks; ++i)
                read("data_retention:dataset:v4:" + std::to_string(first + i), i == 0 ? head : 0, true);
            EXPECT_EQ(out.size(), samples);
        }
        sqlite3_finalize(s);
        sqlite3_close(db);
        return out;
    }

    // The sample lines of the core's CSV export: those that begin with the sample's date.
    static std::size_t exported_samples() {
        auto const r = tls_exchange(
            core_port, "GET /widgets/retention/dump.csv HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
            TLS1_3_VERSION);
        std::size_t n = 0;
        std::istringstream lines(r.received);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line[0] >= '0' && line[0] <= '9') ++n;
        return n;
    }

    // One number from the database file alone, copied without its log: what a backup, or the disk
    // after a power cut, holds.
    std::optional<long long> count_in_file_alone(std::string const& sql) const {
        temp_dir alone;
        std::filesystem::copy_file(database_file(), alone.path() / "alone.db");
        return count_in(alone.str() + "/alone.db", sql);
    }

    std::uintmax_t log_size() const {
        std::error_code ec;
        auto const size = std::filesystem::file_size(database_file() + "-wal", ec);
        return ec ? 0 : size;
    }

    std::unique_ptr<SimulatedVenue> a, b;
};

TEST_F(OrderlyStop, SigtermRightAfterAFillKeepsTheTradeTheOrderAndTheLatestSamples) {
    std::string id;
    std::size_t exported = 0;
    sample_clock::time_point stopped;
    std::string first_run;
    auto const trade_of = [&] { return "SELECT COUNT(*) FROM stats_trades_v4 WHERE int_ord_id = '" + id + "'"; };
    {
        auto core = start_core();
        auto client = dashboard();
        // A sample every second from now on, kept for an hour.
        command(*client, STOP_SET_RETENTION_PERIOD, "3600");
        command(*client, STOP_SET_RETENTION_INTERVAL, "1");
        command(*client, STOP_SET_RETENTION_ENABLED, "1");
        ASSERT_TRUE(seen(*client, STOP_RETENTION_INTERVAL, "", "1")) << core->output();
        ASSERT_TRUE(seen(*client, STOP_RETENTION_ENABLED, "", "1")) << core->output();

        // Accepted and executed by the venue; its fill waits.
        a->hold_next_fills();
        command(*client, STOP_PLACE_MARKET_ORDER, "1|A|5|1");
        ASSERT_TRUE(wait_until([&] { return a->order_ids().size() == 1; }, long_wait)) << core->output();
        id = a->order_ids()[0];
        ASSERT_TRUE(count_reaches("SELECT COUNT(*) FROM stats_orders_v8 WHERE id = '" + id + "'", 1))
            << core->output();
        ASSERT_TRUE(wait_until([&] { return (exported = exported_samples()) >= 3; }, long_wait)) << core->output();
        client->close();

        // The fill reaches the core as it is told to stop: its main thread, which runs the cycles
        // that store statistics and samples, is held while the adapter client takes the fill, and
        // goes on only once the signal is there.
        {
            thread_hold const hold(core->pid());
            ASSERT_TRUE(hold.held()) << hold.failure;
            stopped = sample_clock::now();
            a->release_held();
            ASSERT_TRUE(core->wait_for_output("Order \"" + id + "\" on adapter A is FILLED", long_wait)) << core->output();
            core->send_signal(SIGTERM);
        }
        ASSERT_EQ(core->wait_exit(long_wait), 0) << core->output();
        first_run = core->output();
    }
    // Stored by the stop itself.
    EXPECT_EQ(count(trade_of()), 1) << first_run;
    EXPECT_GT(std::stod(text("SELECT fee FROM stats_orders_v8 WHERE id = '" + id + "'").value_or("0")), 0.0);
    auto const samples = stored_samples();
    ASSERT_GE(samples.size(), exported);
    // A sample a second until the main thread was held: the latest within a second and a half of it.
    EXPECT_GT(samples.back(), stopped - std::chrono::milliseconds(1500));

    // A restart finds them: the trades list of a connecting dashboard holds the trade, and the
    // samples are kept by the next stop.
    auto core = start_core();
    auto client = dashboard();
    EXPECT_TRUE(wait_until(
        [&] {
            for (auto const& m : client->messages())
                if (m.rfind("#" + std::to_string(STOP_TRADES_LIST) + "\x1c", 0) == 0 && m.find(id) != std::string::npos)
                    return true;
            return false;
        },
        long_wait))
        << core->output();
    core->send_signal(SIGTERM);
    ASSERT_EQ(core->wait_exit(long_wait), 0) << core->output();
    EXPECT_EQ(count(trade_of()), 1);
    auto const kept = stored_samples();
    ASSERT_GE(kept.size(), samples.size());
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), kept.begin()));
}

// A long list stored by an earlier version as one blob is stored anew as blocks by the first
// save, in several writes. The core killed during that save, or stopped during a save, loses at
// most the samples taken since the last save that completed: a restart finds a whole list.
TEST_F(OrderlyStop, KilledOrStoppedDuringASaveTheCoreKeepsTheLastCompleteList) {
    {
        // The retention settings, kept by the registry: a sample every second, kept an hour.
        auto core = start_core();
        auto client = dashboard();
        command(*client, STOP_SET_RETENTION_PERIOD, "3600");
        command(*client, STOP_SET_RETENTION_INTERVAL, "1");
        command(*client, STOP_SET_RETENTION_ENABLED, "1");
        ASSERT_TRUE(seen(*client, STOP_RETENTION_ENABLED, "", "1")) << core->output();
        client->close();
        core->send_signal(SIGTERM);
        ASSERT_EQ(core->wait_exit(long_wait), 0) << core->output();
    }
    // 300,000 samples of the last 50 minutes, 10 ms apart, as an earlier version stored them.
    constexpr std::size_t seeded = 300'000;
    std::vector<sample_clock::time_point> old;
    {
        auto const newest = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                sample_clock::now().time_since_epoch()).count();
        std::string bytes(seeded * SAMPLE_SIZE, '\0');
        for (std::size_t i = 0; i < seeded; ++i) {
            auto const ns = static_cast<std::uint64_t>(newest - static_cast<std::int64_t>(seeded - i) * 10'000'000);
            for (std::size_t b = 0; b < 8; ++b) bytes[i * SAMPLE_SIZE + b] = static_cast<char>(ns >> (8 * b));
            old.emplace_back(std::chrono::duration_cast<sample_clock::duration>(
                std::chrono::nanoseconds(static_cast<std::int64_t>(ns))));
        }
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(database_file().c_str(), &db), SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        ASSERT_EQ(sqlite3_exec(db, "DELETE FROM registry WHERE key LIKE 'data_retention:dataset:%'", nullptr, nullptr,
                               nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO registry (key, value) VALUES ('data_retention:dataset:v3', ?)",
                                     -1, &s, nullptr),
                  SQLITE_OK);
        sqlite3_bind_blob(s, 1, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
        EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
        sqlite3_finalize(s);
        sqlite3_close(db);
    }
    auto const blocks_stored = [&] {
        return count("SELECT COUNT(*) FROM registry WHERE key LIKE 'data_retention:dataset:v4:%'").value_or(0);
    };
    // A whole list: the seeded samples first, then those taken since, in order.
    auto const whole = [&](std::vector<sample_clock::time_point> const& samples) {
        return samples.size() >= seeded && std::equal(old.begin(), old.end(), samples.begin()) &&
               std::is_sorted(samples.begin(), samples.end());
    };

    // Killed once the first blocks are written: the save has begun, and perhaps ended.
    {
        auto core = start_core();
        auto client = dashboard();
        command(*client, STOP_SET_RETENTION_ENABLED, "1");  // saves at once
        ASSERT_TRUE(wait_until([&] { return blocks_stored() > 0; }, long_wait)) << core->output();
        core->send_signal(SIGKILL);
        ASSERT_TRUE(exits_with(*core, 128 + SIGKILL));
    }
    auto const after_kill = stored_samples();
    EXPECT_TRUE(whole(after_kill)) << after_kill.size();

    // Stopped while a save is being written: the stop ends it and stores what was taken since.
    std::size_t exported = 0;
    {
        auto core = start_core();
        auto client = dashboard();
        ASSERT_TRUE(seen(*client, STOP_RETENTION_ENABLED, "", "1")) << core->output();
        exported = exported_samples();
        command(*client, STOP_SET_RETENTION_ENABLED, "1");  // saves at once
        ASSERT_TRUE(wait_until([&] { return blocks_stored() > 0; }, long_wait)) << core->output();
        core->send_signal(SIGTERM);
        ASSERT_EQ(core->wait_exit(long_wait), 0) << core->output();
    }
    auto const kept = stored_samples();
    ASSERT_TRUE(whole(kept)) << kept.size();
    EXPECT_GE(kept.size(), exported);
    EXPECT_TRUE(std::equal(after_kill.begin(), after_kill.end(), kept.begin()));
    // Stored as blocks only, with nothing outside the index.
    EXPECT_EQ(count("SELECT COUNT(*) FROM registry WHERE key = 'data_retention:dataset:v3'"), 0);
    auto const index = text("SELECT value FROM registry WHERE key = 'data_retention:dataset:v4'").value_or("");
    std::istringstream fields(index);
    long long first = 0, blocks = -1;
    fields >> first >> blocks;
    EXPECT_EQ(blocks_stored(), blocks) << index;
}

// A fundings history synchronisation runs on a thread of its own. Stopped after one has ended,
// or while one still waits for venue B (which never answers), the core ends that thread with
// its stop: it exits 0, the attempt writes nothing after the stop, and the database file alone
// holds every row (its log is empty).
TEST_F(OrderlyStop, AStopAfterOrDuringAFundingsSyncEndsItsThreadAndLeavesTheFileWhole) {
    using namespace std::chrono;
    for (bool const b_answers : {true, false}) {
        SCOPED_TRACE(b_answers ? "after a sync" : "during a sync");
        auto options = exchange("SimVenueB", 52, -1000);
        options.answers_funding_history = b_answers;
        b.reset();
        b = std::make_unique<SimulatedVenue>(options);
        write_instance(8, a->port(), b->port());
        a->settle_funding();
        std::string output;
        {
            auto core = start_core();
            auto client = dashboard();
            auto const now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
            command(*client, STOP_SYNC_FUNDINGS,
                    std::to_string(now - 3'600'000) + "|" + std::to_string(now + 3'600'000));
            ASSERT_TRUE(core->wait_for_output(b_answers ? " ended. Summary: " : " in period between ", long_wait))
                << core->output();
            ASSERT_TRUE(count_reaches("SELECT COUNT(*) FROM journal_v5 WHERE message LIKE 'Funding history record%'", 1))
                << core->output();
            client->close();
            core->send_signal(SIGTERM);
            ASSERT_TRUE(exits_with(*core, 0));
            output = core->output();
        }
        auto const stopping = output.find("Stopping trade algorithm");
        ASSERT_NE(stopping, std::string::npos) << output;
        EXPECT_EQ(output.find("Fundings history synchronization", stopping), std::string::npos) << output;

        EXPECT_EQ(log_size(), 0u);
        EXPECT_EQ(count_in_file_alone("SELECT COUNT(*) FROM journal_v5 WHERE message LIKE 'Stopping trade algorithm%'"),
                  b_answers ? 1 : 2);
        EXPECT_EQ(count_in_file_alone("SELECT COUNT(*) FROM journal_v5 WHERE message LIKE 'Fundings history%' AND "
                                      "id > (SELECT MAX(id) FROM journal_v5 WHERE message LIKE 'Stopping trade%')"),
                  0);
        EXPECT_GE(count_in_file_alone("SELECT COUNT(*) FROM stats_fundings_v8").value_or(0), 1);
        EXPECT_EQ(count_in_file_alone("SELECT COUNT(*) FROM journal_v5 WHERE message LIKE '% failed. No response%'"),
                  0);
    }
}

}  // namespace
}  // namespace brisq::test
