/*
 * Loads the stored barrier table into the Cloud at construction, replaces it from dashboard texts,
 * and each cycle turns every row's entered open and close into final values. The constructor
 * declares the timing and slip fields and names the Funding and AdjustmentSBC fields it needs. run
 * must come before routine: it binds the trade mode, the add-ons and those looked-up fields, which
 * routine dereferences unchecked. A row's final values are stored and published only when they
 * differ from the last ones.
 */
#include "algo/universal/barriers.hpp"

#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <utility>

#include "algo/universal/adjustment_sbc.hpp"
#include "algo/universal/funding.hpp"
#include "cloud/registry.hpp"
#include "core/barrier.hpp"
#include "core/console.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;

Barriers::Barriers(std::shared_ptr<Cloud> cloud_) : Module(std::move(cloud_)) {
    using namespace messaging;
    // Only when a table was stored; a parse or conversion error here propagates out of the
    // constructor.
    if (registry::contains(BarrierTable::REGISTRY_KEY))
        cloud->set_barriers(nlohmann::json::parse(registry::getString(BarrierTable::REGISTRY_KEY)));
    exec_timing = declare<ExecTiming>(FIELD_EXEC_TIMING, {.persistent = true,
                                                          .broadcast = as<ev_broadcast_exec_timing>,
                                                          .set = from<ev_set_exec_timing>});
    affordable_slip = declare<NPTS>(FIELD_AFFORDABLE_SLIP, {.persistent = true,
                                                            .broadcast = as<ev_broadcast_affordable_slip>,
                                                            .set = from<ev_set_affordable_slip>});
    // The table is re-sent whole, as a dump of the Cloud's table, rather than through a field.
    on_connect([this] { publish(ev_broadcast_barriers(cloud->dump_barriers())); });
    // These five keys are the ones run looks up with get_field.
    needs({Funding::FIELD_FUNDING_RESULT_A, Funding::FIELD_FUNDING_RESULT_B, AdjustmentSBC::FIELD_ADJ_SBC,
           AdjustmentSBC::FIELD_ADJ_SBC_DRC, AdjustmentSBC::FIELD_CALC_ADJ_SBC});
}

void Barriers::run(std::shared_ptr<CloudField<brisq::TradeMode>> mode, std::shared_ptr<CloudField<NPTS>> ab,
                   std::shared_ptr<CloudField<NPTS>> ba) {
    console::log("Module started: Barriers");
    trade_mode = std::move(mode);
    ab_add = std::move(ab);
    ba_add = std::move(ba);
    funding_a = cloud->get_field<double>(Funding::FIELD_FUNDING_RESULT_A);
    funding_b = cloud->get_field<double>(Funding::FIELD_FUNDING_RESULT_B);
    adj_sbc = cloud->get_field<NPTS>(AdjustmentSBC::FIELD_ADJ_SBC);
    adj_sbc_direction = cloud->get_field<TradeVerticalSignalDirection>(AdjustmentSBC::FIELD_ADJ_SBC_DRC);
    adj_sbc_on = cloud->get_field<bool>(AdjustmentSBC::FIELD_CALC_ADJ_SBC);
    // Each incoming table text goes through apply_table, so a bad text is refused as a setting.
    on(messaging::ev_set_barriers::MT,
       [this](messaging::record_ptr const& record) { apply_table(messaging::ev_set_barriers(record).value); });
}

// A text that does not parse whole, or a row that does not convert, changes nothing; the set
// path reports the refusal.
void Barriers::apply_table(std::string const& text) {
    try {
        cloud->set_barriers(nlohmann::json::parse(text));
    } catch (nlohmann::json::exception const& e) {
        // Only json exceptions are turned into setting_refused with the label Barrier table; any
        // other exception from set_barriers passes through unchanged.
        throw setting_refused(e.what(), "Barrier table");
    }
}

void Barriers::routine() {
    auto const table = cloud->barrier_lists();
    // The BA rows take the funding and adjustment terms with the opposite sign.
    auto const pass = [this](BarrierTable::list const& rows, double sign, CloudField<NPTS> const& add) {
        for (auto const& row : rows) {
            // Example: for an AB row with open 10, close 4, funding A 1 and funding B 3, open =
            // 10+1-3 = 8 and close = 4-1+3 = 6. For a BA row the sign is -1, so open = 10-1+3 = 12
            // and close = 4+1-3 = 2. Funding is read again for every row.
            double const fa = sign * funding_a->get();
            double const fb = sign * funding_b->get();
            NPTS open = (row->open.load() + fa) - fb;
            NPTS close = (row->close.load() - fa) + fb;
            // The volatile add-on is added unsigned to both thresholds; each pass receives its own
            // list's add-on.
            if (trade_mode->get() == brisq::TradeMode::VOLATILE) {
                open += add.get();
                close += add.get();
            }
            if (adj_sbc_on->get()) {
                auto const direction = adj_sbc_direction->get();
                // With direction AB, AB rows shift up by the adjustment and BA rows down;
                // direction BA does the reverse. Any other direction leaves side at 0 and skips
                // the shift.
                double side = 0.0;
                if (direction == TradeVerticalSignalDirection::AB)
                    side = sign;
                else if (direction == TradeVerticalSignalDirection::BA)
                    side = -sign;
                if (side != 0.0) {
                    double const adj = side * static_cast<double>(adj_sbc->get());
                    open = open + adj;
                    close = close + adj;
                }
            }
            // Marked calculated on every pass, before the change check, even when nothing is
            // published.
            row->calculated.store(true);
            // Compared at 8 decimals, truncated; NaN equals NaN, so a NaN is published once.
            if (open == row->open_f.load() && close == row->close_f.load()) continue;
            row->open_f.store(static_cast<double>(open));
            row->close_f.store(static_cast<double>(close));
            publish(messaging::ev_broadcast_final_barrier(static_cast<std::int32_t>(row->direction.load()),
                                                          static_cast<std::int32_t>(row->level.load()),
                                                          row->open_f.load(), row->close_f.load()));
        }
    };
    // AB rows are processed first, then BA, each list with its own volatile add-on.
    pass(table->ab, 1.0, *ab_add);
    pass(table->ba, -1.0, *ba_add);
}

}  // namespace brisq::algo::universal
