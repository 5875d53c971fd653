/*
 * Mirrors one adapter's instrument state into three broadcast fields and forwards the operator's
 * instrument choice to the adapter. The constructor declares the fields, each keyed by its prefix
 * plus the letter. run hooks the client's instrument map, its ticker and the set-instrument
 * request. routine re-reads the ticker and the contract type each cycle.
 */
#include "algo/universal/instrument_selector.hpp"

#include <nlohmann/json.hpp>

#include "adapters/client.hpp"
#include "core/console.hpp"
#include "core/instrument.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

InstrumentSelector::InstrumentSelector(std::shared_ptr<Cloud> cloud_, adapters::Client* client_)
    : Module(std::move(cloud_)), client(client_), letter(LetterHelper::code_to_str(client_->letter.load())) {
    instrument_field = declare<std::string>(
        FIELD_INSTRUMENT + letter, {.initial = "",
                                    .broadcast = [l = letter](CloudField<std::string>* f) {
                                        // Each broadcast captures the letter by value, so every
                                        // event carries this adapter's letter.
                                        publish(messaging::exchange::ev_broadcast_instrument(l, f->get()));
                                    },
                                    .resend = false});
    contract_type_field = declare<ContractType>(
        FIELD_CONTRACT_TYPE + letter, {.initial = ContractType::UNDEFINED,
                                       .broadcast = [l = letter](CloudField<ContractType>* f) {
                                           publish(messaging::exchange::ev_broadcast_contract_type(l, f->get()));
                                       },
                                       .resend = false});
    instruments_list_field = declare<std::string>(
        FIELD_INSTRUMENTS_LIST + letter, {.initial = "[]",
                                          .broadcast = [l = letter](CloudField<std::string>* f) {
                                              publish(messaging::exchange::ev_broadcast_instruments_list(l, f->get()));
                                          },
                                          .resend = false});
    on_connect(instruments_list_field);
    on_connect(contract_type_field);
    on_connect(instrument_field);
}

void InstrumentSelector::run() {
    console::log("Module started: Instrument Selector " + letter);
    follow(client->instruments, [this](adapters::Client* c) { on_instruments_list_update(c); });
    follow(client->ticker, [this](adapters::Client* c) { on_instrument_update(c); });
    on(messaging::exchange::ev_set_instrument::MT, letter, [this](messaging::record_ptr const& record) {
        // The chosen ticker goes straight to the client. instrument_field changes only when the
        // client's ticker hook or the routine reads it back.
        client->set_ticker(messaging::exchange::ev_set_instrument(record).value);
    });
}

void InstrumentSelector::routine() { on_instrument_update(client); }

void InstrumentSelector::on_instruments_list_update(adapters::Client* c) {
    // A copy of the map, so both passes walk the same entries.
    auto const instruments = c->instruments.get();
    // Favourites first, each group in key order. An empty map stays null: the dashboard
    // reads "null" as no list.
    nlohmann::json list;
    // Null entries are skipped in both passes.
    for (bool const favourites : {true, false})
        for (auto const& [key, instrument] : instruments)
            if (instrument && instrument->favorite == favourites) list.push_back(instrument->dump());
    // A name that is not valid UTF-8 must not throw on the adapter's thread.
    instruments_list_field->set(list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void InstrumentSelector::on_instrument_update(adapters::Client* c) {
    // Both fields are set together, so a ticker change also refreshes the contract type.
    instrument_field->set(c->ticker.get());
    contract_type_field->set(c->get_contract_type());
}

}  // namespace brisq::algo::universal
