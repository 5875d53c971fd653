/*
 * Keeps text and blob values by key in a SQLite table "registry", through four statements that the
 * singleton's constructor prepares once and every call reuses. Each public static call gets
 * instance(), locks its mutex, resets and binds the shared statement, steps it, and resets it
 * again. The typed setters and getters turn values into text and back, and go through setString
 * and getString. A batch records operations in order, and write() replays them inside one database
 * transaction, stopping at the first one that fails. Failed writes throw; report_failure passes a
 * key and error to the reporter slot, with a console error as its fallback.
 */
#include "cloud/registry.hpp"

#include <limits>
#include <stdexcept>

#include "cloud/database.hpp"
#include "core/commons.hpp"
#include "core/console.hpp"
#include "core/exception.hpp"
#include "core/reporter_slot.hpp"

namespace brisq {

namespace {

// The key is UNIQUE and the primary key, which gives INSERT_SQL's ON CONFLICT(key) a conflict
// target.
const char* const CREATE_REGISTRY =
    "CREATE TABLE IF NOT EXISTS \"registry\" (\t\"key\" TEXT NOT NULL UNIQUE,\t\"value\" TEXT,\tPRIMARY KEY(\"key\"));";
// An upsert: writing an existing key replaces its value instead of failing. Both uses of :value
// share one parameter index, so a single bind fills both.
const char* const INSERT_SQL =
    "INSERT INTO registry (key, value) VALUES (:key, :value) ON CONFLICT(key) DO UPDATE SET value = :value;";
const char* const SELECT_SQL = "SELECT value FROM registry WHERE key = :key;";
const char* const DELETE_SQL = "DELETE FROM registry WHERE key = :key;";
// A half-open range [key, end). With past_prefix("ab") as end ("ac"), it deletes "ab", "abz" and
// "ab\xFF" but not "ac". TEXT compares in byte order here.
const char* const DELETE_RANGE_SQL = "DELETE FROM registry WHERE key >= :key AND key < :end;";

// On failure SQLite leaves *statement null, and the error is only logged. Later calls see the null
// statement: writes throw SQLITE_MISUSE, and reads find nothing.
void prepare(const char* sql, sqlite3_stmt** statement) {
    if (sqlite3_prepare_v2(database::db::ptr(), sql, -1, statement, nullptr) != SQLITE_OK) {
        const char* m = sqlite3_errmsg(database::db::ptr());
        console::error(std::string("Cannot prepare statement (") + (m ? m : "") + "): " + sql,
                       "ERROR brisq::registry::registry()");
    }
}

void bind_key(sqlite3_stmt* s, std::string const& key) {
    // SQLITE_STATIC means SQLite does not copy the key, so `key` must outlive every step that
    // follows this bind.
    sqlite3_bind_text(s, sqlite3_bind_parameter_index(s, ":key"), key.data(), static_cast<int>(key.size()),
                      SQLITE_STATIC);
}

// Runs one write statement for `key`; `bind_value` binds what else it takes. A statement that
// failed to prepare reports SQLite's misuse code.
template <class Bind>
void step_write(sqlite3_stmt* s, std::string const& key, Bind&& bind_value, const char* what) {
    // Starts as misuse so that a statement which never prepared still reaches the throw below.
    int rc = SQLITE_MISUSE;
    if (s) {
        // Clears any row or result left by the statement's previous use before new values are
        // bound.
        sqlite3_reset(s);
        bind_key(s, key);
        // A value that cannot be bound (too big) is not stored: stepping would write whatever
        // the statement still held from an earlier call.
        rc = bind_value(s);
        // Steps only after a successful bind. A write counts as done only when this returns
        // SQLITE_DONE.
        if (rc == SQLITE_OK) rc = database::db::step_write(s);
        // Resets and clears bindings so the statement keeps no pointer into the caller's strings
        // after it returns.
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
    }
    // A value that is too big stops here with SQLITE_TOOBIG, e.g. "Error #18 while writing the
    // registry record to database!".
    if (rc != SQLITE_DONE) throw std::runtime_error("Error #" + std::to_string(rc) + " while " + what + "!");
}

const char* const WRITING = "writing the registry record to database";

// Used by getString and getBlob when the select returns no row.
[[noreturn]] void missing(std::string const& key) {
    throw std::invalid_argument("Registry key \"" + key + "\" not exists!");
}

reporter_slot<void(std::string const&, std::string const&)> reporter;

}  // namespace

void registry::set_failure_reporter(failure_reporter r) { reporter.set(std::move(r)); }

// Passes the key and error to the installed reporter. The lambda is the console fallback handed to
// the slot.
void registry::report_failure(std::string const& key, std::string const& error) {
    reporter.report(
        [&] {
            console::error("The value of \"" + key + "\" was not stored: " + error, "ERROR brisq::registry");
        },
        key, error);
}

// A table version of 0 means the table was never made: it is created, then marked as version 1. A
// failed create throws out of instance(), while a failed prepare leaves a null statement.
registry::registry() {
    if (database::db::get_table_version("registry") == 0) {
        std::string error;
        if (database::db::exec(CREATE_REGISTRY, error) != SQLITE_OK) {
            throw brisq::exception(error, "brisq::registry::on_database_init()");
        }
        database::db::set_table_version("registry", 1);
    }
    prepare(INSERT_SQL, &insert_stmt);
    prepare(SELECT_SQL, &select_stmt);
    prepare(DELETE_SQL, &delete_stmt);
    prepare(DELETE_RANGE_SQL, &delete_range_stmt);
}

registry& registry::instance() {
    // A throwing constructor leaves the object unconstructed; the next call tries again.
    static registry instance;
    return instance;
}

// Builds the singleton up front, so a failure to create the table shows at init and not at the
// first read or write.
void registry::init() {
    instance();
}

void registry::write_text(std::string const& key, std::string const& value) {
    step_write(
        insert_stmt, key,
        [&](sqlite3_stmt* s) {
            // A size above INT_MAX would overflow the int length argument. SQLITE_TOOBIG skips the
            // step, and step_write throws.
            if (value.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return SQLITE_TOOBIG;
            return sqlite3_bind_text(s, sqlite3_bind_parameter_index(s, ":value"), value.data(),
                                     static_cast<int>(value.size()), SQLITE_STATIC);
        },
        WRITING);
}

template <class F>
bool registry::read(std::string const& key, F&& take) {
    // With no select statement every key reads as absent: contains gives false and the getters
    // throw.
    sqlite3_stmt* s = select_stmt;
    if (!s) return false;
    sqlite3_reset(s);
    bind_key(s, key);
    // Any result other than a row, including an error, counts as not found.
    bool found = sqlite3_step(s) == SQLITE_ROW;
    // `take` must copy what it reads: column pointers stay valid only until the reset below.
    if (found) take(s);
    // Reset at once: a select left on its row keeps a shared lock on the file until the
    // statement's next use, and no other program could write to the database meanwhile.
    sqlite3_reset(s);
    return found;
}

bool registry::contains(std::string const& key) {
    auto& self = instance();
    std::lock_guard lock(self.mtx);
    // An empty `take`: this only checks that the row exists.
    return self.read(key, [](sqlite3_stmt*) {});
}

void registry::setString(std::string const& key, std::string const& value) {
    auto& self = instance();
    std::lock_guard lock(self.mtx);
    self.write_text(key, value);
}

void registry::setInt(std::string const& key, int const& value) {
    // For example, -42 is stored as the text "-42", which getInt reads back with std::stoi.
    setString(key, std::to_string(value));
}

void registry::setDouble(std::string const& key, double const& value) {
    setString(key, commons::to_string_with_precision(value, 8));
}

void registry::setUnsignedLongLong(std::string const& key, std::uint64_t const& value) {
    setString(key, std::to_string(value));
}

void registry::setBool(std::string const& key, bool const& value) {
    // getBool compares with "true" alone, so any other stored text reads as false.
    setString(key, value ? "true" : "false");
}

void registry::setBlob(std::string const& key, std::vector<std::uint8_t> const& bytes) {
    auto& self = instance();
    std::lock_guard lock(self.mtx);
    // An empty blob deletes the row. A later getBlob of that key then throws for a missing key; it
    // does not return an empty vector.
    if (bytes.empty()) {
        step_write(self.delete_stmt, key, [](sqlite3_stmt*) { return SQLITE_OK; }, "removing the registry record from the database");
        return;
    }
    step_write(
        self.insert_stmt, key,
        [&](sqlite3_stmt* s) {
            if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return SQLITE_TOOBIG;
            return sqlite3_bind_blob(s, sqlite3_bind_parameter_index(s, ":value"), bytes.data(),
                                     static_cast<int>(bytes.size()), SQLITE_STATIC);
        },
        WRITING);
}

void registry::batch::set_blob(std::string key, std::vector<std::uint8_t> bytes) {
    // The same rule as setBlob: an empty blob is queued as a removal.
    if (bytes.empty()) return remove(std::move(key));
    ops.push_back({op::BLOB, std::move(key), {}, std::move(bytes)});
}

void registry::batch::set_string(std::string key, std::string value) {
    ops.push_back({op::TEXT, std::move(key), std::move(value), {}});
}

void registry::batch::remove(std::string key) { ops.push_back({op::REMOVE, std::move(key), {}, {}}); }

void registry::batch::remove_prefixed(std::string prefix) {
    // Rejected when queued, not when written: past_prefix has no end for an empty prefix, and the
    // range would cover every key.
    if (prefix.empty()) throw std::invalid_argument("An empty registry key prefix names every key");
    ops.push_back({op::REMOVE_PREFIXED, std::move(prefix), {}, {}});
}

namespace {

// The first text after every text that starts with `prefix`, in the keys' byte order.
std::string past_prefix(std::string prefix) {
    while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF) prefix.pop_back();
    if (prefix.empty()) throw std::invalid_argument("A registry key prefix of 0xFF bytes only");
    // Drops trailing 0xFF bytes and raises the last byte that remains: "ab" gives "ac", and
    // "a\xFF" gives "b".
    prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
    return prefix;
}

// Shared by the batch's text and blob operations. It returns SQLITE_TOOBIG instead of binding a
// size the int length cannot hold.
int bind_value(sqlite3_stmt* s, void const* data, std::size_t size, bool blob) {
    if (size > static_cast<std::size_t>(std::numeric_limits<int>::max())) return SQLITE_TOOBIG;
    int const at = sqlite3_bind_parameter_index(s, ":value");
    return blob ? sqlite3_bind_blob(s, at, data, static_cast<int>(size), SQLITE_STATIC)
                : sqlite3_bind_text(s, at, static_cast<char const*>(data), static_cast<int>(size), SQLITE_STATIC);
}

}  // namespace

void registry::write(batch const& writes) {
    auto& self = instance();
    std::lock_guard lock(self.mtx);
    // Each statement runs inside the transaction, which already holds the write lock: none of
    // them waits, and the whole is tried again when the transaction's start had to.
    auto const step = [](sqlite3_stmt* s, auto&& bind) {
        // A statement that never prepared fails the whole batch with SQLITE_MISUSE.
        if (!s) return SQLITE_MISUSE;
        sqlite3_reset(s);
        int rc = bind(s);
        if (rc == SQLITE_OK) rc = sqlite3_step(s);
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        // DONE becomes OK, so the loop below can treat OK as "continue".
        return rc == SQLITE_DONE ? SQLITE_OK : rc;
    };
    // Operations run in the order they were added, so later ones win. set_string("a", "1")
    // followed by remove("a") leaves no row "a".
    int const rc = database::db::write_transaction([&] {
        for (auto const& o : writes.ops) {
            int rc = SQLITE_OK;
            switch (o.kind) {
                case batch::op::TEXT:
                case batch::op::BLOB:
                    rc = step(self.insert_stmt, [&](sqlite3_stmt* s) {
                        bind_key(s, o.key);
                        return o.kind == batch::op::BLOB ? bind_value(s, o.bytes.data(), o.bytes.size(), true)
                                                         : bind_value(s, o.text.data(), o.text.size(), false);
                    });
                    break;
                case batch::op::REMOVE:
                    rc = step(self.delete_stmt, [&](sqlite3_stmt* s) {
                        bind_key(s, o.key);
                        return SQLITE_OK;
                    });
                    break;
                case batch::op::REMOVE_PREFIXED: {
                    // Worked out for each operation. SQLITE_TRANSIENT below makes SQLite copy it.
                    auto const end = past_prefix(o.key);
                    rc = step(self.delete_range_stmt, [&](sqlite3_stmt* s) {
                        bind_key(s, o.key);
                        return sqlite3_bind_text(s, sqlite3_bind_parameter_index(s, ":end"), end.data(),
                                                 static_cast<int>(end.size()), SQLITE_TRANSIENT);
                    });
                    break;
                }
            }
            // The first failing operation stops the loop and returns its code; the rest are not
            // run.
            if (rc != SQLITE_OK) return rc;
        }
        return SQLITE_OK;
    });
    // The message gives the number of queued operations, not the number that ran.
    if (rc != SQLITE_OK)
        throw std::runtime_error(database::db::describe(rc) + " while writing " + std::to_string(writes.ops.size()) +
                                 " registry records together to database!");
}

std::string registry::getString(std::string const& key) {
    auto& self = instance();
    std::lock_guard lock(self.mtx);
    std::string value;
    bool found = self.read(key, [&](sqlite3_stmt* s) {
        // Up to the first zero byte; a NULL value reads as the empty text.
        if (auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 0))) value = text;
    });
    // An existing row whose value is NULL returns "", while a missing row throws.
    if (!found) missing(key);
    return value;
}

int registry::getInt(std::string const& key) {
    // Throws std::invalid_argument for a missing key or non-numeric text, and std::out_of_range
    // for a number beyond int.
    return std::stoi(getString(key));
}

double registry::getDouble(std::string const& key) {
    try {
        // Every exception is swallowed, including the one for a missing key, so absent keys and
        // bad text both give 0.0.
        return std::stod(getString(key));
    } catch (std::exception const&) {
        return 0.0;
    }
}

std::uint64_t registry::getUnsignedLongLong(std::string const& key) {
    return std::stoull(getString(key));
}

bool registry::getBool(std::string const& key) {
    return getString(key) == "true";
}

std::vector<std::uint8_t> registry::getBlob(std::string const& key) {
    auto& self = instance();
    std::lock_guard lock(self.mtx);
    std::vector<std::uint8_t> bytes;
    bool found = self.read(key, [&](sqlite3_stmt* s) {
        // Text stored by setString is read back as its bytes. A NULL or zero-length value leaves
        // the vector empty.
        auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(s, 0));
        int size = sqlite3_column_bytes(s, 0);
        if (data && size > 0) bytes.assign(data, data + size);
    });
    if (!found) missing(key);
    return bytes;
}

}  // namespace brisq
