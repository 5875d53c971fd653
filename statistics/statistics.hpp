#pragma once

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/module.hpp"
#include "core/currency.hpp"
#include "core/enums.hpp"
#include "core/trade.hpp"
#include "core/uid.hpp"
#include "statistics/agg_funding.hpp"
#include "statistics/change_mark.hpp"
#include "statistics/funding.hpp"
#include "statistics/fundings_dataset.hpp"
#include "statistics/horizontal.hpp"
#include "statistics/iteration.hpp"
#include "statistics/list_publisher.hpp"
#include "statistics/list_text.hpp"
#include "statistics/oh_junction.hpp"
#include "statistics/order.hpp"
#include "statistics/position_snapshot.hpp"
#include "statistics/record_slots.hpp"
#include "statistics/vertical.hpp"
#include "statistics/verticals_dataset.hpp"
#include "statistics/volume.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

// An order's id as the number of its uid, the way junctions and the store's order index read
// it; 0 for an id that is no uid.
std::uint64_t order_id_number(std::string const& id);

// The statistics store of the 2+X algorithm: the one owner of every order, trade, vertical,
// horizontal, iteration, volume, order-horizontal junction and (aggregated) funding record. It
// keeps them in memory, mirrors them in the ten statistics tables (each modified record is
// written back on the next cycle, every record is reloaded at start), writes a position
// snapshot at its period and announces the record lists to the dashboards.
//
// Threads: routine() and the order-creation report on the main thread; trades, order
// completions and cancellations on the adapter clients' threads (the completions with the
// orders automaton's lock held); dashboard commands on the Cloud's pipe.
//
// Cost. Nothing in a cycle walks the history: each table keeps the records changed since its
// last write (their change marks enter them in its change log), the look-ups by id, order,
// routine and horizontal go through value indexes, finalization and booking visit only the
// verticals, legs and iterations still open, and the totals of the results module are kept as
// running sums (see the totals below). The dashboard lists are kept as each record's rendered
// part: a list announced after a change renders what changed and copies the rest, so what
// still grows with the history is the size of the lists the dashboards are sent whole. Walks of
// a whole table remain where the dashboard asks for one (filters, resets, rebuilds, dumps).
//
// Locks. `mtx` (recursive: a rebuild books and saves, a clear announces) guards every record
// container but the fundings vector, the change logs, indexes, totals and list texts, the
// per-client verticals datasets, the cached statements and the snapshot time; every public
// operation takes it, so the save pass never reads a container another thread is changing. A
// watched record whose flag rises takes it too, to enter its change log: a record is changed
// under `fundings_mutex` at most, never under a dataset's lock. The fundings vector is reached
// only through its accessor (`fundings()`, `fundings_read_only()`), which holds the plain
// `fundings_mutex`; an operation that takes an accessor as argument expects it held and never
// opens another.
// Lock order:
//   `fundings_mutex`  ->  `fundings_datasets_mutex`  ->  a fundings dataset's own lock
//   `fundings_mutex`  ->  `mtx` (the aggregates, the statements, the horizontals)
//   the orders automaton's lock  ->  `mtx`  ->  an adapter client field's own lock
//                                            ->  the database connection's lock (a save pass)
//                                            ->  a verticals dataset's own lock
//                                            ->  the journal's queue
//                                            ->  the bus (an announcement is published under `mtx`)
// So no fundings accessor is ever opened while `mtx` or a dataset lock is held. Nothing is
// called back while `mtx` is held, and no client request (such as the funding-rate interval or
// a funding-history request) is made under it.
class Statistics : public Module {
public:
    using USD = currency::Currency<currency::USD>;
    using CONT = currency::Currency<currency::CONT>;
    using ASSET = currency::Currency<currency::ASSET>;
    using PERCENT = currency::Currency<currency::PERCENT>;

    // SQLite tables; the version suffixes are part of the stored databases.
    static inline const std::string TRADES_TABLE_NAME = "stats_trades_v4";
    static inline const std::string ORDERS_TABLE_NAME = "stats_orders_v8";
    static inline const std::string VERTICALS_TABLE_NAME = "stats_verticals_v9";
    static inline const std::string HORIZONTALS_TABLE_NAME = "stats_horizontals_v10";
    static inline const std::string ITERATIONS_TABLE_NAME = "stats_iterations_v3";
    static inline const std::string VOLUMES_TABLE_NAME = "stats_volumes_v3";
    static inline const std::string FUNDINGS_TABLE_NAME = "stats_fundings_v8";
    static inline const std::string AGG_FUNDINGS_TABLE_NAME = "stats_agg_fundings_v4";
    static inline const std::string OH_JUNCTIONS_TABLE_NAME = "stats_oh_junction_v2";
    static inline const std::string SNAPSHOTS_TABLE_NAME = "stats_snapshots_v1";
    // The table version that says the verticals table was made.
    static inline const std::string VERTICALS_TABLE_VERSION = "stats_verticals";

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // The trailing "a", "b" and "c" of the quantity keys name adapters A, B and C.
    static inline const std::string FIELD_ITERATION_BLOCK = "statistics:iteration_block";
    static inline const std::string FIELD_FR_REQ_INTERVAL = "statistics:fr_req_interval";
    static inline const std::string FIELD_SNAPSHOT_PERIOD = "statistics:snapshot_period";
    static inline const std::string FIELD_AGG_FUNDING_QUANTITY_A = "statistics:agg_funding:quantity:a";
    static inline const std::string FIELD_AGG_FUNDING_QUANTITY_B = "statistics:agg_funding:quantity:b";
    static inline const std::string FIELD_AGG_FUNDING_QUANTITY_C = "statistics:agg_funding:quantity:c";
    static inline const std::string FIELD_AFFORDABLE_DIVERGENCE = "statistics:affordable_divergence";

    // Clients A and B are always given; C may be null.
    Statistics(std::shared_ptr<Cloud> cloud, adapters::Client* client_a, adapters::Client* client_b,
               adapters::Client* client_c);
    ~Statistics();

    // Creates the missing tables, loads every record, looks up the siblings' fields, hooks the
    // clients and subscribes the dashboard's commands.
    void run();
    // Saves every modified record, then writes a position snapshot when one is due.
    void routine();
    // The orderly stop, once nothing feeds the store any more: ends the fundings history
    // synchronisation (one still waiting writes nothing to the journal or the database after
    // this), saves every modified record and publishes what is announced, then ends the
    // publisher's thread. No synchronisation starts after it.
    void save_and_stop();

    // Tables and persistence.
    void on_database_init();
    void load_trades_from_database();
    void load_orders_from_database();
    void load_verticals_from_database();
    void load_horizontals_from_database();
    void load_iterations_from_database();
    void load_fundings_from_database();
    void load_agg_fundings_from_database();
    void load_oh_junctions_from_database();
    void save_to_database();
    // Writes the pass's rows in one transaction (the default; readers see a pass whole) or one
    // autocommit per row. Kept switchable so the benchmark can compare the two.
    bool save_in_one_transaction = true;

    // Orders and trades.
    std::shared_ptr<statistics::Order> report_order_created(uid const& routine_id, std::string const& order_id,
                                                            Letter const& letter, OrderSide side, OrderType type,
                                                            USD planned_amount, CONT planned_amount_cont,
                                                            USD planned_price);
    void report_order_finished(std::string const& order_id, std::string const& external_order_id, MarketRole role,
                               USD filled_amount, CONT filled_amount_cont, ASSET average_price, ASSET further,
                               ASSET const& realised_pnl, adapters::Client* client);
    void report_order_cancelled(std::string const& order_id, std::string const& external_order_id);
    void on_trade(adapters::Client* client, statistics::Trade trade);
    void report_trade(statistics::Trade const& trade);
    bool has_order(std::string const& order_id);
    std::shared_ptr<statistics::Order> get_order(std::string const& order_id);
    std::vector<std::shared_ptr<statistics::Order>> get_orders_by_vertical(uid const& vertical_id);
    bool has_trade(std::string const& trade_id);
    std::string dump_orders(int limit);
    std::string dump_trades(int limit);
    void clear_orders();
    void remove_order(std::string const& id);
    void clear_trades();
    void remove_trade(std::string const& id);

    // Horizontals and order-horizontal junctions.
    void report_order_to_horizontals(std::shared_ptr<statistics::Order>& order);
    void report_order_share_to_horizontal(uid const& order_id, uid const& horizontal_id, double const& share,
                                          bool const& is_open);
    std::shared_ptr<statistics::OHJunction> get_oh_junction(uid const& order_id, uid const& horizontal_id);
    void remove_oh_junction(uid const& order_id, uid const& horizontal_id);
    std::string dump_oh_junctions(int const& count);
    void clear_oh_junctions();
    // The recomputation hook: it computes nothing yet and leaves the horizontal as it is.
    void calc_horizontal(std::shared_ptr<statistics::Horizontal> const& horizontal);
    void calc_horizontal(uid const& horizontal_id);
    void calc_horizontals_with_order(std::shared_ptr<statistics::Order> const& order);
    std::vector<std::shared_ptr<statistics::Horizontal>> get_horizontals(
        std::shared_ptr<statistics::Vertical> const& vertical, Letter const& letter);
    std::string dump_horizontals(int count);
    void clear_horizontals();
    void reset_horizontals();
    void remove_horizontal(std::string const& id);
    USD get_total_semi_horizontals_revenue_usd(Letter const& letter);
    USD get_total_round_horizontals_revenue_usd(Letter const& letter, std::chrono::system_clock::time_point since);
    USD get_total_round_horizontals_fee_usd(Letter const& letter, std::chrono::system_clock::time_point since);
    USD get_total_semi_horizontals_fee_usd(Letter const& letter, std::chrono::system_clock::time_point since);
    // Replaces the letter's horizontals that are not round by one holding its current position.
    void rebuild_horizontals(Letter const& letter, PERCENT const& fee);

    // Verticals. The verticals trading module starts one, ends it with one of the four end
    // reports, then saves; the next cycle finalizes it from its legs' orders.
    std::shared_ptr<statistics::Vertical> report_vertical_start(uid id, TradeVerticalSignalDirection const& direction,
                                                                USD price_plan_a, USD price_plan_b,
                                                                brisq::TradeMode trade_mode,
                                                                currency::Currency<currency::PTS> best_barrier);
    void report_vertical_filled(uid id, double usd_rate, statistics::VerticalCategory category);
    void report_vertical_partially_filled(uid id, double usd_rate, statistics::VerticalCategory category);
    void report_vertical_empty(uid id, statistics::VerticalCategory category);
    void report_vertical_invalid(uid id);
    std::shared_ptr<statistics::Vertical> get_vertical(uid id);
    std::int64_t fetch_vertical_no();
    std::string dump_verticals(int const& limit);
    void clear_verticals();
    void remove_vertical(std::string const& id);
    // Offers the vertical (none: just the announcements) to every client's dataset and tells
    // each client its dataset's size and counters.
    void notify_vertical_update(std::shared_ptr<statistics::Vertical> const& vertical);
    // A client's verticals dataset, made empty and unfiltered the first time the key asks.
    void add_verticals_dataset(std::string const& key);
    void finalize_verticals();

    // Iterations and their volume links.
    std::map<std::uint64_t, USD> get_verticals_in_iteration(uid const& iteration_id);
    void set_vertical_volume_in_interation(uid const& iteration_id, uid const& vertical_id, USD const& volume);
    // The hook for the iterations' own profit figures: none is computed.
    void calc_iterations();
    void clear_iterations();
    void remove_iteration(std::string const& id);
    void reset_iterations();
    USD cpl_usd();

    // The fundings accessor: holds `fundings_mutex` from construction to destruction; its release
    // step (when set) runs with the accessor just before the unlock. Operations that change
    // fundings record them in `removed`, `modified` or `added` for the release step.
    template <class T>
    class TSO {
    public:
        using release_step = std::function<void(TSO&)>;

        // `version`, when given, moves once the lock is held: what was worked out from the
        // records before is stale.
        TSO(std::mutex* mutex_, std::vector<T>* records_, release_step release_ = {},
            std::uint64_t* version = nullptr)
            : mutex(mutex_), release(std::move(release_)), records(records_) {
            mutex->lock();
            if (version) ++*version;
        }
        ~TSO() {
            if (release) {
                // A failing release step must neither skip the unlock nor end the process.
                try {
                    release(*this);
                } catch (std::exception const& e) {
                    report_release_failure(e.what());
                }
            }
            mutex->unlock();
        }
        TSO(TSO const&) = delete;
        TSO& operator=(TSO const&) = delete;

        std::mutex* mutex;
        release_step release;
        std::vector<T>* records;
        std::set<T> removed;
        std::set<T> modified;
        std::set<T> added;
    };
    using FundingsAccessor = TSO<std::shared_ptr<statistics::Funding>>;

    // Opens the fundings; releasing it updates every client's fundings dataset, re-announces
    // each one's size and counters, and saves the changed fundings.
    FundingsAccessor fundings();
    // Opens the fundings for reading: releasing it does nothing more.
    FundingsAccessor fundings_read_only();

    // Fundings and their aggregates.
    std::shared_ptr<statistics::Funding> on_funding(adapters::Client* client, std::chrono::system_clock::time_point time,
                                                    PERCENT rate, ASSET cost);
    // Records the client's funding of `time` (updating the one of the same letter, ticker and
    // time); null when the client has no instrument, letter, ticker or exchange.
    std::shared_ptr<statistics::Funding> report_funding(FundingsAccessor& accessor, adapters::Client* client,
                                                        std::chrono::system_clock::time_point time, PERCENT rate,
                                                        ASSET cost);
    // The snapshot of the time's second, else the latest of the 24 hours before; else all NaN.
    statistics::PositionSnapshot get_nearest_position_snapshot(std::chrono::system_clock::time_point time);
    void report_agg_funding(std::shared_ptr<statistics::Funding> const& funding, FundingsAccessor& accessor,
                            std::optional<std::chrono::system_clock::time_point> from = std::nullopt,
                            std::optional<std::chrono::system_clock::time_point> till = std::nullopt);
    void calc_agg_funding(std::shared_ptr<statistics::AggFunding> const& aggregate, FundingsAccessor& accessor);
    void calc_agg_funding(uid const& aggregate_id, FundingsAccessor& accessor);
    std::int32_t fetch_agg_funding_no();
    std::int32_t fetch_funding_no(FundingsAccessor& accessor);
    void rebuild_agg_fundings(std::chrono::system_clock::time_point from, std::chrono::system_clock::time_point till);
    void remove_agg_funding(uid const& id, FundingsAccessor& accessor);
    void reset_agg_fundings();
    void clear_agg_fundings();
    void save_fundings_to_database(FundingsAccessor& accessor);
    void save_fundings_to_database();
    void clear_fundings(FundingsAccessor& accessor);
    void remove_funding(std::string const& id, FundingsAccessor& accessor);
    // The funding cost in USD of the letter's funding records (every letter for UNDEFINED) paid at
    // or after `since`; costs that are not finite numbers are left out.
    USD get_total_funding_cost_usd(FundingsAccessor& accessor, Letter const& letter,
                                   std::chrono::system_clock::time_point since);
    // The same under a read-only accessor of its own.
    USD get_total_funding_cost_usd(Letter const& letter, std::chrono::system_clock::time_point since);
    void on_mark_price_update(adapters::Client* client);

    // Funding-history synchronisation: asks A, B and C for the period's fundings and replays
    // them; one attempt at a time, ended when every adapter has answered or after 30 s.
    struct SYNC_FUNDING_STATS {
        std::atomic<std::uint64_t> id{0};  // the running attempt's uid number; 0 when idle
        std::atomic<int> done_a{0};
        std::atomic<int> done_b{0};
        std::atomic<int> done_c{0};
        std::atomic<int> records_modified{0};
        std::atomic<int> records_added{0};
        std::atomic<int> records_processed{0};
        std::atomic<std::chrono::system_clock::time_point> started{};
    };
    static constexpr std::chrono::milliseconds sync_poll_period{200};
    static constexpr std::chrono::seconds sync_timeout{30};
    void sync_fundings(std::chrono::system_clock::time_point from, std::chrono::system_clock::time_point till);
    void sync_fundings_proc(adapters::Client* client, std::string* reply);
    SYNC_FUNDING_STATS sync_funding_stats;

    // Empties the whole store.
    void clear();

    // List announcements, to every dashboard.
    void notify_orders_list_change();
    void notify_trades_list_change();
    void notify_horizontals_list_change();
    void notify_iterations_list_change();
    void notify_agg_fundings_list_change();
    void notify_oh_junctions_list_change();
    std::string dump_iterations(int const& limit);
    std::string dump_agg_fundings(int limit);
    // The announcements are published on the store's own thread, a little after the change that
    // made them. Returns once everything announced before is published.
    void flush_announcements();
    // Publishes what is still waiting and ends that thread (the destructor does it too); later
    // announcements are published at once on the announcing thread.
    void stop_announcements();
    // Whether a dashboard's verticals filter is filling its dataset now (it does so in parts).
    bool filling_verticals_dataset();

    // Copies for readers outside the module (tests, the dashboard's views).
    std::vector<std::shared_ptr<statistics::Order>> orders_list();
    std::vector<std::shared_ptr<statistics::Trade>> trades_list();
    std::vector<std::shared_ptr<statistics::Horizontal>> horizontals_list();
    std::vector<std::shared_ptr<statistics::OHJunction>> oh_junctions_list();
    std::vector<std::shared_ptr<statistics::Vertical>> verticals_list();
    std::vector<std::shared_ptr<statistics::Iteration>> iterations_list();
    std::vector<std::shared_ptr<statistics::Volume>> volumes_list();
    std::vector<std::shared_ptr<statistics::Funding>> fundings_list();
    std::vector<std::shared_ptr<statistics::AggFunding>> agg_fundings_list();

    adapters::Client* client_a = nullptr;
    adapters::Client* client_b = nullptr;
    adapters::Client* client_c = nullptr;

    std::shared_ptr<CloudField<USD>> iteration_block;
    std::shared_ptr<CloudField<std::chrono::seconds>> fr_req_interval;
    std::shared_ptr<CloudField<std::chrono::seconds>> snapshot_period;
    std::shared_ptr<CloudField<int>> agg_funding_quantity_a;
    std::shared_ptr<CloudField<int>> agg_funding_quantity_b;
    std::shared_ptr<CloudField<int>> agg_funding_quantity_c;
    std::shared_ptr<CloudField<PERCENT>> affordable_divergence;

private:
    // One cached statement: prepared on first use, kept, reset before each use. A statement that
    // failed to prepare is tried again at its next use.
    struct statement {
        std::string sql;
        sqlite3_stmt* handle = nullptr;
        sqlite3_stmt* get();
    };
    enum table_index { trades_t, orders_t, verticals_t, horizontals_t, iterations_t, volumes_t, fundings_t,
                       agg_fundings_t, oh_junctions_t, snapshots_t, table_count };
    // One table: its statements, the records changed since the last write, and the rows whose
    // write failed (tried again once `retry_period` has passed since the failure).
    struct table_state {
        explicit table_state(std::recursive_mutex& lock) : changes(lock) {}
        statement upsert, select, delete_all, delete_one;
        std::vector<int> upsert_parameters;  // each column's parameter of the upsert
        statistics::change_log changes;
        std::set<std::uint64_t> failed;
    };
    static constexpr std::chrono::seconds retry_period{60};

    // The round legs of a letter by key, and their sums since one time, kept while legs close
    // in key order and worked out again from the legs otherwise.
    struct round_legs {
        std::map<std::uint64_t, statistics::Horizontal*> legs;
        bool summed = false;
        std::uint64_t since = 0;
        USD revenue{0}, fee{0};
    };
    // The funding costs of a letter since one time, worked out again after any change of the
    // fundings (`fundings_version` moves when the fundings are opened for writing).
    struct funding_total {
        std::uint64_t version = 0;
        std::chrono::system_clock::time_point since{};
        USD sum{0};
    };

    void make_tables();
    void hook_clients();
    void subscribe_commands();
    void look_up_fields();
    void write_snapshot_if_due();
    void fund_interval_to_clients();
    table_state& table(table_index t) { return tables[t]; }
    void delete_all_rows(table_index t);
    // Deletes the row a dashboard's id text names; a text that is no uid's own deletes nothing.
    void delete_row_of_id_text(table_index t, std::string const& id, char const* what);
    // Runs a one-row delete; a failed one is journaled with `what`.
    template <class Bind>
    void delete_rows(statement& s, Bind bind, std::string const& what);
    void rebuild_one(Letter const& letter, PERCENT const& fee);
    std::shared_ptr<statistics::Horizontal> new_horizontal(std::uint64_t date_open);
    void split_opening_junctions(std::shared_ptr<statistics::Horizontal> const& closed,
                                 std::shared_ptr<statistics::Horizontal> const& rest, double consumed);
    struct pass;
    void write_pass(pass& p);
    template <class R>
    int write_row(table_index t, R const& record);
    template <class C, class Written>
    void write_table(pass& p, table_index t, C& records, char const* what, bool& mark, Written written);
    adapters::Client* client_of(Letter letter) const;
    void finalize_one(statistics::Vertical& vertical);
    void place_into_iterations(statistics::Vertical const& vertical);
    void settle_iterations();
    void end_vertical(uid const& id, statistics::VerticalResult result, double const* usd_rate,
                      statistics::VerticalCategory const* category);
    void announce_verticals_dataset(std::string const& key, statistics::VerticalsDataset const& dataset);
    // A client's new verticals filter: its dataset filled again, then swapped in and announced.
    void fill_verticals_dataset(std::string const& key, std::string const& filter);
    // Counts the dataset to its end in parts of `walk_part`, `lock` (on `mtx`) released between
    // them; false, leaving it, once `kept` says it is no longer the one to count.
    bool count_in_parts(std::unique_lock<std::recursive_mutex>& lock, statistics::VerticalsDataset& dataset,
                        std::function<bool()> const& kept);
    // A client's new fundings filter: its dataset made again, then swapped in and announced.
    void fill_fundings_dataset(std::string const& key, std::string const& filter);
    // A page of the client's verticals dataset; none when the client has none.
    std::optional<std::string> verticals_page(std::string const& key, std::int64_t first_idx, std::int64_t count);
    void release_fundings(FundingsAccessor& accessor);
    // Tells the client its fundings dataset's size and counters; `fundings_datasets_mutex` held.
    void announce_fundings_dataset(std::string const& key, statistics::FundingsDataset const& dataset);
    void load_fundings(FundingsAccessor& accessor);
    void delete_row_of_id(table_index t, uid const& id, char const* what);
    void sync_poll();
    void subscribe_dataset_requests();
    void subscribe_funding_commands();
    static void report_release_failure(char const* what);

    // Records entering and leaving their tables, with their marks, indexes and open sets.
    void put_order(std::uint64_t key, std::shared_ptr<statistics::Order> order);
    void drop_order(std::map<std::uint64_t, std::shared_ptr<statistics::Order>>::iterator it);
    void put_trade(std::uint64_t key, std::shared_ptr<statistics::Trade> trade);
    void drop_trade(std::map<std::uint64_t, std::shared_ptr<statistics::Trade>>::iterator it);
    void put_vertical(std::uint64_t key, std::shared_ptr<statistics::Vertical> vertical);
    void drop_vertical(std::map<std::uint64_t, std::shared_ptr<statistics::Vertical>>::iterator it);
    std::shared_ptr<statistics::Horizontal> put_horizontal(std::uint64_t key,
                                                           std::shared_ptr<statistics::Horizontal> horizontal);
    void drop_horizontal(std::map<std::uint64_t, std::shared_ptr<statistics::Horizontal>>::iterator it);
    void put_iteration(std::uint64_t key, std::shared_ptr<statistics::Iteration> iteration);
    void drop_iteration(std::map<std::uint64_t, std::shared_ptr<statistics::Iteration>>::iterator it);
    void put_volume(std::shared_ptr<statistics::Volume> volume);
    void put_agg_funding(std::uint64_t key, std::shared_ptr<statistics::AggFunding> aggregate);
    void put_junction(std::shared_ptr<statistics::OHJunction> junction);
    void drop_junction(std::size_t index);
    void put_funding(std::vector<std::shared_ptr<statistics::Funding>>& records,
                     std::shared_ptr<statistics::Funding> funding);
    void clear_orders_held();
    void clear_trades_held();
    void clear_verticals_held();
    void clear_horizontals_held();
    void clear_iterations_held();
    void clear_volumes_held();
    void clear_agg_fundings_held();
    void clear_junctions_held();
    void clear_fundings_held(std::vector<std::shared_ptr<statistics::Funding>>& records);
    void unwatch_all();

    // Look-ups through the indexes; each checks the record it finds.
    std::map<std::uint64_t, std::shared_ptr<statistics::Order>>::iterator find_order(std::string const& id);
    std::map<std::uint64_t, std::shared_ptr<statistics::Trade>>::iterator find_trade(std::string const& id);
    std::shared_ptr<statistics::OHJunction> junction_at(std::uint64_t seq) const;
    std::shared_ptr<statistics::Volume> volume_at(std::uint64_t seq) const;
    void move_junction(statistics::OHJunction& junction, uid const& horizontal_id);
    // A leg that has just closed joins its letter's round legs and their sums.
    void count_round(std::uint64_t key, std::shared_ptr<statistics::Horizontal> const& horizontal);
    round_legs& sums_of(Letter letter, std::uint64_t since);
    // The list texts the dashboards are sent: the changed and unsaved records rendered again.
    template <class M, class Render>
    statistics::list_text::snapshot list_of(statistics::list_text& list, table_index t, M const& records,
                                            Render render);
    nlohmann::json iteration_json(statistics::Iteration const& iteration);
    void iteration_links_changed(uid const& iteration_id);
    // The semi legs (of the letter, when one is given), oldest first.
    std::vector<std::pair<std::uint64_t, std::shared_ptr<statistics::Horizontal>>> semi_legs(
        std::optional<Letter> letter = std::nullopt);

    std::recursive_mutex mtx;
    std::deque<table_state> tables;  // by table_index
    std::map<std::uint64_t, std::shared_ptr<statistics::Trade>> trades;
    std::map<std::uint64_t, std::shared_ptr<statistics::Order>> orders;
    std::map<std::uint64_t, std::shared_ptr<statistics::Vertical>> verticals;
    std::map<std::uint64_t, std::shared_ptr<statistics::Horizontal>> horizontals;
    std::map<std::uint64_t, std::shared_ptr<statistics::Iteration>> iterations;
    std::map<std::uint64_t, std::shared_ptr<statistics::AggFunding>> agg_fundings;
    // Lists in the order made; a record's slot is its sequence number, rising along the list.
    std::vector<std::shared_ptr<statistics::Volume>> volumes;
    std::vector<std::shared_ptr<statistics::OHJunction>> oh_junctions;
    std::uint64_t next_volume = 0, next_junction = 0, next_funding = 0;

    // Orders by their id read as a uid (0 for an id that is none) and by routine; trades by id
    // text and by the order's id text; the others by their uid; junctions by order and by
    // horizontal; volumes by iteration.
    statistics::value_index orders_by_id, orders_by_routine, trades_by_id, trades_by_order, verticals_by_id,
        horizontals_by_id, iterations_by_id, junctions_by_order, junctions_by_horizontal, volumes_by_iteration;
    // What a cycle visits: the verticals not finalized yet, the legs semi when last seen, the
    // iterations open or not settled when last seen. A record that no longer qualifies is
    // dropped when next visited.
    std::set<std::uint64_t> open_verticals, semi_horizontals, open_iterations, unsettled_iterations;
    // Per letter: its round legs and their sums.
    std::map<Letter, round_legs> round;
    // The dashboard lists, kept as each record's part (orders: the 500 oldest; iterations: 20).
    statistics::list_text orders_text{{"[", ",", "", "]"}, 500}, trades_text{{"[", ",", "", "]"}},
        horizontals_text{{"[", ",", "", "]"}}, junctions_text{{"", "", "$$", ""}},
        iterations_text{{"[", ",", "", "]"}, 20}, agg_fundings_text{{"", "", "$$", ""}};
    // Publishes the lists taken above; stopped before they end.
    statistics::list_publisher publisher;
    // The highest vertical number in the table; none until it is asked of the table again.
    std::optional<std::int64_t> stored_vertical_no;
    // When the rows that failed are tried again (the fundings' with the fundings).
    std::optional<std::chrono::system_clock::time_point> retry_due, funding_retry_due;

    // Reached only through the fundings accessor, like the totals of the costs.
    std::vector<std::shared_ptr<statistics::Funding>> fundings_;
    std::mutex fundings_mutex;
    std::uint64_t fundings_version = 1;
    std::map<Letter, funding_total> funding_totals;
    // One filtered view per dashboard client, keyed by the sender text of its requests.
    std::map<std::string, std::unique_ptr<statistics::VerticalsDataset>> verticals_datasets;
    // The dataset a filter request is filling, `mtx` released between its parts: every change of
    // a vertical reaches it as it reaches the datasets in use (a vertical offered twice is held
    // once, and counted again from its block).
    struct filling_dataset {
        statistics::VerticalsDataset* dataset = nullptr;
    };
    filling_dataset filling;
    // Verticals a dashboard request handles with `mtx` held at a time (filled or counted), and
    // the steps of a walk to a page.
    static constexpr std::size_t walk_part = 500;
    static constexpr std::size_t page_walk_part = 4096;
    std::map<std::string, std::unique_ptr<statistics::FundingsDataset>> fundings_datasets;
    std::mutex fundings_datasets_mutex;
    statement vertical_no_query{"SELECT no FROM " + VERTICALS_TABLE_NAME + " ORDER BY no DESC LIMIT 1;"};
    statement snapshot_at{"SELECT * FROM " + SNAPSHOTS_TABLE_NAME + " WHERE id = :id;"};
    statement snapshot_before{"SELECT * FROM " + SNAPSHOTS_TABLE_NAME +
                              " WHERE id <= :id AND id >= :min_id ORDER BY id DESC LIMIT 1;"};
    std::chrono::system_clock::time_point last_snapshot_time;

    // The synchronisation's poller: one at a time, joined before the next and by the stop.
    // `sync_thread_mutex` (owning the poller) is taken before `sync_mutex` (`stopping`), and
    // never by the poller.
    void stop_sync();
    std::thread sync_thread;
    std::mutex sync_thread_mutex;
    std::mutex sync_mutex;
    std::condition_variable sync_wake;
    bool stopping = false;

    // Siblings' fields, looked up in run().
    std::shared_ptr<CloudField<int>> k;
    std::shared_ptr<CloudField<double>> usd_rate_ab, usd_rate_c, stable_coin_rate, gen_sam_price;
    std::shared_ptr<CloudField<PERCENT>> taker_fee_a, maker_fee_a, taker_fee_b, maker_fee_b;
    std::shared_ptr<CloudField<CONT>> position_a, position_b, position_c;
    std::shared_ptr<CloudField<USD>> position_usd_a, position_usd_b, position_usd_c, cv_a, cv_b, cv_c,
        entry_price_a, entry_price_b, entry_price_c;
    std::shared_ptr<CloudField<ASSET>> cs_a, cs_b, cs_c, mark_price_a, mark_price_b, mark_price_c;
};

}  // namespace brisq::algo::universal
