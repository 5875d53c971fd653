/*
 * Keeps hourly open, close, min and max candles per tag in a per-process singleton backed by the
 * SQLite table "candlebox". push folds a value into the current hour's cached candle; on an hour's
 * first value it seeds the candle from the stored row, then runs a write pass once next_flush is
 * due. write_pass upserts every cached candle in one transaction and, on success, keeps only the
 * current hour in memory. fetch reads the table only and fills the hours it lacks with all-NaN
 * candles. The three prepared statements are shared, used under `mutex`, and reset before binding
 * and after stepping.
 */
#include "cloud/candlebox.hpp"

#include <cmath>

#include "cloud/database.hpp"
#include "core/clock.hpp"
#include "core/console.hpp"
#include "core/exception.hpp"

namespace brisq {

namespace {

// The row key: tag "x" in hour 480000 gives "x:480000", so each tag and hour has one row for the
// upsert to overwrite.
std::string candle_id(std::string const& tag, std::uint64_t hour) { return tag + ":" + std::to_string(hour); }

// A statement that failed to prepare is null: binding to it is skipped and its step fails.
void bind_text(sqlite3_stmt* s, const char* name, std::string const& text) {
    if (!s) return;
    // SQLITE_STATIC makes SQLite read `text` in place, so the string must outlive the step; each
    // caller keeps its id and tag alive until it resets the statement.
    sqlite3_bind_text(s, sqlite3_bind_parameter_index(s, name), text.data(), static_cast<int>(text.size()),
                      SQLITE_STATIC);
}

void bind_double(sqlite3_stmt* s, const char* name, double value) {
    if (!s) return;
    sqlite3_bind_double(s, sqlite3_bind_parameter_index(s, name), value);
}

}  // namespace

// Lets flush() skip instance(), which would create the table, when nothing was ever pushed or
// fetched.
std::atomic<bool> candlebox::constructed{false};

candlebox& candlebox::instance() {
    static candlebox self;
    return self;
}

candlebox::candlebox() {
    std::string error;
    if (database::db::exec("CREATE TABLE IF NOT EXISTS \"candlebox\" (\t\"id\" TEXT NOT NULL UNIQUE,\t\"tag\" TEXT "
                           "NOT NULL,\t\"ts\" INTEGER NOT NULL,\t\"open\" REAL NOT NULL,\t\"close\" REAL NOT "
                           "NULL,\t\"min\" REAL NOT NULL,\t\"max\" REAL NOT NULL,\tPRIMARY KEY(\"id\"));",
                           error) != SQLITE_OK) {
        // The throw leaves the function-local static in instance() uninitialised, so the next call
        // constructs again.
        throw brisq::exception(error, "brisq::candlebox::candlebox()");
    }
    database::db::prepare(
        "INSERT INTO candlebox (id, tag, ts, open, close, min, max) VALUES (:id, :tag, :ts, :open, :close, :min, "
        ":max) ON CONFLICT(id) DO UPDATE SET open = :open, close = :close, min = :min, max = :max;",
        &upsert_stmt);
    database::db::prepare("SELECT open, close, min, max FROM candlebox WHERE id = :id;", &select_by_id_stmt);
    // Returns at most the fetch_hours newest rows of the tag, newest first.
    database::db::prepare("SELECT ts, open, close, min, max FROM candlebox WHERE tag = :tag ORDER BY ts DESC LIMIT 0, " +
                              std::to_string(fetch_hours) + ";",
                          &select_by_tag_stmt);
    // Due now, so the first push writes at once.
    next_flush = clock::now();
    constructed = true;
}

std::uint64_t candlebox::current_hour() {
    auto const since_epoch = clock::now().time_since_epoch();
    // Whole hours, truncated: 7199 s after the epoch is hour 1.
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::hours>(since_epoch).count());
}

void candlebox::push(std::string const& tag, double const& value) {
    // Checked before locking, so an ignored value creates no cached candle.
    if (std::isnan(value) || tag.empty()) return;
    auto& self = instance();
    std::lock_guard lock(self.mutex);
    auto const h = current_hour();
    auto& hours = self.candles[tag];
    auto it = hours.find(h);
    if (it == hours.end()) {
        // Starts as all NaN; a stored row for this hour replaces it, so a restart continues the
        // hour's candle instead of reopening it.
        it = hours.emplace(h, candle{}).first;
        sqlite3_stmt* s = self.select_by_id_stmt;
        std::string const id = candle_id(tag, h);
        sqlite3_reset(s);
        bind_text(s, ":id", id);
        if (s && sqlite3_step(s) == SQLITE_ROW) {
            it->second = {sqlite3_column_double(s, 0), sqlite3_column_double(s, 1), sqlite3_column_double(s, 2),
                          sqlite3_column_double(s, 3)};
        } else {
            // Not stored yet (or unreadable): this push writes.
            self.next_flush = clock::now();
        }
        // Leaves no read lock on the file until the next lookup.
        sqlite3_reset(s);
    }
    auto& c = it->second;
    // Values 5, 3, 7 give open 5, min 3, max 7 and close 7; NaN fields take the first value.
    if (std::isnan(c.open)) c.open = value;
    if (std::isnan(c.min) || c.min > value) c.min = value;
    if (std::isnan(c.max) || value > c.max) c.max = value;
    c.close = value;
    self.unwritten = true;

    // The pass also drops past hours from the cache, so a push in a new hour finds only the
    // current candle.
    if (clock::now() >= self.next_flush) self.write_pass(database::db::busy_timeout);
}

bool candlebox::flush(std::chrono::milliseconds patience) {
    if (!constructed) return true;
    auto& self = instance();
    std::lock_guard lock(self.mutex);
    // With nothing unwritten, no pass runs and the result is true.
    return !self.unwritten || self.write_pass(patience);
}

bool candlebox::write_pass(std::chrono::milliseconds patience) {
    sqlite3_stmt* s = upsert_stmt;
    int const rc = database::db::write_transaction(
        [&] {
            // A failed pass keeps candles of past hours, so this loop writes them as well.
            for (auto const& [tag, by_hour] : candles) {
                for (auto const& [hour, c] : by_hour) {
                    std::string const id = candle_id(tag, hour);
                    sqlite3_reset(s);
                    bind_text(s, ":id", id);
                    bind_text(s, ":tag", tag);
                    if (s)
                        sqlite3_bind_int64(s, sqlite3_bind_parameter_index(s, ":ts"), static_cast<sqlite3_int64>(hour));
                    bind_double(s, ":open", c.open);
                    bind_double(s, ":close", c.close);
                    bind_double(s, ":min", c.min);
                    bind_double(s, ":max", c.max);
                    // A statement that failed to prepare fails the pass instead of reporting it
                    // stored.
                    int const step = s ? sqlite3_step(s) : SQLITE_MISUSE;
                    sqlite3_reset(s);
                    // The first row that does not finish ends the loop, and its code is the
                    // transaction body's result.
                    if (step != SQLITE_DONE) return step;
                }
            }
            return SQLITE_OK;
        },
        patience);
    if (rc != SQLITE_OK) {
        // Thrown from here it would end a field's change callback. The candles stay cached and
        // next_flush stays due, so the next push writes them again.
        if (failed_passes++ == 0) {
            console::error(database::db::describe(rc) +
                               " while writing the candlebox records to database! They are kept and written again.",
                           "ERROR brisq::candlebox::push()");
        }
        return false;
    }
    if (failed_passes > 0) {
        console::warning("The candlebox records are stored after " + std::to_string(failed_passes + 1) + " tries",
                         "WARNING brisq::candlebox::push()");
        failed_passes = 0;
    }
    unwritten = false;
    next_flush = clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(flush_interval);
    // Stored now: only the current hour's candles stay in memory.
    auto const h = current_hour();
    for (auto& [name, by_hour] : candles) {
        for (auto c_it = by_hour.begin(); c_it != by_hour.end();) {
            // erase returns the following element, so the loop neither skips nor revisits an
            // entry.
            c_it = c_it->first != h ? by_hour.erase(c_it) : std::next(c_it);
        }
    }
    return true;
}

std::map<std::uint64_t, candlebox::candle> candlebox::fetch(std::string const& tag) {
    std::map<std::uint64_t, candle> result;
    if (tag.empty()) return result;
    auto& self = instance();
    std::lock_guard lock(self.mutex);
    auto const h = current_hour();
    auto const window = static_cast<std::uint64_t>(self.fetch_hours);
    // Window 168 at hour h gives h-168 through h, 169 placeholders; before hour 168 it starts at 0
    // so the unsigned subtraction cannot wrap.
    for (auto hour = h >= window ? h - window : 0; hour <= h; ++hour) result.emplace(hour, candle{});
    sqlite3_stmt* s = self.select_by_tag_stmt;
    sqlite3_reset(s);
    bind_text(s, ":tag", tag);
    while (s && sqlite3_step(s) == SQLITE_ROW) {
        // Each row replaces its hour's placeholder; the map keeps keys ascending whatever order
        // the query returns them in.
        result[static_cast<std::uint64_t>(sqlite3_column_int64(s, 0))] = {
            sqlite3_column_double(s, 1), sqlite3_column_double(s, 2), sqlite3_column_double(s, 3),
            sqlite3_column_double(s, 4)};
    }
    sqlite3_reset(s);
    return result;
}

}  // namespace brisq
