#pragma once

#include <memory>
#include <string>

#include "cloud/module.hpp"
#include "core/currency.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

// One HH adapter's account values, mirrored into fields named after the adapter's letter as
// the client reports them, and the dashboard's manual market orders for that adapter.
class RuveruduAccount : public Module {
public:
    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // Prefixes: each instance appends its adapter letter ("A" or "B").
    static inline const std::string FIELD_POSITION = "hh:position:";
    static inline const std::string FIELD_WALLET = "hh:wallet:";
    static inline const std::string FIELD_EQ_MARK = "hh:eq_mark:";
    static inline const std::string FIELD_LOT_SIZE = "hh:lot_size:";
    static inline const std::string FIELD_CV = "hh:cv:";

    RuveruduAccount(std::shared_ptr<Cloud> cloud, adapters::Client* client);

    // Hooks the client's mirrors (and takes their current values) and subscribes the manual
    // market order (141).
    void run();

    adapters::Client* client = nullptr;
    std::string const letter;  // "A" or "B", the client's letter when the module was built
    std::shared_ptr<CloudField<currency::Currency<currency::CONT>>> position;
    std::shared_ptr<CloudField<currency::Currency<currency::USD>>> wallet;
    std::shared_ptr<CloudField<currency::Currency<currency::USD>>> eq_mark;
    std::shared_ptr<CloudField<double>> lot_size;
    std::shared_ptr<CloudField<currency::Currency<currency::USD>>> cv;

private:
    void place_market_order(messaging::record_ptr const& record);
    void take_position();
    void take_wallet();
    void take_eq_mark();
    void take_lot_size();
    void take_cv();
};

}  // namespace brisq::algo::universal
