// The statistics tables: their statements, the loads at start and the save pass.

#include <cmath>
#include <functional>
#include <limits>

#include <nlohmann/json.hpp>

#include "adapters/client.hpp"
#include "cloud/database.hpp"
#include "core/console.hpp"
#include "core/exception.hpp"
#include "journal/journal.hpp"
#include "statistics/statistics.hpp"

namespace brisq::algo::universal {

using namespace statistics;

namespace {

struct column {
    char const* name;
    char const* declaration;
};

struct table_spec {
    std::string const& name;
    std::vector<column> columns;
    char const* constraint;  // empty: none
    char const* select_tail;
    std::vector<char const*> upsert_order;  // empty: the table order
    char const* on_conflict;                // empty: every column but id
};

std::vector<table_spec> const& specs() {
    using S = Statistics;
    static std::vector<table_spec> const all{
        {S::TRADES_TABLE_NAME,
         {{"id", "TEXT NOT NULL UNIQUE"}, {"ext_ord_id", "TEXT"}, {"int_ord_id", "TEXT"}, {"routine_id", "INTEGER"},
          {"timestamp", "INTEGER"}, {"instrument", "INTEGER"}, {"symbol", "TEXT"}, {"side", "INTEGER"},
          {"role", "INTEGER"}, {"amount", "REAL"}, {"price", "REAL"}, {"fee", "REAL"}, {"exchange", "INTEGER"}},
         "PRIMARY KEY(\"id\")", " ORDER BY timestamp DESC;", {}, ""},
        {S::ORDERS_TABLE_NAME,
         {{"id", "TEXT NOT NULL UNIQUE"}, {"ord_id", "TEXT"}, {"routine_id", "INTEGER"}, {"timestamp", "INTEGER"},
          {"instrument", "INTEGER"}, {"symbol", "TEXT"}, {"type", "INTEGER"}, {"side", "INTEGER"},
          {"role", "INTEGER"}, {"state", "INTEGER"}, {"result", "INTEGER"}, {"amount_plan", "REAL"},
          {"price_plan", "REAL"}, {"amount_fact", "REAL"}, {"price_fact", "REAL"}, {"fee", "REAL"},
          {"exchange", "INTEGER"}, {"slip", "REAL"}, {"amount_plan_cont", "REAL"}, {"amount_fact_cont", "REAL"},
          {"rpl", "REAL"}},
         "PRIMARY KEY(\"id\")", " ORDER BY timestamp DESC;", {}, ""},
        {S::VERTICALS_TABLE_NAME,
         {{"id", "INTEGER UNIQUE"}, {"timestamp", "INTEGER"}, {"state", "INTEGER"}, {"result", "INTEGER"},
          {"direction", "INTEGER"}, {"mode", "INTEGER"}, {"role_a", "INTEGER"}, {"role_b", "INTEGER"},
          {"price_plan_a", "REAL"}, {"price_plan_b", "REAL"}, {"price_fact_a", "REAL"}, {"price_fact_b", "REAL"},
          {"amount", "REAL"}, {"fee_a", "REAL"}, {"fee_b", "REAL"}, {"best_barrier", "REAL"}, {"usd_rate", "REAL"},
          {"fee_usd", "REAL"}, {"finalized", "INTEGER"}, {"delta_plan", "REAL"}, {"delta_fact", "REAL"},
          {"slip_a", "REAL"}, {"slip_b", "REAL"}, {"profit", "REAL"}, {"category", "INTEGER"},
          {"stable_coin_rate", "REAL"}, {"no", "INTEGER"}},
         "PRIMARY KEY(\"id\")", " ORDER BY timestamp ASC;",
         {"id", "no", "timestamp", "state", "result", "direction", "mode", "role_a", "role_b", "price_plan_a",
          "price_plan_b", "price_fact_a", "price_fact_b", "amount", "fee_a", "fee_b", "best_barrier", "usd_rate",
          "fee_usd", "finalized", "delta_plan", "delta_fact", "slip_a", "slip_b", "profit", "category",
          "stable_coin_rate"},
         ""},
        {S::HORIZONTALS_TABLE_NAME,
         {{"id", "INTEGER NOT NULL UNIQUE"}, {"date_open", "INTEGER"}, {"maturity", "INTEGER"},
          {"instrument", "INTEGER"}, {"symbol", "TEXT"}, {"side", "INTEGER"}, {"amount", "REAL"},
          {"price_open", "REAL"}, {"price_close", "REAL"}, {"fee_open", "REAL"}, {"fee_close", "REAL"},
          {"usd_rate", "REAL"}, {"amount_cont", "REAL"}, {"profit", "REAL"}, {"exchange", "INTEGER"},
          {"revenue", "REAL"}, {"routine_ids", "TEXT"}, {"revenue_src", "REAL"}, {"revenue_div_ast", "REAL"},
          {"revenue_div_prc", "REAL"}, {"validation", "INTEGER"}, {"affordable_div", "REAL"},
          {"date_close", "INTEGER"}},
         "PRIMARY KEY(\"id\")", " ORDER BY date_open DESC;", {}, ""},
        {S::ITERATIONS_TABLE_NAME,
         {{"id", "INTEGER NOT NULL UNIQUE"}, {"timestamp", "INTEGER"}, {"state", "INTEGER"}, {"maturity", "INTEGER"},
          {"direction", "INTEGER"}, {"profit_ab_fact", "REAL"}, {"profit_ba_fact", "REAL"},
          {"profit_ab_plan", "REAL"}, {"profit_ba_plan", "REAL"}, {"opened", "REAL"}, {"closed", "REAL"},
          {"block_size", "REAL"}},
         "PRIMARY KEY(\"id\")", " ORDER BY timestamp ASC;", {}, ""},
        {S::VOLUMES_TABLE_NAME,
         {{"id", "INTEGER NOT NULL UNIQUE"}, {"iteration", "INTEGER"}, {"vertical", "INTEGER DEFAULT 0"},
          {"horizontal", "INTEGER DEFAULT 0"}, {"volume", "REAL DEFAULT 0"}},
         "", ";", {}, "volume = :volume"},
        {S::FUNDINGS_TABLE_NAME,
         {{"id", "INTEGER NOT NULL UNIQUE"}, {"timestamp", "INTEGER"}, {"funding_timestamp", "INTEGER"},
          {"letter", "INTEGER"}, {"exchange", "INTEGER"}, {"ticker", "TEXT"}, {"position_cont", "TEXT"},
          {"position_usd", "REAL"}, {"usd_rate", "REAL"}, {"funding_cost_ast", "REAL"},
          {"funding_cost_usd", "REAL"}, {"funding_rate_src", "REAL"}, {"funding_rate_prf", "REAL"},
          {"agg_id", "INTEGER"}, {"no", "INTEGER"}},
         "PRIMARY KEY(\"id\")", " ORDER BY funding_timestamp;", {}, ""},
        {S::AGG_FUNDINGS_TABLE_NAME,
         {{"id", "INTEGER NOT NULL UNIQUE"}, {"no", "INTEGER"}, {"date_begin", "INTEGER"}, {"date_end", "INTEGER"},
          {"state", "INTEGER"}, {"profit_usd", "REAL"}, {"profit_fr", "REAL"}, {"fundings_plan_a", "INTEGER"},
          {"fundings_plan_b", "INTEGER"}, {"fundings_plan_c", "INTEGER"}, {"fundings_fact_a", "INTEGER"},
          {"fundings_fact_b", "INTEGER"}, {"fundings_fact_c", "INTEGER"}},
         "PRIMARY KEY(\"id\")", " ORDER BY date_begin ASC;", {}, ""},
        {S::OH_JUNCTIONS_TABLE_NAME,
         {{"id", "INTEGER NOT NULL UNIQUE"}, {"horizontal_id", "TEXT"}, {"int_ord_id", "TEXT"},
          {"order_share", "REAL"}, {"is_open", "INTEGER"}},
         "", ";", {}, ""},
        {S::SNAPSHOTS_TABLE_NAME,
         {{"id", "INTEGER NOT NULL UNIQUE"}, {"usd_rate_ab", "REAL"}, {"usd_rate_c", "REAL"}, {"cont_a", "REAL"},
          {"usd_a", "REAL"}, {"cont_b", "REAL"}, {"usd_b", "REAL"}, {"cont_c", "REAL"}, {"usd_c", "REAL"}},
         "PRIMARY KEY(\"id\")", ";", {}, ""},
    };
    return all;
}

std::string create_sql(table_spec const& t) {
    std::string sql = "CREATE TABLE IF NOT EXISTS \"" + t.name + "\" (";
    for (std::size_t i = 0; i < t.columns.size(); ++i) {
        if (i) sql += ", ";
        sql += std::string("\"") + t.columns[i].name + "\" " + t.columns[i].declaration;
    }
    if (*t.constraint) sql += std::string(", ") + t.constraint;
    return sql + ");";
}

std::string upsert_sql(table_spec const& t) {
    std::vector<std::string> names;
    if (t.upsert_order.empty())
        for (auto const& c : t.columns) names.emplace_back(c.name);
    else
        names.assign(t.upsert_order.begin(), t.upsert_order.end());
    std::string list, values, set;
    for (auto const& n : names) {
        if (!list.empty()) list += ", ", values += ", ";
        list += n;
        values += ":" + n;
        if (n == "id") continue;
        if (!set.empty()) set += ", ";
        set += n + " = :" + n;
    }
    if (*t.on_conflict) set = t.on_conflict;
    return "INSERT INTO " + t.name + " (" + list + ") VALUES (" + values + ") ON CONFLICT(id) DO UPDATE SET " + set +
           ";";
}

// Binding by name; SQLite stores a NaN double as NULL.
void put(sqlite3_stmt* s, char const* name, std::int64_t v) {
    sqlite3_bind_int64(s, sqlite3_bind_parameter_index(s, name), v);
}
void put(sqlite3_stmt* s, char const* name, double v) {
    sqlite3_bind_double(s, sqlite3_bind_parameter_index(s, name), v);
}
void put(sqlite3_stmt* s, char const* name, std::string const& v) {
    sqlite3_bind_text(s, sqlite3_bind_parameter_index(s, name), v.c_str(), static_cast<int>(v.size()),
                      SQLITE_TRANSIENT);
}
template <class E>
    requires std::is_enum_v<E>
void put(sqlite3_stmt* s, char const* name, E v) {
    sqlite3_bind_int(s, sqlite3_bind_parameter_index(s, name), static_cast<int>(v));
}
void put(sqlite3_stmt* s, char const* name, bool v) {
    sqlite3_bind_int(s, sqlite3_bind_parameter_index(s, name), v ? 1 : 0);
}
void put(sqlite3_stmt* s, char const* name, uid const& v) {
    put(s, name, static_cast<std::int64_t>(v.as_number()));
}
template <class U>
void put(sqlite3_stmt* s, char const* name, currency::Currency<U> const& v) {
    put(s, name, v.value());
}

// Reading by position; NULL reads as 0 unless asked to be NaN.
struct row {
    sqlite3_stmt* s;
    std::int64_t i64(int i) const { return sqlite3_column_int64(s, i); }
    std::uint64_t u64(int i) const { return static_cast<std::uint64_t>(i64(i)); }
    int i32(int i) const { return sqlite3_column_int(s, i); }
    template <class E>
    E e(int i) const {
        return static_cast<E>(i32(i));
    }
    double d(int i) const { return sqlite3_column_double(s, i); }
    double nan_d(int i) const {
        return sqlite3_column_type(s, i) == SQLITE_NULL ? std::numeric_limits<double>::quiet_NaN() : d(i);
    }
    std::string text(int i) const {
        auto const* t = reinterpret_cast<char const*>(sqlite3_column_text(s, i));
        return t ? std::string(t, static_cast<std::size_t>(sqlite3_column_bytes(s, i))) : std::string();
    }
    uid id(int i) const { return uid(u64(i)); }
};

// A key not yet taken, from `key` upwards: no loaded or new record pushes another out.
template <class M>
std::uint64_t free_key(M const& map, std::uint64_t key) {
    while (map.count(key)) ++key;
    return key;
}

void bind_record(sqlite3_stmt* s, Trade const& r) {
    put(s, ":id", r._id);
    put(s, ":ext_ord_id", r._external_order_id);
    put(s, ":int_ord_id", r._internal_order_id);
    put(s, ":routine_id", r._routine_id);
    put(s, ":timestamp", ms_since_epoch(r._timestamp));
    put(s, ":instrument", r._letter);
    put(s, ":symbol", r._symbol);
    put(s, ":side", r._side);
    put(s, ":role", r._market_role);
    put(s, ":amount", r._amount);
    put(s, ":price", r._price);
    put(s, ":fee", r._fee);
    put(s, ":exchange", r._exchange);
}

void bind_record(sqlite3_stmt* s, statistics::Order const& r) {
    put(s, ":id", r._id);
    put(s, ":ord_id", r._external_order_id);
    put(s, ":routine_id", r._routine_id);
    put(s, ":timestamp", static_cast<std::int64_t>(r._timestamp));
    put(s, ":instrument", r._letter);
    put(s, ":symbol", r._ticker);
    put(s, ":type", r._type);
    put(s, ":side", r._side);
    put(s, ":role", r._market_role);
    put(s, ":state", r._state);
    put(s, ":result", r._result);
    put(s, ":amount_plan", r._plan_amount_usd);
    put(s, ":price_plan", r._plan_price);
    put(s, ":amount_fact", r._fact_amount_usd);
    put(s, ":price_fact", r._fact_price);
    put(s, ":fee", r._fee);
    put(s, ":exchange", r._exchange);
    put(s, ":slip", r._slip);
    put(s, ":amount_plan_cont", r._plan_amount_cont);
    put(s, ":amount_fact_cont", r._fact_amount_cont);
    put(s, ":rpl", r._rpl);
}

void bind_record(sqlite3_stmt* s, Vertical const& r) {
    put(s, ":id", r._id);
    put(s, ":no", static_cast<std::int64_t>(r._no));
    put(s, ":timestamp", ms_since_epoch(r._timestamp));
    put(s, ":state", r._state);
    put(s, ":result", r._result);
    put(s, ":direction", r._direction);
    put(s, ":mode", r._trade_mode);
    put(s, ":role_a", r._market_role_a);
    put(s, ":role_b", r._market_role_b);
    put(s, ":price_plan_a", r._price_plan_a);
    put(s, ":price_plan_b", r._price_plan_b);
    put(s, ":price_fact_a", r._price_fact_a);
    put(s, ":price_fact_b", r._price_fact_b);
    put(s, ":amount", r._double_amount);
    put(s, ":fee_a", r._fee_a);
    put(s, ":fee_b", r._fee_b);
    put(s, ":best_barrier", r._best_barrier);
    put(s, ":usd_rate", r._usd_rate);
    put(s, ":fee_usd", r._fee_usd);
    put(s, ":finalized", r._finalized);
    put(s, ":delta_plan", r._delta_plan);
    put(s, ":delta_fact", r._delta_fact);
    put(s, ":slip_a", r._slip_a);
    put(s, ":slip_b", r._slip_b);
    put(s, ":profit", r._profit);
    put(s, ":category", r._category);
    put(s, ":stable_coin_rate", r._stable_coin_rate);
}

std::string routine_ids_text(std::vector<uid> const& ids) {
    if (ids.empty()) return "null";
    auto list = nlohmann::json::array();
    for (auto const& id : ids) list.push_back(id.as_string());
    return list.dump();
}

void bind_record(sqlite3_stmt* s, Horizontal const& r) {
    put(s, ":id", r._id);
    put(s, ":date_open", static_cast<std::int64_t>(r._date_open));
    put(s, ":maturity", r._maturity);
    put(s, ":instrument", r._instrument);
    put(s, ":symbol", r._symbol);
    put(s, ":side", r._side);
    put(s, ":amount", r._amount_usd);
    put(s, ":price_open", r._entry_price);
    put(s, ":price_close", r._exit_price);
    // The stored open fee, not feeOpen(): that one is doubled while the leg is open, and
    // loading it back would double it again at every start.
    put(s, ":fee_open", r._open_fee);
    put(s, ":fee_close", r._close_fee);
    put(s, ":usd_rate", r._usd_rate);
    put(s, ":amount_cont", r._amount_cont);
    put(s, ":profit", r._profit);
    put(s, ":exchange", r._exchange);
    put(s, ":revenue", r._revenue);
    put(s, ":routine_ids", routine_ids_text(r._routine_ids));
    put(s, ":revenue_src", r._revenue_src);
    put(s, ":revenue_div_ast", r._revenue_div_ast);
    put(s, ":revenue_div_prc", r._revenue_div_prc);
    put(s, ":validation", r._validation);
    put(s, ":affordable_div", r._affordable_div);
    put(s, ":date_close", static_cast<std::int64_t>(r._date_close));
}

void bind_record(sqlite3_stmt* s, Iteration const& r) {
    put(s, ":id", r._id);
    put(s, ":timestamp", static_cast<std::int64_t>(r._timestamp));
    put(s, ":state", r._state);
    put(s, ":maturity", r._maturity);
    put(s, ":direction", r._direction);
    put(s, ":profit_ab_fact", r._profit_ab_fact);
    put(s, ":profit_ba_fact", r._profit_ba_fact);
    put(s, ":profit_ab_plan", r._profit_ab_plan);
    put(s, ":profit_ba_plan", r._profit_ba_plan);
    put(s, ":opened", r._opened);
    put(s, ":closed", r._closed);
    put(s, ":block_size", r._block_size);
}

void bind_record(sqlite3_stmt* s, Volume const& r) {
    put(s, ":id", r._id);
    put(s, ":iteration", r._iteration);
    put(s, ":vertical", r._vertical);
    put(s, ":horizontal", r._horizontal);
    put(s, ":volume", r._volume);
}

void bind_record(sqlite3_stmt* s, AggFunding const& r) {
    put(s, ":id", r._id);
    put(s, ":no", static_cast<std::int64_t>(r._no));
    put(s, ":date_begin", ms_since_epoch(r._date_begin));
    put(s, ":date_end", ms_since_epoch(r._date_end));
    put(s, ":state", r._state);
    put(s, ":profit_usd", r._profit_usd);
    put(s, ":profit_fr", r._profit_fr);
    put(s, ":fundings_plan_a", r._fundings_plan_a);
    put(s, ":fundings_plan_b", r._fundings_plan_b);
    put(s, ":fundings_plan_c", r._fundings_plan_c);
    put(s, ":fundings_fact_a", r._fundings_fact_a);
    put(s, ":fundings_fact_b", r._fundings_fact_b);
    put(s, ":fundings_fact_c", r._fundings_fact_c);
}

void bind_record(sqlite3_stmt* s, Funding const& r) {
    put(s, ":id", r._id);
    put(s, ":timestamp", ms_since_epoch(r._timestamp));
    put(s, ":funding_timestamp", ms_since_epoch(r._funding_timestamp));
    put(s, ":letter", r._letter);
    put(s, ":exchange", r._exchange);
    put(s, ":ticker", r._ticker);
    put(s, ":position_cont", r._position_cont);
    put(s, ":position_usd", r._position_usd);
    put(s, ":usd_rate", r._usd_rate);
    put(s, ":funding_cost_ast", r._funding_cost_ast);
    put(s, ":funding_cost_usd", r._funding_cost_usd);
    put(s, ":funding_rate_src", r._funding_rate_src);
    put(s, ":funding_rate_prf", r._funding_rate_prf);
    put(s, ":agg_id", r._agg_id);
    put(s, ":no", static_cast<std::int64_t>(r._no));
}

void bind_record(sqlite3_stmt* s, OHJunction const& r) {
    put(s, ":id", r._id);
    put(s, ":horizontal_id", r._horizontal_id);
    put(s, ":int_ord_id", r._order_id);
    put(s, ":order_share", r._share);
    put(s, ":is_open", static_cast<std::int64_t>(r._open ? 1 : 0));
}

void journal_write_error(int rc, char const* what) {
    journal::error("Error #" + std::to_string(rc) + what + sqlite3_errmsg(database::db::ptr()), 0, uid(std::uint64_t{0}),
                   "");
}

// Steps a load's statement row by row.
template <class Fn>
void each_row(sqlite3_stmt* s, Fn fn) {
    if (!s) return;
    sqlite3_reset(s);
    while (sqlite3_step(s) == SQLITE_ROW) fn(row{s});
    // A select left on its row would hold a read snapshot until its next use.
    sqlite3_reset(s);
}

}  // namespace

sqlite3_stmt* Statistics::statement::get() {
    if (!handle) database::db::prepare(sql, &handle);
    if (handle) {
        sqlite3_reset(handle);
        sqlite3_clear_bindings(handle);
    }
    return handle;
}

Statistics::table_statements& Statistics::statements_of(table_index t) {
    if (tables.empty()) {
        for (auto const& spec : specs()) {
            table_statements s;
            s.upsert.sql = upsert_sql(spec);
            s.select.sql = "SELECT * FROM " + spec.name + spec.select_tail;
            s.delete_all.sql = "DELETE FROM " + spec.name;
            s.delete_one.sql = "DELETE FROM " + spec.name + " WHERE id = :id";
            tables.push_back(std::move(s));
        }
    }
    return tables[t];
}

void Statistics::on_database_init() {
    std::lock_guard lock(mtx);
    auto const& all = specs();
    database::db::exec(create_sql(all[trades_t]));
    database::db::exec(create_sql(all[orders_t]));
    if (database::db::get_table_version(VERTICALS_TABLE_VERSION) == 0) {
        std::string error;
        if (database::db::exec(create_sql(all[verticals_t]), error) != SQLITE_OK) {
            throw brisq::exception(error, "brisq::algo::universal::Statistics::on_database_init()::stats_verticals_v1");
        }
        database::db::set_table_version(VERTICALS_TABLE_VERSION, 1);
    }
    for (auto t : {horizontals_t, iterations_t, volumes_t, fundings_t, agg_fundings_t, oh_junctions_t, snapshots_t})
        database::db::exec(create_sql(all[t]));
}

void Statistics::load_trades_from_database() {
    std::lock_guard lock(mtx);
    trades.clear();
    each_row(statements_of(trades_t).select.get(), [&](row const& r) {
        auto t = std::make_shared<Trade>();
        t->_id = r.text(0);
        t->_external_order_id = r.text(1);
        t->_internal_order_id = r.text(2);
        t->_routine_id = r.id(3);
        t->_timestamp = time_from_signed_ms(r.i64(4));
        t->_letter = r.e<Letter>(5);
        t->_symbol = r.text(6);
        t->_side = r.e<OrderSide>(7);
        t->_market_role = r.e<MarketRole>(8);
        t->_amount = r.d(9);
        t->_price = r.d(10);
        t->_fee = r.d(11);
        t->_exchange = r.e<Exchange>(12);
        trades.emplace(free_key(trades, static_cast<std::uint64_t>(r.i64(4))), std::move(t));
    });
}

void Statistics::load_orders_from_database() {
    std::lock_guard lock(mtx);
    orders.clear();
    try {
        each_row(statements_of(orders_t).select.get(), [&](row const& r) {
            auto o = std::make_shared<statistics::Order>();
            o->_id = r.text(0);
            o->_external_order_id = r.text(1);
            o->_routine_id = r.id(2);
            o->_timestamp = r.u64(3);
            o->_letter = r.e<Letter>(4);
            o->_ticker = r.text(5);
            o->_type = r.e<OrderType>(6);
            o->_side = r.e<OrderSide>(7);
            o->_market_role = r.e<MarketRole>(8);
            o->_state = r.e<statistics::OrderState>(9);
            o->_result = r.e<statistics::OrderResult>(10);
            o->_plan_amount_usd = r.d(11);
            o->_plan_price = r.d(12);
            o->_fact_amount_usd = r.d(13);
            o->_fact_price = r.d(14);
            o->_fee = r.d(15);
            o->_exchange = r.e<Exchange>(16);
            o->_slip = r.d(17);
            o->_plan_amount_cont = r.d(18);
            o->_fact_amount_cont = r.d(19);
            o->_rpl = r.d(20);
            orders.emplace(free_key(orders, o->_timestamp), std::move(o));
        });
    } catch (std::exception const& e) {
        console::exception(brisq::exception(e.what(), "brisq::algo::universal::Statistics::load_orders_from_database()"),
                           "");
    }
}

void Statistics::load_verticals_from_database() {
    std::lock_guard lock(mtx);
    verticals.clear();
    each_row(statements_of(verticals_t).select.get(), [&](row const& r) {
        auto v = std::make_shared<Vertical>();
        v->_id = r.id(0);
        v->_timestamp = time_from_signed_ms(r.i64(1));
        v->_state = r.e<VerticalState>(2);
        v->_result = r.e<VerticalResult>(3);
        v->_direction = r.e<TradeVerticalSignalDirection>(4);
        v->_trade_mode = r.e<TradeMode>(5);
        v->_market_role_a = r.e<MarketRole>(6);
        v->_market_role_b = r.e<MarketRole>(7);
        v->_price_plan_a = r.d(8);
        v->_price_plan_b = r.d(9);
        v->_price_fact_a = r.d(10);
        v->_price_fact_b = r.d(11);
        v->_double_amount = r.d(12);
        v->_fee_a = r.d(13);
        v->_fee_b = r.d(14);
        v->_best_barrier = r.d(15);
        v->_usd_rate = r.d(16);
        v->_fee_usd = r.d(17);
        v->_finalized = r.i64(18) == 1;
        v->_delta_plan = r.d(19);
        v->_delta_fact = r.nan_d(20);
        v->_slip_a = r.d(21);
        v->_slip_b = r.d(22);
        v->_profit = r.d(23);
        v->_category = r.e<VerticalCategory>(24);
        v->_stable_coin_rate = r.d(25);
        v->_no = static_cast<std::int32_t>(r.i64(26));
        // A vertical still processing when the robot stopped can never end now; the row keeps
        // its values until the vertical changes again.
        if (v->_state == VerticalState::processing || v->_result == VerticalResult::processing) {
            v->_state = VerticalState::completed;
            v->_result = VerticalResult::invalid;
        }
        verticals.emplace(free_key(verticals, static_cast<std::uint64_t>(r.i64(1))), std::move(v));
    });
}

void Statistics::load_horizontals_from_database() {
    std::lock_guard lock(mtx);
    horizontals.clear();
    each_row(statements_of(horizontals_t).select.get(), [&](row const& r) {
        auto h = std::make_shared<Horizontal>();
        h->_id = r.id(0);
        h->_date_open = r.u64(1);
        h->_maturity = r.e<HorizontalMaturity>(2);
        h->_instrument = r.e<Letter>(3);
        h->_symbol = r.text(4);
        h->_side = r.e<OrderSide>(5);
        h->_amount_usd = r.d(6);
        h->_entry_price = r.d(7);
        h->_exit_price = r.d(8);
        h->_open_fee = r.d(9);
        h->_close_fee = r.d(10);
        h->_usd_rate = r.d(11);
        h->_amount_cont = r.d(12);
        h->_profit = r.d(13);
        h->_exchange = r.e<Exchange>(14);
        h->_revenue = r.d(15);
        auto const ids = r.text(16);
        if (!ids.empty()) {
            // Read item by item, so a malformed list keeps the ids read before the fault; the
            // list ends at its first item that is not an id text.
            bool stopped = false;
            nlohmann::json::parser_callback_t take = [&](int depth, nlohmann::json::parse_event_t event,
                                                         nlohmann::json& value) {
                if (stopped || depth != 1 || event != nlohmann::json::parse_event_t::value) return true;
                try {
                    if (!value.is_string()) throw std::invalid_argument("not an id text");
                    h->_routine_ids.emplace_back(value.get<std::string>());
                } catch (std::exception const&) {
                    stopped = true;
                }
                return true;
            };
            (void)nlohmann::json::parse(ids, take, false);
        }
        h->_revenue_src = r.d(17);
        h->_revenue_div_ast = r.d(18);
        h->_revenue_div_prc = r.d(19);
        h->_validation = r.i64(20) == 1;
        h->_affordable_div = r.d(21);
        h->_date_close = r.u64(22);
        horizontals.emplace(free_key(horizontals, h->_date_open), std::move(h));
    });
}

void Statistics::load_iterations_from_database() {
    std::lock_guard lock(mtx);
    iterations.clear();
    each_row(statements_of(iterations_t).select.get(), [&](row const& r) {
        auto i = std::make_shared<Iteration>();
        i->_id = r.id(0);
        i->_timestamp = r.u64(1);
        i->_state = r.e<IterationState>(2);
        i->_maturity = r.e<IterationMaturity>(3);
        i->_direction = r.e<TradeVerticalSignalDirection>(4);
        i->_profit_ab_fact = r.d(5);
        i->_profit_ba_fact = r.d(6);
        i->_profit_ab_plan = r.d(7);
        i->_profit_ba_plan = r.d(8);
        i->_opened = r.d(9);
        i->_closed = r.d(10);
        i->_block_size = r.d(11);
        iterations.emplace(free_key(iterations, i->_timestamp), std::move(i));
    });
    volumes.clear();
    each_row(statements_of(volumes_t).select.get(), [&](row const& r) {
        auto v = std::make_shared<Volume>();
        v->_id = r.id(0);
        v->_iteration = r.id(1);
        v->_vertical = r.id(2);
        v->_horizontal = r.id(3);
        v->_volume = r.d(4);
        volumes.push_back(std::move(v));
    });
}

void Statistics::load_fundings_from_database() {
    auto accessor = fundings();
    load_fundings(accessor);
}

void Statistics::load_fundings(FundingsAccessor& accessor) {
    std::lock_guard lock(mtx);
    // The datasets drop the records they held and take the loaded ones at the release.
    for (auto const& f : *accessor.records) accessor.removed.insert(f);
    accessor.records->clear();
    each_row(statements_of(fundings_t).select.get(), [&](row const& r) {
        auto f = std::make_shared<Funding>();
        f->_id = r.id(0);
        f->_timestamp = time_from_signed_ms(r.i64(1));
        f->_funding_timestamp = time_from_signed_ms(r.i64(2));
        f->_letter = r.e<Letter>(3);
        f->_exchange = r.e<Exchange>(4);
        f->_ticker = r.text(5);
        f->_position_cont = r.nan_d(6);
        f->_position_usd = r.nan_d(7);
        f->_usd_rate = r.nan_d(8);
        f->_funding_cost_ast = r.nan_d(9);
        f->_funding_cost_usd = r.nan_d(10);
        f->_funding_rate_src = r.nan_d(11);
        f->_funding_rate_prf = r.nan_d(12);
        f->_agg_id = r.id(13);
        f->_no = static_cast<std::int32_t>(r.i64(14));
        accessor.added.insert(f);
        accessor.records->push_back(std::move(f));
    });
}

void Statistics::save_fundings_to_database(FundingsAccessor& accessor) {
    std::lock_guard lock(mtx);
    std::vector<std::shared_ptr<Funding>> written;
    auto write_all = [&] {
        for (auto const& f : *accessor.records) {
            if (!f->modified()) continue;
            if (auto* s = statements_of(fundings_t).upsert.get()) {
                bind_record(s, *f);
                int const rc = database::db::step_write(s);
                if (rc != SQLITE_DONE) journal_write_error(rc, " while writing the fundings record to database! ");
                sqlite3_reset(s);
            } else {
                journal_write_error(sqlite3_errcode(database::db::ptr()),
                                    " while writing the fundings record to database! ");
            }
            f->clearModifiedFlag();
            written.push_back(f);
        }
        return SQLITE_OK;
    };
    bool any = false;
    for (auto const& f : *accessor.records) any = any || f->modified();
    if (!any) return;
    // One transaction for the pass (a history replay writes many rows); a commit that fails
    // leaves the rows to the next save.
    int const rc = database::db::transaction(write_all);
    if (rc != SQLITE_OK) {
        journal_write_error(rc, " while committing the fundings records to database! ");
        for (auto const& f : written) f->setModifiedFlag();
    }
}

statistics::PositionSnapshot Statistics::get_nearest_position_snapshot(std::chrono::system_clock::time_point time) {
    std::lock_guard lock(mtx);
    auto const second =
        static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count());
    PositionSnapshot snapshot;
    auto read = [&](sqlite3_stmt* s) {
        if (!s) return false;
        bool found = false;
        if (sqlite3_step(s) == SQLITE_ROW) {
            row const r{s};
            snapshot.time = std::chrono::system_clock::time_point(std::chrono::seconds(r.i64(0)));
            snapshot.usd_rate_ab = r.nan_d(1);
            snapshot.usd_rate_c = r.nan_d(2);
            snapshot.cont_a = r.nan_d(3);
            snapshot.usd_a = r.nan_d(4);
            snapshot.cont_b = r.nan_d(5);
            snapshot.usd_b = r.nan_d(6);
            snapshot.cont_c = r.nan_d(7);
            snapshot.usd_c = r.nan_d(8);
            snapshot.found = found = true;
        }
        // Not left on its row: that would hold a read snapshot.
        sqlite3_reset(s);
        return found;
    };
    if (auto* s = snapshot_at.get()) {
        put(s, ":id", second);
        if (read(s)) return snapshot;
    }
    if (auto* s = snapshot_before.get()) {
        put(s, ":id", second);
        put(s, ":min_id", second - 86400);
        read(s);
    }
    return snapshot;
}

void Statistics::load_agg_fundings_from_database() {
    std::lock_guard lock(mtx);
    agg_fundings.clear();
    each_row(statements_of(agg_fundings_t).select.get(), [&](row const& r) {
        auto a = std::make_shared<AggFunding>();
        a->_id = r.id(0);
        a->_no = static_cast<std::int32_t>(r.i64(1));
        a->_date_begin = time_from_signed_ms(r.i64(2));
        a->_date_end = time_from_signed_ms(r.i64(3));
        a->_state = r.e<AggFundingState>(4);
        a->_profit_usd = r.nan_d(5);
        a->_profit_fr = r.nan_d(6);
        a->_fundings_plan_a = r.nan_d(7);
        a->_fundings_plan_b = r.nan_d(8);
        a->_fundings_plan_c = r.nan_d(9);
        a->_fundings_fact_a = r.nan_d(10);
        a->_fundings_fact_b = r.nan_d(11);
        a->_fundings_fact_c = r.nan_d(12);
        agg_fundings.emplace(free_key(agg_fundings, static_cast<std::uint64_t>(r.i64(2))), std::move(a));
    });
}

void Statistics::load_oh_junctions_from_database() {
    std::lock_guard lock(mtx);
    oh_junctions.clear();
    each_row(statements_of(oh_junctions_t).select.get(), [&](row const& r) {
        auto j = std::make_shared<OHJunction>();
        j->_id = r.id(0);
        j->_horizontal_id = r.id(1);
        j->_order_id = r.id(2);
        j->_share = r.d(3);
        j->_open = r.i64(4) == 1;
        oh_junctions.push_back(std::move(j));
    });
}

void Statistics::write_pass(bool& h, bool& o, bool& t, bool& i, bool& a, bool& j,
                            std::vector<std::function<void()>>& written) {
    auto write = [&](table_index table, auto const& record, char const* what, bool& mark) {
        if (!record->modified()) return;
        if (auto* s = statements_of(table).upsert.get()) {
            bind_record(s, *record);
            int const rc = database::db::step_write(s);
            if (rc != SQLITE_DONE) journal_write_error(rc, what);
            sqlite3_reset(s);
        } else {
            journal_write_error(sqlite3_errcode(database::db::ptr()), what);
        }
        record->clearModifiedFlag();
        written.push_back([r = record] { r->setModifiedFlag(); });
        mark = true;
    };
    // Each client's dataset sees a changed vertical as it is written; the verticals list itself
    // is never announced (each client pages it from its dataset).
    bool ignored = false;
    for (auto const& [key, v] : verticals) {
        if (v->modified()) notify_vertical_update(v);
        write(verticals_t, v, " while writing the stats record to database! ", ignored);
    }
    for (auto const& [key, r] : orders)
        write(orders_t, r, " while writing the order record to stats database! ", o);
    for (auto const& [key, r] : trades) write(trades_t, r, " while writing the stats record to database! ", t);
    for (auto const& [key, r] : horizontals)
        write(horizontals_t, r, " while writing the horizontals record to database! ", h);
    for (auto const& [key, r] : iterations)
        write(iterations_t, r, " while writing the iterations record to database! ", i);
    for (auto const& r : volumes) write(volumes_t, r, " while writing the volumes record to database! ", i);
    for (auto const& [key, r] : agg_fundings)
        write(agg_fundings_t, r, " while writing the aggregated fundings record to database! ", a);
    for (auto const& r : oh_junctions) write(oh_junctions_t, r, " while writing the OH Junction record to database! ", j);
}

void Statistics::save_to_database() {
    std::lock_guard lock(mtx);
    if (!database::db::is_initialized()) return;
    bool h = false, o = false, t = false, i = false, a = false, j = false;
    std::vector<std::function<void()>> written;
    if (!save_in_one_transaction) {
        write_pass(h, o, t, i, a, j, written);
    } else {
        // Nothing to write: no transaction either.
        auto modified = [](auto const& container) {
            for (auto const& e : container) {
                if constexpr (requires { e.second; }) {
                    if (e.second->modified()) return true;
                } else if (e->modified()) {
                    return true;
                }
            }
            return false;
        };
        if (!modified(verticals) && !modified(orders) && !modified(trades) && !modified(horizontals) &&
            !modified(iterations) && !modified(volumes) && !modified(agg_fundings) && !modified(oh_junctions))
            return;
        int const rc = database::db::transaction([&] {
            write_pass(h, o, t, i, a, j, written);
            return SQLITE_OK;
        });
        if (rc != SQLITE_OK) {
            // The whole pass was rolled back: its records are written again by the next one.
            journal_write_error(rc, " while committing the stats records to database! ");
            for (auto const& again : written) again();
            return;
        }
    }
    if (h) notify_horizontals_list_change();
    if (o) notify_orders_list_change();
    if (t) notify_trades_list_change();
    if (i) notify_iterations_list_change();
    if (a) notify_agg_fundings_list_change();
    if (j) notify_oh_junctions_list_change();
}

template <class Bind>
void Statistics::delete_rows(statement& s, Bind bind_id, std::string const& what) {
    auto* handle = s.get();
    int rc = sqlite3_errcode(database::db::ptr());
    if (handle) {
        bind_id(handle);
        rc = database::db::step_write(handle);
        sqlite3_reset(handle);
    }
    if (rc != SQLITE_DONE) journal_write_error(rc, what.c_str());
}

void Statistics::delete_all_rows(table_index t) {
    // A clear does not check its delete.
    if (auto* s = statements_of(t).delete_all.get()) {
        database::db::step_write(s);
        sqlite3_reset(s);
    }
}

void Statistics::clear_orders() {
    std::lock_guard lock(mtx);
    delete_all_rows(orders_t);
    orders.clear();
    notify_orders_list_change();
}

void Statistics::clear_trades() {
    std::lock_guard lock(mtx);
    delete_all_rows(trades_t);
    trades.clear();
    notify_trades_list_change();
}

void Statistics::clear_horizontals() {
    std::lock_guard lock(mtx);
    delete_all_rows(horizontals_t);
    horizontals.clear();
    notify_horizontals_list_change();
}

void Statistics::clear_oh_junctions() {
    std::lock_guard lock(mtx);
    delete_all_rows(oh_junctions_t);
    oh_junctions.clear();
    notify_oh_junctions_list_change();
}

void Statistics::remove_order(std::string const& id) {
    std::lock_guard lock(mtx);
    for (auto it = orders.begin(); it != orders.end(); ++it)
        if (it->second->id() == id) {
            orders.erase(it);
            break;
        }
    // The dashboard's text is bound, never spliced into the statement.
    delete_rows(statements_of(orders_t).delete_one, [&](sqlite3_stmt* s) { put(s, ":id", id); },
                " while writing the stats record to database! ");
    notify_orders_list_change();
}

void Statistics::remove_trade(std::string const& id) {
    std::lock_guard lock(mtx);
    for (auto it = trades.begin(); it != trades.end(); ++it)
        if (it->second->_id == id) {
            trades.erase(it);
            break;
        }
    delete_rows(statements_of(trades_t).delete_one, [&](sqlite3_stmt* s) { put(s, ":id", id); },
                " while deleting the trade record from the database! ");
    notify_trades_list_change();
}

namespace {
// The uid a dashboard's id text names: only a text that is a uid's own text (so no other
// record's id can be reached through the rightmost-digits rule of the parser).
std::optional<uid> uid_of_text(std::string const& text) {
    try {
        uid const id(text);
        if (id.is_null() || uid(id.as_number()).as_string() != text) return std::nullopt;
        return id;
    } catch (std::exception const&) {
        return std::nullopt;
    }
}

// Drops the first record (oldest first) whose id text is `id`.
template <class M>
void erase_first_of_id(M& map, std::string const& id) {
    for (auto it = map.begin(); it != map.end(); ++it)
        if (it->second->_id.as_string() == id) {
            map.erase(it);
            return;
        }
}
}  // namespace

void Statistics::delete_row_of_id(table_index t, uid const& id, char const* what) {
    delete_rows(statements_of(t).delete_one, [&](sqlite3_stmt* s) { put(s, ":id", id); }, what);
}

void Statistics::delete_row_of_id_text(table_index t, std::string const& id, char const* what) {
    if (auto const number = uid_of_text(id)) delete_row_of_id(t, *number, what);
}

void Statistics::remove_horizontal(std::string const& id) {
    std::lock_guard lock(mtx);
    erase_first_of_id(horizontals, id);
    delete_row_of_id_text(horizontals_t, id, " while removing the horizontal record from the stats database! ");
    notify_horizontals_list_change();
}

void Statistics::clear_verticals() {
    std::lock_guard lock(mtx);
    delete_all_rows(verticals_t);
    verticals.clear();
    for (auto const& [key, dataset] : verticals_datasets) {
        dataset->acquire()->clear();
        announce_verticals_dataset(key, *dataset);
    }
}

void Statistics::remove_vertical(std::string const& id) {
    std::lock_guard lock(mtx);
    erase_first_of_id(verticals, id);
    for (auto const& [key, dataset] : verticals_datasets) {
        dataset->acquire()->remove_record(id);
        announce_verticals_dataset(key, *dataset);
    }
    delete_row_of_id_text(verticals_t, id, " while removing the vertical record from the stats database! ");
}

void Statistics::clear_iterations() {
    std::lock_guard lock(mtx);
    delete_all_rows(iterations_t);
    iterations.clear();
    notify_iterations_list_change();
}

void Statistics::remove_iteration(std::string const& id) {
    std::lock_guard lock(mtx);
    erase_first_of_id(iterations, id);
    delete_row_of_id_text(iterations_t, id, " while removing the iteration record from the stats database! ");
    notify_iterations_list_change();
}

void Statistics::remove_oh_junction(uid const& order_id, uid const& horizontal_id) {
    std::lock_guard lock(mtx);
    for (auto it = oh_junctions.begin(); it != oh_junctions.end(); ++it) {
        auto const& j = **it;
        if (j._order_id == order_id || j._horizontal_id == horizontal_id) {
            uid const id = j._id;
            oh_junctions.erase(it);
            delete_rows(statements_of(oh_junctions_t).delete_one, [&](sqlite3_stmt* s) { put(s, ":id", id); },
                        " while deleting the OH Junction record from the database! ");
            break;
        }
    }
    notify_oh_junctions_list_change();
}

void Statistics::write_snapshot_if_due() {
    auto const now = clock::now();
    if (now - last_snapshot_time < snapshot_period->get()) return;
    double const rate_ab = usd_rate_ab->get();
    if (rate_ab == 0.0 || std::isnan(rate_ab)) return;
    auto finite = [](auto const& field) { return std::isfinite(static_cast<double>(field->get().value())); };
    if (!finite(position_a) || !finite(position_usd_a) || !finite(position_b) || !finite(position_usd_b)) return;
    double const rate_c = usd_rate_c->get();
    if (client_c && client_c->is_connected()) {
        if (rate_c == 0.0 || std::isnan(rate_c) || !finite(position_c) || !finite(position_usd_c)) return;
    }
    auto const t = clock::now();
    int rc = SQLITE_MISUSE;
    if (auto* s = statements_of(snapshots_t).upsert.get()) {
        put(s, ":id", static_cast<std::int64_t>(
                           std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count()));
        put(s, ":usd_rate_ab", rate_ab);
        put(s, ":usd_rate_c", rate_c);
        put(s, ":cont_a", position_a->get());
        put(s, ":usd_a", position_usd_a->get());
        put(s, ":cont_b", position_b->get());
        put(s, ":usd_b", position_usd_b->get());
        put(s, ":cont_c", position_c->get());
        put(s, ":usd_c", position_usd_c->get());
        rc = database::db::step_write(s);
        sqlite3_reset(s);
    }
    if (rc != SQLITE_DONE) journal_write_error(rc, " while writing the snapshot to the database! ");
    last_snapshot_time = t;
}

}  // namespace brisq::algo::universal
