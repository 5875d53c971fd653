#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "cloud/module.hpp"
#include "core/currency.hpp"
#include "core/enums.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

// What one whole second of the history holds: the adjustments reported in it and the lowest and
// highest sampled price seen in it (0.0: no sample yet).
struct AdjustmentSBCRecord {
    int count = 0;
    double min = 0.0;
    double max = 0.0;
};

// The SBC adjustment by which the barrier module shifts every barrier: set by hand, or, in
// automatic mode, recomputed every cycle from a sliding window of per-second records as
// adjustments made + price range + size of the B position, each with its weight, capped from
// above by a limit.
class AdjustmentSBC : public Module {
public:
    using NPTS = currency::Currency<currency::NPTS>;
    using USD = currency::Currency<currency::USD>;
    using time_point = std::chrono::system_clock::time_point;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_ADJ_SBC = "adj:adj_sbc";
    static inline const std::string FIELD_ADJ_SBC_AUTO = "adj:adj_sbc_auto";
    static inline const std::string FIELD_ADJ_SBC_DRC = "adj:adj_sbc_drc";
    static inline const std::string FIELD_CALC_ADJ_SBC = "adj:calc_adj_sbc";
    static inline const std::string FIELD_ADJ_SBC_LIMIT = "adj:adj_sbc_limit";
    static inline const std::string FIELD_NPTS_PER_POS = "adj:npts_per_pos";
    static inline const std::string FIELD_B_MAX_POS_USD = "adj:b_max_pos_usd";
    static inline const std::string FIELD_ADJ_CNT = "adj:adj_cnt";
    static inline const std::string FIELD_NPTS_PER_ADJ = "adj:npts_per_adj";
    static inline const std::string FIELD_NPTS_PER_PRC_CHG = "adj:npts_per_prc_chg";
    static inline const std::string FIELD_HST_PRD = "adj:hst_prd";
    static inline const std::string FIELD_MOV_PRD = "adj:mov_prd";
    static inline const std::string FIELD_PERIOD_START = "adj:period_start";
    static inline const std::string FIELD_PERIOD_END = "adj:period_end";
    static inline const std::string FIELD_GEN_SAM_PRICE_MIN = "adj:min_gen_sam_price";
    static inline const std::string FIELD_GEN_SAM_PRICE_MAX = "adj:max_gen_sam_price";

    // The client of adapter B.
    AdjustmentSBC(std::shared_ptr<Cloud> cloud, adapters::Client* client_b);

    // Takes the sampled price and looks up the position of B in USD.
    void run(std::shared_ptr<CloudField<double>> gen_sam_price);
    // Moves the window, samples the price into the current second, sums the window and, in
    // automatic mode, sets the adjustment.
    void routine();

    // Counts one adjustment in the current second; any thread.
    void report_adjustment();
    // Starts the window now (not on a whole second).
    void reset();
    // Forgets the prices sampled inside the window; the counts stay.
    void reset_gen_sam_price_counters();

    // The current time truncated to whole seconds.
    static time_point now();

    adapters::Client* const client_b;

    std::shared_ptr<CloudField<NPTS>> adj_sbc_field;
    std::shared_ptr<CloudField<bool>> auto_field;
    std::shared_ptr<CloudField<TradeVerticalSignalDirection>> direction_field;
    std::shared_ptr<CloudField<bool>> calc_field;
    std::shared_ptr<CloudField<NPTS>> limit_field;
    std::shared_ptr<CloudField<NPTS>> npts_per_pos_field;
    std::shared_ptr<CloudField<USD>> b_max_pos_field;
    std::shared_ptr<CloudField<int>> count_field;
    std::shared_ptr<CloudField<NPTS>> npts_per_adj_field;
    std::shared_ptr<CloudField<NPTS>> npts_per_price_change_field;
    std::shared_ptr<CloudField<std::chrono::seconds>> history_period_field;
    std::shared_ptr<CloudField<std::chrono::seconds>> move_period_field;
    std::shared_ptr<CloudField<time_point>> period_start_field;
    std::shared_ptr<CloudField<time_point>> period_end_field;
    std::shared_ptr<CloudField<double>> price_min_field;
    std::shared_ptr<CloudField<double>> price_max_field;

    // A copy of the history, for inspection.
    std::map<time_point, AdjustmentSBCRecord> history_copy() const;

private:
    NPTS automatic_amount(int count, double low, double high, double price) const;

    std::shared_ptr<CloudField<double>> price_field;
    std::shared_ptr<CloudField<USD>> b_position_usd;

    // Guards the history; held only while it is read or changed, never while a field is set.
    mutable std::mutex history_mutex;
    std::map<time_point, AdjustmentSBCRecord> history;
};

}  // namespace brisq::algo::universal
