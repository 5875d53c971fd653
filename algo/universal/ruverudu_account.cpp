/*
 * Mirrors one adapter's position, wallet, mark equity, lot size and cv into cloud fields whose
 * keys end in that adapter's letter. It also places the dashboard's manual market orders for that
 * adapter. The constructor declares the fields. run hooks the client's update callbacks, copies
 * the values already reported, and subscribes the order message. An order is handed to the client
 * only when the letter named in its payload is this instance's letter.
 */
#include "algo/universal/ruverudu_account.hpp"

#include <limits>

#include "adapters/client.hpp"
#include "core/console.hpp"
#include "core/exception.hpp"
#include "core/uid.hpp"
#include "journal/journal.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;
using currency::Currency;

namespace {
}

// The letter is fixed when the module is built, so the field keys and the order filter keep it
// even if the client's letter changes later.
RuveruduAccount::RuveruduAccount(std::shared_ptr<Cloud> cloud_, adapters::Client* client_)
    : Module(std::move(cloud_)), client(client_), letter(LetterHelper::code_to_str(client_->letter.load())) {
    // The dashboard expects the wallet and equity first on connect.
    position = declare<Currency<currency::CONT>>(
        FIELD_POSITION + letter,
        {.initial = NaN, .broadcast = with_symbol<messaging::exchange::ev_broadcast_position>(letter), .resend = false});
    // Every mirror starts at NaN until the client reports a value.
    wallet = declare<Currency<currency::USD>>(
        FIELD_WALLET + letter,
        {.initial = NaN, .broadcast = with_symbol<messaging::ev_broadcast_wallet_usd>(letter), .resend = false});
    eq_mark = declare<Currency<currency::USD>>(
        FIELD_EQ_MARK + letter,
        {.initial = NaN, .broadcast = with_symbol<messaging::ev_broadcast_eq_mark_usd>(letter), .resend = false});
    lot_size = declare<double>(
        FIELD_LOT_SIZE + letter,
        {.initial = NaN, .broadcast = with_symbol<messaging::exchange::ev_broadcast_lot_size>(letter), .resend = false});
    cv = declare<Currency<currency::USD>>(
        FIELD_CV + letter,
        {.initial = NaN, .broadcast = with_symbol<messaging::exchange::ev_broadcast_cv>(letter), .resend = false});
    // The fields are registered for sending on connect in this order, wallet and mark equity
    // first.
    on_connect(wallet);
    on_connect(eq_mark);
    on_connect(position);
    on_connect(lot_size);
    on_connect(cv);
}

// The mirrors' amounts are taken by their number: no rate is applied.
void RuveruduAccount::take_position() { position->set(client->position.get().value()); }
// value() strips the client's currency type, so the number goes into the field's own type
// unchanged.
void RuveruduAccount::take_wallet() { wallet->set(client->wallet.get().value()); }
void RuveruduAccount::take_eq_mark() { eq_mark->set(client->equity_mark.get().value()); }
void RuveruduAccount::take_lot_size() { lot_size->set(client->lot_size.get()); }
void RuveruduAccount::take_cv() { cv->set(client->cv.get().value()); }

void RuveruduAccount::run() {
    console::log("Module started: Ruverudu Account " + letter);
    // Each callback copies its one value whenever the client updates it.
    keep(client->position.hook_update_callback(while_alive([this](adapters::Client*) { take_position(); })));
    keep(client->wallet.hook_update_callback(while_alive([this](adapters::Client*) { take_wallet(); })));
    keep(client->equity_mark.hook_update_callback(while_alive([this](adapters::Client*) { take_eq_mark(); })));
    keep(client->lot_size.hook_update_callback(while_alive([this](adapters::Client*) { take_lot_size(); })));
    keep(client->cv.hook_update_callback(while_alive([this](adapters::Client*) { take_cv(); })));
    // The HH algorithm starts its clients first: a report that came before the hooks counts too.
    take_position();
    take_wallet();
    take_eq_mark();
    take_lot_size();
    take_cv();
    on(messaging::ev_place_market_order::MT,
       [this](messaging::record_ptr const& record) { place_market_order(record); });
}

void RuveruduAccount::place_market_order(messaging::record_ptr const& record) {
    // Only the instance whose letter the order names answers for it, its failure included.
    auto const& payload = record->payload;
    // The letter is the text between the first and the second 0x1f separator, or up to the end
    // when there is no second one. For example, "x\x1fB\x1fy" names "B".
    auto const first = payload.find('\x1f');
    // A payload without a separator is ignored, and no error is written.
    if (first == std::string::npos) return;
    auto const second = payload.find('\x1f', first + 1);
    auto const named = payload.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    // Both sides are compared in the spelling that code_to_str gives.
    if (LetterHelper::code_to_str(LetterHelper::str_to_code(named)) != letter) return;
    try {
        messaging::ev_place_market_order const order(record);
        // The portions are not used: the whole quantity goes out as one order.
        client->place_market_order(InternalOrderID(uid().as_string()), static_cast<OrderSide>(order.side),
                                   order.amount, false);
    } catch (std::exception const& e) {
        // A failure is written to the journal instead of being thrown out of the message handler.
        journal::error("Manual market order on adapter " + journal::decorate_symbol(letter) +
                           " is not placed: " + journal::decorate_value(e.what()),
                       0, uid(std::uint64_t{0}), "");
    }
}

}  // namespace brisq::algo::universal
