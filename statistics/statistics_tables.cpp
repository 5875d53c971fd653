// The statistics tables: each one described once, column by column (name, declaration, the
// record's value it stores and where a loaded row puts it), and from that description its
// statements, its loads at start and the save pass.

#include <cmath>
#include <functional>
#include <limits>

#include <nlohmann/json.hpp>

#include "adapters/client.hpp"
#include "cloud/database.hpp"
#include "core/clock.hpp"
#include "core/console.hpp"
#include "core/exception.hpp"
#include "journal/journal.hpp"
#include "statistics/statistics.hpp"

namespace brisq::algo::universal {

using namespace statistics;

namespace {

// Reading by position; NULL reads as 0 unless asked to be NaN.
struct row {
    // The statement must already be stepped onto a row; a row only reads through the pointer and
    // is valid until that statement is stepped again or reset.
    sqlite3_stmt* s;
    std::int64_t i64(int i) const { return sqlite3_column_int64(s, i); }
    // The signed column value is reinterpreted bit for bit, so it reverses the unsigned bind
    // below: 2^63 is stored as -2^63 and reads back as 2^63.
    std::uint64_t u64(int i) const { return static_cast<std::uint64_t>(i64(i)); }
    double d(int i) const { return sqlite3_column_double(s, i); }
    double nan_d(int i) const {
        // The type is checked before reading, because sqlite3_column_double would turn a NULL into
        // 0.0 and the two cases could no longer be told apart.
        return sqlite3_column_type(s, i) == SQLITE_NULL ? std::numeric_limits<double>::quiet_NaN() : d(i);
    }
    std::string text(int i) const {
        // The text is fetched before its byte count, the order SQLite needs for the count to match
        // the returned text. Embedded NUL bytes are kept, and a NULL column gives a null pointer
        // and so an empty string.
        auto const* t = reinterpret_cast<char const*>(sqlite3_column_text(s, i));
        return t ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string();
    }
};

// Binding a value to a parameter; SQLite stores a NaN double as NULL. Enumerations, flags and
// ids are stored as integers, amounts as their double in their own unit, times in milliseconds.
void bind_value(sqlite3_stmt* s, int i, std::int64_t v) { sqlite3_bind_int64(s, i, v); }
void bind_value(sqlite3_stmt* s, int i, std::int32_t v) { sqlite3_bind_int64(s, i, v); }
// The bit pattern is kept unchanged, so an id above INT64_MAX is stored as a negative integer and
// row::u64 gives the original value back.
void bind_value(sqlite3_stmt* s, int i, std::uint64_t v) { sqlite3_bind_int64(s, i, static_cast<std::int64_t>(v)); }
void bind_value(sqlite3_stmt* s, int i, double v) { sqlite3_bind_double(s, i, v); }
// Stored as exactly 0 or 1, because read_value treats only 1 as true.
void bind_value(sqlite3_stmt* s, int i, bool v) { sqlite3_bind_int(s, i, v ? 1 : 0); }
void bind_value(sqlite3_stmt* s, int i, std::string const& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary such as the dumped routine list
    // can be destroyed as soon as the bind returns.
    sqlite3_bind_text(s, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}
// A uid goes through whichever overload matches the type that as_number() returns, and is read
// back through row::u64.
void bind_value(sqlite3_stmt* s, int i, uid const& v) { bind_value(s, i, v.as_number()); }
// Milliseconds since the epoch; read_value turns them back with time_from_signed_ms, so times
// before the epoch survive as negative numbers.
void bind_value(sqlite3_stmt* s, int i, time_point const& v) { bind_value(s, i, ms_since_epoch(v)); }
template <class E>
    requires std::is_enum_v<E>
void bind_value(sqlite3_stmt* s, int i, E v) {
    // Enumerations are bound through int. read_value goes back through std::int32_t, so the two
    // stay symmetric for any enumerator that fits in 32 bits.
    sqlite3_bind_int(s, i, static_cast<int>(v));
}
template <class U>
void bind_value(sqlite3_stmt* s, int i, currency::Currency<U> const& v) {
    // The amount's raw value is stored, so its unit is not recorded in the row.
    bind_value(s, i, v.value());
}

// Where a loaded column's NULL goes: 0 for most, NaN for the amounts that may be unknown.
enum class nulls { zero, nan };

// The nulls choice is ignored for text: a NULL reads as an empty string.
void read_value(row const& r, int i, nulls, std::string& v) { v = r.text(i); }
// The 64-bit column value is narrowed to 32 bits.
void read_value(row const& r, int i, nulls, std::int32_t& v) { v = static_cast<std::int32_t>(r.i64(i)); }
void read_value(row const& r, int i, nulls, std::uint64_t& v) { v = r.u64(i); }
void read_value(row const& r, int i, nulls n, double& v) { v = n == nulls::nan ? r.nan_d(i) : r.d(i); }
// Only exactly 1 reads as true: a stored 2 or -1 reads as false.
void read_value(row const& r, int i, nulls, bool& v) { v = r.i64(i) == 1; }
void read_value(row const& r, int i, nulls, uid& v) { v = uid(r.u64(i)); }
void read_value(row const& r, int i, nulls, time_point& v) { v = time_from_signed_ms(r.i64(i)); }
template <class E>
    requires std::is_enum_v<E>
void read_value(row const& r, int i, nulls, E& v) {
    // The value is narrowed to std::int32_t before the cast, which mirrors the int used by
    // bind_value for enumerations.
    v = static_cast<E>(static_cast<std::int32_t>(r.i64(i)));
}
template <class U>
void read_value(row const& r, int i, nulls n, currency::Currency<U>& v) {
    // The double is assigned to the currency. With nulls::zero a NULL becomes 0, with nulls::nan
    // it becomes NaN.
    v = n == nulls::nan ? r.nan_d(i) : r.d(i);
}

// One column of a table of records R.
template <class R>
struct column {
    // Quoted by create_sql, and used as the ":name" parameter in the upsert, which write_row looks
    // up by name.
    char const* name;
    char const* declaration;
    // Takes the statement, a parameter index found by name, and the record whose member it binds.
    std::function<void(sqlite3_stmt*, int, R const&)> bind;
    // The int is the column's position in the spec's list, and each_record uses it as the position
    // in SELECT *. The list must therefore follow the stored table's column order, whatever
    // upsert_order says.
    std::function<void(R&, row const&, int)> read;
};

// A column that stores the member as it is.
template <class R, class T>
column<R> col(char const* name, char const* declaration, T R::*member, nulls n = nulls::zero) {
    // The member pointer is captured by value and the overload is chosen from the member's type,
    // so a member type with no bind_value or read_value overload fails to compile.
    return {name, declaration, [member](sqlite3_stmt* s, int i, R const& r) { bind_value(s, i, r.*member); },
            [member, n](R& r, row const& x, int i) { read_value(x, i, n, r.*member); }};
}

// Describes one table; each table_of specialization builds one as a function-local static.
template <class R>
struct table_spec {
    // A reference to the class's table-name string, which must outlive every static spec that
    // refers to it.
    std::string const& name;
    std::vector<column<R>> columns;
    char const* constraint = "";             // empty: none
    char const* select_tail = ";";           // after "SELECT * FROM <name>"
    // Only changes the order of names in the INSERT text. Values are bound by parameter name, so
    // each one still reaches its own column.
    std::vector<char const*> upsert_order{};  // empty: the table order
    // When set, it replaces the whole generated SET list. Volume uses this so that a conflict
    // updates only its volume.
    char const* on_conflict = "";            // empty: every column but id
};

using S = Statistics;
// Appended after the columns by create_sql. Tables that pass an empty string get no table-level
// key and rely on their UNIQUE id for ON CONFLICT(id).
constexpr char const* key_id = "PRIMARY KEY(\"id\")";

// A horizontal's routine ids: a compact JSON array of uid texts, "null" for none. Read item by
// item, so a malformed list keeps the ids read before the fault; the list ends at its first item
// that is not an id text.
column<Horizontal> routine_ids_column() {
    // An empty list is written as the text "null". When read back, null parses as a top-level
    // value at depth 0, which the callback ignores, so the list stays empty.
    return {"routine_ids", "TEXT",
            [](sqlite3_stmt* s, int i, Horizontal const& h) {
                if (h._routine_ids.empty()) return bind_value(s, i, std::string("null"));
                auto list = nlohmann::json::array();
                for (auto const& id : h._routine_ids) list.push_back(id.as_string());
                bind_value(s, i, list.dump());
            },
            [](Horizontal& h, row const& r, int i) {
                // A NULL or empty column leaves the record's list as the new record has it.
                auto const ids = r.text(i);
                if (ids.empty()) return;
                bool stopped = false;
                nlohmann::json::parser_callback_t take = [&](int depth, nlohmann::json::parse_event_t event,
                                                             nlohmann::json& value) {
                    // Only scalar values directly inside the top-level array are taken. Once one
                    // item has been rejected, every later value is skipped.
                    if (stopped || depth != 1 || event != nlohmann::json::parse_event_t::value) return true;
                    try {
                        if (!value.is_string()) throw std::invalid_argument("not an id text");
                        // Constructing the uid from the text may throw; the catch below turns that
                        // into the end of the list.
                        h._routine_ids.emplace_back(value.get<std::string>());
                    } catch (std::exception const&) {
                        stopped = true;
                    }
                    return true;
                };
                // With exceptions disabled, a syntax error returns a discarded value instead of
                // throwing, so the ids the callback already stored stay in the record.
                [[maybe_unused]] auto const parsed = nlohmann::json::parse(ids, take, false);
            }};
}

// A snapshot's id is its time in whole seconds.
column<PositionSnapshot> snapshot_time_column() {
    // UNIQUE on whole seconds means a second snapshot in the same second conflicts on id, and the
    // upsert then overwrites the first row.
    return {"id", "INTEGER NOT NULL UNIQUE",
            [](sqlite3_stmt* s, int i, PositionSnapshot const& p) {
                // duration_cast truncates, so the sub-second part is lost: 12.9 s after the epoch
                // is stored as 12, and loading gives back exactly 12 s.
                bind_value(s, i, std::int64_t{std::chrono::duration_cast<std::chrono::seconds>(p.time.time_since_epoch()).count()});
            },
            [](PositionSnapshot& p, row const& r, int i) { p.time = time_point(std::chrono::seconds(r.i64(i))); }};
}

// Only declared; a record type without a specialization below fails at link time.
template <class R>
table_spec<R> const& table_of();

template <>
table_spec<Trade> const& table_of() {
    using R = Trade;
    // Built once, on the first call, by thread-safe static initialization. Column order here is
    // the table's order, and load_trades reads the timestamp at position 4.
    static table_spec<R> const t{
        S::TRADES_TABLE_NAME,
        {col("id", "TEXT NOT NULL UNIQUE", &R::_id), col("ext_ord_id", "TEXT", &R::_external_order_id),
         col("int_ord_id", "TEXT", &R::_internal_order_id), col("routine_id", "INTEGER", &R::_routine_id),
         col("timestamp", "INTEGER", &R::_timestamp), col("instrument", "INTEGER", &R::_letter),
         col("symbol", "TEXT", &R::_symbol), col("side", "INTEGER", &R::_side),
         col("role", "INTEGER", &R::_market_role), col("amount", "REAL", &R::_amount),
         col("price", "REAL", &R::_price), col("fee", "REAL", &R::_fee), col("exchange", "INTEGER", &R::_exchange)},
        key_id,
        " ORDER BY timestamp DESC;"};
    return t;
}

template <>
table_spec<statistics::Order> const& table_of() {
    using R = statistics::Order;
    // Same layout pattern as trades; the orders load takes its key from the record's _timestamp
    // rather than from the raw column.
    static table_spec<R> const t{
        S::ORDERS_TABLE_NAME,
        {col("id", "TEXT NOT NULL UNIQUE", &R::_id), col("ord_id", "TEXT", &R::_external_order_id),
         col("routine_id", "INTEGER", &R::_routine_id), col("timestamp", "INTEGER", &R::_timestamp),
         col("instrument", "INTEGER", &R::_letter), col("symbol", "TEXT", &R::_ticker),
         col("type", "INTEGER", &R::_type), col("side", "INTEGER", &R::_side),
         col("role", "INTEGER", &R::_market_role), col("state", "INTEGER", &R::_state),
         col("result", "INTEGER", &R::_result), col("amount_plan", "REAL", &R::_plan_amount_usd),
         col("price_plan", "REAL", &R::_plan_price), col("amount_fact", "REAL", &R::_fact_amount_usd),
         col("price_fact", "REAL", &R::_fact_price), col("fee", "REAL", &R::_fee),
         col("exchange", "INTEGER", &R::_exchange), col("slip", "REAL", &R::_slip),
         col("amount_plan_cont", "REAL", &R::_plan_amount_cont), col("amount_fact_cont", "REAL", &R::_fact_amount_cont),
         col("rpl", "REAL", &R::_rpl)},
        key_id,
        " ORDER BY timestamp DESC;"};
    return t;
}

template <>
table_spec<Vertical> const& table_of() {
    using R = Vertical;
    // upsert_order only moves "no" next to id in the INSERT. SELECT * still returns the declared
    // order, which is why the verticals load reads the timestamp at position 1.
    static table_spec<R> const t{
        S::VERTICALS_TABLE_NAME,
        {col("id", "INTEGER UNIQUE", &R::_id), col("timestamp", "INTEGER", &R::_timestamp),
         col("state", "INTEGER", &R::_state), col("result", "INTEGER", &R::_result),
         col("direction", "INTEGER", &R::_direction), col("mode", "INTEGER", &R::_trade_mode),
         col("role_a", "INTEGER", &R::_market_role_a), col("role_b", "INTEGER", &R::_market_role_b),
         col("price_plan_a", "REAL", &R::_price_plan_a), col("price_plan_b", "REAL", &R::_price_plan_b),
         col("price_fact_a", "REAL", &R::_price_fact_a), col("price_fact_b", "REAL", &R::_price_fact_b),
         col("amount", "REAL", &R::_double_amount), col("fee_a", "REAL", &R::_fee_a), col("fee_b", "REAL", &R::_fee_b),
         col("best_barrier", "REAL", &R::_best_barrier), col("usd_rate", "REAL", &R::_usd_rate),
         col("fee_usd", "REAL", &R::_fee_usd), col("finalized", "INTEGER", &R::_finalized),
         col("delta_plan", "REAL", &R::_delta_plan), col("delta_fact", "REAL", &R::_delta_fact, nulls::nan),
         col("slip_a", "REAL", &R::_slip_a), col("slip_b", "REAL", &R::_slip_b), col("profit", "REAL", &R::_profit),
         col("category", "INTEGER", &R::_category), col("stable_coin_rate", "REAL", &R::_stable_coin_rate),
         col("no", "INTEGER", &R::_no)},
        key_id,
        " ORDER BY timestamp ASC;",
        {"id", "no", "timestamp", "state", "result", "direction", "mode", "role_a", "role_b", "price_plan_a",
         "price_plan_b", "price_fact_a", "price_fact_b", "amount", "fee_a", "fee_b", "best_barrier", "usd_rate",
         "fee_usd", "finalized", "delta_plan", "delta_fact", "slip_a", "slip_b", "profit", "category",
         "stable_coin_rate"}};
    return t;
}

template <>
table_spec<Horizontal> const& table_of() {
    using R = Horizontal;
    // The stored open fee, not feeOpen(): that one is doubled while the leg is open, and loading
    // it back would double it again at every start.
    static table_spec<R> const t{
        S::HORIZONTALS_TABLE_NAME,
        {col("id", "INTEGER NOT NULL UNIQUE", &R::_id), col("date_open", "INTEGER", &R::_date_open),
         col("maturity", "INTEGER", &R::_maturity), col("instrument", "INTEGER", &R::_instrument),
         col("symbol", "TEXT", &R::_symbol), col("side", "INTEGER", &R::_side), col("amount", "REAL", &R::_amount_usd),
         col("price_open", "REAL", &R::_entry_price), col("price_close", "REAL", &R::_exit_price),
         col("fee_open", "REAL", &R::_open_fee), col("fee_close", "REAL", &R::_close_fee),
         col("usd_rate", "REAL", &R::_usd_rate), col("amount_cont", "REAL", &R::_amount_cont),
         col("profit", "REAL", &R::_profit), col("exchange", "INTEGER", &R::_exchange),
         col("revenue", "REAL", &R::_revenue), routine_ids_column(), col("revenue_src", "REAL", &R::_revenue_src),
         col("revenue_div_ast", "REAL", &R::_revenue_div_ast), col("revenue_div_prc", "REAL", &R::_revenue_div_prc),
         col("validation", "INTEGER", &R::_validation), col("affordable_div", "REAL", &R::_affordable_div),
         col("date_close", "INTEGER", &R::_date_close)},
        key_id,
        " ORDER BY date_open DESC;"};
    // The horizontals load keys each record by its _date_open member, the same column this select
    // orders by.
    return t;
}

template <>
table_spec<Iteration> const& table_of() {
    using R = Iteration;
    // Iterations are loaded oldest first, before their volumes, which load_iterations reads
    // afterwards.
    static table_spec<R> const t{
        S::ITERATIONS_TABLE_NAME,
        {col("id", "INTEGER NOT NULL UNIQUE", &R::_id), col("timestamp", "INTEGER", &R::_timestamp),
         col("state", "INTEGER", &R::_state), col("maturity", "INTEGER", &R::_maturity),
         col("direction", "INTEGER", &R::_direction), col("profit_ab_fact", "REAL", &R::_profit_ab_fact),
         col("profit_ba_fact", "REAL", &R::_profit_ba_fact), col("profit_ab_plan", "REAL", &R::_profit_ab_plan),
         col("profit_ba_plan", "REAL", &R::_profit_ba_plan), col("opened", "REAL", &R::_opened),
         col("closed", "REAL", &R::_closed), col("block_size", "REAL", &R::_block_size)},
        key_id,
        " ORDER BY timestamp ASC;"};
    return t;
}

template <>
table_spec<Volume> const& table_of() {
    using R = Volume;
    // There is no table-level key, and the UNIQUE id is what ON CONFLICT(id) resolves against. For
    // example, writing an existing id generates "... ON CONFLICT(id) DO UPDATE SET volume =
    // :volume;", which leaves iteration, vertical and horizontal as first stored.
    static table_spec<R> const t{
        S::VOLUMES_TABLE_NAME,
        {col("id", "INTEGER NOT NULL UNIQUE", &R::_id), col("iteration", "INTEGER", &R::_iteration),
         col("vertical", "INTEGER DEFAULT 0", &R::_vertical), col("horizontal", "INTEGER DEFAULT 0", &R::_horizontal),
         col("volume", "REAL DEFAULT 0", &R::_volume)},
        "",
        ";",
        {},
        "volume = :volume"};
    return t;
}

template <>
table_spec<Funding> const& table_of() {
    using R = Funding;
    // position_cont is declared TEXT although a double is bound: stored databases have it so.
    static table_spec<R> const t{
        S::FUNDINGS_TABLE_NAME,
        {col("id", "INTEGER NOT NULL UNIQUE", &R::_id), col("timestamp", "INTEGER", &R::_timestamp),
         col("funding_timestamp", "INTEGER", &R::_funding_timestamp), col("letter", "INTEGER", &R::_letter),
         col("exchange", "INTEGER", &R::_exchange), col("ticker", "TEXT", &R::_ticker),
         col("position_cont", "TEXT", &R::_position_cont, nulls::nan),
         col("position_usd", "REAL", &R::_position_usd, nulls::nan), col("usd_rate", "REAL", &R::_usd_rate, nulls::nan),
         col("funding_cost_ast", "REAL", &R::_funding_cost_ast, nulls::nan),
         col("funding_cost_usd", "REAL", &R::_funding_cost_usd, nulls::nan),
         col("funding_rate_src", "REAL", &R::_funding_rate_src, nulls::nan),
         col("funding_rate_prf", "REAL", &R::_funding_rate_prf, nulls::nan), col("agg_id", "INTEGER", &R::_agg_id),
         col("no", "INTEGER", &R::_no)},
        key_id,
        " ORDER BY funding_timestamp;"};
    return t;
}

template <>
table_spec<AggFunding> const& table_of() {
    using R = AggFunding;
    // The agg-fundings load keys each record by the raw date_begin column, position 2 here.
    static table_spec<R> const t{
        S::AGG_FUNDINGS_TABLE_NAME,
        {col("id", "INTEGER NOT NULL UNIQUE", &R::_id), col("no", "INTEGER", &R::_no),
         col("date_begin", "INTEGER", &R::_date_begin), col("date_end", "INTEGER", &R::_date_end),
         col("state", "INTEGER", &R::_state), col("profit_usd", "REAL", &R::_profit_usd, nulls::nan),
         col("profit_fr", "REAL", &R::_profit_fr, nulls::nan),
         col("fundings_plan_a", "INTEGER", &R::_fundings_plan_a, nulls::nan),
         col("fundings_plan_b", "INTEGER", &R::_fundings_plan_b, nulls::nan),
         col("fundings_plan_c", "INTEGER", &R::_fundings_plan_c, nulls::nan),
         col("fundings_fact_a", "INTEGER", &R::_fundings_fact_a, nulls::nan),
         col("fundings_fact_b", "INTEGER", &R::_fundings_fact_b, nulls::nan),
         col("fundings_fact_c", "INTEGER", &R::_fundings_fact_c, nulls::nan)},
        key_id,
        " ORDER BY date_begin ASC;"};
    return t;
}

template <>
table_spec<OHJunction> const& table_of() {
    using R = OHJunction;
    // The two ids are declared TEXT and given integers: TEXT affinity keeps their decimal text.
    static table_spec<R> const t{
        S::OH_JUNCTIONS_TABLE_NAME,
        {col("id", "INTEGER NOT NULL UNIQUE", &R::_id), col("horizontal_id", "TEXT", &R::_horizontal_id),
         col("int_ord_id", "TEXT", &R::_order_id), col("order_share", "REAL", &R::_share),
         col("is_open", "INTEGER", &R::_open)},
        ""};
    return t;
}

template <>
table_spec<PositionSnapshot> const& table_of() {
    using R = PositionSnapshot;
    // The snapshot_at and snapshot_before statements read rows through this column list too, so
    // their SQL has to select every column in this order.
    static table_spec<R> const t{
        S::SNAPSHOTS_TABLE_NAME,
        {snapshot_time_column(), col("usd_rate_ab", "REAL", &R::usd_rate_ab, nulls::nan),
         col("usd_rate_c", "REAL", &R::usd_rate_c, nulls::nan), col("cont_a", "REAL", &R::cont_a, nulls::nan),
         col("usd_a", "REAL", &R::usd_a, nulls::nan), col("cont_b", "REAL", &R::cont_b, nulls::nan),
         col("usd_b", "REAL", &R::usd_b, nulls::nan), col("cont_c", "REAL", &R::cont_c, nulls::nan),
         col("usd_c", "REAL", &R::usd_c, nulls::nan)},
        key_id};
    return t;
}

template <class R>
std::string create_sql(table_spec<R> const& t) {
    // Example for a two-column spec: CREATE TABLE IF NOT EXISTS "t" ("id" INTEGER UNIQUE, "x"
    // REAL, PRIMARY KEY("id"));. An existing table is left as it is, even when its columns differ
    // from the spec.
    std::string sql = "CREATE TABLE IF NOT EXISTS \"" + t.name + "\" (";
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
        if (i) sql += ", ";
        sql += std::string("\"") + t.columns[i].name + "\" " + t.columns[i].declaration;
    }
    // Tests for an empty C string: an empty constraint adds nothing.
    if (*t.constraint) sql += std::string(", ") + t.constraint;
    return sql + ");";
}

template <class R>
std::string upsert_sql(table_spec<R> const& t) {
    // Names here are not quoted, unlike in create_sql.
    std::vector<std::string> names;
    if (t.upsert_order.empty())
        for (auto const& c : t.columns) names.emplace_back(c.name);
    else
        names.assign(t.upsert_order.begin(), t.upsert_order.end());
    std::string list, values, set;
    for (auto const& n : names) {
        // The comma operator appends the separator to both lists in one statement.
        if (!list.empty()) list += ", ", values += ", ";
        list += n;
        values += ":" + n;
        // id appears in the column and value lists but never in SET, since it is the conflict
        // target.
        if (n == "id") continue;
        if (!set.empty()) set += ", ";
        set += n + " = :" + n;
    }
    if (*t.on_conflict) set = t.on_conflict;
    return "INSERT INTO " + t.name + " (" + list + ") VALUES (" + values + ") ON CONFLICT(id) DO UPDATE SET " + set +
           ";";
}

// Binds by parameter name. A name the statement lacks gives index 0, and SQLite then binds nothing
// and returns SQLITE_RANGE, which is ignored here.
void put(sqlite3_stmt* s, char const* name, std::int64_t v) { bind_value(s, sqlite3_bind_parameter_index(s, name), v); }
void put(sqlite3_stmt* s, char const* name, std::string const& v) {
    bind_value(s, sqlite3_bind_parameter_index(s, name), v);
}
// Bound as a signed 64-bit integer, matching the INTEGER id columns, where bind_value stored the
// same number.
void put(sqlite3_stmt* s, char const* name, uid const& v) { put(s, name, static_cast<std::int64_t>(v.as_number())); }

void journal_write_error(int rc, char const* what) {
    // The message is "Error #" followed by the code, the caller's text (which supplies its own
    // surrounding spaces) and the connection's latest error message.
    journal::error("Error #" + std::to_string(rc) + what + sqlite3_errmsg(database::db::ptr()), 0, uid(std::uint64_t{0}),
                   "");
}

// Steps a load's statement row by row.
template <class Fn>
void each_row(sqlite3_stmt* s, Fn fn) {
    // A statement whose prepare failed arrives as null, and the load then finds no rows.
    if (!s) return;
    // sqlite3_reset keeps the parameters a caller has just bound, so the bound values of
    // get_nearest_position_snapshot survive this reset.
    sqlite3_reset(s);
    while (sqlite3_step(s) == SQLITE_ROW) fn(row{s});
    // A select left on its row would hold a read snapshot until its next use.
    sqlite3_reset(s);
}

// Every row of the select as a new record (modified flag clear), handed to `place` with its row.
template <class R, class Place>
void each_record(sqlite3_stmt* s, Place place) {
    // The spec's columns are read by position, so SELECT * must return them in the spec's order.
    auto const& columns = table_of<R>().columns;
    each_row(s, [&](row const& r) {
        auto record = std::make_shared<R>();
        for (std::size_t i = 0; i < columns.size(); ++i) columns[i].read(*record, r, static_cast<int>(i));
        // The row is still positioned when place runs, so the callback can read extra raw columns,
        // as several loads do for their keys.
        place(std::move(record), r);
    });
}

}  // namespace

// The statement is prepared lazily. If prepare fails, handle stays null and the next call tries
// again.
sqlite3_stmt* Statistics::statement::get() {
    if (!handle) database::db::prepare(sql, &handle);
    if (handle) {
        // Reset and cleared bindings on each use: a parameter the caller does not bind is NULL
        // instead of a value left over from the previous use.
        sqlite3_reset(handle);
        sqlite3_clear_bindings(handle);
    }
    return handle;
}

void Statistics::make_tables() {
    // Each entry is constructed with the shared mutex, and position in the vector is the table's
    // index.
    auto add = [this]<class R>(table_spec<R> const& spec) {
        auto& t = tables.emplace_back(mtx);
        t.upsert.sql = upsert_sql(spec);
        t.select.sql = "SELECT * FROM " + spec.name + spec.select_tail;
        t.delete_all.sql = "DELETE FROM " + spec.name;
        // The single-row delete binds :id, as text for the TEXT-keyed tables and as an integer for
        // the others.
        t.delete_one.sql = "DELETE FROM " + spec.name + " WHERE id = :id";
    };
    // In table_index order.
    add(table_of<Trade>());
    add(table_of<statistics::Order>());
    add(table_of<Vertical>());
    add(table_of<Horizontal>());
    add(table_of<Iteration>());
    add(table_of<Volume>());
    add(table_of<Funding>());
    add(table_of<AggFunding>());
    add(table_of<OHJunction>());
    add(table_of<PositionSnapshot>());
}

template <class R>
int Statistics::write_row(table_index t, R const& record) {
    // upsert_parameters is cached per table, so all writes of one table share one prepared
    // statement and its indices.
    auto& state = table(t);
    auto* s = state.upsert.get();
    // When prepare failed, the connection's last error code is returned; callers treat anything
    // but SQLITE_DONE as a failure.
    if (!s) return sqlite3_errcode(database::db::ptr());
    auto const& columns = table_of<R>().columns;
    // Each column's parameter, found once by its name.
    if (state.upsert_parameters.empty())
        for (auto const& c : columns)
            state.upsert_parameters.push_back(sqlite3_bind_parameter_index(s, (std::string(":") + c.name).c_str()));
    // Each column binds at its cached index. Because get() cleared the bindings first, no value
    // from the previous record can remain.
    for (std::size_t i = 0; i < columns.size(); ++i) columns[i].bind(s, state.upsert_parameters[i], record);
    int const rc = database::db::step_write(s);
    // Reset so the statement is not left active between writes; its bindings are cleared on the
    // next get().
    sqlite3_reset(s);
    return rc;
}

void Statistics::on_database_init() {
    // Only the verticals creation checks its result and throws; for the other tables a failed exec
    // is not reported here.
    std::lock_guard lock(mtx);
    database::db::exec(create_sql(table_of<Trade>()));
    database::db::exec(create_sql(table_of<statistics::Order>()));
    // Version 0 means the table has never been recorded as created. After a successful creation it
    // is marked 1, so later starts skip this block.
    if (database::db::get_table_version(VERTICALS_TABLE_VERSION) == 0) {
        std::string error;
        if (database::db::exec(create_sql(table_of<Vertical>()), error) != SQLITE_OK) {
            throw brisq::exception(error, "brisq::algo::universal::Statistics::on_database_init()::stats_verticals_v1");
        }
        database::db::set_table_version(VERTICALS_TABLE_VERSION, 1);
    }
    database::db::exec(create_sql(table_of<Horizontal>()));
    database::db::exec(create_sql(table_of<Iteration>()));
    database::db::exec(create_sql(table_of<Volume>()));
    database::db::exec(create_sql(table_of<Funding>()));
    database::db::exec(create_sql(table_of<AggFunding>()));
    database::db::exec(create_sql(table_of<OHJunction>()));
    database::db::exec(create_sql(table_of<PositionSnapshot>()));
}

// ---- loads ----

void Statistics::load_trades_from_database() {
    // The held trades are dropped first, so the result reflects only what the table holds.
    std::lock_guard lock(mtx);
    clear_trades_held();
    gathering const gather{&trades_by_id, &trades_by_order};
    each_record<Trade>(table(trades_t).select.get(), [&](std::shared_ptr<Trade> t, row const& r) {
        // Position 4 is the raw timestamp column in the trades table's order (id, ext_ord_id,
        // int_ord_id, routine_id, timestamp).
        put_trade(free_key(trades, r.u64(4)), std::move(t));
    });
}

void Statistics::load_orders_from_database() {
    std::lock_guard lock(mtx);
    clear_orders_held();
    gathering const gather{&orders_by_id, &orders_by_routine};
    // Only this load catches exceptions. A failure is reported on the console, and the orders
    // placed before it stay held.
    try {
        each_record<statistics::Order>(table(orders_t).select.get(), [&](std::shared_ptr<statistics::Order> o, row const&) {
            auto const key = free_key(orders, o->_timestamp);
            put_order(key, std::move(o));
        });
    } catch (std::exception const& e) {
        console::exception(brisq::exception(e.what(), "brisq::algo::universal::Statistics::load_orders_from_database()"),
                           "");
    }
}

void Statistics::load_verticals_from_database() {
    std::lock_guard lock(mtx);
    clear_verticals_held();
    // Cleared on every load; save_to_database only updates it when it already has a value.
    stored_vertical_no.reset();
    gathering const gather{&verticals_by_id};
    each_record<Vertical>(table(verticals_t).select.get(), [&](std::shared_ptr<Vertical> v, row const& r) {
        // A vertical still processing when the robot stopped can never end now; the row keeps
        // its values until the vertical changes again.
        if (v->_state == VerticalState::processing || v->_result == VerticalResult::processing) {
            v->_state = VerticalState::completed;
            v->_result = VerticalResult::invalid;
        }
        // Position 1 is the timestamp column in the declared order (id, timestamp, ...), not in
        // the upsert order.
        put_vertical(free_key(verticals, r.u64(1)), std::move(v));
    });
}

void Statistics::load_horizontals_from_database() {
    std::lock_guard lock(mtx);
    clear_horizontals_held();
    gathering const gather{&horizontals_by_id};
    each_record<Horizontal>(table(horizontals_t).select.get(), [&](std::shared_ptr<Horizontal> h, row const&) {
        auto const key = free_key(horizontals, h->_date_open);
        put_horizontal(key, std::move(h));
    });
}

void Statistics::load_iterations_from_database() {
    std::lock_guard lock(mtx);
    clear_iterations_held();
    // Iterations are placed first and volumes after, and calc_iterations runs last so that it sees
    // both.
    gathering const gather{&iterations_by_id, &volumes_by_iteration};
    each_record<Iteration>(table(iterations_t).select.get(), [&](std::shared_ptr<Iteration> i, row const&) {
        auto const key = free_key(iterations, i->_timestamp);
        put_iteration(key, std::move(i));
    });
    // Volumes are cleared only after the iterations have loaded; their own select has no ORDER BY.
    clear_volumes_held();
    each_record<Volume>(table(volumes_t).select.get(),
                        [&](std::shared_ptr<Volume> v, row const&) { put_volume(std::move(v)); });
    calc_iterations();
}

void Statistics::load_fundings_from_database() {
    // The accessor stays alive across the load, so its added and removed sets reach the datasets
    // when it is released.
    auto accessor = fundings();
    load_fundings(accessor);
}

void Statistics::load_fundings(FundingsAccessor& accessor) {
    std::lock_guard lock(mtx);
    // The datasets drop the records they held and take the loaded ones at the release.
    for (auto const& f : *accessor.records) accessor.removed.insert(f);
    clear_fundings_held(*accessor.records);
    each_record<Funding>(table(fundings_t).select.get(), [&](std::shared_ptr<Funding> f, row const&) {
        accessor.added.insert(f);
        put_funding(*accessor.records, std::move(f));
    });
}

void Statistics::load_agg_fundings_from_database() {
    std::lock_guard lock(mtx);
    clear_agg_fundings_held();
    each_record<AggFunding>(table(agg_fundings_t).select.get(), [&](std::shared_ptr<AggFunding> a, row const& r) {
        // Position 2 is date_begin in the table order (id, no, date_begin).
        put_agg_funding(free_key(agg_fundings, r.u64(2)), std::move(a));
    });
}

void Statistics::load_oh_junctions_from_database() {
    std::lock_guard lock(mtx);
    clear_junctions_held();
    gathering const gather{&junctions_by_order, &junctions_by_horizontal};
    // Junctions are placed in the select's order; no key is derived from the row.
    each_record<OHJunction>(table(oh_junctions_t).select.get(),
                            [&](std::shared_ptr<OHJunction> j, row const&) { put_junction(std::move(j)); });
}

// ---- the save pass ----

// What one pass wrote: the lists to announce, how to take the writes back should its commit
// fail, the rows that failed, and the vertical numbers now in the table.
struct Statistics::pass {
    // Each flag is set when its table had at least one row visited, failed rows included. Volumes
    // set the iterations flag, so a changed volume announces the iterations list.
    bool horizontals = false, orders = false, trades = false, iterations = false, agg_fundings = false,
         junctions = false, verticals = false;
    // Failed rows are written again only on a retry pass; otherwise they wait for retry_due.
    bool retry = false;  // rows that failed before are due again
    // Each closure marks a written record as modified and changed again, so a rolled-back pass can
    // put back exactly what it took.
    std::vector<std::function<void()>> undo;
    // Pairs of table and slot, used both to re-arm the retry and to undo the failed set after a
    // rollback.
    std::vector<std::pair<table_index, std::uint64_t>> failures;
    // Starts at 0, so a pass with no verticals can never raise stored_vertical_no.
    std::int64_t highest_vertical_no = 0;
};

// Writes the table's changed records (and, when due, the ones that failed before), in slot
// order, each after `visit` has seen it. A failed row is journaled and kept to be tried again;
// its record's flag is cleared either way, so that only a later change or the retry writes it.
template <class C, class Visit>
void Statistics::write_table(pass& p, table_index t, C& records, char const* what, bool& mark, Visit visit) {
    auto& state = table(t);
    // The pending slots are moved out and the source cleared (a moved-from container is left
    // unspecified), so changes made while visiting start a fresh set for the next pass.
    auto slots = std::move(state.changes.slots);
    state.changes.slots.clear();
    std::set<std::uint64_t> retried;
    // On a retry the failed set is taken whole. A slot that fails again is put back at its write,
    // and one whose record is gone is simply dropped.
    if (p.retry) retried.swap(state.failed);
    slots.insert(retried.begin(), retried.end());
    for (auto const slot : slots) {
        auto const* holder = holder_of(records, slot);
        // A slot whose record has since been removed is skipped.
        if (!holder) continue;
        auto const& record = *holder;
        // A slot marked changed whose record is no longer modified is skipped; retried slots are
        // written regardless.
        if (!record->modified() && !retried.count(slot)) continue;
        visit(record, slot);
        int const rc = write_row(t, *record);
        // Any result other than SQLITE_DONE counts as a failure, including codes returned when
        // prepare failed.
        if (rc != SQLITE_DONE) {
            journal_write_error(rc, what);
            state.failed.insert(slot);
            p.failures.emplace_back(t, slot);
        } else {
            state.failed.erase(slot);
        }
        // The flag is cleared even for a failed row, so only state.failed brings that row back.
        record->clearModifiedFlag();
        // The closure holds the record's shared pointer, so the record stays alive until the undo
        // list is dropped.
        p.undo.push_back([this, t, slot, record] {
            record->setModifiedFlag();
            table(t).changes.changed(slot);
        });
        // Set for failed rows too, so the list is announced whenever anything in it was visited.
        mark = true;
    }
}

void Statistics::write_pass(pass& p) {
    // Builds a visitor that marks the written slot in the given list text; the list is captured by
    // reference and must outlive the pass.
    auto listed = [](list_text& list) { return [&list](auto const&, std::uint64_t slot) { list.changed(slot); }; };
    // Each client's dataset sees a changed vertical as it is written; the verticals list itself
    // is never announced (each client pages it from its dataset).
    write_table(p, verticals_t, verticals, " while writing the stats record to database! ", p.verticals,
                [&](std::shared_ptr<Vertical> const& v, std::uint64_t) {
                    notify_vertical_update(v);
                    // Counts every visited vertical, including one whose row fails;
                    // save_to_database discards the result in that case.
                    p.highest_vertical_no = std::max<std::int64_t>(p.highest_vertical_no, v->_no);
                });
    write_table(p, orders_t, orders, " while writing the order record to stats database! ", p.orders,
                listed(orders_text));
    write_table(p, trades_t, trades, " while writing the stats record to database! ", p.trades, listed(trades_text));
    write_table(p, horizontals_t, horizontals, " while writing the horizontals record to database! ", p.horizontals,
                listed(horizontals_text));
    write_table(p, iterations_t, iterations, " while writing the iterations record to database! ", p.iterations,
                listed(iterations_text));
    // A written volume marks its iteration's links as changed, and it sets the iterations flag
    // instead of a flag of its own.
    write_table(p, volumes_t, volumes, " while writing the volumes record to database! ", p.iterations,
                [&](std::shared_ptr<Volume> const& v, std::uint64_t) { iteration_links_changed(v->_iteration); });
    write_table(p, agg_fundings_t, agg_fundings, " while writing the aggregated fundings record to database! ",
                p.agg_fundings, listed(agg_fundings_text));
    write_table(p, oh_junctions_t, oh_junctions, " while writing the OH Junction record to database! ", p.junctions,
                listed(junctions_text));
}

void Statistics::save_to_database() {
    std::lock_guard lock(mtx);
    // Returns with the changes still queued, so the first save after initialization writes them.
    if (!database::db::is_initialized()) return;
    pass p;
    // A retry happens only once the armed time is reached; with no time armed, failed rows stay
    // parked.
    p.retry = retry_due && clock::now() >= *retry_due;
    // Nothing changed and nothing due: no statement, no transaction.
    bool any = false;
    // Fundings and snapshots are not part of this pass: fundings have their own save and snapshots
    // are written directly.
    for (auto t : {verticals_t, orders_t, trades_t, horizontals_t, iterations_t, volumes_t, agg_fundings_t, oh_junctions_t})
        any = any || !table(t).changes.slots.empty() || (p.retry && !table(t).failed.empty());
    if (!any) return;
    // Disarmed before the pass; it is armed again below if any row fails.
    if (p.retry) retry_due.reset();
    if (!save_in_one_transaction) {
        // No enclosing transaction here, so rows that succeeded stay written even when later ones
        // fail.
        write_pass(p);
    } else {
        // The body always returns SQLITE_OK, so any other rc comes from the transaction itself.
        int const rc = database::db::transaction([&] {
            write_pass(p);
            return SQLITE_OK;
        });
        if (rc != SQLITE_OK) {
            // The whole pass was rolled back: its records are written again by the next one.
            journal_write_error(rc, " while committing the stats records to database! ");
            // Failed slots leave the failed set, because the undo below queues them as changed
            // instead; the rolled-back successes are queued the same way.
            for (auto const& [t, slot] : p.failures) table(t).failed.erase(slot);
            for (auto const& again : p.undo) again();
            return;
        }
    }
    // A vertical whose row failed does not count: its number is not in the table.
    if (stored_vertical_no && p.highest_vertical_no > *stored_vertical_no) {
        bool vertical_failed = false;
        for (auto const& f : p.failures) vertical_failed = vertical_failed || f.first == verticals_t;
        if (vertical_failed)
            stored_vertical_no.reset();
        else
            stored_vertical_no = p.highest_vertical_no;
    }
    // Armed only when no retry is pending, so an earlier failure's time still governs.
    if (!p.failures.empty() && !retry_due) retry_due = clock::now() + retry_period;
    // Announced only after the pass succeeded; a rolled-back pass returns before reaching them.
    if (p.horizontals) notify_horizontals_list_change();
    if (p.orders) notify_orders_list_change();
    if (p.trades) notify_trades_list_change();
    if (p.iterations) notify_iterations_list_change();
    if (p.agg_fundings) notify_agg_fundings_list_change();
    if (p.junctions) notify_oh_junctions_list_change();
}

void Statistics::save_fundings_to_database(FundingsAccessor& accessor) {
    // Fundings always save in a transaction, whatever save_in_one_transaction says, and use their
    // own retry time.
    std::lock_guard lock(mtx);
    pass p;
    p.retry = funding_retry_due && clock::now() >= *funding_retry_due;
    // Returns early when nothing changed and no funding retry is due.
    if (table(fundings_t).changes.slots.empty() && !(p.retry && !table(fundings_t).failed.empty())) return;
    if (p.retry) funding_retry_due.reset();
    bool written = false;
    // One transaction for the pass (a history replay writes many rows); a commit that fails
    // leaves the rows to the next save.
    int const rc = database::db::transaction([&] {
        // The records written are the accessor's set. The visitor does nothing, and the written
        // flag is not used after the pass.
        write_table(p, fundings_t, *accessor.records, " while writing the fundings record to database! ", written,
                    [](auto const&, std::uint64_t) {});
        return SQLITE_OK;
    });
    if (rc != SQLITE_OK) {
        journal_write_error(rc, " while committing the fundings records to database! ");
        for (auto const& [t, slot] : p.failures) table(t).failed.erase(slot);
        for (auto const& again : p.undo) again();
        return;
    }
    // Armed only when failures remain and no funding retry is already pending.
    if (!p.failures.empty() && !funding_retry_due) funding_retry_due = clock::now() + retry_period;
}

// ---- position snapshots ----

statistics::PositionSnapshot Statistics::get_nearest_position_snapshot(std::chrono::system_clock::time_point time) {
    std::lock_guard lock(mtx);
    // Truncated to whole seconds to match the snapshot id: 100.9 s after the epoch looks up id
    // 100.
    auto const second =
        static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count());
    PositionSnapshot snapshot;
    auto read = [&](sqlite3_stmt* s) {
        bool found = false;
        // Only the first row a statement yields is copied; any later rows are stepped through but
        // ignored.
        each_record<PositionSnapshot>(s, [&](std::shared_ptr<PositionSnapshot> p, row const&) {
            if (found) return;
            snapshot = *p;
            snapshot.found = found = true;
        });
        return found;
    };
    if (auto* s = snapshot_at.get()) {
        // The exact second is tried first; get() cleared the old bindings, and the reset in
        // each_row keeps this one.
        put(s, ":id", second);
        if (read(s)) return snapshot;
    }
    if (auto* s = snapshot_before.get()) {
        put(s, ":id", second);
        // The fallback searches no more than 86400 seconds, one day, before the requested second;
        // which row it returns depends on that statement's own SQL.
        put(s, ":min_id", second - 86400);
        read(s);
    }
    // When neither lookup yields a row, the snapshot is returned as default-constructed, with
    // found never set here.
    return snapshot;
}

void Statistics::write_snapshot_if_due() {
    auto const now = clock::now();
    // Returns until a full period has passed since the last write attempt.
    if (now - last_snapshot_time < snapshot_period->get()) return;
    double const rate_ab = usd_rate_ab->get();
    // Both 0 and NaN count as no rate, and no snapshot is written without one.
    if (rate_ab == 0.0 || std::isnan(rate_ab)) return;
    auto finite = [](auto const& field) { return std::isfinite(static_cast<double>(field->get().value())); };
    if (!finite(position_a) || !finite(position_usd_a) || !finite(position_b) || !finite(position_usd_b)) return;
    double const rate_c = usd_rate_c->get();
    // Position C is checked only while client C is connected. Otherwise its values are stored as
    // they are, and a NaN is stored as NULL and loads back as NaN.
    if (client_c && client_c->is_connected()) {
        if (rate_c == 0.0 || std::isnan(rate_c) || !finite(position_c) || !finite(position_usd_c)) return;
    }
    PositionSnapshot snapshot;
    // A second clock read, so the stored time can be slightly later than the `now` used for the
    // period check.
    snapshot.time = clock::now();
    snapshot.usd_rate_ab = rate_ab;
    snapshot.usd_rate_c = rate_c;
    snapshot.cont_a = position_a->get().value();
    snapshot.usd_a = position_usd_a->get().value();
    snapshot.cont_b = position_b->get().value();
    snapshot.usd_b = position_usd_b->get().value();
    snapshot.cont_c = position_c->get().value();
    snapshot.usd_c = position_usd_c->get().value();
    int const rc = write_row(snapshots_t, snapshot);
    if (rc != SQLITE_DONE) journal_write_error(rc, " while writing the snapshot to the database! ");
    // Updated even when the write failed, so a failed snapshot waits a whole period before the
    // next attempt.
    last_snapshot_time = snapshot.time;
}

// ---- clearing and removing ----

template <class Bind>
void Statistics::delete_rows(statement& s, Bind bind_id, std::string const& what) {
    auto* handle = s.get();
    // Starts from the connection's last error, which is what gets journaled when the statement
    // could not be prepared.
    int rc = sqlite3_errcode(database::db::ptr());
    if (handle) {
        // The id is bound after get() has cleared the previous bindings, so an unbound :id would
        // match nothing.
        bind_id(handle);
        rc = database::db::step_write(handle);
        sqlite3_reset(handle);
    }
    if (rc != SQLITE_DONE) journal_write_error(rc, what.c_str());
}

void Statistics::delete_all_rows(table_index t) {
    // A clear does not check its delete. What was waiting to be written is gone with it.
    table(t).failed.clear();
    if (auto* s = table(t).delete_all.get()) {
        database::db::step_write(s);
        sqlite3_reset(s);
    }
}

void Statistics::clear_orders() {
    std::lock_guard lock(mtx);
    // The rows are deleted before the held records are dropped, and the list is announced last.
    delete_all_rows(orders_t);
    clear_orders_held();
    notify_orders_list_change();
}

void Statistics::clear_trades() {
    std::lock_guard lock(mtx);
    delete_all_rows(trades_t);
    clear_trades_held();
    notify_trades_list_change();
}

void Statistics::clear_horizontals() {
    std::lock_guard lock(mtx);
    delete_all_rows(horizontals_t);
    clear_horizontals_held();
    notify_horizontals_list_change();
}

void Statistics::clear_oh_junctions() {
    std::lock_guard lock(mtx);
    delete_all_rows(oh_junctions_t);
    clear_junctions_held();
    notify_oh_junctions_list_change();
}

void Statistics::remove_order(std::string const& id) {
    std::lock_guard lock(mtx);
    // A held order is dropped only if found, but the row delete and the announcement run either
    // way.
    if (auto const it = find_order(id); it != orders.end()) drop_order(it);
    // The dashboard's text is bound, never spliced into the statement.
    delete_rows(table(orders_t).delete_one, [&](sqlite3_stmt* s) { put(s, ":id", id); },
                " while writing the stats record to database! ");
    notify_orders_list_change();
}

void Statistics::remove_trade(std::string const& id) {
    std::lock_guard lock(mtx);
    // Same steps as remove_order, for trades, whose id column is also TEXT.
    if (auto const it = find_trade(id); it != trades.end()) drop_trade(it);
    delete_rows(table(trades_t).delete_one, [&](sqlite3_stmt* s) { put(s, ":id", id); },
                " while deleting the trade record from the database! ");
    notify_trades_list_change();
}

namespace {
// The uid a dashboard's id text names: only a text that is a uid's own text (so no other
// record's id can be reached through the rightmost-digits rule of the parser).
std::optional<uid> uid_of_text(std::string const& text) {
    try {
        uid const id(text);
        // Text that parses but is not exactly what as_string gives back for its own number is
        // rejected, and so is a null uid.
        if (id.is_null() || uid(id.as_number()).as_string() != text) return std::nullopt;
        return id;
    } catch (std::exception const&) {
        return std::nullopt;
    }
}

// The first record (oldest first) whose id text is `id`, through the index of ids.
template <class M>
typename M::iterator find_of_id_text(M& map, value_index const& index, std::string const& id) {
    auto const number = uid_of_text(id);
    if (!number) return map.end();
    // The index gives every key for that number; the exact id text then decides, so another record
    // that shares the number is not matched.
    for (auto const key : index.find(number->as_number())) {
        auto const it = map.find(key);
        if (it != map.end() && it->second->_id.as_string() == id) return it;
    }
    return map.end();
}
}  // namespace

void Statistics::delete_row_of_id(table_index t, uid const& id, char const* what) {
    // The uid is bound as a signed integer, matching the INTEGER id of these tables.
    delete_rows(table(t).delete_one, [&](sqlite3_stmt* s) { put(s, ":id", id); }, what);
}

void Statistics::delete_row_of_id_text(table_index t, std::string const& id, char const* what) {
    // An id text that is not a uid's own text deletes nothing and journals nothing.
    if (auto const number = uid_of_text(id)) delete_row_of_id(t, *number, what);
}

void Statistics::remove_horizontal(std::string const& id) {
    std::lock_guard lock(mtx);
    // The held record is dropped only if the exact id text matches; the row delete below uses the
    // same check.
    if (auto const it = find_of_id_text(horizontals, horizontals_by_id, id); it != horizontals.end())
        drop_horizontal(it);
    delete_row_of_id_text(horizontals_t, id, " while removing the horizontal record from the stats database! ");
    notify_horizontals_list_change();
}

void Statistics::clear_verticals() {
    std::lock_guard lock(mtx);
    // Clears the rows, the held verticals, the stored number and every dataset. Each client
    // dataset is announced, but the filling one is only cleared.
    delete_all_rows(verticals_t);
    clear_verticals_held();
    stored_vertical_no.reset();
    for (auto const& [key, dataset] : verticals_datasets) {
        dataset->acquire()->clear();
        announce_verticals_dataset(key, *dataset);
    }
    if (filling.dataset) filling.dataset->clear();
}

void Statistics::remove_vertical(std::string const& id) {
    // A unique_lock because count_in_parts is given the lock to release between parts.
    std::unique_lock lock(mtx);
    std::optional<std::uint64_t> start;
    if (auto const it = find_of_id_text(verticals, verticals_by_id, id); it != verticals.end()) {
        // The removed vertical's timestamp bounds the recount; it stays empty when the vertical
        // was not held.
        start = static_cast<std::uint64_t>(it->second->timestamp());
        drop_vertical(it);
    }
    // A dataset counts again from the removed vertical only: the verticals changed and not yet
    // saved (so not yet offered to it) are counted again too.
    auto const& unsaved = table(verticals_t).changes.slots;
    auto remove = [&](VerticalsDataset& dataset) {
        dataset.remove_record(id, start);
        // The smallest unsaved slot is passed, so the recount also covers every vertical queued
        // for saving.
        if (!unsaved.empty()) dataset.changed_from(*unsaved.begin());
    };
    std::vector<std::pair<std::string, VerticalsDataset*>> counting;
    for (auto const& [key, dataset] : verticals_datasets) {
        remove(*dataset->acquire_uncounted());
        counting.emplace_back(key, dataset.get());
    }
    if (filling.dataset) remove(*filling.dataset);
    delete_row_of_id_text(verticals_t, id, " while removing the vertical record from the stats database! ");
    // Cleared because the highest stored number can no longer be known from what was saved.
    stored_vertical_no.reset();
    // An old vertical has every newer one counted again: in parts, so that the main thread's
    // calls wait one part at most. A dataset a new filter replaced meanwhile is announced by
    // its own fill.
    for (auto const& [key, dataset] : counting) {
        // Looks the key up again on each check, because the map can change while the lock is
        // released between parts.
        auto const still_in_use = [this, &key = key, dataset = dataset] {
            auto const found = verticals_datasets.find(key);
            return found != verticals_datasets.end() && found->second.get() == dataset;
        };
        // A dataset is announced only when count_in_parts reports that it finished.
        if (count_in_parts(lock, *dataset, still_in_use)) announce_verticals_dataset(key, *dataset);
    }
}

void Statistics::clear_iterations() {
    std::lock_guard lock(mtx);
    delete_all_rows(iterations_t);
    clear_iterations_held();
    notify_iterations_list_change();
}

void Statistics::remove_iteration(std::string const& id) {
    std::lock_guard lock(mtx);
    // The held iteration is dropped only when its exact id text matches; the delete goes through
    // the same text check.
    if (auto const it = find_of_id_text(iterations, iterations_by_id, id); it != iterations.end()) drop_iteration(it);
    delete_row_of_id_text(iterations_t, id, " while removing the iteration record from the stats database! ");
    notify_iterations_list_change();
}

void Statistics::remove_oh_junction(uid const& order_id, uid const& horizontal_id) {
    std::lock_guard lock(mtx);
    // The first junction in list order of the order or of the horizontal.
    auto by_order = junctions_by_order.find(order_id.as_number());
    auto const by_horizontal = junctions_by_horizontal.find(horizontal_id.as_number());
    // Sequence numbers from both indexes are merged and sorted. For example, {7, 3} from the order
    // and {5} from the horizontal give {3, 5, 7}, and 3 is checked first.
    by_order.insert(by_order.end(), by_horizontal.begin(), by_horizontal.end());
    std::sort(by_order.begin(), by_order.end());
    for (auto const seq : by_order) {
        auto const j = junction_at(seq);
        // A sequence that no longer has a junction is skipped, and a junction must match the order
        // or the horizontal (either one).
        if (!j || !(j->_order_id == order_id || j->_horizontal_id == horizontal_id)) continue;
        // The id is copied before the drop, so the delete binds it after the junction has left the
        // list.
        uid const id = j->_id;
        auto const at = std::find(oh_junctions.begin(), oh_junctions.end(), j);
        // The drop uses the junction's position in the list, found by comparing pointers.
        drop_junction(static_cast<std::size_t>(at - oh_junctions.begin()));
        delete_rows(table(oh_junctions_t).delete_one, [&](sqlite3_stmt* s) { put(s, ":id", id); },
                    " while deleting the OH Junction record from the database! ");
        // Only the first matching junction is removed.
        break;
    }
    // Announced even when no junction matched.
    notify_oh_junctions_list_change();
}

}  // namespace brisq::algo::universal
