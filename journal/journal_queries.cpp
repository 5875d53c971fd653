/*
 * Reads and changes the stored journal table through SQLite. Reads build a WHERE body from a
 * millisecond time range, type and topic sets and an optional search text, then run it once
 * through a one_shot statement, either counting rows or turning each row of a page into a
 * JournalRecord. Writes go through database::db::step_write and log, rather than throw, any result
 * other than SQLITE_DONE.
 */
#include <stdexcept>

#include "cloud/database.hpp"
#include "core/console.hpp"
#include "journal/journal.hpp"

namespace brisq {

namespace {

// Truncates toward zero, so 1.9 ms after the epoch gives 1 and a point before the epoch gives a
// negative count; filters and delete bounds both use it.
std::int64_t to_ms(std::chrono::system_clock::time_point const& t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

std::string column_text(sqlite3_stmt* s, int column) {
    // The text is fetched before its byte count, and the count is used so embedded zero bytes are
    // kept; a NULL column gives an empty string.
    auto const* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, column))) : std::string();
}

// A one-shot statement on the shared connection. The search pattern is always a bound value,
// so no text from the dashboard ever becomes part of the SQL.
class one_shot {
public:
    // With no connection or a failed prepare, stmt stays null: next_row then returns false and the
    // destructor finalizes nothing. SQLite gives all three :search uses one index, so one bind
    // covers them; search "abc" becomes the pattern "%abc%", a substring match.
    one_shot(std::string const& sql, std::string const& search) {
        if (sqlite3* db = database::db::ptr()) sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
        if (stmt && !search.empty()) {
            // The pattern is a member because SQLITE_STATIC makes SQLite use it without copying,
            // so it must outlive every step of the statement.
            pattern = "%" + search + "%";
            sqlite3_bind_text(stmt, sqlite3_bind_parameter_index(stmt, ":search"), pattern.data(),
                              static_cast<int>(pattern.size()), SQLITE_STATIC);
        }
    }
    ~one_shot() { sqlite3_finalize(stmt); }
    // Copying is deleted because two copies would finalize the same statement.
    one_shot(one_shot const&) = delete;
    one_shot& operator=(one_shot const&) = delete;

    bool next_row() { return stmt && sqlite3_step(stmt) == SQLITE_ROW; }
    // A write, tried again while another program holds the database.
    int write() { return database::db::step_write(stmt); }
    sqlite3_stmt* get() const { return stmt; }

private:
    sqlite3_stmt* stmt = nullptr;
    std::string pattern;
};

void report_write_failure(int rc, std::string const& what) {
    console::error(database::db::describe(rc) + " while " + what,
                   "ERROR brisq::journal");
}

}  // namespace

// Builds only the WHERE body, writing times and enum codes in as numbers while the search stays
// the :search parameter; from = epoch + 1500 ms and till = epoch + 2000 ms give "timestamp >= 1500
// AND timestamp < 2000 ...", a half-open range.
std::string journal::construct_retriever_query(std::chrono::system_clock::time_point const& from,
                                               std::chrono::system_clock::time_point const& till,
                                               std::set<JournalRecordType> const& types,
                                               std::set<JournalRecordTopic> const& topics,
                                               std::string const& search) {
    std::string q = "timestamp >= " + std::to_string(to_ms(from));
    q += " AND timestamp < " + std::to_string(to_ms(till));
    q += " AND type IN (" + join_enum(types.begin(), types.end(), ',') + ")";
    q += " AND topic IN (" + join_enum(topics.begin(), topics.end(), ',') + ")";
    // Added only for a non-empty search, the same test one_shot uses before binding, so the
    // parameter exists exactly when a value is bound.
    if (!search.empty()) q += " AND (message LIKE :search OR context LIKE :search OR routine_id LIKE :search)";
    return q;
}

std::int32_t journal::get_record_count(std::chrono::system_clock::time_point const& from,
                                       std::chrono::system_clock::time_point const& till,
                                       std::set<JournalRecordType> const& types,
                                       std::set<JournalRecordTopic> const& topics, std::string const& search) {
    one_shot q("SELECT COUNT(*) FROM " + DB_TABLE_NAME + " WHERE " +
                   construct_retriever_query(from, till, types, topics, search) + ";",
               search);
    // COUNT(*) always yields one row, so 0 from here also covers a statement that could not be
    // prepared or stepped.
    return q.next_row() ? sqlite3_column_int(q.get(), 0) : 0;
}

std::vector<JournalRecord> journal::get_journal_page(std::int32_t const& offset, std::int32_t const& count,
                                                     std::chrono::system_clock::time_point const& from,
                                                     std::chrono::system_clock::time_point const& till,
                                                     std::set<JournalRecordType> const& types,
                                                     std::set<JournalRecordTopic> const& topics,
                                                     std::string const& search) {
    // SQLite reads "LIMIT a, b" as offset a, count b: offset 40 and count 20 give the 41st to 60th
    // matching rows, oldest first.
    one_shot q("SELECT * FROM " + DB_TABLE_NAME + " WHERE " +
                   construct_retriever_query(from, till, types, topics, search) +
                   "ORDER BY timestamp ASC LIMIT " + std::to_string(offset) + ", " + std::to_string(count) + ";",
               search);
    std::vector<JournalRecord> page;
    while (q.next_row()) {
        sqlite3_stmt* s = q.get();
        JournalRecord r;
        // Columns are read by position from SELECT *, so this order (id, timestamp, type, topic,
        // instance, routine, context, message) must match the table; alarm is not read and stays
        // 0.
        r.id = static_cast<std::uint64_t>(sqlite3_column_int64(s, 0));
        r.timestamp = std::chrono::system_clock::time_point(std::chrono::milliseconds(sqlite3_column_int64(s, 1)));
        r.type = static_cast<JournalRecordType>(sqlite3_column_int(s, 2));
        r.topic = sqlite3_column_int(s, 3);
        r.instance_id = column_text(s, 4);
        std::string const routine = column_text(s, 5);
        // Assigning the text parses it into the uid, which can throw std::invalid_argument.
        try {
            r.routine_id = routine;
        } catch (std::invalid_argument const&) {
            // A damaged row is still shown, under the null run.
            console::warning("Journal record #" + std::to_string(r.id) + " has an invalid routine id <" + routine +
                                 ">",
                             "WARNING brisq::journal::get_journal_page()");
            r.routine_id = std::uint64_t{0};
        }
        r.context = column_text(s, 6);
        r.message = column_text(s, 7);
        page.push_back(std::move(r));
    }
    return page;
}

void journal::remove(std::chrono::system_clock::time_point const& from,
                     std::chrono::system_clock::time_point const& till) {
    // Every caller shares the instance's one prepared delete statement, so the mutex keeps another
    // caller's bindings from replacing these before the step; with no statement nothing is
    // removed.
    auto& self = instance();
    std::lock_guard lock(self.delete_mtx);
    sqlite3_stmt* s = self.delete_stmt;
    if (!s) return;
    // The reset before binding clears any earlier run, and the reset after the step leaves the
    // statement inactive until the next call.
    sqlite3_reset(s);
    sqlite3_bind_int64(s, sqlite3_bind_parameter_index(s, ":timestamp_from"), to_ms(from));
    sqlite3_bind_int64(s, sqlite3_bind_parameter_index(s, ":timestamp_till"), to_ms(till));
    int const rc = database::db::step_write(s);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) report_write_failure(rc, "removing journal records");
}

void journal::retag_records(JournalRecordTopic const& topic, uid const& routine_id) {
    // The flush runs first, so whatever it writes is already in the table when the update changes
    // topics by routine id.
    flush_queue();
    move_to_topic(topic, routine_id);
}

void journal::queue_retag(JournalRecordTopic const& topic, uid const& routine_id) {
    auto& self = instance();
    // Before initialization the request is dropped silently; otherwise it is queued as a record
    // carrying only the topic and routine id, with the flag true.
    if (!self.initialized) return;
    JournalRecord item;
    item.topic = topic;
    item.routine_id = routine_id;
    self.enqueue(std::move(item), true);
}

void journal::move_to_topic(JournalRecordTopic const& topic, uid const& routine_id) {
    one_shot q("UPDATE " + DB_TABLE_NAME + " SET topic = :topic WHERE routine_id = :routine_id;", {});
    if (!q.get()) return;
    // The routine id is matched as its text form; this string outlives the write, as SQLITE_STATIC
    // requires.
    std::string const routine = routine_id.as_string();
    sqlite3_bind_int(q.get(), sqlite3_bind_parameter_index(q.get(), ":topic"), topic);
    sqlite3_bind_text(q.get(), sqlite3_bind_parameter_index(q.get(), ":routine_id"), routine.data(),
                      static_cast<int>(routine.size()), SQLITE_STATIC);
    int const rc = q.write();
    if (rc != SQLITE_DONE) report_write_failure(rc, "moving journal records to another topic");
}

}  // namespace brisq
