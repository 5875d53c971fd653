#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace brisq {

// The persistent key/value store behind every persistent Cloud field, in the table "registry".
// Values are kept in fixed text forms (numbers in decimal, doubles with 8 decimals, "true"/"false")
// or as raw blobs. Every operation holds the registry's one lock, so calls from the pipe thread,
// the main thread and adapter threads never share a statement. Nothing is cached: every read
// goes to SQLite. The lock is a leaf: nothing is called back while it is held.
// A write that meets another program's lock is retried within the database's busy time-out;
// one that still fails throws, and the row keeps its previous value.
class registry {
public:
    // Told of a value that could not be stored: (key, error text). The journal installs one at
    // init; without one the console shows it. Called with no lock of the registry held.
    using failure_reporter = std::function<void(std::string const& key, std::string const& error)>;
    static void set_failure_reporter(failure_reporter reporter);
    static void report_failure(std::string const& key, std::string const& error);

    sqlite3_stmt* insert_stmt = nullptr;
    sqlite3_stmt* select_stmt = nullptr;
    sqlite3_stmt* delete_stmt = nullptr;
    sqlite3_stmt* delete_range_stmt = nullptr;

    static registry& instance();
    static void init();

    static bool contains(std::string const& key);

    static void setString(std::string const& key, std::string const& value);
    static void setInt(std::string const& key, int const& value);
    static void setDouble(std::string const& key, double const& value);
    static void setUnsignedLongLong(std::string const& key, std::uint64_t const& value);
    static void setBool(std::string const& key, bool const& value);
    // An empty vector removes the key.
    static void setBlob(std::string const& key, std::vector<std::uint8_t> const& bytes);

    // Throws std::invalid_argument "Registry key \"<key>\" not exists!" for a missing key.
    static std::string getString(std::string const& key);
    static int getInt(std::string const& key);
    // 0.0 for a missing key or a text that is not a number.
    static double getDouble(std::string const& key);
    static std::uint64_t getUnsignedLongLong(std::string const& key);
    static bool getBool(std::string const& key);
    static std::vector<std::uint8_t> getBlob(std::string const& key);

    // Writes stored together or not at all: one transaction.
    class batch {
    public:
        // An empty value removes the key, as setBlob does.
        void set_blob(std::string key, std::vector<std::uint8_t> bytes);
        void set_string(std::string key, std::string value);
        void remove(std::string key);
        // Removes every key that starts with `prefix` (not empty).
        void remove_prefixed(std::string prefix);

    private:
        friend class registry;
        struct op {
            enum kind_t { TEXT, BLOB, REMOVE, REMOVE_PREFIXED } kind;
            std::string key;
            std::string text;
            std::vector<std::uint8_t> bytes;
        };
        std::vector<op> ops;
    };
    // Stores the batch in one transaction, tried again while another program holds the database
    // (within its busy time-out). Throws std::runtime_error when it fails: nothing of it is stored.
    // Takes the registry's lock, then the connection's for the transaction: never call it, or any
    // registry call, inside database::db::transaction.
    static void write(batch const& writes);

    template <class E>
    static void setEnum(std::string const& key, E const& value) {
        static_assert(std::is_enum_v<E>);
        setString(key, std::to_string(static_cast<std::int64_t>(static_cast<std::underlying_type_t<E>>(value))));
    }

    template <class E>
    static E getEnum(std::string const& key) {
        static_assert(std::is_enum_v<E>);
        return static_cast<E>(std::stoi(getString(key)));
    }

    registry(registry const&) = delete;
    registry& operator=(registry const&) = delete;

private:
    registry();
    ~registry() = default;

    std::mutex mtx;

    void write_text(std::string const& key, std::string const& value);
    // Runs the select and hands the row's column to `take`; false when no row.
    template <class F>
    bool read(std::string const& key, F&& take);
};

}  // namespace brisq
