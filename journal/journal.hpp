#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/enums.hpp"
#include "core/uid.hpp"
#include "ipn/event.hpp"
#include "journal/journal_record.hpp"

namespace brisq {

namespace ipn {
class Server;
}

// The process-wide journal of decisions, alarms and errors. Producers on any thread only
// queue a copy of the record under one short lock; the writer thread stores what is queued in
// "journal_v5", one transaction per pass, and keeps each record until it is stored (another
// program's lock only delays it); then it sends each record live to every authenticated
// session of the web server and echoes it on the console, and between passes prunes the
// instance's old log files. The journal also reports the settings the registry could not store.
//
// Locks, never nested except as stated: `queue_mtx` (queue, flush counters, writer state);
// `server_mtx` (the web server pointer; held while one record is broadcast); `settings_mtx`
// (application kind, instance id, retention); `delete_mtx` (the delete statement).
class journal {
public:
    static inline const std::string DB_TABLE_NAME = "journal_v5";
    static inline const std::string DEFAULT_LOG_FOLDER = "/var/log/brisq";

    // The live feed: one record's dumpJson(-1).
    class IPN_BroadcastJournalEvent final : public ipn::StringEvent {
    public:
        static constexpr std::uint16_t topic = 0xAF6F;
        explicit IPN_BroadcastJournalEvent(std::string payload) : ipn::StringEvent(std::move(payload)) {}
        explicit IPN_BroadcastJournalEvent(std::shared_ptr<ipn::RawEvent> const& raw) : ipn::StringEvent(raw) {}
        std::uint16_t get_topic() const override { return topic; }
    };

    // Constructed on first use: creates the log folder (a failure reaches the caller, and the
    // next call tries again) and starts the writer thread.
    static journal& instance();

    // Where old log files are pruned; "/var/log/brisq" unless set before the first use. A
    // change after the first use creates the folder and checks it at the end of the next pass.
    static void set_log_folder(std::filesystem::path folder);
    static std::filesystem::path log_folder();

    // Prepares the table and statements on the open database and takes the settings; until
    // then every record is dropped. A later call only replaces the settings.
    static void init(application const& kind, ipn::Server* server, std::string const& instance_id,
                     std::chrono::days const& retention);
    static bool is_initialized();
    static void no_alarms(bool const& value);

    // Queues a copy of the record; returns at once. Dropped before init.
    static void write(JournalRecord const& record);

    static void message(std::string const& text, JournalRecordTopic const& topic, uid const& routine_id,
                        std::string const& instance_id);
    // Nothing is queued while alarms are switched off.
    static void alarm(Alarm const& code, std::string const& text, JournalRecordTopic const& topic,
                      uid const& routine_id, std::string const& instance_id);
    static void warning(std::string const& text, JournalRecordTopic const& topic, uid const& routine_id,
                        std::string const& instance_id);
    static void error(std::string const& text, JournalRecordTopic const& topic, uid const& routine_id,
                      std::string const& instance_id);
    static void verbose(std::string const& text, JournalRecordTopic const& topic, uid const& routine_id,
                        std::string const& instance_id);

    // Blocks until every record queued before the call is in the table.
    static void flush_queue();

    // Sees every record as it is queued, on the writing thread (tests read alarm codes, which
    // the table does not keep). An empty function removes the observer.
    static void observe(std::function<void(JournalRecord const&)> observer);

    // For shut-down, before the web server goes away: stores and sends what is queued, then
    // stops using the server. Records written afterwards are stored and echoed only.
    static void release_server();

    // Markup the dashboard renders; the console shows it unchanged.
    static std::string decorate_entity(std::string const& label, std::string const& text);
    static std::string decorate_symbol(std::string const& text);
    static std::string decorate_title(std::string const& text);
    static std::string decorate_value(std::string const& text);
    static std::string decorate_positive(std::string const& text);
    static std::string decorate_negative(std::string const& text);
    static std::string decorate_start();
    static std::string decorate_finish();

    // Queries of the stored records. `till` is excluded by count and page and included by
    // remove. The search text is matched with LIKE as a bound value.
    static std::string construct_retriever_query(std::chrono::system_clock::time_point const& from,
                                                 std::chrono::system_clock::time_point const& till,
                                                 std::set<JournalRecordType> const& types,
                                                 std::set<JournalRecordTopic> const& topics,
                                                 std::string const& search);
    static std::int32_t get_record_count(std::chrono::system_clock::time_point const& from,
                                         std::chrono::system_clock::time_point const& till,
                                         std::set<JournalRecordType> const& types,
                                         std::set<JournalRecordTopic> const& topics, std::string const& search);
    static std::vector<JournalRecord> get_journal_page(std::int32_t const& offset, std::int32_t const& count,
                                                     std::chrono::system_clock::time_point const& from,
                                                     std::chrono::system_clock::time_point const& till,
                                                     std::set<JournalRecordType> const& types,
                                                     std::set<JournalRecordTopic> const& topics,
                                                     std::string const& search);
    static void remove(std::chrono::system_clock::time_point const& from,
                       std::chrono::system_clock::time_point const& till);
    // Moves every stored record of the run to the topic, including records still queued.
    static void retag_records(JournalRecordTopic const& topic, uid const& routine_id);
    // The same without waiting: queued as an item of its own, the writer moves the run's
    // records once every record queued before it is stored. flush_queue() waits for it too.
    static void queue_retag(JournalRecordTopic const& topic, uid const& routine_id);

    template <class Iterator>
    static std::string join_enum(Iterator begin, Iterator end, char separator) {
        std::string out;
        for (auto it = begin; it != end; ++it) {
            if (it != begin) out += separator;
            out += std::to_string(static_cast<std::int32_t>(*it));
        }
        return out;
    }

    ~journal();
    journal(journal const&) = delete;
    journal& operator=(journal const&) = delete;

private:
    journal();

    // One item of the writer's queue: a record to store, or a retag of the records before it
    // (the record then carries only the topic and the run).
    struct queued_item {
        JournalRecord record;
        bool retag = false;
    };

    void enqueue(JournalRecord&& record, bool retag = false);
    // The UPDATE of a retag, on the calling thread.
    static void move_to_topic(JournalRecordTopic const& topic, uid const& routine_id);
    // Blocks until the counter reaches the number of records queued so far.
    void wait_for(std::uint64_t journal::*counter);
    void mark(std::uint64_t journal::*counter, std::uint64_t count = 1);
    void queue_new(JournalRecordType type, Alarm code, std::string const& text, JournalRecordTopic const& topic,
                   uid const& routine_id, std::string const& instance_id);
    bool stopping();
    void writer();
    void process(std::vector<JournalRecord> const& batch);
    // Stores the batch in one transaction, trying again with a growing pause while the
    // database is busy or failing for a passing reason; order is kept, as the records behind it
    // wait. Only a record SQLite refuses for good, or, at shut-down, a batch still not stored
    // after `shutdown_grace`, is given up, with a console error naming it.
    void store(std::vector<JournalRecord> const& batch);
    // One row; the SQLite result code.
    int insert(JournalRecord const& record);
    // The live feed, kept apart from the rest so that only it needs the web server.
    void attach_feed();
    void broadcast(JournalRecord const& record);
    void check_log_retention();
    void on_database_init();

    std::atomic<bool> initialized{false};
    bool running = true;  // under queue_mtx

    std::mutex settings_mtx;
    application kind{};
    std::string instance_id;
    std::chrono::days log_retention{1};

    std::mutex queue_mtx;
    std::deque<queued_item> queue;
    std::condition_variable wake;
    bool writer_waiting = false;
    bool writer_ended = false;
    std::uint64_t queued_total = 0;
    std::uint64_t stored_total = 0;  // inserted
    std::uint64_t done_total = 0;    // inserted, sent and echoed
    int flush_waiters = 0;
    std::condition_variable flushed;

    sqlite3_stmt* insert_stmt = nullptr;
    std::mutex delete_mtx;
    sqlite3_stmt* delete_stmt = nullptr;

    std::mutex server_mtx;
    ipn::Server* server = nullptr;

    // Records stored per transaction at most: a long backlog still commits in steps.
    static constexpr std::size_t max_batch = 512;
    static constexpr std::chrono::seconds shutdown_grace{10};

    std::chrono::minutes const retention_interval{10};
    std::chrono::system_clock::time_point next_retention_check;  // writer thread only
    std::atomic<bool> retention_due{false};

    std::atomic<bool> alarms_off{false};

    std::thread writer_thread;  // last: started once everything above exists
};

}  // namespace brisq
