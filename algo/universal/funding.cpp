/*
 * Estimates each leg's funding cost in normalised points for the coming funding period and
 * publishes every intermediate value to the Cloud. Each routine() call first turns the adapters'
 * current and next funding rates into USD, asset and point costs, then dates both funding times of
 * each leg from a UTC schedule. Only while the calculate switch is on does it weight the point
 * costs by time-dependent window factors and add each leg's offset derived from its average rate.
 * The four-hour duration fills fp1 or fp2 depending on how far A's next funding is; the eight-hour
 * duration fills fp0. Each leg's chosen estimate lands in its result field.
 */
#include "algo/universal/funding.hpp"

#include <cmath>
#include <ctime>
#include <limits>

#include "adapters/client.hpp"
#include "algo/universal/k.hpp"
#include "algo/universal/positions.hpp"
#include "core/clock.hpp"
#include "core/console.hpp"
#include "core/enums.hpp"
#include "core/instrument.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;
namespace m = messaging;
using std::chrono::hours;
using std::chrono::seconds;

namespace {
// Window lengths in seconds, 4 × 3600 and 8 × 3600; weight() spreads a window's min..max over this
// length.
constexpr std::int64_t four_hours = 14400;
constexpr std::int64_t eight_hours = 28800;

// Every field is re-sent in the order of its own (on_connect in the constructor), not in
// declaration order.
template <class T>
FieldSpec<T> computed(T initial, Broadcast<T> broadcast) {
    // No setter is given, unlike setting(), so the dashboard can only read these fields.
    return {.initial = initial, .broadcast = std::move(broadcast), .resend = false};
}
template <class T>
FieldSpec<T> unknown(Broadcast<T> broadcast) {
    // Starts as NaN, so a value not yet computed differs from a real 0.
    return computed<T>(T(NaN), std::move(broadcast));
}
template <class T>
FieldSpec<T> setting(T initial, Broadcast<T> broadcast, Setter<T> set) {
    // Persistent with a setter: used for the duration, the calculate switch, the averages, the
    // counts and the window parameters.
    return {.initial = initial, .persistent = true, .broadcast = std::move(broadcast), .set = std::move(set),
            .resend = false};
}
}  // namespace

Funding::Funding(std::shared_ptr<Cloud> cloud_, adapters::Client* a_, adapters::Client* b_)
    : Module(std::move(cloud_)), client_a(a_), client_b(b_) {
    using FPD = FundingPeriodDuration;
    // The broadcast sends the enum's underlying int.
    duration_field = declare<FPD>(
        FIELD_FP_DURATION,
        setting<FPD>(FPD::FOUR_HOURS,
                     [](CloudField<FPD>* f) { publish(m::ev_broadcast_funding_period_duration(static_cast<int>(f->get()))); },
                     from<m::ev_set_funding_period_duration>));
    a.result = declare<double>(FIELD_FUNDING_RESULT_A, computed<double>(0.0, with_symbol<m::ev_broadcast_funding_result>("A")));
    a.result->force_valid_values(true);
    b.result = declare<double>(FIELD_FUNDING_RESULT_B, computed<double>(0.0, with_symbol<m::ev_broadcast_funding_result>("B")));
    b.result->force_valid_values(true);

    // Every point-cost field starts at 0 rather than NaN; the offsets below use the same helper.
    auto cost = [this](std::string const& key, Broadcast<NPTS> broadcast) {
        return declare<NPTS>(key, computed<NPTS>(0.0, std::move(broadcast)));
    };
    a_fp1_c84 = cost(FIELD_A_FP1_C84_NPTS, as<m::ev_broadcast_a_fp1_c84_npts>);
    b_fp2_c84 = cost(FIELD_B_FP2_C84_NPTS, as<m::ev_broadcast_b_fp2_c84_npts>);
    a_fp1_n1612 = cost(FIELD_A_FP1_N1612_NPTS, as<m::ev_broadcast_a_fp1_n1612_npts>);
    b_fp2_n1612 = cost(FIELD_B_FP2_N1612_NPTS, as<m::ev_broadcast_b_fp2_n1612_npts>);
    a_fp2_c40 = cost(FIELD_A_FP2_C40_NPTS, as<m::ev_broadcast_a_fp2_c40_npts>);
    b_fp1_c40 = cost(FIELD_B_FP1_C40_NPTS, as<m::ev_broadcast_b_fp1_c40_npts>);
    a_fp2_n128 = cost(FIELD_A_FP2_N128_NPTS, as<m::ev_broadcast_a_fp2_n128_npts>);
    b_fp1_n128 = cost(FIELD_B_FP1_N128_NPTS, as<m::ev_broadcast_b_fp1_n128_npts>);
    a_fp0_c80 = cost(FIELD_A_FP0_C80_NPTS, as<m::ev_broadcast_a_fp0_c80_npts>);
    b_fp0_c80 = cost(FIELD_B_FP0_C80_NPTS, as<m::ev_broadcast_b_fp0_c80_npts>);
    a_fp0_n168 = cost(FIELD_A_FP0_N168_NPTS, as<m::ev_broadcast_a_fp0_n168_npts>);
    b_fp0_n168 = cost(FIELD_B_FP0_N168_NPTS, as<m::ev_broadcast_b_fp0_n168_npts>);

    // Unknown until the adapters report their rates and the first cycle has run.
    a.first_rate = declare<PERCENT>(FIELD_FFR_A, unknown<PERCENT>(with_symbol<m::ev_broadcast_ffr>("A")));
    b.first_rate = declare<PERCENT>(FIELD_FFR_B, unknown<PERCENT>(with_symbol<m::ev_broadcast_ffr>("B")));
    a.second_rate = declare<PERCENT>(FIELD_SFR_A, unknown<PERCENT>(with_symbol<m::ev_broadcast_sfr>("A")));
    b.second_rate = declare<PERCENT>(FIELD_SFR_B, unknown<PERCENT>(with_symbol<m::ev_broadcast_sfr>("B")));
    a.first_usd = declare<USD>(FIELD_FFR_USD_A, unknown<USD>(with_symbol<m::ev_broadcast_ffr_usd>("A")));
    b.first_usd = declare<USD>(FIELD_FFR_USD_B, unknown<USD>(with_symbol<m::ev_broadcast_ffr_usd>("B")));
    a.second_usd = declare<USD>(FIELD_SFR_USD_A, unknown<USD>(with_symbol<m::ev_broadcast_sfr_usd>("A")));
    b.second_usd = declare<USD>(FIELD_SFR_USD_B, unknown<USD>(with_symbol<m::ev_broadcast_sfr_usd>("B")));
    a.first_npts = declare<NPTS>(FIELD_FFR_NPTS_A, unknown<NPTS>(with_symbol<m::ev_broadcast_ffr_npts>("A")));
    b.first_npts = declare<NPTS>(FIELD_FFR_NPTS_B, unknown<NPTS>(with_symbol<m::ev_broadcast_ffr_npts>("B")));
    a.second_npts = declare<NPTS>(FIELD_SFR_NPTS_A, unknown<NPTS>(with_symbol<m::ev_broadcast_sfr_npts>("A")));
    b.second_npts = declare<NPTS>(FIELD_SFR_NPTS_B, unknown<NPTS>(with_symbol<m::ev_broadcast_sfr_npts>("B")));
    a.first_ast = declare<ASSET>(FIELD_FFR_AST_A, unknown<ASSET>(with_symbol<m::ev_broadcast_ffr_ast>("A")));
    b.first_ast = declare<ASSET>(FIELD_FFR_AST_B, unknown<ASSET>(with_symbol<m::ev_broadcast_ffr_ast>("B")));
    a.second_ast = declare<ASSET>(FIELD_SFR_AST_A, unknown<ASSET>(with_symbol<m::ev_broadcast_sfr_ast>("A")));
    b.second_ast = declare<ASSET>(FIELD_SFR_AST_B, unknown<ASSET>(with_symbol<m::ev_broadcast_sfr_ast>("B")));

    // All four dates start at construction time until the first routine() replaces them.
    time_point const built = clock::now();
    a.first_date = declare<time_point>(FIELD_FFR_DATE_A, computed<time_point>(built, with_symbol<m::ev_broadcast_ffr_date>("A")));
    a.second_date = declare<time_point>(FIELD_SFR_DATE_A, computed<time_point>(built, with_symbol<m::ev_broadcast_sfr_date>("A")));
    b.first_date = declare<time_point>(FIELD_FFR_DATE_B, computed<time_point>(built, with_symbol<m::ev_broadcast_ffr_date>("B")));
    b.second_date = declare<time_point>(FIELD_SFR_DATE_B, computed<time_point>(built, with_symbol<m::ev_broadcast_sfr_date>("B")));

    calculate_field =
        declare<bool>(FIELD_CALCULATE, setting<bool>(false, as<m::ev_broadcast_fr_calculate>, from<m::ev_set_fr_calculate>));
    avg_a_field =
        declare<PERCENT>(FIELD_AVG_A, setting<PERCENT>(0.0, as<m::ev_broadcast_fr_avg_a>, from<m::ev_set_fr_avg_a>));
    avg_b_field =
        declare<PERCENT>(FIELD_AVG_B, setting<PERCENT>(0.0, as<m::ev_broadcast_fr_avg_b>, from<m::ev_set_fr_avg_b>));
    cnt_a_field = declare<int>(FIELD_CNT_A, setting<int>(0, as<m::ev_broadcast_fr_cnt_a>, from<m::ev_set_fr_cnt_a>));
    cnt_b_field = declare<int>(FIELD_CNT_B, setting<int>(0, as<m::ev_broadcast_fr_cnt_b>, from<m::ev_set_fr_cnt_b>));

    // Mode 1 (a constant weight) until the dashboard says otherwise.
    auto settings = [this](std::string const& name, auto mode_b, auto mode_s, auto const_b, auto const_s, auto min_b,
                           auto min_s, auto max_b, auto max_s) {
        // Keys take the form "funding:t80:mode", "funding:t80:const", "funding:t80:min" and
        // "funding:t80:max" for window t80.
        std::string const prefix = "funding:" + name + ":";
        Window w;
        w.mode = declare<funding_mode>(prefix + "mode", setting<funding_mode>(funding_mode{1}, mode_b, mode_s));
        w.constant = declare<int>(prefix + "const", setting<int>(0, const_b, const_s));
        w.min = declare<int>(prefix + "min", setting<int>(0, min_b, min_s));
        w.max = declare<int>(prefix + "max", setting<int>(0, max_b, max_s));
        return w;
    };
    t80 = settings("t80", as<m::ev_broadcast_fr_t80_mode>, from<m::ev_set_fr_t80_mode>, as<m::ev_broadcast_fr_t80_const>,
                   from<m::ev_set_fr_t80_const>, as<m::ev_broadcast_fr_t80_min>, from<m::ev_set_fr_t80_min>,
                   as<m::ev_broadcast_fr_t80_max>, from<m::ev_set_fr_t80_max>);
    t40 = settings("t40", as<m::ev_broadcast_fr_t40_mode>, from<m::ev_set_fr_t40_mode>, as<m::ev_broadcast_fr_t40_const>,
                   from<m::ev_set_fr_t40_const>, as<m::ev_broadcast_fr_t40_min>, from<m::ev_set_fr_t40_min>,
                   as<m::ev_broadcast_fr_t40_max>, from<m::ev_set_fr_t40_max>);
    t84 = settings("t84", as<m::ev_broadcast_fr_t84_mode>, from<m::ev_set_fr_t84_mode>, as<m::ev_broadcast_fr_t84_const>,
                   from<m::ev_set_fr_t84_const>, as<m::ev_broadcast_fr_t84_min>, from<m::ev_set_fr_t84_min>,
                   as<m::ev_broadcast_fr_t84_max>, from<m::ev_set_fr_t84_max>);
    t128 = settings("t128", as<m::ev_broadcast_fr_t128_mode>, from<m::ev_set_fr_t128_mode>,
                    as<m::ev_broadcast_fr_t128_const>, from<m::ev_set_fr_t128_const>, as<m::ev_broadcast_fr_t128_min>,
                    from<m::ev_set_fr_t128_min>, as<m::ev_broadcast_fr_t128_max>, from<m::ev_set_fr_t128_max>);
    t168 = settings("t168", as<m::ev_broadcast_fr_t168_mode>, from<m::ev_set_fr_t168_mode>,
                    as<m::ev_broadcast_fr_t168_const>, from<m::ev_set_fr_t168_const>, as<m::ev_broadcast_fr_t168_min>,
                    from<m::ev_set_fr_t168_min>, as<m::ev_broadcast_fr_t168_max>, from<m::ev_set_fr_t168_max>);
    t1612 = settings("t1612", as<m::ev_broadcast_fr_t1612_mode>, from<m::ev_set_fr_t1612_mode>,
                     as<m::ev_broadcast_fr_t1612_const>, from<m::ev_set_fr_t1612_const>,
                     as<m::ev_broadcast_fr_t1612_min>, from<m::ev_set_fr_t1612_min>, as<m::ev_broadcast_fr_t1612_max>,
                     from<m::ev_set_fr_t1612_max>);

    auto estimate = [this](std::string const& key, Broadcast<double> broadcast) {
        return declare<double>(key, computed<double>(0.0, std::move(broadcast)));
    };
    a.fp0 = estimate(FIELD_FP0_A, with_symbol<m::ev_broadcast_fr_fp0>("A"));
    b.fp0 = estimate(FIELD_FP0_B, with_symbol<m::ev_broadcast_fr_fp0>("B"));
    a.fp1 = estimate(FIELD_FP1_A, with_symbol<m::ev_broadcast_fr_fp1>("A"));
    b.fp1 = estimate(FIELD_FP1_B, with_symbol<m::ev_broadcast_fr_fp1>("B"));
    a.fp2 = estimate(FIELD_FP2_A, with_symbol<m::ev_broadcast_fr_fp2>("A"));
    b.fp2 = estimate(FIELD_FP2_B, with_symbol<m::ev_broadcast_fr_fp2>("B"));
    // Each window's value field holds the weight that weight() computes, not a cost.
    t80.value = estimate(FIELD_T80, as<m::ev_broadcast_fr_t80>);
    t40.value = estimate(FIELD_T40, as<m::ev_broadcast_fr_t40>);
    t84.value = estimate(FIELD_T84, as<m::ev_broadcast_fr_t84>);
    t128.value = estimate(FIELD_T128, as<m::ev_broadcast_fr_t128>);
    t168.value = estimate(FIELD_T168, as<m::ev_broadcast_fr_t168>);
    t1612.value = estimate(FIELD_T1612, as<m::ev_broadcast_fr_t1612>);
    a.offset = cost(FIELD_A_O_NPTS, as<m::ev_broadcast_fr_a_o_npts>);
    b.offset = cost(FIELD_B_O_NPTS, as<m::ev_broadcast_fr_b_o_npts>);

    // What a dashboard receives when it connects, in this order.
    on_connect(duration_field);
    for (auto const& f : {a.first_rate, b.first_rate, a.second_rate, b.second_rate}) on_connect(f);
    for (auto const& f : {a.first_usd, b.first_usd, a.second_usd, b.second_usd}) on_connect(f);
    for (auto const& f : {a.first_npts, b.first_npts, a.second_npts, b.second_npts}) on_connect(f);
    for (auto const& f : {a.first_ast, b.first_ast, a.second_ast, b.second_ast}) on_connect(f);
    for (auto const& f : {a.first_date, b.first_date, a.second_date, b.second_date}) on_connect(f);
    on_connect(calculate_field);
    on_connect(avg_a_field);
    on_connect(avg_b_field);
    on_connect(cnt_a_field);
    on_connect(cnt_b_field);
    // Pointers into the members, so the loops below reach each window's fields in this order.
    std::vector<Window const*> const windows{&t80, &t40, &t84, &t128, &t168, &t1612};
    for (auto const* w : windows) on_connect(w->value);
    for (auto const* w : windows) on_connect(w->mode);
    for (auto const* w : windows) on_connect(w->constant);
    for (auto const* w : windows) on_connect(w->min);
    for (auto const* w : windows) on_connect(w->max);
    for (auto const& f : {a.fp0, b.fp0, a.fp1, b.fp1, a.fp2, b.fp2}) on_connect(f);
    for (auto const& f : {a_fp1_c84, b_fp2_c84, a_fp1_n1612, b_fp2_n1612, a_fp2_c40, b_fp1_c40, a_fp2_n128, b_fp1_n128,
                          a_fp0_c80, b_fp0_c80, a_fp0_n168, b_fp0_n168, a.offset, b.offset})
        on_connect(f);
    on_connect(a.result);
    on_connect(b.result);

    // Built from the clients' letters, so the declared needs match the keys that run() looks up.
    std::string const letter_a = LetterHelper::code_to_str(client_a->letter.load());
    std::string const letter_b = LetterHelper::code_to_str(client_b->letter.load());
    needs({Positions::FIELD_CV + letter_a, Positions::FIELD_CV + letter_b, K::FIELD_K});
}

// Must come before routine(): cv_a, cv_b, k, usd_rate and the rate fields are all dereferenced
// there.
void Funding::run(std::shared_ptr<CloudField<double>> price_, std::shared_ptr<CloudField<double>> usd_rate_) {
    console::log("Module started: Funding");
    price = std::move(price_);
    usd_rate = std::move(usd_rate_);
    cv_a = cloud->get_field<USD>(Positions::FIELD_CV + LetterHelper::code_to_str(client_a->letter.load()));
    cv_b = cloud->get_field<USD>(Positions::FIELD_CV + LetterHelper::code_to_str(client_b->letter.load()));
    k = cloud->get_field<int>(K::FIELD_K);
    // Each call pairs one adapter funding rate with the rate field that calc_costs() reads.
    mirror(client_a->first_funding_rate, a.first_rate);
    mirror(client_a->second_funding_rate, a.second_rate);
    mirror(client_b->first_funding_rate, b.first_rate);
    mirror(client_b->second_funding_rate, b.second_rate);
}

// USD cost = -(contract value × position × rate/100). With a contract value of 10, a position of 5
// and a rate of 0.01 %, that gives -(10 × 5 × 0.0001) = -0.005 USD, so a positive rate on a long
// position comes out negative.
void Funding::calc_costs() {
    auto usd_cost = [](CloudField<USD> const& cv, adapters::Client const* client, CloudField<PERCENT> const& rate) {
        return USD(-(static_cast<double>(cv.get()) *
                     (static_cast<double>(client->position.get()) * (static_cast<double>(rate.get()) / 100.0))));
    };
    a.first_usd->set(usd_cost(*cv_a, client_a, *a.first_rate));
    a.second_usd->set(usd_cost(*cv_a, client_a, *a.second_rate));
    b.first_usd->set(usd_cost(*cv_b, client_b, *b.first_rate));
    b.second_usd->set(usd_cost(*cv_b, client_b, *b.second_rate));

    // A rate of 0 or one that is no finite number says nothing about the asset cost.
    double const rate = usd_rate->get();
    // For example, -0.005 USD at a rate of 2 gives -0.0025 in asset terms. A zero or non-finite
    // rate yields NaN instead.
    bool const rate_known = rate != 0.0 && std::isfinite(rate);
    auto asset_cost = [&](CloudField<USD> const& usd) {
        return ASSET(rate_known ? static_cast<double>(usd.get()) / rate : NaN);
    };
    a.first_ast->set(asset_cost(*a.first_usd));
    b.first_ast->set(asset_cost(*b.first_usd));
    a.second_ast->set(asset_cost(*a.second_usd));
    b.second_ast->set(asset_cost(*b.second_usd));

    // Point cost = k × rate/100. With k = 10000 and a rate of 0.01 %, that is 1 npts. This is
    // independent of position and contract value.
    double const multiplier = static_cast<double>(k->get());
    auto points = [multiplier](CloudField<PERCENT> const& r) {
        return NPTS(multiplier * (static_cast<double>(r.get()) / 100.0));
    };
    a.first_npts->set(points(*a.first_rate));
    a.second_npts->set(points(*a.second_rate));
    b.first_npts->set(points(*b.first_rate));
    b.second_npts->set(points(*b.second_rate));
}

// Returns the next funding time strictly after the current UTC hour. With schedule_1 at 13:45 UTC
// it returns 16:00 the same day. With the other schedule at 21:10 UTC it returns 04:00 the next
// day. At 08:00:00 exactly, schedule_1 gives 16:00, because hour 8 is not below 8.
Funding::time_point Funding::first_funding(time_point now, bool schedule_1) {
    std::time_t const t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    // gmtime_r and timegm work in UTC, so the host's local time zone plays no part.
    gmtime_r(&t, &tm);
    int const h = tm.tm_hour;
    int hour = 0;
    bool tomorrow = false;
    if (schedule_1) {
        if (h < 8) hour = 8;
        else if (h < 16) hour = 16;
        else tomorrow = true;  // 00:00
    } else {
        if (h < 4) hour = 4;
        else if (h < 12) hour = 12;
        else if (h < 20) hour = 20;
        else hour = 4, tomorrow = true;
    }
    tm.tm_hour = hour;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    if (tomorrow) tm.tm_mday += 1;  // the calendar conversion carries it into the next month or year
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

// Mode 1 ignores the time. Other modes move linearly from min/100 when secs equals length to
// max/100 when secs is 0. With min 20, max 80, length 14400 and secs 3600: 0.2 + 10800 ×
// (60/14400)/100 = 0.2 + 0.45 = 0.65. No clamp is applied, so secs outside 0..length gives weights
// outside that range.
double Funding::weight(funding_mode mode, int constant, int min, int max, std::int64_t secs, std::int64_t length) {
    // For example, a constant of 25 gives a weight of 0.25.
    if (mode == funding_mode{1}) return constant / 100.0;
    double const span = static_cast<double>(max - min) / static_cast<double>(length);
    return min / 100.0 + static_cast<double>(length - secs) * span / 100.0;
}

// True only for a leg with a current instrument that is not a futures contract.
bool Funding::takes_window_costs(adapters::Client const* client) {
    auto const instrument = client->current_instrument();
    return instrument && !instrument->is_futures;
}

double Funding::mul(std::shared_ptr<CloudField<NPTS>> const& cost, std::shared_ptr<CloudField<double>> const& w) {
    return static_cast<double>(cost->get()) * w->get();
}

void Funding::routine() {
    calc_costs();

    // Floored to whole seconds, so the time to each funding date is a whole number of seconds.
    auto const now = std::chrono::time_point_cast<time_point::duration>(std::chrono::floor<seconds>(clock::now()));
    for (auto [leg, client] : {std::pair{&a, client_a}, std::pair{&b, client_b}}) {
        // OKX legs use the 08/16/00 schedule; every other exchange uses 04/12/20.
        time_point const first = first_funding(now, client->exchange.get() == Exchange::OKX);
        leg->first_date->set(first);
        // The second funding is always eight hours after the first, on either schedule.
        leg->second_date->set(first + hours(8));
    }
    // Only A's first date decides far and the seconds used for both legs.
    auto const to_first_a = std::chrono::duration_cast<seconds>(a.first_date->get() - now);
    // Truncated to whole minutes: 4 h 00 min 50 s is 240 minutes and so not far, while 4 h 01 min
    // is far.
    bool const far = std::chrono::duration_cast<std::chrono::minutes>(to_first_a).count() > 240;

    // The costs and dates above keep updating even while the calculation is off.
    if (!calculate_field->get()) {
        zero_everything();
        return;
    }

    double const multiplier = static_cast<double>(k->get());
    // For example, k = 10000 and an average of 0.01 % give an offset of 1 npts.
    a.offset->set(NPTS(multiplier * (static_cast<double>(avg_a_field->get()) / 100.0)));
    b.offset->set(NPTS(multiplier * (static_cast<double>(avg_b_field->get()) / 100.0)));

    switch (duration_field->get()) {
        case FundingPeriodDuration::FOUR_HOURS:
            // When far, the count is to the four-hour mark before A's funding. OKX at 09:00 UTC:
            // the next funding is 16:00, 7 h away, which is far, so secs = 3 h = 10800. At 13:00
            // UTC the funding is 3 h away, not far, so secs is again 10800.
            four_hour_procedure((far ? to_first_a - hours(4) : to_first_a).count(), far);
            break;
        case FundingPeriodDuration::EIGHT_HOURS:
            eight_hour_procedure(to_first_a.count());
            break;
        // Any other duration leaves every estimate and result at its last value.
        default:
            break;
    }
}

void Funding::four_hour_procedure(std::int64_t secs, bool far) {
    a.fp0->set(0.0);
    b.fp0->set(0.0);
    // All four weights are spread over the four-hour length.
    for (Window* w : {&t40, &t1612, &t128, &t84})
        w->value->set(weight(w->mode->get(), w->constant->get(), w->min->get(), w->max->get(), secs, four_hours));

    // The window costs that the other side of the far flag uses are 0; a leg without a current
    // instrument, or on a futures contract, contributes only its offset.
    auto window_costs = [](bool copy, Leg const& leg, std::shared_ptr<CloudField<NPTS>> const& off_first,
                           std::shared_ptr<CloudField<NPTS>> const& off_second,
                           std::shared_ptr<CloudField<NPTS>> const& on_first,
                           std::shared_ptr<CloudField<NPTS>> const& on_second) {
        off_first->set(0.0);
        off_second->set(0.0);
        on_first->set(copy ? leg.first_npts->get() : NPTS(0.0));
        on_second->set(copy ? leg.second_npts->get() : NPTS(0.0));
    };
    bool const copy_a = takes_window_costs(client_a);
    bool const copy_b = takes_window_costs(client_b);
    // When far, A's costs are weighted by t84/t1612 into fp1 and B's by t40/t128. When near, the
    // two swap: A uses t40/t128 and B uses t84/t1612, both into fp2.
    if (far) {
        window_costs(copy_a, a, a_fp2_c40, a_fp2_n128, a_fp1_c84, a_fp1_n1612);
        window_costs(copy_b, b, b_fp2_c84, b_fp2_n1612, b_fp1_c40, b_fp1_n128);
        // With A's point costs at 2 and 1, t84 at 0.5, t1612 at 0.25 and an offset of 0.3: fp1 = 1
        // + 0.25 + 0.3 = 1.55.
        a.fp1->set(mul(a_fp1_c84, t84.value) + mul(a_fp1_n1612, t1612.value) + static_cast<double>(a.offset->get()));
        b.fp1->set(mul(b_fp1_c40, t40.value) + mul(b_fp1_n128, t128.value) + static_cast<double>(b.offset->get()));
        a.fp2->set(0.0);
        b.fp2->set(0.0);
    } else {
        window_costs(copy_a, a, a_fp1_c84, a_fp1_n1612, a_fp2_c40, a_fp2_n128);
        window_costs(copy_b, b, b_fp1_c40, b_fp1_n128, b_fp2_c84, b_fp2_n1612);
        a.fp1->set(0.0);
        b.fp1->set(0.0);
        a.fp2->set(mul(a_fp2_c40, t40.value) + mul(a_fp2_n128, t128.value) + static_cast<double>(a.offset->get()));
        b.fp2->set(mul(b_fp2_c84, t84.value) + mul(b_fp2_n1612, t1612.value) + static_cast<double>(b.offset->get()));
    }
    // The result is whichever of fp1 or fp2 the far flag filled; the other was set to 0 above.
    a.result->set(far ? a.fp1->get() : a.fp2->get());
    b.result->set(far ? b.fp1->get() : b.fp2->get());
}

void Funding::eight_hour_procedure(std::int64_t secs) {
    // fp1 and fp2 belong to the four-hour procedure and are zeroed so that only fp0 holds a value.
    for (auto const& f : {a.fp1, b.fp1, a.fp2, b.fp2}) f->set(0.0);
    // secs here is the full time to A's first funding, spread over eight hours.
    for (Window* w : {&t80, &t168})
        w->value->set(weight(w->mode->get(), w->constant->get(), w->min->get(), w->max->get(), secs, eight_hours));
    bool const copy_a = takes_window_costs(client_a);
    a_fp0_c80->set(copy_a ? a.first_npts->get() : NPTS(0.0));
    a_fp0_n168->set(copy_a ? a.second_npts->get() : NPTS(0.0));
    bool const copy_b = takes_window_costs(client_b);
    b_fp0_c80->set(copy_b ? b.first_npts->get() : NPTS(0.0));
    b_fp0_n168->set(copy_b ? b.second_npts->get() : NPTS(0.0));
    // Same form as the four-hour sum: each weighted point cost plus the leg's offset.
    a.fp0->set(mul(a_fp0_c80, t80.value) + mul(a_fp0_n168, t168.value) + static_cast<double>(a.offset->get()));
    b.fp0->set(mul(b_fp0_c80, t80.value) + mul(b_fp0_n168, t168.value) + static_cast<double>(b.offset->get()));
    a.result->set(a.fp0->get());
    b.result->set(b.fp0->get());
}

// Leaves the settings, the rates, the USD, asset and point costs and the dates as they are;
// routine() keeps computing those.
void Funding::zero_everything() {
    a.result->set(0.0);
    b.result->set(0.0);
    for (auto const& f : {a.fp0, b.fp0, a.fp1, b.fp1, a.fp2, b.fp2}) f->set(0.0);
    for (auto const& f : {a.offset, b.offset, a_fp1_c84, b_fp2_c84, a_fp1_n1612, b_fp2_n1612, a_fp2_c40, b_fp1_c40,
                          a_fp2_n128, b_fp1_n128, a_fp0_c80, b_fp0_c80, a_fp0_n168, b_fp0_n168})
        f->set(0.0);
    for (Window* w : {&t40, &t80, &t84, &t128, &t168, &t1612}) w->value->set(0.0);
}

}  // namespace brisq::algo::universal
