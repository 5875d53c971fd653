/*
 * Keeps one letter's position figures in Cloud fields, each announced to the dashboard with the
 * letter. The constructor declares the fields with NaN initial values. run() resolves the USD rate
 * and mark price fields, mirrors the client's contract size, entry price, liquidation price and
 * lot size into its own fields, and handles close-all requests for its letter. Each routine() pass
 * then recomputes the multiplier, contract value, position, position in USD and minimum amount.
 * run() must come before routine(), because routine() reads the fields that run() resolves.
 */
#include "algo/universal/positions.hpp"

#include <limits>

#include "adapters/client.hpp"
#include "algo/universal/order_book.hpp"
#include "algo/universal/usd_rate.hpp"
#include "core/console.hpp"
#include "core/instrument.hpp"
#include "core/orderbook.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

namespace {

// Each field is announced with the letter and its value as a number.
template <class Ev, class T>
FieldSpec<T> announced(std::string const& letter, bool resend = true) {
    // Every field built here starts at NaN and publishes Ev with the letter and its value cast to
    // double; resend false keeps the field from being sent on a dashboard connection.
    return {.initial = T(NaN),
            .broadcast = [letter](CloudField<T>* f) { publish(Ev(letter, static_cast<double>(f->get()))); },
            .resend = resend};
}
}  // namespace

// client_ is dereferenced right away to get the letter string, so it must not be null.
Positions::Positions(std::shared_ptr<Cloud> cloud_, adapters::Client* client_)
    : Module(std::move(cloud_)), client(client_), letter(LetterHelper::code_to_str(client_->letter.load())) {
    using namespace messaging::exchange;
    // The position event takes the CONT value itself, so this field does not use announced().
    position_field = declare<CONT>(FIELD_POSITION + letter,
                                   {.initial = CONT(NaN), .broadcast = [l = letter](CloudField<CONT>* f) {
                                        publish(ev_broadcast_position(l, f->get()));
                                    }});
    position_usd_field = declare<USD>(FIELD_POSITION_USD + letter, announced<ev_broadcast_position_usd, USD>(letter));
    cv_field = declare<USD>(FIELD_CV + letter, announced<ev_broadcast_cv, USD>(letter));
    // Contract values are small: a change down to 1e-8 USD counts and is announced.
    cv_field->get_value_ptr()->set_precision(8);
    cs_field = declare<ASSET>(FIELD_CS + letter, announced<ev_broadcast_cs, ASSET>(letter));
    // Sent only when it changes, never on a dashboard connection.
    multiplier_field = declare<double>(FIELD_BITCOIN_MULTIPLIER + letter, announced<ev_broadcast_bm, double>(letter, false));
    entry_price_field =
        declare<USD>(FIELD_ENTRY_PRICE + letter, announced<ev_broadcast_symbol_entry_price, USD>(letter));
    liquidation_price_field =
        declare<USD>(FIELD_LIQUIDATION_PRICE + letter, announced<ev_broadcast_symbol_liquidation_price, USD>(letter));
    lot_size_field = declare<double>(FIELD_LOT_SIZE + letter, announced<ev_broadcast_lot_size, double>(letter));
    // This event gets the client's letter code, not the letter string the other fields use.
    min_amount_field = declare<USD>(FIELD_MIN_AMOUNT + letter,
                                    {.initial = USD(NaN), .broadcast = [l = client->letter.load()](CloudField<USD>* f) {
                                         publish(ev_broadcast_min_amount_usd(l, f->get()));
                                     }});
}

void Positions::run() {
    console::log("Module started: Positions " + letter);
    usd_rate_ab = cloud->get_field<double>(UsdRate::FIELD_USD_RATE_AB);
    usd_rate_c = cloud->get_field<double>(UsdRate::FIELD_USD_RATE_C);
    mark_price = cloud->get_field<ASSET>(OrderBook::FIELD_MARK_PRICE + letter);

    mirror(client->cs, cs_field);
    mirror(client->entry_price, entry_price_field);
    mirror(client->liquidation_price, liquidation_price_field);
    mirror(client->lot_size, lot_size_field);

    on(messaging::ev_close_all_positions::MT, [this](messaging::record_ptr const& record) {
        messaging::ev_close_all_positions const event(record);
        // Close-all requests name a letter, so each Positions module acts only on its own.
        if (event.value != letter) return;
        console::log("Closing all positions on instrument " + letter);
        client->close_all_positions();
    });
}

// The Uniswap check runs before the contract type. Linear contracts use contract size times
// usd_rate_ab, e.g. cs 0.001 and rate 2 give 0.002 USD. Quanto contracts use multiplier times mark
// price times usd_rate_c, or NaN without an instrument. Spot uses the book average, and any other
// type takes the client's cv.
double Positions::contract_value() const {
    auto const instrument = client->current_instrument();
    if (client->exchange.get() == Exchange::UNISWAP) return usd_rate_ab->get();
    switch (client->get_contract_type()) {
        case ContractType::LINEAR:
            return static_cast<double>(cs_field->get()) * usd_rate_ab->get();
        case ContractType::QUANTO:
            return instrument ? instrument->multiplier * static_cast<double>(mark_price->get()) * usd_rate_c->get()
                              : NaN;
        case ContractType::SPOT:
            return client->orderbook.get().average();
        default:
            return static_cast<double>(client->cv.get());
    }
}

void Positions::routine() {
    auto const instrument = client->current_instrument();
    // Without a current instrument, the multiplier is NaN.
    multiplier_field->set(instrument ? instrument->multiplier : NaN);

    double const cv = contract_value();
    cv_field->set(USD(cv));

    // On Uniswap the position is the client's amount0.
    double const position = client->exchange.get() == Exchange::UNISWAP
                                ? static_cast<double>(client->position_amount0.get())
                                : static_cast<double>(client->position.get());
    position_field->set(CONT(position));
    // From the values as the fields now hold them.
    double const held_cv = cv_field->get();
    // For example, position 10 CONT at a held cv of 0.5 gives 5 USD; with lot size 2, the minimum
    // amount is 0.5 × 2 = 1 USD.
    position_usd_field->set(USD(static_cast<double>(position_field->get()) * held_cv));
    min_amount_field->set(USD(held_cv * lot_size_field->get()));
}

}  // namespace brisq::algo::universal
