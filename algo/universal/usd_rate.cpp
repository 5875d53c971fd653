/*
 * Recomputes the AB and C rates into USD on every cycle, following the selector value each rate's
 * algo field holds. The constructor declares the three selector fields and three rate fields; a
 * selector changes only through a dashboard command, which stores the raw value it receives.
 * routine() then reads clients A and B (and C when present) for a book average, an index price or
 * a mark price. A selector that routine() does not handle writes NaN. A book that is not
 * consistent leaves the rate at its last value.
 */
#include "algo/universal/usd_rate.hpp"

#include <cmath>
#include <limits>

#include "adapters/client.hpp"
#include "core/console.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;

namespace {

// Turns a selector number into the enum without any check, so the initial values below can be
// written as plain numbers.
constexpr usd_rate_algo algo(int n) { return static_cast<usd_rate_algo>(n); }

// A selector command: the value is stored as it comes, without a range check.
template <class Ev>
Setter<usd_rate_algo> selector_command(std::string const& name) {
    // The setter only logs the name; the value itself is taken from the event and converted as it
    // comes.
    return {Ev::MT, [name](CloudField<usd_rate_algo>& field, messaging::record_ptr const& record) {
                Ev const event(record);
                field.set(static_cast<usd_rate_algo>(event.value));
                console::log("Setting <" + name + "> to <" + usd_rate_algo_helper::code_to_str(field.get()) + ">");
            }};
}
}  // namespace

UsdRate::UsdRate(std::shared_ptr<Cloud> cloud_, adapters::Client* a, adapters::Client* b, adapters::Client* c)
    : Module(std::move(cloud_)), client_a(a), client_b(b), client_c(c) {
    // Without client C the C selector accepts no command and neither C field is re-sent.
    bool const with_c = client_c != nullptr;
    // Starts at 4, which routine() maps to client A's index price.
    ab_algo_field = declare<usd_rate_algo>(FIELD_USD_RATE_AB_ALGO,
                                           {.initial = algo(4),
                                            .persistent = true,
                                            .broadcast = as<messaging::broadcast_usd_rate_algo>,
                                            .set = selector_command<messaging::set_usd_rate_algo>("USD Rate AB Algo")});
    // NaN until the first cycle writes a rate.
    ab_rate_field = declare<double>(FIELD_USD_RATE_AB, {.initial = NaN, .broadcast = as<messaging::broadcast_usd_rate>});
    // Starts at 6, which routine() maps to the average of C's book.
    c_algo_field = declare<usd_rate_algo>(
        FIELD_USD_RATE_C_ALGO,
        {.initial = algo(6),
         .persistent = true,
         .broadcast = as<messaging::broadcast_usd_rate_algo_c>,
         .set = with_c ? selector_command<messaging::set_usd_rate_algo_c>("USD Rate C Algo") : Setter<usd_rate_algo>{},
         .resend = with_c});
    c_rate_field = declare<double>(
        FIELD_USD_RATE_C, {.initial = NaN, .broadcast = as<messaging::broadcast_usd_rate_c>, .resend = with_c});
    // routine() never reads this selector.
    stable_coin_algo_field = declare<usd_rate_algo>(
        FIELD_STABLE_COIN_RATE_ALGO,
        {.initial = algo(11),
         .persistent = true,
         .broadcast = as<messaging::broadcast_stable_coin_rate_algo>,
         .set = selector_command<messaging::set_stable_coin_rate_algo>("Stable Coin Rate Algo")});
    // Stays at 1.0 as far as this module goes, because routine() never writes it.
    stable_coin_rate_field = declare<double>(FIELD_STABLE_COIN_RATE,
                                             {.initial = 1.0, .broadcast = as<messaging::broadcast_stable_coin_rate>});
}

void UsdRate::run() { console::log("Module started: USD Rate"); }

// Both books are read once, before the switch, even when the selector uses neither of them.
void UsdRate::routine() {
    auto const book_a = client_a->orderbook.get();
    auto const book_b = client_b->orderbook.get();

    // A SAM rate whose book is not consistent keeps its last value.
    switch (static_cast<int>(ab_algo_field->get())) {
        case 1:
            if (book_a.consistent()) ab_rate_field->set(book_a.average());
            break;
        case 2:
            if (book_b.consistent()) ab_rate_field->set(book_b.average());
            break;
        case 3:
            // Both books must be consistent; if either one is not, the rate keeps its last value.
            if (book_a.consistent() && book_b.consistent())
                ab_rate_field->set((book_a.average() + book_b.average()) / 2);
            break;
        case 4:
            // Index and mark prices are written as read, with no consistency check.
            ab_rate_field->set(client_a->index_price.get());
            break;
        case 5:
            ab_rate_field->set(client_b->index_price.get());
            break;
        case 7:
            ab_rate_field->set(client_a->mark_price.get());
            break;
        case 8:
            ab_rate_field->set(client_b->mark_price.get());
            break;
        case 9:
            ab_rate_field->set((client_a->mark_price.get() + client_b->mark_price.get()) / 2);
            break;
        default:
            ab_rate_field->set(NaN);
    }

    auto const c_algo = static_cast<int>(c_algo_field->get());
    // Selector 12 writes 0.0 whether or not client C exists, so it is tested before the null
    // check.
    if (c_algo == 12) {
        c_rate_field->set(0.0);
        return;
    }
    if (!client_c) {
        c_rate_field->set(NaN);
        return;
    }
    // An inconsistent C book keeps the last C rate, as the AB cases do.
    if (c_algo == 6) {
        auto const book_c = client_c->orderbook.get();
        if (book_c.consistent()) c_rate_field->set(book_c.average());
    } else if (c_algo == 10) {
        c_rate_field->set(client_c->mark_price.get());
    } else {
        // Every other selector, including ones meant for AB, gives NaN for C.
        c_rate_field->set(NaN);
    }
}

}  // namespace brisq::algo::universal
