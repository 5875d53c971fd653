/*
 * Keeps the operator's cold-storage amounts and the two USD hedge amounts as persistent dashboard
 * fields, and in automatic mode recomputes each hedge amount every cycle. The constructor declares
 * the fields and lists the sibling keys it depends on. run() must then look those siblings up,
 * because routine() reads the USD rates and the mark equities through the pointers it stores. Each
 * routine() pass reads A's and B's current contract types to pick whose equity feeds the AB hedge
 * and the C hedge. It then writes equity plus cold storage, priced in USD and scaled by the
 * coefficient percent.
 */
#include "algo/universal/cold_storage.hpp"

#include <optional>

#include "adapters/client.hpp"
#include "algo/universal/account.hpp"
#include "algo/universal/usd_rate.hpp"
#include "core/console.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;
namespace ex = messaging::exchange;

namespace {
// cft % of the USD value of equity plus cold storage, evaluated in this order.
double hedge_amount(double equity, double cold_storage, double rate, double coefficient) {
    // Example: equity 2 and cold storage 3 at a rate of 100 with coefficient 50 give held 5, usd
    // 500 and a hedge of 250.
    double const held = equity + cold_storage;
    double const usd = rate * held;
    return (coefficient * usd) / 100.0;
}
}  // namespace

// Every field is persistent, broadcast under its own event and settable by its own dashboard
// event. Each is created with resend off and registered below with on_connect.
ColdStorage::ColdStorage(std::shared_ptr<Cloud> cloud_, adapters::Client* a, adapters::Client* b)
    : Module(std::move(cloud_)), client_a(a), client_b(b) {
    // The dashboard gets the coefficient before the amount: the re-send order is its own.
    hedge_ab_amount = declare<USD>(FIELD_HEDGE_AB_AMOUNT, {.initial = 0.0, .persistent = true,
                                                           .broadcast = as<ex::ev_broadcast_hedge_amount_ab>,
                                                           .set = from<ex::ev_set_hedge_amount_ab>, .resend = false});
    hedge_ab_auto = declare<bool>(FIELD_HEDGE_AB_AUTO, {.initial = false, .persistent = true,
                                                        .broadcast = as<ex::ev_broadcast_hedge_amount_ab_auto>,
                                                        .set = from<ex::ev_set_hedge_amount_ab_auto>, .resend = false});
    hedge_ab_coefficient = declare<PERCENT>(
        FIELD_HEDGE_AB_COEFFICIENT, {.initial = 100.0, .persistent = true,
                                     .broadcast = as<ex::ev_broadcast_hedge_coefficient_ab>,
                                     .set = from<ex::ev_set_hedge_coefficient_ab>, .resend = false});
    cs_ab = declare<ASSET>(FIELD_CS_AB, {.initial = 0.0, .persistent = true,
                                         .broadcast = as<ex::ev_broadcast_cold_storage_ab>,
                                         .set = from<ex::ev_set_cold_storage_ab>, .resend = false});
    hedge_c_amount = declare<USD>(FIELD_HEDGE_C_AMOUNT, {.initial = 0.0, .persistent = true,
                                                         .broadcast = as<ex::ev_broadcast_hedge_amount_c>,
                                                         .set = from<ex::ev_set_hedge_amount_c>, .resend = false});
    hedge_c_auto = declare<bool>(FIELD_HEDGE_C_AUTO, {.initial = false, .persistent = true,
                                                      .broadcast = as<ex::ev_broadcast_hedge_amount_c_auto>,
                                                      .set = from<ex::ev_set_hedge_amount_c_auto>, .resend = false});
    hedge_c_coefficient = declare<PERCENT>(
        FIELD_HEDGE_C_COEFFICIENT, {.initial = 100.0, .persistent = true,
                                    .broadcast = as<ex::ev_broadcast_hedge_coefficient_c>,
                                    .set = from<ex::ev_set_hedge_coefficient_c>, .resend = false});
    cs_c = declare<ASSET>(FIELD_CS_C, {.initial = 0.0, .persistent = true,
                                       .broadcast = as<ex::ev_broadcast_cold_storage_c>,
                                       .set = from<ex::ev_set_cold_storage_c>, .resend = false});
    cs_nh = declare<ASSET>(FIELD_CS_NH, {.initial = 0.0, .persistent = true,
                                         .broadcast = as<ex::ev_broadcast_cold_storage_nh>,
                                         .set = from<ex::ev_set_cold_storage_nh>, .resend = false});

    // The nine registrations cover every declared field. Keep this order when adding one, since it
    // is the order the dashboard receives them in.
    on_connect(hedge_ab_coefficient);
    on_connect(hedge_ab_amount);
    on_connect(hedge_ab_auto);
    on_connect(cs_ab);
    on_connect(hedge_c_coefficient);
    on_connect(hedge_c_amount);
    on_connect(hedge_c_auto);
    on_connect(cs_c);
    on_connect(cs_nh);

    // These are the four keys of other modules that run() fetches by name.
    needs({UsdRate::FIELD_USD_RATE_AB, UsdRate::FIELD_USD_RATE_C, Account::FIELD_EQ_MARK_A, Account::FIELD_EQ_MARK_B});
}

// Must run before routine(): until then the four rate and equity pointers are empty, and routine()
// dereferences them whenever an auto flag is on.
void ColdStorage::run() {
    console::log("Module started: Cold Storage");
    usd_rate_ab = cloud->get_field<double>(UsdRate::FIELD_USD_RATE_AB);
    usd_rate_c = cloud->get_field<double>(UsdRate::FIELD_USD_RATE_C);
    eq_mark_a = cloud->get_field<ASSET>(Account::FIELD_EQ_MARK_A);
    eq_mark_b = cloud->get_field<ASSET>(Account::FIELD_EQ_MARK_B);
}

void ColdStorage::routine() {
    auto const instrument_a = client_a->current_instrument();
    auto const instrument_b = client_b->current_instrument();
    // Without both instruments the legs are unknown: both amounts keep their last values.
    if (!instrument_a || !instrument_b) return;
    auto const type_a = instrument_a->contract_type;
    auto const type_b = instrument_b->contract_type;

    // Only the auto flag lets this module write the amount; with it off, the hand-entered value
    // stays.
    if (hedge_ab_auto->get()) {
        // The coin-margined (inverse) leg holds the collateral to hedge.
        std::optional<double> equity;
        // With mixed types, A's equity is used when A is inverse, otherwise B's. Equal types that
        // are not inverse leave equity empty, which writes a hedge of 0.
        if (type_a != type_b) {
            equity = type_a == ContractType::INVERSE ? eq_mark_a->get() : eq_mark_b->get();
        } else if (type_a == ContractType::INVERSE) {
            // One shared account reports the same equity on both letters: count it once.
            bool const shared = client_a->exchange_account.get() == client_b->exchange_account.get();
            // Example: separate accounts with 1.5 and 0.5 give 2, while a shared one reporting 1.5
            // on each letter gives 1.5.
            equity = shared ? eq_mark_a->get().value() : (eq_mark_a->get() + eq_mark_b->get()).value();
        }
        hedge_ab_amount->set(equity ? hedge_amount(*equity, cs_ab->get(), usd_rate_ab->get(),
                                                   hedge_ab_coefficient->get())
                                    : 0.0);
    }

    // A quanto on A wins when both are quanto; with neither quanto, the C hedge is set to 0.
    if (hedge_c_auto->get()) {
        std::optional<double> equity;
        if (type_a == ContractType::QUANTO)
            equity = eq_mark_a->get();
        else if (type_b == ContractType::QUANTO)
            equity = eq_mark_b->get();
        hedge_c_amount->set(
            equity ? hedge_amount(*equity, cs_c->get(), usd_rate_c->get(), hedge_c_coefficient->get()) : 0.0);
    }
}

}  // namespace brisq::algo::universal
