#pragma once

#include <memory>
#include <string>

#include "cloud/module.hpp"
#include "core/currency.hpp"
#include "core/enums.hpp"
#include "core/ld_state.hpp"
#include "core/trade_vertical_signal.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

class Deltas;

// Decides once per cycle whether a vertical (opposite orders on A and B) should be traded, in
// which direction, up to which barrier row and for how much, and stores the decision in the
// Cloud's signal slot; a cycle that can decide nothing stores a signal that says why.
class TradeSignal : public Module {
public:
    using USD = currency::Currency<currency::USD>;

    TradeSignal(std::shared_ptr<Cloud> cloud, adapters::Client* client_a, adapters::Client* client_b,
                std::shared_ptr<Deltas> deltas_ab, std::shared_ptr<Deltas> deltas_ba);

    // Keeps the AB necessary transaction's flag and the unit's liquidation-distance state, looks
    // up the block size and the USD positions of A and B, and re-sends the stored signal to every
    // dashboard that connects.
    void run(std::shared_ptr<CloudField<NecessaryTransactionFlag>> nt_flag,
             std::shared_ptr<CloudField<LDState>> ld_state);

    void routine();

    adapters::Client* const client_a;
    adapters::Client* const client_b;
    std::shared_ptr<Deltas> const deltas_ab;
    std::shared_ptr<Deltas> const deltas_ba;

    std::shared_ptr<CloudField<NecessaryTransactionFlag>> nt_flag;
    std::shared_ptr<CloudField<LDState>> ld_state;  // kept for the verticals' later use; the cycle does not read it
    std::shared_ptr<CloudField<USD>> block_size;
    std::shared_ptr<CloudField<USD>> position_a;
    std::shared_ptr<CloudField<USD>> position_b;

private:
    // One cycle's decision, not yet stored.
    std::shared_ptr<TradeVerticalSignal> compute() const;
};

}  // namespace brisq::algo::universal
