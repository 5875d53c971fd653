#pragma once

#include <memory>
#include <string>

#include "cloud/module.hpp"
#include "core/enums.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

// Shows one adapter's current instrument, its contract type and the instruments it offers,
// and passes the operator's choice of instrument to the adapter.
class InstrumentSelector : public Module {
public:
    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // Prefixes: each instance appends its adapter letter ("A" to "D"; "A" and "B" under HH).
    static inline const std::string FIELD_INSTRUMENT = "instrument:";
    static inline const std::string FIELD_CONTRACT_TYPE = "contract_type:";
    static inline const std::string FIELD_INSTRUMENTS_LIST = "instruments_list:";

    // Registers the fields; the client is hooked in run(), so no hook can find a field missing.
    InstrumentSelector(std::shared_ptr<Cloud> cloud, adapters::Client* client);

    // Follows the client's instrument map and ticker and takes the dashboard's instrument
    // requests (334) for this letter. A dashboard connection gets the list, the contract type
    // and the ticker, in this order.
    void run();

    // Catches a contract-type change that came without a ticker change.
    void routine();

    void on_instruments_list_update(adapters::Client* client);
    void on_instrument_update(adapters::Client* client);

    std::shared_ptr<CloudField<std::string>> instrument_field;
    std::shared_ptr<CloudField<ContractType>> contract_type_field;
    std::shared_ptr<CloudField<std::string>> instruments_list_field;
    adapters::Client* const client;
    std::string const letter;
};

}  // namespace brisq::algo::universal
