#pragma once

// The statistics store on the module harness, on the harness's real SQLite file: its ten tables
// are dropped first, so every test starts from an empty database, and restart() builds a new
// store on a new Cloud that loads what the old one wrote.
//
//   stats_rig r;                       // started, clients A and B offline, no C
//   auto o = r.created("ORDER001", Letter::A, OrderSide::BUY, 10);
//   r.finished("ORDER001", 10, 1000);  // books it into horizontals
//   r.cycle();                         // the save pass
//   r.restart();

#include <sqlite3.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "adapters/client.hpp"
#include "algo/universal/fees.hpp"
#include "algo/universal/gen_sam_price.hpp"
#include "algo/universal/k.hpp"
#include "algo/universal/order_book.hpp"
#include "algo/universal/positions.hpp"
#include "algo/universal/usd_rate.hpp"
#include "cloud/database.hpp"
#include "statistics/statistics.hpp"
#include "tests/support/adapter_link.hpp"
#include "tests/support/module_harness.hpp"

namespace brisq::test {

using algo::universal::Statistics;
using USD = currency::Currency<currency::USD>;
using CONT = currency::Currency<currency::CONT>;
using ASSET = currency::Currency<currency::ASSET>;
using PERCENT = currency::Currency<currency::PERCENT>;

inline std::vector<std::string> const& stats_tables() {
    static std::vector<std::string> const names{
        Statistics::TRADES_TABLE_NAME,     Statistics::ORDERS_TABLE_NAME,       Statistics::VERTICALS_TABLE_NAME,
        Statistics::HORIZONTALS_TABLE_NAME, Statistics::ITERATIONS_TABLE_NAME,  Statistics::VOLUMES_TABLE_NAME,
        Statistics::FUNDINGS_TABLE_NAME,   Statistics::AGG_FUNDINGS_TABLE_NAME, Statistics::OH_JUNCTIONS_TABLE_NAME,
        Statistics::SNAPSHOTS_TABLE_NAME};
    return names;
}

// One column of every row of a query, as text ("NULL" for a NULL).
inline std::vector<std::string> column_of(std::string const& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(database::db::ptr(), sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return {"<" + sql + ">"};
    while (sqlite3_step(s) == SQLITE_ROW) {
        auto const* t = reinterpret_cast<char const*>(sqlite3_column_text(s, 0));
        out.emplace_back(t ? t : "NULL");
    }
    sqlite3_finalize(s);
    return out;
}

inline int row_count(std::string const& table) {
    auto const rows = column_of("SELECT COUNT(*) FROM " + table + ";");
    return rows.empty() ? -1 : std::stoi(rows[0]);
}

// The adapter reports one instrument of the contract type, picks it as its current one and
// reports its exchange: the client can then report fundings.
inline void link_instrument(adapter_link& l, std::string const& ticker, ContractType type, Exchange exchange) {
    script::InstrumentEntry e;
    e.id = ticker;
    e.ticker = ticker;
    e.tick_size = 0.5;
    e.lot_size = 1;
    e.contract_type = type;
    e.multiplier = 1;
    e.is_futures = true;
    e.currency = "USD";
    l.script().send<ipn::adapters::Broadcast_InstrumentsList>({e});
    l.script().send<ipn::adapters::Broadcast_ExchangeCode>(static_cast<std::int32_t>(exchange));
    l.script().send<ipn::adapters::Broadcast_Instrument>(ticker);
    l.sync();
    EXPECT_NE(l.client->current_instrument(), nullptr);
}

// Funding times: 8-hour settlements from 14 Nov 2023 00:00 UTC, shortly before the rig's clock.
inline std::chrono::system_clock::time_point settlement(int n) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1'699'920'000) + std::chrono::hours(8) * n);
}

class stats_rig {
public:
    explicit stats_rig(bool start_now = true) {
        for (auto const& t : stats_tables()) database::db::exec("DROP TABLE IF EXISTS \"" + t + "\";");
        database::db::exec("DELETE FROM table_versions WHERE \"table\" = 'stats_verticals';");
        h.clock.set_system(std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'000)));
        a = h.offline_client(Letter::A);
        b = h.offline_client(Letter::B);
        a->ticker.set("XBTUSD");
        a->exchange.set(Exchange::BITMEX);
        b->ticker.set("BTC-USDT-SWAP");
        b->exchange.set(Exchange::OKX);
        siblings();
        // The store publishes its lists from a thread of its own.
        h.before_reading_bus([this] {
            if (s && flush_before_reading) s->flush_announcements();
        });
        if (start_now) start();
    }
    ~stats_rig() { s.reset(); }

    void start() {
        s = h.make<Statistics>(a, b, c);
        h.start(s);
    }
    // A new process: a new Cloud (whose stored fields load again) and a new store.
    void restart() {
        s.reset();
        h.restart();
        siblings();
        start();
    }
    void cycle(int times = 1) { h.cycle(s, times); }

    template <class T>
    std::shared_ptr<algo::CloudField<T>> field(std::string const& key) {
        return h.cloud->get_field<T>(key);
    }

    std::shared_ptr<statistics::Order> created(std::string const& id, Letter letter, OrderSide side, double cont,
                                               double price = 100.0, uid routine = uid()) {
        return s->report_order_created(routine, id, letter, side, OrderType::LIMIT, USD(cont * price), CONT(cont),
                                       USD(price));
    }
    void finished(std::string const& id, double cont, double usd, double price = 100.0) {
        s->report_order_finished(id, "X-" + id, MarketRole::TAKER, USD(usd), CONT(cont), ASSET(price), ASSET(0.0),
                                 ASSET(0.0), nullptr);
    }
    // An order of `cont` contracts for `usd`, created and filled whole, 1 s after the last one.
    std::shared_ptr<statistics::Order> filled(std::string const& id, Letter letter, OrderSide side, double cont,
                                              double usd) {
        h.clock.advance(std::chrono::seconds(1));
        auto o = created(id, letter, side, cont, usd / cont);
        finished(id, cont, usd, usd / cont);
        return o;
    }

    statistics::Trade trade(std::string const& id, std::string const& order_id, double fee, std::int64_t ms) {
        statistics::Trade t;
        t._id = id;
        t._internal_order_id = order_id;
        t._external_order_id = "X-" + order_id;
        t._timestamp = statistics::time_from_signed_ms(ms);
        t._symbol = "XBTUSD";
        t._side = OrderSide::BUY;
        t._market_role = MarketRole::TAKER;
        t._amount = 100.0;
        t._price = 50000.0;
        t._fee = fee;
        t._exchange = Exchange::BITMEX;
        return t;
    }

    module_harness h;
    // Reading the bus waits for the lists the store still owes it; a benchmark that only drops
    // what was published turns this off.
    bool flush_before_reading = true;
    adapters::Client* a = nullptr;
    adapters::Client* b = nullptr;
    adapters::Client* c = nullptr;
    std::shared_ptr<Statistics> s;

private:
    // The siblings' fields the store looks up, as their modules register them.
    void siblings() {
        using namespace algo::universal;
        auto reg = [&]<class T>(std::string const& key, T initial) {
            if (!h.cloud->has_field(key)) h.cloud->register_field<T>(key, initial, false, nullptr, nullptr);
        };
        double const nan = std::numeric_limits<double>::quiet_NaN();
        reg(K::FIELD_K, 100);
        reg(UsdRate::FIELD_USD_RATE_AB, nan);
        reg(UsdRate::FIELD_USD_RATE_C, nan);
        reg(UsdRate::FIELD_STABLE_COIN_RATE, nan);
        for (auto const* key : {&Fees::FIELD_TAKER_FEE_A, &Fees::FIELD_MAKER_FEE_A, &Fees::FIELD_TAKER_FEE_B,
                                &Fees::FIELD_MAKER_FEE_B})
            reg(*key, PERCENT(0.0));
        reg(GenSamPrice::FIELD_GEN_SAM_PRICE, nan);
        for (std::string const l : {"A", "B", "C"}) {
            reg(Positions::FIELD_POSITION + l, CONT(nan));
            reg(Positions::FIELD_POSITION_USD + l, USD(nan));
            reg(Positions::FIELD_CV + l, USD(nan));
            reg(Positions::FIELD_ENTRY_PRICE + l, USD(nan));
            reg(Positions::FIELD_CS + l, ASSET(nan));
            reg(OrderBook::FIELD_MARK_PRICE + l, ASSET(nan));
        }
    }
};

}  // namespace brisq::test
