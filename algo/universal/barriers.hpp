#pragma once

#include <memory>
#include <string>

#include "cloud/module.hpp"
#include "core/currency.hpp"
#include "core/enums.hpp"
#include "core/exec_timing.hpp"

namespace brisq::algo::universal {

// Looks after the Cloud's barrier table: loads the stored table when built, applies the
// dashboard's table texts, re-sends the table to a dashboard that connects, and each cycle
// computes every row's final open and close thresholds from the entered ones, the funding
// results of A and B, the volatile-mode add-ons and the SBC adjustment. Also owns the
// execution timing of a vertical's legs and the affordable slip, which the verticals read.
class Barriers : public Module {
public:
    using NPTS = currency::Currency<currency::NPTS>;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_EXEC_TIMING = "exec_timing";
    static inline const std::string FIELD_AFFORDABLE_SLIP = "affordable_slip";

    // Throws when the stored table text does not parse or its rows do not convert.
    explicit Barriers(std::shared_ptr<Cloud> cloud);

    // Takes the trade mode and the AB and BA volatile add-ons; looks up the funding results
    // and the SBC adjustment.
    void run(std::shared_ptr<CloudField<brisq::TradeMode>> trade_mode, std::shared_ptr<CloudField<NPTS>> ab_add,
             std::shared_ptr<CloudField<NPTS>> ba_add);
    void routine();

    std::shared_ptr<CloudField<ExecTiming>> exec_timing;
    std::shared_ptr<CloudField<NPTS>> affordable_slip;

private:
    void apply_table(std::string const& text);

    std::shared_ptr<CloudField<brisq::TradeMode>> trade_mode;
    std::shared_ptr<CloudField<NPTS>> ab_add;
    std::shared_ptr<CloudField<NPTS>> ba_add;
    std::shared_ptr<CloudField<double>> funding_a;
    std::shared_ptr<CloudField<double>> funding_b;
    std::shared_ptr<CloudField<NPTS>> adj_sbc;
    std::shared_ptr<CloudField<TradeVerticalSignalDirection>> adj_sbc_direction;
    std::shared_ptr<CloudField<bool>> adj_sbc_on;
};

}  // namespace brisq::algo::universal
