/*
 * Publishes one adapter's exchange and exchange account as two Cloud fields whose keys end with
 * the adapter's letter. The constructor declares the fields with broadcasts that read the client
 * itself, and run() then ties the fields to the client's values.
 */
#include "algo/universal/exchange_information.hpp"

#include "adapters/client.hpp"
#include "core/console.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

// The announcements read the client, which the fields only mirror.
ExchangeInformation::ExchangeInformation(std::shared_ptr<Cloud> cloud_, adapters::Client* client_)
    : Module(std::move(cloud_)), client(client_), letter(LetterHelper::code_to_str(client_->letter.load())) {
    // The lambda captures the letter and the client pointer by value, so each broadcast sends the
    // client's current exchange whatever the field holds.
    exchange_field = declare<Exchange>(
        FIELD_EXCHANGE + letter, {.initial = Exchange::UNDEFINED, .broadcast = [l = letter, c = client](auto*) {
                                      publish(messaging::adapter::ev_broadcast_adapter_exchange(l, c->exchange.get()));
                                  }});
    account_field = declare<std::string>(
        FIELD_ACCOUNT + letter, {.initial = "", .broadcast = [l = letter, c = client](auto*) {
                                     publish(messaging::adapter::ev_broadcast_adapter_account(l, c->exchange_account.get()));
                                 }});
}

void ExchangeInformation::run() {
    console::log("Module started: Exchange Information " + letter);
    // Until this runs, the fields keep their initial UNDEFINED exchange and empty account.
    mirror(client->exchange, exchange_field);
    mirror(client->exchange_account, account_field);
}

}  // namespace brisq::algo::universal
