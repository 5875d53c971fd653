/*
 * Simulates two exchange adapters for tests on top of SimulatedAdapter: a linear-futures venue
 * with a random-walk order book, order matching, a margin account and funding, and a DEX with a
 * single WETH/USDC pool and one liquidity position. Each simulator keeps all its state in an Impl
 * guarded by one mutex. Frames from the core reach that state through on_frame responders
 * registered by answer(), which decode them and run the handler under the lock on the link's io
 * thread. A Ticker thread steps the market at a period, and test-facing methods take the same lock
 * through locked(). Set_CoreID triggers the full snapshot that a fresh core needs, and Sender
 * filters repeated figures and mutes output to simulate a cut line.
 */
#include "tests/support/ipn/simulated_venue.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "blockchain/mint_task.hpp"
#include "blockchain/remove_task.hpp"
#include "blockchain/swap_task.hpp"
#include "blockchain/token.hpp"
#include "core/clock.hpp"
#include "core/console.hpp"
#include "ipn/adapter_messages.hpp"

namespace brisq::test {

namespace msg = ipn::adapters;
using script::ASSET;

namespace {

// Tolerance for treating a book amount, remaining quantity or position as zero, and for price
// comparisons against limits.
constexpr double eps = 1e-9;

// What a venue sends, through the script's codecs. Values that are reported over and over
// (prices, account figures) go out only when their text changes, as an adapter reports them;
// a new connection gets every one of them again. While muted, nothing leaves: the frames are
// lost on the way, as on a cut line.
class Sender {
public:
    // Holds a reference to the owner's link pointer, not a copy, so the pointer the constructor
    // assigns after building the adapter is the one used. That works because each Impl declares
    // `link` before `out`.
    explicit Sender(SimulatedAdapter*& link) : link(link) {}

    template <class M>
    void send(script::value_of<M> const& value) {
        // One-shot messages are never remembered: while muted or unlinked they are dropped for
        // good, not queued.
        if (!muted && link) link->send(script::frame<M>(value));
    }

    // Repeated figures, one slot per topic. Example: a price reported as 100 twice leaves once.
    // After a change to 101 it leaves again.
    template <class M>
    void report(script::value_of<M> const& value) {
        auto frame = script::frame<M>(value);
        auto& last = reported[M::topic];
        // The comparison runs before the mute check, and the slot is updated only after it. A
        // value suppressed while muted therefore still differs from the slot and goes out on the
        // next report after unmuting.
        if (last == frame->payload) return;
        if (muted || !link) return;
        last = frame->payload;
        link->send(frame);
    }

    // Called by the snapshots so that a new connection receives every repeated figure again, even
    // ones unchanged since the last connection.
    void forget() { reported.clear(); }

    // Set by place() for a cut order and cleared only by a snapshot. fill() and cancel_rest()
    // check it to queue state on the order instead of sending it.
    bool muted = false;

private:
    SimulatedAdapter*& link;
    std::map<std::uint16_t, std::string> reported;
};

// Steps the owner's market at a period on a thread of its own, until stopped. The wait is the
// simulated market's clock, not a test's synchronisation.
class Ticker {
public:
    void start(std::chrono::milliseconds period, std::function<void()> tick) {
        // A non-positive period starts no thread, so the market only moves through explicit step()
        // or move_to() calls. stop() still works, because the thread is not joinable.
        if (period <= std::chrono::milliseconds(0)) return;
        thread = std::thread([this, period, tick = std::move(tick)] {
            std::unique_lock lock(mutex);
            while (!stopping) {
                // The predicate form returns true only when stop() has set `stopping`, so a
                // spurious wake-up or the full period elapsing both lead to a tick.
                if (wake.wait_for(lock, period, [this] { return stopping; })) break;
                // The ticker's own mutex is released during the tick so that stop() can set the
                // flag without waiting for a long tick. The tick takes the owner's separate lock
                // itself.
                lock.unlock();
                try {
                    tick();
                } catch (std::exception const& e) {
                    // An exception from a tick is logged and the loop continues, so one failing
                    // step does not end the market's movement.
                    console::error(e.what(), "ERROR brisq::test simulated venue ticker");
                }
                lock.lock();
            }
        });
    }
    void stop() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        // The join is guarded, so calling stop() twice, explicitly and again from the destructor,
        // is harmless.
        if (thread.joinable()) thread.join();
    }
    ~Ticker() { stop(); }

private:
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;
};

std::string fixed_id(std::string const& prefix, std::uint64_t n) { return prefix + std::to_string(n); }

// Returns 0 for zero. book_fill relies on that so a flat position counts as the same sign as
// nothing and is handled by its first branch.
double sign(double v) { return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0); }

// Runs f on the owner's state under its lock.
template <class Impl, class F>
auto locked(Impl& i, F&& f) {
    // The lambda's return value is passed out, so accessors return copies made while the lock is
    // held.
    std::lock_guard lock(i.mutex);
    return f(i);
}

// Answers every frame of M from the core: read as the adapter reads it, then handled under the
// owner's lock on the link's io thread. What the handler throws is reported, never passed on.
template <class M, class Impl, class F>
void answer(SimulatedAdapter& link, Impl* i, F f) {
    link.on_frame(M::topic, [i, f](SimulatedAdapter&, std::shared_ptr<ipn::RawEvent> const& raw) {
        try {
            // Decoding happens before the lock is taken. A frame that fails to decode is logged
            // like a handler error and leaves the state untouched.
            auto value = script::read<M>(*raw);
            std::lock_guard lock(i->mutex);
            f(*i, std::move(value));
        } catch (std::exception const& e) {
            console::error(e.what(), "ERROR brisq::test simulated venue");
        }
    });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// BookWalk

BookWalk::BookWalk(double start_price, double tick_size, int levels_, double level_amount_, std::uint64_t seed)
    : tick(tick_size),
      levels(std::max(levels_, 1)),
      level_amount(level_amount_),
      start_bid(static_cast<std::int64_t>(std::llround(start_price / tick_size - 0.5))),
      bid(start_bid),
      rng(seed) {
    // Fills both sides before any query, so best_bid() and best_ask() have lines from the start.
    rebuild();
}

void BookWalk::step() {
    // Pulled back toward the start: the further away, the likelier a step back.
    double const away = static_cast<double>(bid - start_bid);
    // Drift back toward the start. Example: 10 ticks above the start gives up = 0.3, so a step up
    // has probability 0.24, a step down 0.56, and no move 0.2. The clamp takes effect 20 ticks
    // away in either direction.
    double const up = std::clamp(0.5 - 0.02 * away, 0.1, 0.9);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    double const r = u(rng);
    // A fixed 20% of steps leave the bid unchanged, but rebuild() still runs and draws new
    // amounts.
    if (r < up * 0.8)
        ++bid;
    else if (r < 0.8)
        --bid;
    rebuild();
}

void BookWalk::move_to(double mid) {
    // Rounds mid/tick − 0.5 to the nearest integer to get the bid index. Example: mid 50.7 with
    // tick 1 gives 50.2, so bid 50, best ask 51, and mid() reports 50.5 rather than the requested
    // 50.7.
    bid = static_cast<std::int64_t>(std::llround(mid / tick - 0.5));
    rebuild();
}

void BookWalk::rebuild() {
    std::uniform_real_distribution<double> amount(0.5, 1.5);
    ask_lines.clear();
    bid_lines.clear();
    for (int i = 0; i < levels; ++i) {
        // Levels are contiguous ticks: asks at bid+1, bid+2, … and bids at bid, bid−1, …. Amounts
        // are level_amount times a uniform factor in [0.5, 1.5], rounded to whole units. They are
        // drawn from the same generator as the steps, so a seed fixes the whole sequence.
        ask_lines.emplace_back(static_cast<double>(bid + 1 + i) * tick, std::round(level_amount * amount(rng)));
        bid_lines.emplace_back(static_cast<double>(bid - i) * tick, std::round(level_amount * amount(rng)));
    }
    // Each rebuild gets a new stamp, which every line of the next orderbook() carries.
    ++stamp;
}

// The front line is returned even when take() has emptied it, because lines are only replaced on
// the next rebuild.
double BookWalk::best_bid() const { return bid_lines.empty() ? std::nan("") : bid_lines.front().first; }
double BookWalk::best_ask() const { return ask_lines.empty() ? std::nan("") : ask_lines.front().first; }
// The mid is computed from the bid index, not from the best lines, so it stays half a tick above
// the bid regardless of amounts already taken.
double BookWalk::mid() const { return (static_cast<double>(bid) + 0.5) * tick; }

Orderbook BookWalk::orderbook() const {
    Orderbook book;
    for (auto const& [p, a] : ask_lines)
        if (a > eps) book.asks[p] = {p, a, stamp};
    for (auto const& [p, a] : bid_lines)
        if (a > eps) book.bids[p] = {p, a, stamp};
    return book;
}

// ---------------------------------------------------------------------------------------------
// SimulatedVenue

struct SimulatedVenue::Impl {
    struct VenueOrder {
        Order o;
        bool resting = false;
        // Starts true, and execute() sets it false only when the acceptance cannot be sent. fill()
        // and cancel_rest() clear it when their messages are held back, and report_unreported()
        // restores it once it has sent them.
        bool reported = true;
        // Trades kept back while muted or holding, sent in order by report_unreported() before the
        // order's current state.
        std::vector<statistics::Trade> unreported_trades;
        double taken = 0;  // filled as taker
        double made = 0;   // filled as maker
    };

    struct Settlement {
        clock::system_time time;
        // Stored as a percent, while Impl::rate is a fraction.
        double rate;  // percent
        double cost;
    };

    explicit Impl(Options o)
        : options(std::move(o)),
          walk(options.start_price, options.tick_size, options.levels, options.level_amount, options.seed),
          position(options.position),
          entry(options.position != 0 ? options.entry_price : 0.0),
          wallet(options.wallet),
          leverage(options.leverage),
          rate(options.funding_rate),
          rng(options.seed ^ 0x5eedULL) {}

    Options options;
    SimulatedAdapter* link = nullptr;

    // Taken by every responder through answer(), by tick(), and by the public methods through
    // locked(). Methods of Impl assume the caller already holds it, except tick().
    mutable std::mutex mutex;  // everything below
    Sender out{link};
    BookWalk walk;
    double position, entry, wallet, leverage, rate;
    std::mt19937_64 rng;
    Letter letter = Letter::UNDEFINED;
    bool moving = false;
    std::map<std::string, VenueOrder> orders;
    std::vector<std::string> arrivals;
    std::size_t close_alls = 0;
    // Reset whenever the book is published, so tick_to_order measures the time from the last book
    // update to each order's arrival.
    std::chrono::steady_clock::time_point last_book_change = std::chrono::steady_clock::now();
    std::vector<std::chrono::nanoseconds> tick_to_order;
    std::vector<Settlement> settlements;
    std::uint64_t next_external = 1, next_trade = 1;
    std::optional<std::pair<OrderRejectionReason, std::string>> rejection;
    // cut_next and the rejection are each consumed by the next placed order.
    bool cut_next = false;
    // The next order's fills wait for release_held(); `holding` while that order executes.
    bool hold_next = false, holding = false;
    clock::system_time last_funding = clock::now();
    Ticker ticker;

    double mult() const { return options.multiplier; }

    // Worked example with multiplier 1: position 2 at entry 100, mark 110, wallet 1000 and
    // leverage 10 give upl 20, equity 1020, notional 220, locked 22 and free 998. With maintenance
    // rate 0.005 the maintenance margin is 1.1.
    Account figures() const {
        Account a{};
        double const mark = walk.mid();
        a.position = position;
        a.entry_price = entry;
        a.wallet = wallet;
        a.upl = position * (mark - entry) * mult();
        a.equity = wallet + a.upl;
        double const notional = std::abs(position) * mark * mult();
        a.locked_margin = notional / leverage;
        a.free_margin = a.equity - a.locked_margin;
        a.maintenance_margin = notional * options.maintenance_rate;
        if (position == 0) {
            a.liquidation_price = 0;
            a.margin_ratio = 0;
        } else {
            // The liquidation price solves wallet + position·(L − entry)·mult =
            // maintenance_rate·|position|·L·mult for L. It is floored at zero: in the example,
            // (200 − 1000)/1.99 is negative, so 0 is reported.
            double const denominator = position * mult() - options.maintenance_rate * std::abs(position) * mult();
            a.liquidation_price = std::max(0.0, (position * entry * mult() - wallet) / denominator);
            // Equity as a percent of maintenance margin. Flat positions report 0 instead of
            // dividing by a zero margin.
            a.margin_ratio = a.equity / a.maintenance_margin * 100.0;
        }
        return a;
    }

    void report_book() {
        last_book_change = std::chrono::steady_clock::now();
        // The full book is sent on every change, without the repeat filter, because its stamp
        // changes anyway.
        out.send<msg::Broadcast_Orderbook>(walk.orderbook());
    }

    void report_account() {
        auto const a = figures();
        double const mark = walk.mid();
        std::string const& x = options.asset;
        // Mark, index and last price are all the walk's mid, so they always agree.
        out.report<msg::Broadcast_MarkPrice>(mark);
        out.report<msg::Broadcast_IndexPrice>(mark);
        out.report<msg::Broadcast_LastPrice>(mark);
        out.report<msg::Broadcast_CV>(mult() * mark);
        out.report<msg::Broadcast_Position>(a.position);
        out.report<msg::Broadcast_EntryPrice>(a.entry_price);
        out.report<msg::Broadcast_LiquidationPrice>(a.liquidation_price);
        out.report<msg::Broadcast_Wallet>(a.wallet);
        out.report<msg::Broadcast_Wallets>(script::AssetMap{{x, a.wallet}});
        out.report<msg::Broadcast_UPL_Mark>(a.upl);
        out.report<msg::Broadcast_UPL_Marks>(script::AssetMap{{x, a.upl}});
        out.report<msg::Broadcast_UPL_Best>(a.upl);
        out.report<msg::Broadcast_Equity_Mark>(a.equity);
        out.report<msg::Broadcast_EquityMarks>(script::AssetMap{{x, a.equity}});
        out.report<msg::Broadcast_AVL>(std::max(0.0, a.free_margin));
        out.report<msg::Broadcast_AVLS>(script::AssetMap{{x, std::max(0.0, a.free_margin)}});
        out.report<msg::Broadcast_MarginEquity>(a.equity);
        out.report<msg::Broadcast_LockedMargin>(a.locked_margin);
        out.report<msg::Broadcast_FreeMargin>(a.free_margin);
        out.report<msg::Broadcast_WithdrawableMargin>(std::max(0.0, a.free_margin));
        out.report<msg::Broadcast_MaintenanceMarginRatio>(a.margin_ratio);
        out.report<msg::Broadcast_MarginRatio>(a.margin_ratio);
        // How many contracts the positive free margin can carry at the current leverage, floored
        // to whole lots. Example: free 998, leverage 10, mark 110, multiplier 1 and lot 0.1 give
        // 90.72…, reported as 90.7. Buy and sell get the same figure.
        double const room = std::max(0.0, a.free_margin) * leverage / (mark * mult());
        out.report<msg::Broadcast_MaxBuyOrderQuantity>(std::floor(room / options.lot_size) * options.lot_size);
        out.report<msg::Broadcast_MaxSellOrderQuantity>(std::floor(room / options.lot_size) * options.lot_size);
    }

    // Everything a venue tells a core that has just handed over its settings.
    void snapshot() {
        // Unmuting here is the only way out of a cut: a core that reconnects and hands over its
        // settings sees the venue live again.
        out.muted = false;
        // Forgetting the repeat filter makes report_account() below send every figure, even ones
        // the previous connection already received.
        out.forget();
        out.send<msg::Broadcast_ExchangeCode>(static_cast<std::int32_t>(options.exchange));
        out.send<msg::Broadcast_ExchangeAccount>(options.account);
        script::InstrumentEntry instrument;
        instrument.id = options.ticker;
        instrument.ticker = options.ticker;
        instrument.tick_size = options.tick_size;
        instrument.lot_size = options.lot_size;
        instrument.contract_type = ContractType::LINEAR;
        instrument.multiplier = options.multiplier;
        instrument.currency = options.asset;
        out.send<msg::Broadcast_InstrumentsList>({instrument});
        out.send<msg::Broadcast_Instrument>(options.ticker);
        out.send<msg::Broadcast_OrderbookChannelsList>({{"L2", "order book, 25 levels"}});
        out.send<msg::Broadcast_OrderbookChannel>("L2");
        out.send<msg::Broadcast_TickSize>(options.tick_size);
        out.send<msg::Broadcast_LotSize>(options.lot_size);
        // A linear contract's size: what the core values it by, at the USD rate.
        out.send<msg::Broadcast_CS>(options.multiplier);
        out.send<msg::Broadcast_Leverage>(leverage);
        out.send<msg::Broadcast_MaxLeverage>(options.max_leverage);
        out.send<msg::Broadcast_MovingEnabled>(moving);
        out.send<msg::Broadcast_FirstFundingRate>(rate * 100.0);
        out.send<msg::Broadcast_SecondFundingRate>(rate * 100.0);
        report_account();
        report_book();
        // What the cut line swallowed: the orders' state now, with their trades.
        report_unreported(true);
        out.send<msg::Broadcast_ExchangeOperative>(true);
    }

    // Goes through orders in id order. Each unreported order's trades are sent first, then its
    // final OrderInfo, so the core sees the fills before the result. release_held() passes false
    // because acceptance was already sent while holding.
    void report_unreported(bool acceptance) {
        for (auto& [id, v] : orders) {
            if (v.reported) continue;
            if (acceptance) out.send<msg::Broadcast_OrderAccepted>({v.o.id, v.o.external_id});
            for (auto const& t : v.unreported_trades) out.send<msg::Broadcast_Trade>(t);
            v.unreported_trades.clear();
            out.send<msg::Broadcast_OrderInfo>(v.o);
            v.reported = true;
        }
    }

    void reject(Order const& o, OrderRejectionReason reason, std::string note) {
        out.send<msg::Broadcast_OrderRejected>({o.id, reason, std::move(note)});
    }

    // Position, entry and wallet after a fill of q contracts (signed) at price p; the realised
    // P&L of the part that reduces the position.
    double book_fill(double q, double p, double fee) {
        double realised = 0;
        // Adding to a flat or same-side position averages the entry. Example: 2 at 100 plus 1 at
        // 106 gives entry (200 + 106)/3 = 102 and position 3.
        if (position == 0 || sign(position) == sign(q)) {
            entry = (position * entry + q * p) / (position + q);
            position += q;
        } else {
            double const closing = std::min(std::abs(q), std::abs(position));
            // Only the closed part realises P&L. Example: long 2 at 100, sell 3 at 110 with
            // multiplier 1: 2 close, realising 2·10 = 20, and the position becomes −1.
            realised = closing * (p - entry) * mult() * sign(position);
            double const before = position;
            position += q;
            if (std::abs(position) < eps) {
                position = 0;
                entry = 0;
            } else if (sign(position) != sign(before)) {
                // When the fill flips the position, the remaining opposite position is entered at
                // the fill price; a partial reduction keeps the old entry.
                entry = p;
            }
        }
        // The fee is charged to the wallet on every fill, realising or not.
        wallet += realised - fee;
        return realised;
    }

    void fill(VenueOrder& v, double q, double p, MarketRole role, bool last) {
        Order& o = v.o;
        double const rate_ = role == MarketRole::MAKER ? options.maker_fee : options.taker_fee;
        // Fee is notional times the role's rate. Example: 2 contracts at 100, multiplier 1, taker
        // fee 0.0005 gives 0.1.
        double const fee = q * p * mult() * rate_;
        double const signed_q = o.side == OrderSide::BUY ? q : -q;
        double const realised = book_fill(signed_q, p, fee);
        double const before = o.filled.value();
        // Running average fill price. Example: 1 filled at 100, then 3 at 104, gives (100 + 312)/4
        // = 103. The guard keeps an unset fill price out of the first fill.
        o.fill_price = (before * (before > 0 ? o.fill_price.value() : 0.0) + q * p) / (before + q);
        o.filled = before + q;
        o.fee = o.fee.value() + fee;
        o.rpl = o.rpl.value() + realised;
        (role == MarketRole::MAKER ? v.made : v.taken) += q;
        // An order that both took and rested reports TAKER_MAKER, based on the per-order made and
        // taken totals.
        o.market_role = v.made > 0 && v.taken > 0 ? MarketRole::TAKER_MAKER
                        : v.made > 0             ? MarketRole::MAKER
                                                 : MarketRole::TAKER;
        statistics::Trade t;
        // Named by the venue: the core keeps one trade per id, whichever venue it came from.
        t._id = fixed_id(options.adapter.id + "-T-", next_trade++);
        t._timestamp = std::chrono::time_point_cast<statistics::time_point::duration>(clock::now());
        t._letter = letter;
        t._symbol = options.ticker;
        t._exchange = options.exchange;
        t._side = o.side;
        t._market_role = role;
        t._amount = q;
        t._price = p;
        t._fee = fee;
        t._external_order_id = o.external_id;
        t._internal_order_id = o.id;
        // Only the caller knows whether this fill completes the order, so the result is set from
        // its flag.
        if (last) o.result = OrderResult::FILLED;
        // Muted or holding, the trade is kept for report_unreported(). The order's state is
        // already updated, so the later OrderInfo carries the totals.
        if (out.muted || holding) {
            v.reported = false;
            v.unreported_trades.push_back(t);
            return;
        }
        out.send<msg::Broadcast_Trade>(t);
        out.send<msg::Broadcast_OrderInfo>(o);
    }

    // Takes liquidity up to the limit (none for a market order); returns what is left.
    double take(VenueOrder& v, double remaining, double limit) {
        bool const buy = v.o.side == OrderSide::BUY;
        // Works on the walk's lines in place, so taken amount stays gone until the next rebuild.
        // Within one book state, later orders see less liquidity.
        auto& lines = buy ? walk.asks() : walk.bids();
        for (auto& [price, amount] : lines) {
            if (remaining <= eps) break;
            if (amount <= eps) continue;
            // A NaN limit disables the price check, which is how market orders sweep every level.
            // Buys stop at the first ask above the limit and sells at the first bid below it.
            if (!std::isnan(limit) && (buy ? price > limit + eps : price < limit - eps)) break;
            double const q = std::min(remaining, amount);
            amount -= q;
            remaining -= q;
            // The fill that brings remaining to zero is marked last, so the order is FILLED only
            // when fully taken.
            fill(v, q, price, MarketRole::TAKER, remaining <= eps);
        }
        return remaining;
    }

    // Total quantity at or better than the limit on the side an order would take from, used to
    // decide FOK orders before any fill.
    double available(OrderSide side, double limit) {
        bool const buy = side == OrderSide::BUY;
        double sum = 0;
        for (auto const& [price, amount] : buy ? walk.asks() : walk.bids())
            if (buy ? price <= limit + eps : price >= limit - eps) sum += amount;
        return sum;
    }

    // Also used for the unfilled rest of market, IOC and FOK orders, which never rested. While
    // muted or holding, the cancellation is only recorded, and report_unreported() later carries
    // it in the order's OrderInfo.
    void cancel_rest(VenueOrder& v, OrderCancellationReason reason, std::string note) {
        Order& o = v.o;
        v.resting = false;
        o.result = OrderResult::CANCELLED;
        if (out.muted || holding) {
            v.reported = false;
            return;
        }
        out.send<msg::Broadcast_OrderCancelled>(
            {o.id, o.filled, o.fill_price, o.market_role, o.fee, o.rpl, reason, std::move(note)});
    }

    void move_resting(VenueOrder& v) {
        Order& o = v.o;
        // A resting buy follows the best bid and a sell the best ask. Nothing is sent when it is
        // already there.
        double const target = o.side == OrderSide::BUY ? walk.best_bid() : walk.best_ask();
        double const old = o.price.value();
        if (std::abs(target - old) < eps) return;
        // Not checked for mute here: Sender drops all three messages while muted, and the order is
        // still repriced.
        out.send<msg::Broadcast_OrderMovingInitiated>({o.id, old, target, MovingMethod::MAKER});
        o.set_price(target);
        out.send<msg::Broadcast_OrderMovingSucceed>({o.id, old, target});
        out.send<msg::Broadcast_OrderInfo>(o);
    }

    void place(Order o) {
        // Recorded for every arriving order, including ones that end up rejected.
        tick_to_order.push_back(std::chrono::steady_clock::now() - last_book_change);
        arrivals.push_back(o.id);
        bool const cut = cut_next;
        cut_next = false;
        // Muting before execute() keeps the acceptance, fills and account figures from leaving, as
        // if lost on a cut line. The drop afterwards ends the connection.
        if (cut) out.muted = true;
        // Holding applies to this order alone and is cleared once it has executed. Fills made
        // later by book changes are sent normally.
        holding = hold_next;
        hold_next = false;
        execute(std::move(o));
        holding = false;
        if (cut) link->drop();
    }

    void execute(Order o) {
        if (rejection) {
            // A queued rejection applies to the next order whatever its content, before every
            // other check. Rejected orders are never stored, so their id can be placed again.
            auto const [reason, note] = *rejection;
            rejection.reset();
            return reject(o, reason, note);
        }
        if (orders.count(o.id)) return reject(o, OrderRejectionReason::MALFORMED, "Duplicate order id");
        double const size = o.size.value();
        if (o.side != OrderSide::BUY && o.side != OrderSide::SELL)
            return reject(o, OrderRejectionReason::MALFORMED, "Order side is not valid");
        if (!(size > 0)) return reject(o, OrderRejectionReason::MALFORMED, "Order size is not positive");
        double const lots = size / options.lot_size;
        // Example: size 0.25 with lot 0.1 is 2.5 lots and is rejected. The 1e-6 tolerance absorbs
        // floating error such as 0.3/0.1.
        if (std::abs(lots - std::round(lots)) > 1e-6)
            return reject(o, OrderRejectionReason::MALFORMED, "Order size is not a multiple of the lot size");
        // Only enum values from MARKET to FOK pass. The switch below names all but post-only.
        if (o.type < OrderType::MARKET || o.type > OrderType::FOK)
            return reject(o, OrderRejectionReason::ORDER_TYPE_UNSUPPORTED, "Order type is not supported");
        bool const priced = o.type != OrderType::MARKET;
        double const price = o.price.value();
        if (priced && !(price > 0)) return reject(o, OrderRejectionReason::MALFORMED, "Order price is not valid");
        double const signed_size = o.side == OrderSide::BUY ? size : -size;
        // A reduce-only order is rejected when flat, when it points the same way as the position,
        // or when it is larger than the position. Closing exactly to flat is allowed.
        if (o.reduce_only && (position == 0 || sign(position) == sign(signed_size) || size > std::abs(position) + eps))
            return reject(o, OrderRejectionReason::UNSPECIFIED, "Reduce-only order would increase the position");
        bool const buy = o.side == OrderSide::BUY;
        // A post-only buy at or above the best ask, or a sell at or below the best bid, would
        // cross and is rejected.
        if (o.type == OrderType::POST_ONLY && (buy ? price >= walk.best_ask() : price <= walk.best_bid()))
            return reject(o, OrderRejectionReason::PARTICIPATE_DO_NOT_INITIATE,
                          "Post-only order would take liquidity");
        double const after = std::abs(position + signed_size);
        // Margin is checked only when the order can increase the absolute position. Example: flat,
        // buy 5 at mid 100, multiplier 1, leverage 10: 50 of equity is needed. Reductions and
        // flips that end smaller are never refused.
        if (after > std::abs(position)) {
            double const needed = after * walk.mid() * mult() / leverage;
            if (needed > figures().equity)
                return reject(o, OrderRejectionReason::UNSPECIFIED, "Insufficient available balance");
        }

        // The external id is the adapter id, a dash and a counter, numbered only across accepted
        // orders.
        o.external_id = fixed_id(options.adapter.id + "-", next_external++);
        o.created_ts = clock::now();
        o.filled = 0;
        o.fill_price = 0;
        o.fee = 0;
        o.rpl = 0;
        o.result = OrderResult::NONE;
        o.market_role = MarketRole::UNDEFINED;
        // Stored before any fill, so take() and fill() work on the stored copy. Cancel and later
        // book changes can then find it.
        auto& v = orders[o.id];
        v.o = o;
        if (out.muted)
            v.reported = false;
        else
            out.send<msg::Broadcast_OrderAccepted>({o.id, o.external_id});

        double left = size;
        switch (o.type) {
            case OrderType::MARKET:
                left = take(v, left, std::nan(""));
                if (left > eps) cancel_rest(v, OrderCancellationReason::UNSPECIFIED, "No more liquidity in the book");
                break;
            case OrderType::IOC:
                left = take(v, left, price);
                if (left > eps) cancel_rest(v, OrderCancellationReason::UNSPECIFIED, "Not filled at once");
                break;
            case OrderType::FOK:
                // FOK checks the whole size against the book first, so it either fills completely
                // or is cancelled with nothing filled.
                if (available(o.side, price) + eps < size)
                    cancel_rest(v, OrderCancellationReason::UNSPECIFIED, "Not fillable at once in full");
                else
                    take(v, left, price);
                break;
            case OrderType::LIMIT:
                // A limit order that crosses takes what it can at or within its price, and only
                // the rest rests at the limit price.
                left = take(v, left, price);
                if (left > eps) v.resting = true;
                break;
            default:  // post-only, away from the other side
                v.resting = true;
                break;
        }
        // With moving enabled, a new resting order is repriced to the best price of its own side
        // at once.
        if (v.resting && moving && !out.muted) move_resting(v);
        report_account();
    }

    void on_book_change() {
        report_book();
        for (auto& [id, v] : orders) {
            if (!v.resting) continue;
            double const p = v.o.price.value();
            bool const buy = v.o.side == OrderSide::BUY;
            // A resting order fills in full as maker at its own price as soon as the opposite best
            // touches it, whatever amount that line holds. Its resting flag is cleared first.
            if (buy ? walk.best_ask() <= p + eps : walk.best_bid() >= p - eps) {
                v.resting = false;
                fill(v, v.o.size.value() - v.o.filled.value(), p, MarketRole::MAKER, true);
            } else if (moving) {
                move_resting(v);
            }
        }
        report_account();
    }

    // Matches by internal or external id. The loop does not stop at a match, so if several orders
    // match, the last in id order is used.
    void cancel(script::CancelRequest const& r) {
        VenueOrder* found = nullptr;
        for (auto& [id, v] : orders)
            if ((!r.id.empty() && v.o.id == r.id) || (!r.external_id.empty() && v.o.external_id == r.external_id))
                found = &v;
        if (!found) return out.send<msg::Broadcast_OrderCancellationRequestRejected>({r.request_id, "Order not found"});
        // Filled, cancelled and rejected orders are refused as not open, and an unknown id as not
        // found. Either way no account report follows.
        if (!found->resting)
            return out.send<msg::Broadcast_OrderCancellationRequestRejected>({r.request_id, "Order is not open"});
        out.send<msg::Broadcast_OrderCancellationRequestAccepted>({r.request_id, found->o.id, found->o.external_id});
        cancel_rest(*found, OrderCancellationReason::USER_REQUEST, "");
        report_account();
    }

    // The whole position closed as a taker, line by line through the book and what the book
    // cannot take at its last line's price; resting orders are cancelled first. Only the
    // account figures tell the core.
    void close_all() {
        ++close_alls;
        for (auto& [id, o] : orders)
            if (o.resting) cancel_rest(o, OrderCancellationReason::USER_REQUEST, "");
        auto const close = [this](double q, double price) {
            book_fill(position > 0 ? -q : q, price, q * price * mult() * options.taker_fee);
        };
        // A long closes against bids and a short against asks, taking each line's amount from the
        // book.
        auto& lines = position > 0 ? walk.bids() : walk.asks();
        for (auto& [price, amount] : lines) {
            if (std::abs(position) < eps) break;
            double const q = std::min(std::abs(position), amount);
            amount -= q;
            close(q, price);
        }
        // What the lines cannot absorb closes at the last line's price, the deepest level. No
        // trade, order or cancellation-of-position message is sent, only the account figures.
        if (std::abs(position) >= eps && !lines.empty()) close(std::abs(position), lines.back().first);
        report_account();
    }

    void settle() {
        double const mark = walk.mid();
        // Longs pay and shorts receive at a positive rate. Example: position 2, mark 100,
        // multiplier 1, rate 0.0001 costs 0.02 off the wallet.
        double const cost = position * mark * mult() * rate;
        wallet -= cost;
        auto const now = clock::now();
        settlements.push_back({now, rate * 100.0, cost});
        last_funding = now;
        out.send<msg::Broadcast_Funding>({now, rate * 100.0, cost});
        // After each settlement the rate moves by a uniform draw of at most 0.00005, which is
        // 0.005 percent.
        std::uniform_real_distribution<double> change(-0.00005, 0.00005);
        rate += change(rng);
        out.report<msg::Broadcast_FirstFundingRate>(rate * 100.0);
        out.report<msg::Broadcast_SecondFundingRate>(rate * 100.0);
        report_account();
    }

    void tick() {
        // Takes the owner's lock itself, since the Ticker thread calls it directly, unlike the
        // methods that run under answer() or locked().
        std::lock_guard lock(mutex);
        walk.step();
        on_book_change();
        // A non-positive funding interval disables automatic funding. settle_funding() still
        // works.
        if (options.funding_interval > std::chrono::milliseconds(0) &&
            clock::now() - last_funding >= options.funding_interval)
            settle();
    }
};

SimulatedVenue::SimulatedVenue(Options options) : impl(std::make_unique<Impl>(std::move(options))) {
    // The comment is set before the adapter is built so that its handshake carries it.
    impl->options.adapter.comment = "simulated venue " + impl->options.ticker;
    link = std::make_unique<SimulatedAdapter>(impl->options.adapter);
    // Sender holds a reference to this pointer, so it starts sending only from here.
    impl->link = link.get();
    using I = Impl;
    // The responders capture the raw Impl pointer. The destructor resets the link before impl can
    // go away, so no responder outlives it.
    I* i = impl.get();
    answer<msg::Set_Letter>(*link, i, [](I& v, std::int32_t letter) { v.letter = static_cast<Letter>(letter); });
    answer<msg::Set_CoreID>(*link, i, [](I& v, std::string const&) { v.snapshot(); });
    answer<msg::PlaceOrder>(*link, i, [](I& v, Order order) { v.place(std::move(order)); });
    answer<msg::CancelOrder>(*link, i, [](I& v, script::CancelRequest const& r) { v.cancel(r); });
    answer<msg::CancelAllOrders>(*link, i, [](I& v, script::Nothing) {
        for (auto& [id, o] : v.orders)
            if (o.resting) v.cancel_rest(o, OrderCancellationReason::USER_REQUEST, "");
        v.report_account();
    });
    answer<msg::CloseAllPositions>(*link, i, [](I& v, script::Nothing) { v.close_all(); });
    answer<msg::Set_Leverage>(*link, i, [](I& v, double l) {
        // Leverage outside (0, max_leverage] is ignored, but the current value is still sent so
        // the core learns the outcome.
        if (l > 0 && l <= v.options.max_leverage) v.leverage = l;
        v.out.template send<msg::Broadcast_Leverage>(v.leverage);
        v.report_account();
    });
    answer<msg::Set_MovingEnabled>(*link, i, [](I& v, bool value) {
        // The repeat is ignored without an answer, so only real changes are echoed.
        if (value == v.moving) return;  // the hedger repeats it every cycle
        v.moving = value;
        v.out.template send<msg::Broadcast_MovingEnabled>(value);
    });
    answer<msg::Set_Instrument>(*link, i, [](I& v, std::string const& ticker) {
        // Only the venue's own ticker is confirmed; any other request goes unanswered.
        if (ticker == v.options.ticker) v.out.template send<msg::Broadcast_Instrument>(ticker);
    });
    answer<msg::RequestFundingHistory>(*link, i, [](I& v, script::FundingHistoryRequest const& r) {
        // With answers_funding_history off, the request goes unanswered.
        if (!v.options.answers_funding_history) return;
        std::vector<script::Settlement> history;
        for (auto const& s : v.settlements)
            if (s.time >= r.start && s.time <= r.end) history.push_back({s.time, s.rate, s.cost});
        v.out.template send<msg::Broadcast_FundingHistory>(history);
    });
    // Started last, so no tick can run before every responder is registered.
    impl->ticker.start(impl->options.tick_interval, [i] { i->tick(); });
}

SimulatedVenue::~SimulatedVenue() {
    // The ticker is stopped before the link goes, so no tick sends through a destroyed adapter.
    impl->ticker.stop();
    link.reset();  // joins the io thread: no responder runs after this
}

void SimulatedVenue::step(int n) {
    locked(*impl, [n](Impl& v) {
        // All n steps run under one lock, each published and matched against resting orders before
        // the next.
        for (int k = 0; k < n; ++k) {
            v.walk.step();
            v.on_book_change();
        }
    });
}

void SimulatedVenue::move_to(double mid) {
    locked(*impl, [mid](Impl& v) {
        v.walk.move_to(mid);
        v.on_book_change();
    });
}

Orderbook SimulatedVenue::book() const {
    return locked(*impl, [](Impl& v) { return v.walk.orderbook(); });
}

double SimulatedVenue::mid() const {
    return locked(*impl, [](Impl& v) { return v.walk.mid(); });
}

void SimulatedVenue::reject_next(OrderRejectionReason reason, std::string note) {
    // Replaces any rejection still pending, so only the last call's reason is used.
    locked(*impl, [&](Impl& v) { v.rejection = std::make_pair(reason, std::move(note)); });
}

void SimulatedVenue::hold_next_fills() {
    locked(*impl, [](Impl& v) { v.hold_next = true; });
}

void SimulatedVenue::release_held() {
    // Sends only orders whose messages are still held. The acceptance already went out when the
    // held order arrived.
    locked(*impl, [](Impl& v) { v.report_unreported(false); });
}

void SimulatedVenue::cut_after_next_order() {
    locked(*impl, [](Impl& v) { v.cut_next = true; });
}

std::vector<std::string> SimulatedVenue::order_ids() const {
    // Every order id placed, in arrival order, including rejected and duplicate ones.
    return locked(*impl, [](Impl& v) { return v.arrivals; });
}

std::size_t SimulatedVenue::close_all_requests() const {
    return locked(*impl, [](Impl& v) { return v.close_alls; });
}

std::optional<Order> SimulatedVenue::order(std::string const& internal_id) const {
    return locked(*impl, [&](Impl& v) -> std::optional<Order> {
        auto const it = v.orders.find(internal_id);
        if (it == v.orders.end()) return std::nullopt;
        return it->second.o;
    });
}

void SimulatedVenue::settle_funding() {
    locked(*impl, [](Impl& v) { v.settle(); });
}

SimulatedVenue::Account SimulatedVenue::account() const {
    return locked(*impl, [](Impl& v) { return v.figures(); });
}

std::vector<std::chrono::nanoseconds> SimulatedVenue::tick_to_order() const {
    return locked(*impl, [](Impl& v) { return v.tick_to_order; });
}

// ---------------------------------------------------------------------------------------------
// SimulatedDex

struct SimulatedDex::Impl {
    // The ticker rng is seeded directly from the seed.
    explicit Impl(Options o) : options(std::move(o)), price(options.price), wallet(options.wallet), rng(options.seed) {}

    Options options;
    SimulatedAdapter* link = nullptr;

    mutable std::mutex mutex;  // everything below
    Sender out{link};
    double price;
    std::map<std::string, double> wallet;
    Position position;
    double liquidity = 0;
    // Position ids start at 1001 and are never reused; id 0 means no position is open.
    std::int32_t next_position = 1001;
    std::size_t swaps = 0, mints = 0, removes = 0;
    std::mt19937_64 rng;
    Ticker ticker;

    static std::shared_ptr<blockchain::Token> token(std::string const& symbol) {
        if (auto t = blockchain::Tokens::get_by_symbol(symbol)) return t;
        // An unknown symbol gets a new 18-decimal token using the symbol as both name and symbol,
        // so any requested token can appear in a task.
        return std::make_shared<blockchain::Token>(blockchain::Token{symbol, symbol, 18});
    }

    // The position's token amounts at the pool price, by the concentrated-liquidity formulas.
    void revalue() {
        // With no open position there is nothing to revalue.
        if (position.id == 0) return;
        double const sp = std::sqrt(price), sa = std::sqrt(position.lower), sb = std::sqrt(position.upper);
        // Below the range the position is all token0, above it all token1, and within it both, by
        // the usual sqrt-price formulas.
        if (price <= position.lower) {
            position.amount0 = liquidity * (1 / sa - 1 / sb);
            position.amount1 = 0;
        } else if (price >= position.upper) {
            position.amount0 = 0;
            position.amount1 = liquidity * (sb - sa);
        } else {
            position.amount0 = liquidity * (1 / sp - 1 / sb);
            position.amount1 = liquidity * (sp - sa);
            // Fees accrue only while the price is in range, as a share of the current amounts on
            // each revalue. Every tick and move_to() while in range adds to them.
            position.fee0 += position.amount0 * options.fee_rate;
            position.fee1 += position.amount1 * options.fee_rate;
        }
    }

    void report_wallet() {
        script::AssetMap m;
        for (auto const& [asset, amount] : wallet) m[asset] = amount;
        out.report<msg::Broadcast_Wallets>(m);
    }

    void report_position() {
        // Position tokens are sent on every call, unfiltered. The index price goes out only when
        // it changes.
        out.send<msg::Broadcast_PositionTokens>(
            {position.id, position.amount0, position.amount1, position.fee0, position.fee1});
        out.report<msg::Broadcast_IndexPrice>(price);
    }

    void snapshot() {
        out.muted = false;
        out.forget();
        out.send<msg::Broadcast_ExchangeCode>(static_cast<std::int32_t>(Exchange::UNISWAP));
        out.send<msg::Broadcast_ExchangeAccount>(options.account);
        out.send<msg::Broadcast_BaseFeePerGas>(options.base_fee_per_gas);
        report_wallet();
        report_position();
        out.send<msg::Broadcast_ExchangeOperative>(true);
    }

    // Acknowledged first, then carried out: the wallet and position reports go before the
    // final update, as a chain shows balances before the adapter reports the receipt.
    template <class Update, class Task>
    void finish(Task task, std::string const& failure, auto&& reports) {
        // Works on its own copy of the task. It sends state 4, then runs the reports only on
        // success, then sends state 7 with result 1, or with result 2 and the failure as its note.
        // A failure therefore changes no balance.
        task.state = 4;
        out.send<Update>(task);
        if (failure.empty()) {
            reports();
            task.result = 1;
        } else {
            task.result = 2;
            task.note = failure;
        }
        task.state = 7;
        out.send<Update>(task);
    }

    bool has(std::string const& symbol, double amount) const {
        auto const it = wallet.find(symbol);
        // A balance one billionth short still counts as enough, absorbing floating error in
        // amounts the core derived from reported balances.
        return it != wallet.end() && amount <= it->second + 1e-9;
    }

    void swap(script::SwapCommand const& c) {
        blockchain::SwapTask task;
        task.id = c.id;
        task.token_in = token(c.token_in);
        task.token_out = token(c.token_out);
        task.amount = c.amount;
        double const in = c.amount.value();
        std::string failure;
        double got = 0;
        bool const weth_in = c.token_in == "WETH" && c.token_out == "USDC";
        bool const usdc_in = c.token_in == "USDC" && c.token_out == "WETH";
        // Only the two directions of the WETH/USDC pool are served.
        if (!weth_in && !usdc_in)
            failure = "No pool for " + c.token_in + " to " + c.token_out;
        else if (!(in > 0))
            failure = "Swap amount is not positive";
        else if (!has(c.token_in, in))
            failure = "Insufficient " + c.token_in + " balance";
        else
            got = (weth_in ? in * price : in / price) * (1 - options.swap_fee);
        finish<msg::BlockchainSwapTaskUpdate>(task, failure, [&] {
            // The debit is floored at zero, because has() tolerates a tiny shortfall.
            wallet[c.token_in] = std::max(0.0, wallet[c.token_in] - in);
            wallet[c.token_out] += got;
            ++swaps;
            report_wallet();
        });
    }

    void mint(script::MintCommand const& c) {
        blockchain::MintTask task;
        task.id = c.id;
        task.token0 = token(c.token0);
        task.token1 = token(c.token1);
        task.amount0 = c.amount0;
        task.amount1 = c.amount1;
        task.bandwidth = c.bandwidth;
        double const a0 = c.amount0.value(), a1 = c.amount1.value();
        std::string failure;
        // Only one WETH/USDC position can be open at a time.
        if (c.token0 != "WETH" || c.token1 != "USDC")
            failure = "The pool is WETH/USDC";
        else if (position.id != 0)
            failure = "A position is open";
        else if (!(a0 > 0) || !(a1 > 0) || c.bandwidth < 1)
            failure = "Mint amounts and bandwidth must be positive";
        else if (!has("WETH", a0) || !has("USDC", a1))
            failure = "Insufficient balance";
        finish<msg::BlockchainMintTaskUpdate>(task, failure, [&] {
            // The range is the price divided and multiplied by 1.0001 to the bandwidth. Example:
            // bandwidth 1000 gives a width of about 1.105, so at 2000 roughly 1810 to 2210.
            double const width = std::pow(1.0001, c.bandwidth);
            position = {};
            position.id = next_position++;
            position.lower = price / width;
            position.upper = price * width;
            double const sp = std::sqrt(price), sa = std::sqrt(position.lower), sb = std::sqrt(position.upper);
            // The smaller liquidity wins, so one token is used in full and the other only as far
            // as the range needs. The wallet is debited by the amounts actually placed, not those
            // requested.
            liquidity = std::min(a0 / (1 / sp - 1 / sb), a1 / (sp - sa));
            position.amount0 = liquidity * (1 / sp - 1 / sb);
            position.amount1 = liquidity * (sp - sa);
            wallet["WETH"] = std::max(0.0, wallet["WETH"] - position.amount0);
            wallet["USDC"] = std::max(0.0, wallet["USDC"] - position.amount1);
            ++mints;
            report_wallet();
            report_position();
        });
    }

    void remove(script::RemoveCommand const& c) {
        blockchain::RemoveTask task;
        task.id = c.id;
        task.position_id = c.position_id;
        std::string failure;
        if (position.id == 0 || c.position_id != position.id) failure = "No such position";
        finish<msg::BlockchainRemoveTaskUpdate>(task, failure, [&] {
            // Removal returns the current amounts plus accrued fees, then clears the position and
            // liquidity.
            wallet["WETH"] += position.amount0 + position.fee0;
            wallet["USDC"] += position.amount1 + position.fee1;
            position = {};
            liquidity = 0;
            ++removes;
            report_wallet();
            report_position();
        });
    }

    void moved() {
        revalue();
        report_position();
    }

    void tick() {
        std::lock_guard lock(mutex);
        // Each tick moves the price by a normal factor with standard deviation 0.05 percent, then
        // revalues the position.
        std::normal_distribution<double> change(0.0, 0.0005);
        price *= 1 + change(rng);
        moved();
    }
};

SimulatedDex::SimulatedDex(Options options) : impl(std::make_unique<Impl>(std::move(options))) {
    impl->options.adapter.comment = "simulated DEX";
    link = std::make_unique<SimulatedAdapter>(impl->options.adapter);
    impl->link = link.get();
    using I = Impl;
    I* i = impl.get();
    answer<msg::Set_CoreID>(*link, i, [](I& d, std::string const&) { d.snapshot(); });
    answer<msg::BlockchainSwapTask>(*link, i, [](I& d, script::SwapCommand const& c) { d.swap(c); });
    answer<msg::BlockchainMintTask>(*link, i, [](I& d, script::MintCommand const& c) { d.mint(c); });
    answer<msg::BlockchainRemoveTask>(*link, i, [](I& d, script::RemoveCommand const& c) { d.remove(c); });
    impl->ticker.start(impl->options.tick_interval, [i] { i->tick(); });
}

SimulatedDex::~SimulatedDex() {
    impl->ticker.stop();
    link.reset();
}

void SimulatedDex::step(int n) {
    // Each step takes the lock separately through tick(), so other threads may act between steps.
    for (int k = 0; k < n; ++k) impl->tick();
}

void SimulatedDex::move_to(double p) {
    locked(*impl, [p](Impl& d) {
        // Setting the price revalues at once, which also accrues fees when the new price is in
        // range.
        d.price = p;
        d.moved();
    });
}

double SimulatedDex::price() const {
    return locked(*impl, [](Impl& d) { return d.price; });
}
// Returned as copies taken under the lock.
std::map<std::string, double> SimulatedDex::wallet() const {
    return locked(*impl, [](Impl& d) { return d.wallet; });
}
SimulatedDex::Position SimulatedDex::position() const {
    return locked(*impl, [](Impl& d) { return d.position; });
}
std::size_t SimulatedDex::swaps() const {
    return locked(*impl, [](Impl& d) { return d.swaps; });
}
std::size_t SimulatedDex::mints() const {
    return locked(*impl, [](Impl& d) { return d.mints; });
}
std::size_t SimulatedDex::removes() const {
    return locked(*impl, [](Impl& d) { return d.removes; });
}

}  // namespace brisq::test
