#pragma once

#include <memory>
#include <string>

#include "algo/universal/liquidation_distance_state.hpp"
#include "cloud/module.hpp"
#include "core/currency.hpp"
#include "core/ld_state.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

// How far the position on one adapter is from liquidation: the distance by the exchange's own
// measure, the price points between mark and liquidation price and the same in normalised
// points, with the extremes since the dashboard last cleared them. Its state field is the
// instrument's rung of the unit's ladder, from the adapter's own account figures.
class LiquidationDistance : public Module {
public:
    using PTS = currency::Currency<currency::PTS>;
    using NPTS = currency::Currency<currency::NPTS>;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // Prefixes: each instance appends its adapter letter ("A" to "C").
    static inline const std::string FIELD_LD = "ld::value::";
    static inline const std::string FIELD_LD_MAX = "ld::max::";
    static inline const std::string FIELD_LD_MIN = "ld::min::";
    static inline const std::string FIELD_LD_STATE = "ld::state::";
    static inline const std::string FIELD_LR = "ld::lr::";
    static inline const std::string FIELD_LD_APS = "ld::aps::";
    static inline const std::string FIELD_LD_RPS = "ld::rps::";
    static inline const std::string FIELD_LD_RPS_MAX = "ld::rps::max::";
    static inline const std::string FIELD_LD_RPS_MIN = "ld::rps::min::";
    static inline const std::string FIELD_OFFSET = "ld::offset::";

    LiquidationDistance(std::shared_ptr<Cloud> cloud, adapters::Client* client);

    // Looks up "k", the sampled price and the ladder's thresholds. The fields are re-sent on
    // every dashboard connection; the offset is set (272) and the extremes cleared (277, 754) by
    // the dashboard's commands for this letter.
    void run();
    void routine();

    adapters::Client* const client;
    std::string const letter;

    std::shared_ptr<CloudField<double>> ld_field;
    std::shared_ptr<CloudField<PTS>> aps_field;
    std::shared_ptr<CloudField<NPTS>> rps_field, rps_max_field, rps_min_field;
    std::shared_ptr<CloudField<LDState>> state_field;
    std::shared_ptr<CloudField<double>> lr_field, ld_max_field, ld_min_field;
    std::shared_ptr<CloudField<int>> offset_field;

private:
    std::shared_ptr<CloudField<int>> k_field;
    std::shared_ptr<CloudField<double>> price_field;
    LDThresholdFields thresholds;
};

}  // namespace brisq::algo::universal
