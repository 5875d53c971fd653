/*
 * Works out the trading result of the A/B pair and of C since a stored starting point, and
 * publishes each figure as a cloud field. The constructor declares the starting-point fields and
 * the derived per-letter and total fields. run must come before routine or reset, because it binds
 * the mark equities, rates, hedge and best equities that both of them read. routine then rebuilds
 * every result from the statistics store's totals on each cycle. reset stores a new starting point
 * when a message of its type arrives.
 */
#include "algo/universal/results.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "adapters/client.hpp"
#include "algo/universal/account.hpp"
#include "algo/universal/cold_storage.hpp"
#include "algo/universal/usd_rate.hpp"
#include "cloud/candlebox.hpp"
#include "cloud/field_keys.hpp"
#include "cloud/registry.hpp"
#include "core/clock.hpp"
#include "core/console.hpp"
#include "core/enums.hpp"
#include "core/instrument.hpp"
#include "messaging/events.hpp"
#include "statistics/statistics.hpp"

namespace brisq::algo::universal {

using namespace field_options;
namespace m = messaging;

namespace {
// The 2+X algorithm's own field, read by its key like the siblings' fields.
std::string const experimental_key{field_keys::experimental};

// A per-letter figure announces itself with its letter ("" for the unit's total).
template <class Ev>
Broadcast<Results::USD> lettered(Letter letter) {
    // The closure copies the letter, so each field announces its current value together with its
    // own letter.
    return [letter](CloudField<Results::USD>* f) { publish(Ev(letter, f->get())); };
}
// Starting values are persistent fields that begin at the given amount until reset overwrites
// them.
FieldSpec<Results::USD> start_value(double initial, Broadcast<Results::USD> broadcast) {
    return {.initial = Results::USD(initial), .persistent = true, .broadcast = std::move(broadcast)};
}
template <class T>
FieldSpec<T> result(Broadcast<T> broadcast) {
    // Derived results are not persistent: they start at zero and routine rebuilds them on each
    // cycle.
    return {.initial = T(0.0), .broadcast = std::move(broadcast)};
}
// |x / y| x 100 in plain double arithmetic: a zero divisor gives an infinity or NaN.
Results::PERCENT percent_of(double x, double y) { return Results::PERCENT(std::fabs(x / y) * 100.0); }
}  // namespace

Results::Results(std::shared_ptr<Cloud> cloud_, adapters::Client* a_, adapters::Client* b_,
                 std::shared_ptr<Statistics> statistics_)
    : Module(std::move(cloud_)), client_a(a_), client_b(b_), statistics(std::move(statistics_)) {
    date_of_start_field = declare<time_point>(
        FIELD_DATE_OF_START, {.initial = clock::now(), .persistent = true, .broadcast = as<m::ev_broadcast_results_date_start>});
    // The first start's date is kept as the starting point: left unstored, every restart would
    // move it and drop what happened before from the fixed revenue, fundings and fees.
    if (!registry::contains(FIELD_DATE_OF_START)) {
        // The start date is stored as whole milliseconds since the epoch, so any finer part is
        // dropped.
        auto const ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            date_of_start_field->get().time_since_epoch());
        registry::setUnsignedLongLong(FIELD_DATE_OF_START, static_cast<std::uint64_t>(ms.count()));
    }
    // The A and B mark starting equities, and their total, are zero until reset stores the
    // equities of that moment.
    a.eq_mark_init = declare<USD>(FIELD_A_EQ_MARK_INIT, start_value(0.0, lettered<m::ev_broadcast_results_eq_mark_init>(Letter::A)));
    b.eq_mark_init = declare<USD>(FIELD_B_EQ_MARK_INIT, start_value(0.0, lettered<m::ev_broadcast_results_eq_mark_init>(Letter::B)));
    eq_mark_init_field = declare<USD>(FIELD_EQ_MARK_INIT, start_value(0.0, as<m::ev_broadcast_results_eq_mark_init_usd>));
    // Until a reset stores them, the best-price starting equities are the mark-price ones.
    a.eq_best_init = declare<USD>(FIELD_A_EQ_BEST_INIT, start_value(a.eq_mark_init->get().value(),
                                                                    lettered<m::ev_broadcast_results_eq_best_init>(Letter::A)));
    b.eq_best_init = declare<USD>(FIELD_B_EQ_BEST_INIT, start_value(b.eq_mark_init->get().value(),
                                                                    lettered<m::ev_broadcast_results_eq_best_init>(Letter::B)));
    eq_best_init_field = declare<USD>(FIELD_EQ_BEST_INIT, start_value(eq_mark_init_field->get().value(),
                                                                      lettered<m::ev_broadcast_results_eq_best_init>(Letter::UNDEFINED)));

    // The row holds pointers to each letter's key texts, so that each loop below can declare one
    // kind of figure for A, B and C.
    struct row {
        Figures* figures;
        Letter letter;
        std::string const *floating_init, *floating_change, *fixed, *fundings, *fees;
    };
    std::vector<row> const rows{
        {&a, Letter::A, &FIELD_A_FLOATING_REVENUE_INIT, &FIELD_A_FLOATING_REVENUE_CHANGE, &FIELD_A_FIXED_REVENUE,
         &FIELD_A_FUNDINGS, &FIELD_A_FEES},
        {&b, Letter::B, &FIELD_B_FLOATING_REVENUE_INIT, &FIELD_B_FLOATING_REVENUE_CHANGE, &FIELD_B_FIXED_REVENUE,
         &FIELD_B_FUNDINGS, &FIELD_B_FEES},
        {&c, Letter::C, &FIELD_C_FLOATING_REVENUE_INIT, &FIELD_C_FLOATING_REVENUE_CHANGE, &FIELD_C_FIXED_REVENUE,
         &FIELD_C_FUNDINGS, &FIELD_C_FEES}};
    for (auto const& r : rows)
        r.figures->floating_revenue_init = declare<USD>(
            *r.floating_init, start_value(0.0, lettered<m::ev_broadcast_results_floating_revenue_init>(r.letter)));
    for (auto const& r : rows)
        r.figures->floating_revenue_change = declare<USD>(
            *r.floating_change, result<USD>(lettered<m::ev_broadcast_results_floating_revenue_change>(r.letter)));
    for (auto const& r : rows)
        r.figures->fixed_revenue =
            declare<USD>(*r.fixed, result<USD>(lettered<m::ev_broadcast_results_fixed_revenue>(r.letter)));
    for (auto const& r : rows)
        r.figures->fundings = declare<USD>(*r.fundings, result<USD>(lettered<m::ev_broadcast_results_fundings>(r.letter)));
    for (auto const& r : rows)
        r.figures->fees = declare<USD>(*r.fees, result<USD>(lettered<m::ev_broadcast_results_fees>(r.letter)));

    // The USD totals hold the sum of A, B and C for each kind of figure; routine fills them
    // through its total helper.
    floating_revenue_change_usd_field =
        declare<USD>(FIELD_FLOATING_REVENUE_CHANGE_USD, result<USD>(as<m::ev_broadcast_results_floating_revenue_change_usd>));
    fixed_revenue_usd_field = declare<USD>(FIELD_FIXED_REVENUE_USD, result<USD>(as<m::ev_broadcast_results_fixed_revenue_usd>));
    fundings_usd_field = declare<USD>(FIELD_FUNDINGS_USD, result<USD>(as<m::ev_broadcast_results_fundings_usd>));
    fees_usd_field = declare<USD>(FIELD_FEES_USD, result<USD>(as<m::ev_broadcast_results_fees_usd>));
    // Only A and B get a profit field, because C's figures are counted inside a quanto adapter's
    // profit.
    a.profit = declare<USD>(FIELD_A_PROFIT_USD, result<USD>(lettered<m::ev_broadcast_results_profit_usd>(Letter::A)));
    b.profit = declare<USD>(FIELD_B_PROFIT_USD, result<USD>(lettered<m::ev_broadcast_results_profit_usd>(Letter::B)));
    // Each announcement of the equity profit is also a point of its hourly candles (NaN is not).
    profit_mod_usd_field = declare<USD>(
        FIELD_PROFIT_MOD_USD, {.initial = USD(NaN), .broadcast = [](CloudField<USD>* f) {
                                   USD const v = f->get();
                                   publish(m::ev_broadcast_results_profit_mod_usd(v));
                                   candlebox::push(CANDLE_TAG_PROFIT_MOD, v.value());
                               }});
    profit_calc_usd_field = declare<USD>(FIELD_PROFIT_CALC_USD, result<USD>(as<m::ev_broadcast_results_profit_calc_usd>));
    profit_div_usd_field = declare<USD>(FIELD_PROFIT_DIV_USD, result<USD>(as<m::ev_broadcast_results_profit_div_usd>));
    profit_div_percent_field =
        declare<PERCENT>(FIELD_PROFIT_DIV_PERCENT, result<PERCENT>(as<m::ev_broadcast_results_profit_div_percent>));
    eq_mark_calc_field = declare<USD>(FIELD_EQ_MARK_CALC, result<USD>(as<m::ev_broadcast_results_eq_mark_calc>));
    eq_mark_calc_div_field =
        declare<PERCENT>(FIELD_EQ_MARK_CALC_DIV, result<PERCENT>(as<m::ev_broadcast_results_eq_mark_calc_div>));

    // These are the other modules' fields that run looks up by key.
    needs({experimental_key, UsdRate::FIELD_USD_RATE_AB, UsdRate::FIELD_USD_RATE_C,
           UsdRate::FIELD_STABLE_COIN_RATE, ColdStorage::FIELD_HEDGE_AB_AMOUNT, Account::FIELD_EQ_BEST_A_USD,
           Account::FIELD_EQ_BEST_B_USD, Account::FIELD_EQ_BEST_SUM_USD});
}

// The fields passed in are kept and dereferenced by routine and reset, so neither may run before
// this call.
void Results::run(std::shared_ptr<CloudField<USD>> eq_mark_a_, std::shared_ptr<CloudField<USD>> eq_mark_b_,
                  std::shared_ptr<CloudField<USD>> eq_mark_sum_) {
    console::log("Module started: Results");
    eq_mark_a = std::move(eq_mark_a_);
    eq_mark_b = std::move(eq_mark_b_);
    eq_mark_sum = std::move(eq_mark_sum_);
    experimental = cloud->get_field<bool>(experimental_key);
    usd_rate_ab = cloud->get_field<double>(UsdRate::FIELD_USD_RATE_AB);
    usd_rate_c = cloud->get_field<double>(UsdRate::FIELD_USD_RATE_C);
    stable_coin_rate = cloud->get_field<double>(UsdRate::FIELD_STABLE_COIN_RATE);
    hedge_ab = cloud->get_field<USD>(ColdStorage::FIELD_HEDGE_AB_AMOUNT);
    eq_best_a = cloud->get_field<USD>(Account::FIELD_EQ_BEST_A_USD);
    eq_best_b = cloud->get_field<USD>(Account::FIELD_EQ_BEST_B_USD);
    eq_best_sum = cloud->get_field<USD>(Account::FIELD_EQ_BEST_SUM_USD);

    // A message of this type takes a new starting point.
    on(m::mt{319}, [this](m::record_ptr const&) { reset(); });
    // A candle request names its tag in the symbol, and the reply carries that same symbol with
    // the JSON text.
    on(m::ev_fetch_candles::MT, [](m::record_ptr const& r) {
        m::ev_fetch_candles const ev(r);
        publish(m::ev_broadcast_candles(ev.symbol, candles_json(ev.symbol)));
    });
}

std::string Results::candles_json(std::string const& tag) {
    auto const candles = candlebox::fetch(tag);
    nlohmann::json out;  // null until an element is added
    // JSON has no NaN, so an unknown value is sent as null.
    auto const item = [](double v) { return std::isnan(v) ? nlohmann::json(nullptr) : nlohmann::json(v); };
    // The store's candles are walked in reverse, so the newest hour comes first.
    for (auto it = candles.rbegin(); it != candles.rend(); ++it)
        out.push_back({it->first, item(it->second.open), item(it->second.close), item(it->second.min), item(it->second.max)});
    return out.dump();
}

Results::USD Results::equity_usd(adapters::Client* client, std::string const& asset) const {
    // The rate follows the asset. USDT uses the stable-coin rate, XBT uses C's rate, and every
    // other asset uses the A/B rate. For example, 0.5 XBT at a C rate of 60000 gives 30000 USD.
    double const rate = asset == "USDT" ? stable_coin_rate->get() : asset == "XBT" ? usd_rate_c->get() : usd_rate_ab->get();
    return USD(rate * client->get_asset_equity_mark(asset).value());
}

void Results::routine() {
    time_point const since = date_of_start_field->get();
    std::vector<std::pair<Figures*, Letter>> const letters{{&a, Letter::A}, {&b, Letter::B}, {&c, Letter::C}};
    // Sums one figure over A, B and C through a pointer to the Figures member.
    auto const total = [&](auto member) {
        return (a.*member)->get() + (b.*member)->get() + (c.*member)->get();
    };

    // The floating change is the store's current open-position revenue minus the amount stored at
    // reset. For example, 150 now and 100 at reset gives 50.
    for (auto const& [f, letter] : letters)
        f->floating_revenue_change->set(statistics->get_total_semi_horizontals_revenue_usd(letter) -
                                        f->floating_revenue_init->get());
    floating_revenue_change_usd_field->set(total(&Figures::floating_revenue_change));
    for (auto const& [f, letter] : letters)
        f->fixed_revenue->set(statistics->get_total_round_horizontals_revenue_usd(letter, since));
    fixed_revenue_usd_field->set(total(&Figures::fixed_revenue));
    for (auto const& [f, letter] : letters) f->fundings->set(statistics->get_total_funding_cost_usd(letter, since));
    fundings_usd_field->set(total(&Figures::fundings));
    // Closed-position fees count in full and open-position fees count at half. For example, 10 and
    // 4 give 12.
    for (auto const& [f, letter] : letters)
        f->fees->set(statistics->get_total_round_horizontals_fee_usd(letter, since) +
                     statistics->get_total_semi_horizontals_fee_usd(letter, since) * 0.5);
    fees_usd_field->set(total(&Figures::fees));

    auto const instrument_a = client_a->current_instrument();
    auto const instrument_b = client_b->current_instrument();
    // Without both instruments the profit fields keep their last values, while the revenue,
    // fundings and fees above are already updated for this cycle.
    if (!instrument_a || !instrument_b) return;

    // Revenue plus fundings minus fees, with the fundings added as the store reports them.
    auto const own = [](Figures const& f) {
        return f.floating_revenue_change->get() + f.fixed_revenue->get() + f.fundings->get() - f.fees->get();
    };
    for (auto const& [f, instrument] : {std::pair{&a, instrument_a}, std::pair{&b, instrument_b}}) {
        switch (instrument->contract_type) {
            case ContractType::LINEAR:
            case ContractType::INVERSE: f->profit->set(own(*f)); break;
            // A quanto adapter also carries C's figures. Any other contract type leaves the profit
            // unchanged.
            case ContractType::QUANTO: f->profit->set(own(*f) + own(c)); break;
            default: break;
        }
    }

    // One shared account: both adapters report the same account text (also both still "") and
    // trade the same kind of contract, so A's equity is the whole.
    if (client_a->exchange_account.get() == client_b->exchange_account.get() &&
        instrument_a->contract_type == instrument_b->contract_type) {
        // A single shared account measures the profit as A's mark equity against A's starting mark
        // equity.
        profit_mod_usd_field->set(eq_mark_a->get() - a.eq_mark_init->get());
    } else if (experimental->get()) {
        // In the experimental mode the profit is the best-price equity sum against its starting
        // value.
        profit_mod_usd_field->set(eq_best_sum->get() - eq_best_init_field->get());
    } else {
        // Separate accounts take each client's equity in its instrument's currency, converted to
        // USD, and add the A/B hedge amount.
        USD const equity_a = equity_usd(client_a, instrument_a->currency);
        USD const equity_b = equity_usd(client_b, instrument_b->currency);
        profit_mod_usd_field->set((equity_a - a.eq_mark_init->get()) + equity_b - b.eq_mark_init->get() +
                                  hedge_ab->get());
    }

    // The calculated profit is checked against the equity-measured one. For example, 110
    // calculated and 100 measured give a difference of 10 and 10 percent.
    profit_calc_usd_field->set(a.profit->get() + b.profit->get());
    profit_div_usd_field->set(profit_calc_usd_field->get() - profit_mod_usd_field->get());
    profit_div_percent_field->set(percent_of(profit_div_usd_field->get().value(), profit_mod_usd_field->get().value()));
    // The expected mark equity is the starting sum plus the calculated profit. For example, 1000
    // plus 10 expected against an actual 1000 gives 1 percent.
    eq_mark_calc_field->set(eq_mark_init_field->get() + profit_calc_usd_field->get());
    double const sum = eq_mark_sum->get().value();
    eq_mark_calc_div_field->set(percent_of(eq_mark_calc_field->get().value() - sum, sum));
}

void Results::reset() {
    // Without both instruments nothing changes, not even the date, so the old starting point stays
    // whole.
    if (!client_a->current_instrument() || !client_b->current_instrument()) return;
    date_of_start_field->set(clock::now());
    a.eq_mark_init->set(eq_mark_a->get());
    b.eq_mark_init->set(eq_mark_b->get());
    eq_mark_init_field->set(eq_mark_sum->get());
    // Storing the current open-position revenue makes the next floating change start from zero.
    for (auto const& [f, letter] : {std::pair{&a, Letter::A}, std::pair{&b, Letter::B}, std::pair{&c, Letter::C}})
        f->floating_revenue_init->set(statistics->get_total_semi_horizontals_revenue_usd(letter));
    a.eq_best_init->set(eq_best_a->get());
    b.eq_best_init->set(eq_best_b->get());
    eq_best_init_field->set(eq_best_sum->get());
}

}  // namespace brisq::algo::universal
