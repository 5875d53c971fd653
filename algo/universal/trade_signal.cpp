#include "algo/universal/trade_signal.hpp"

#include <cmath>
#include <utility>

#include "adapters/client.hpp"
#include "algo/universal/deltas.hpp"
#include "algo/universal/positions.hpp"
#include "algo/universal/trade_mode.hpp"
#include "core/commons.hpp"
#include "core/console.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

namespace {

using Direction = TradeVerticalSignalDirection;
using Way = TradeVerticalWay;
using list = BarrierTable::list;
using row = BarrierTable::row;

BarrierDirection constexpr ab_list{1};
BarrierDirection constexpr ba_list{2};

bool every_enabled_row_calculated(list const& l) {
    for (auto const& r : l)
        if (r->enabled.load() && !r->calculated.load()) return false;
    return true;
}

std::string list_name(BarrierDirection d) {
    if (d == ab_list) return "AB ";
    if (d == ba_list) return "BA ";
    return "";
}

// The target row of the walk and the final level it was taken at; the last row taken wins.
// A row is taken only when its test holds: a NaN delta or level stops a walk, it never takes
// the rows past it.
struct walk {
    row target;
    double threshold = 0.0;

    void take(row const& r, double v) {
        target = r;
        threshold = v;
    }
    bool taken() const { return target != nullptr; }

    // Forward from `from`, over enabled rows, while `opens(r)` holds.
    template <class Opens>
    void forward(list const& l, std::size_t from, Opens opens) {
        for (std::size_t i = from; i < l.size(); ++i) {
            auto const& r = l[i];
            if (!r->enabled.load()) continue;
            if (!opens(*r)) return;
            take(r, r->open_f.load());
        }
    }

    // Backward from the last row, over enabled rows below `level`, while close_f <= d.
    void backward(list const& l, std::uint32_t level, double d) {
        for (std::size_t i = l.size(); i-- > 0;) {
            auto const& r = l[i];
            if (!r->enabled.load() || r->level.load() >= level) continue;
            double const f = r->close_f.load();
            if (!(f <= d)) return;
            take(r, f);
        }
    }

    // From a flat position: the AB list first, else the BA list, both from level 1.
    void from_flat(BarrierTable::lists const& t, double d_ab, double d_ba) {
        forward(t.ab, 1, [&](Barrier const& r) { return r.open_f.load() <= d_ab; });
        if (!taken()) forward(t.ba, 1, [&](Barrier const& r) { return r.open_f.load() <= d_ba; });
    }

    // From a row of `own` (the other list is `other`): d_close is the delta that closes the own
    // list's rows and opens the other list's, d_open the one that opens the own list's rows.
    // `inside` says whether p lies on the near side of cur's limit (cur.limit >= p for BA).
    void from_row(row const& cur, list const& own, list const& other, double p, double d_close, double d_open,
                  bool inside) {
        double const cur_limit = cur->limit.load();
        bool const beyond = std::fabs(p) > std::fabs(cur_limit);
        if (beyond) {
            double const f = cur->close_f.load();
            if (d_close >= f) take(cur, f);
            if (!taken()) return;
        }
        std::uint32_t const level = cur->level.load();
        if (!own.empty()) backward(own, level, d_close);
        if (taken()) {
            if (!other.empty()) forward(other, 1, [&](Barrier const& r) { return r.open_f.load() <= d_close; });
            return;
        }
        if (!inside) return;
        for (auto const& r : own) {
            if (!r->enabled.load() || r->level.load() < level) continue;
            // A row whose limit is exactly the position is taken whatever its level: it ends
            // the walk's search with "Position limit reached".
            if (!(r->open_f.load() <= d_open || r->limit.load() == p)) return;
            take(r, r->open_f.load());
        }
    }
};

// The way of a vertical from the positions of A and B (compared at cents); NONE when no
// comparison settles it or there is no direction.
Way way_of(Direction direction, TradeSignal::USD const& a, TradeSignal::USD const& b) {
    if (direction == Direction::NONE) return Way::NONE;
    auto const open_if = [&](Direction d) { return direction == d ? Way::OPEN : Way::CLOSE; };
    if (a == 0 && b == 0) return Way::OPEN;
    if (a >= 0 && b < 0) return open_if(Direction::AB);
    if (a < 0 && b >= 0) return open_if(Direction::BA);
    if (a < 0 && b < 0) return open_if(Direction::AB);
    if (a > 0 && b > 0) return open_if(Direction::BA);
    return Way::NONE;
}

std::shared_ptr<TradeVerticalSignal> failed(std::shared_ptr<TradeVerticalSignal> s, Direction direction,
                                            std::string const& line, std::string const& reason) {
    if (direction != Direction::UNDEFINED) s->direction = direction;
    s->lines.push_back(line);
    s->reason = reason;
    return s;
}

// A value the vertical cannot be sized without: nothing is traded, and the reason names it.
std::shared_ptr<TradeVerticalSignal> unsized(std::shared_ptr<TradeVerticalSignal> s, std::string const& reason) {
    s->direction = Direction::NONE;
    s->way = Way::NONE;
    s->amount = 0.0;
    s->target_barrier.reset();
    s->threshold = 0.0;
    s->lines.push_back(reason);
    s->reason = reason;
    return s;
}

}  // namespace

TradeSignal::TradeSignal(std::shared_ptr<Cloud> cloud_, adapters::Client* a, adapters::Client* b,
                         std::shared_ptr<Deltas> ab, std::shared_ptr<Deltas> ba)
    : Module(std::move(cloud_)), client_a(a), client_b(b), deltas_ab(std::move(ab)), deltas_ba(std::move(ba)) {
    needs({TradeMode::FIELD_BLOCK_SIZE, Positions::FIELD_POSITION_USD + "A", Positions::FIELD_POSITION_USD + "B"});
}

void TradeSignal::run(std::shared_ptr<CloudField<NecessaryTransactionFlag>> nt_flag_,
                      std::shared_ptr<CloudField<LDState>> ld_state_) {
    console::log("Module started: Trade Signal");
    nt_flag = std::move(nt_flag_);
    ld_state = std::move(ld_state_);
    block_size = cloud->get_field<USD>(TradeMode::FIELD_BLOCK_SIZE);
    position_a = cloud->get_field<USD>(Positions::FIELD_POSITION_USD + "A");
    position_b = cloud->get_field<USD>(Positions::FIELD_POSITION_USD + "B");
    on(client_connected, [this](messaging::record_ptr const&) {
        if (auto s = cloud->trade_signal()) publish(messaging::ev_broadcast_trade_signal(s));
    });
}

void TradeSignal::routine() { cloud->set_trade_signal(compute()); }

std::shared_ptr<TradeVerticalSignal> TradeSignal::compute() const {
    auto s = std::make_shared<TradeVerticalSignal>();

    if (!client_a->is_operative())
        return failed(s, Direction::NONE, "Adapter A is not operative", "Adapter A is not operative");
    if (!client_b->is_operative())
        return failed(s, Direction::NONE, "Adapter B is not operative", "Adapter B is not operative");

    // One snapshot for the checks, the current row and the walk.
    auto const table = cloud->barrier_lists();
    if (table->ab.size() < 2 || table->ba.size() < 2)
        return failed(s, Direction::UNDEFINED, "Barriers table is empty", "Not enough levels defined in barriers table");
    if (!every_enabled_row_calculated(table->ab))
        return failed(s, Direction::UNDEFINED, "Final barriers for AB side in inconsistent",
                      "Final barriers for AB side in not calculated");
    if (!every_enabled_row_calculated(table->ba))
        return failed(s, Direction::UNDEFINED, "Final barriers for BA side in inconsistent",
                      "Final barriers for BA side in not calculated");

    auto const flag = nt_flag->get();
    if (flag != NecessaryTransactionFlag::GREEN)
        return failed(s, Direction::NONE, "NT is out of bounds", "NT should be in green zone");

    double const p = static_cast<double>(position_b->get());
    auto const cur = BarrierTable::current_in(*table, p);
    if (!cur)
        return failed(s, Direction::UNDEFINED, "Current barrier level undefined", "Current barrier level undefined");
    s->current_barrier = cur;

    auto const book_a = client_a->orderbook.get();
    auto const book_b = client_b->orderbook.get();
    double const ask_a = book_a.best_ask(), ask_b = book_b.best_ask();
    double const bid_a = book_a.best_bid(), bid_b = book_b.best_bid();
    if (!book_a.consistent() || !book_b.consistent())
        return failed(s, Direction::UNDEFINED, "Orderbook is inconsistent", "Orderbook is inconsistent");
    // A delta never worked out from the books reads as its default 0, which a restart at a
    // level away from 0 would take for a spread that closes the position.
    if (!deltas_ab->measured() || !deltas_ba->measured())
        return failed(s, Direction::UNDEFINED, "Deltas are not calculated", "Deltas are not calculated");

    auto const npts_ab = deltas_ab->npts_field->get(), npts_ba = deltas_ba->npts_field->get();
    double const d_ab = static_cast<double>(npts_ab), d_ba = static_cast<double>(npts_ba);
    s->lines.push_back("Orderbook A:" + book_a.dump(5));
    s->lines.push_back("Orderbook B:" + book_b.dump(5));
    s->lines.push_back("[=AB Delta|" + npts_ab.as_string(true) + "][=AB Delta Classic|" +
                       deltas_ab->pts_field->get().as_string(true) + "][=BA Delta|" + npts_ba.as_string(true) +
                       "][=BA Delta Classic|" + deltas_ba->pts_field->get().as_string(true) + "]");

    // Without B's position there is no row to move from and no amount to move.
    if (std::isnan(p)) return unsized(s, "Position B USD is not available");

    walk w;
    auto const cur_direction = cur->direction.load();
    if (cur_direction == ba_list)
        w.from_row(cur, table->ba, table->ab, p, d_ab, d_ba, cur->limit.load() >= p);
    else if (cur_direction == ab_list)
        w.from_row(cur, table->ab, table->ba, p, d_ba, d_ab, p >= cur->limit.load());
    else
        w.from_flat(*table, d_ab, d_ba);

    double const block = static_cast<double>(block_size->get());
    auto const& t = w.target;
    if (t) {
        double const limit = t->limit.load();
        if (limit == p) {
            s->direction = Direction::NONE;
            s->lines.push_back("Position limit reached");
            s->reason = "Position limit reached";
            return s;
        }
        if (p > limit) {
            s->direction = Direction::AB;
            s->price_a = ask_a;
            s->price_b = bid_b;
        } else {
            s->direction = Direction::BA;
            s->price_a = bid_a;
            s->price_b = ask_b;
        }
        s->amount = std::fabs(p - limit);
        if (!std::isfinite(s->amount)) return unsized(s, "Target barrier limit is not a finite number");
        s->threshold = w.threshold;
        s->lines.push_back("Current level is " + list_name(cur_direction) + std::to_string(cur->level.load()) +
                           "; Target level is " + (t->direction.load() == ab_list ? "AB " : "BA ") +
                           std::to_string(t->level.load()) + "; Direction = " +
                           (s->direction == Direction::BA ? "BA" : "AB") + "; Vertical Amount = " +
                           commons::to_string_with_precision(s->amount, 6) + " USD; Block size limit = " +
                           commons::to_string_with_precision(block, 2) + " USD;");
        s->lines.push_back("[=NT|" + NecessaryTransactionFlagHelper::code_to_str(flag) + "]");
    }
    if (s->amount > block) {
        s->amount = block;
        s->lines.push_back("Applying block size limit (which currently is " +
                           commons::to_string_with_precision(block, 2) + " USD)");
    }
    // A negative block size must not turn the vertical around.
    if (s->amount < 0.0) s->amount = 0.0;
    if (s->direction == Direction::UNDEFINED) s->direction = Direction::NONE;
    s->way = way_of(s->direction, position_a->get(), position_b->get());
    s->target_barrier = t;
    return s;
}

}  // namespace brisq::algo::universal
