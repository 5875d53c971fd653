#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cloud/module.hpp"
#include "core/currency.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

class SymbolState;

// Guards the implied profit and loss of the hedged A/B pair. A reset takes a snapshot of both
// positions at the start prices and turns it into an implied position per side of equal USD
// value; every cycle values both implied positions at end prices that keep the start spread,
// adds the base, and raises "diff_pnl:flag" when that value crosses the threshold in the
// direction of the mode, lowering it again with hysteresis. Equalization starts on the flag and,
// when done, writes the start prices and "diff_pnl:sum" and calls reset() and clear_base_pnl().
class DifferentialPNL : public Module {
public:
    using USD = currency::Currency<currency::USD>;
    using ASSET = currency::Currency<currency::ASSET>;
    using CONT = currency::Currency<currency::CONT>;
    using PTS = currency::Currency<currency::PTS>;
    using NPTS = currency::Currency<currency::NPTS>;

    // Stored and carried as its integer; any other value leaves the flag alone.
    enum class Mode : std::int32_t { PROFIT = 1, LOSS = 2 };
    enum class ThresholdMode : std::int32_t { USD = 0, RPS = 1 };

    static std::string mode_to_str(Mode mode);
    static std::string threshold_mode_to_str(ThresholdMode mode);
    static ThresholdMode str_to_threshold_mode(std::string const& text);

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_VALUE = "diff_pnl:value";
    static inline const std::string FIELD_SUM = "diff_pnl:sum";
    static inline const std::string FIELD_EFFECTIVE_THRESHOLD = "diff_pnl:threshold";
    static inline const std::string FIELD_FLAG = "diff_pnl:flag";
    static inline const std::string FIELD_START_PRICE_A = "diff_pnl:start_price:a";
    static inline const std::string FIELD_START_PRICE_B = "diff_pnl:start_price:b";
    static inline const std::string FIELD_START_PRICE_C = "diff_pnl:start_price:c";
    static inline const std::string FIELD_POS_SNAPSHOT_USD_A = "diff_pnl:position:usd:a";
    static inline const std::string FIELD_POS_SNAPSHOT_USD_B = "diff_pnl:position:usd:b";
    static inline const std::string FIELD_POS_SNAPSHOT_CONT_A = "diff_pnl:position:cont:a";
    static inline const std::string FIELD_POS_SNAPSHOT_CONT_B = "diff_pnl:position:cont:b";
    static inline const std::string FIELD_POS_SNAPSHOT_AVG_AB = "diff_pnl:position:usd:avg_ab";
    static inline const std::string FIELD_POS_SNAPSHOT_IMPLIED_A = "diff_pnl:position:implied:a";
    static inline const std::string FIELD_POS_SNAPSHOT_IMPLIED_B = "diff_pnl:position:implied:b";
    static inline const std::string FIELD_UPL_IMPLIED_A = "diff_pnl:upl_implied:a";
    static inline const std::string FIELD_UPL_IMPLIED_B = "diff_pnl:upl_implied:b";
    static inline const std::string FIELD_UPL_IMPLIED_USD_A = "diff_pnl:upl_implied_usd:a";
    static inline const std::string FIELD_UPL_IMPLIED_USD_B = "diff_pnl:upl_implied_usd:b";
    static inline const std::string FIELD_END_PRICE_A = "diff_pnl:end_price:a";
    static inline const std::string FIELD_END_PRICE_B = "diff_pnl:end_price:b";
    static inline const std::string FIELD_END_PRICE_C = "diff_pnl:end_price:c";
    static inline const std::string FIELD_MODE = "diff_pnl:mode";
    static inline const std::string FIELD_BASE = "diff_pnl:base";
    static inline const std::string FIELD_THRESHOLD_PRESET_VALUE = "diff_pnl:threshold:preset:value";
    static inline const std::string FIELD_THRESHOLD_PRESET_MODE = "diff_pnl:threshold:preset:mode";
    static inline const std::string FIELD_MIN_THRESHOLD_PRESET = "diff_pnl:min_threshold:preset";
    static inline const std::string FIELD_MIN_THRESHOLD = "diff_pnl:min_threshold:value";

    // The clients of A, B and C and the symbol states of A and B.
    DifferentialPNL(std::shared_ptr<Cloud> cloud, adapters::Client* client_a, adapters::Client* client_b,
                    adapters::Client* client_c, std::shared_ptr<SymbolState> symbol_state_a,
                    std::shared_ptr<SymbolState> symbol_state_b);

    // Looks up the positions, contract values and sizes, USD rates, k, the maximum position and
    // the flag hysteresis, and subscribes the dashboard's resets.
    void run();
    // The guard: threshold, rebase on an outside position change, end prices, implied results,
    // value, minimum threshold and flag.
    void routine();

    // "diff_pnl:base" takes the current value; a value that is not known keeps the base.
    void reset_base_pnl();
    void clear_base_pnl();
    // The start prices of A, B and C are their books' averages (NaN for a book with an empty side).
    void reset_start_prices();
    // The position snapshot and the implied positions.
    void reset();

    adapters::Client* const client_a;
    adapters::Client* const client_b;
    adapters::Client* const client_c;

    std::shared_ptr<CloudField<Mode>> mode_field;
    std::shared_ptr<CloudField<USD>> value_field;
    std::shared_ptr<CloudField<USD>> sum_field;
    std::shared_ptr<CloudField<USD>> threshold_field;
    std::shared_ptr<CloudField<double>> threshold_preset_value_field;
    std::shared_ptr<CloudField<ThresholdMode>> threshold_preset_mode_field;
    std::shared_ptr<CloudField<bool>> flag_field;
    std::shared_ptr<CloudField<PTS>> start_price_a_field, start_price_b_field, start_price_c_field;
    std::shared_ptr<CloudField<USD>> snapshot_usd_a_field, snapshot_usd_b_field, snapshot_avg_ab_field;
    std::shared_ptr<CloudField<CONT>> snapshot_cont_a_field, snapshot_cont_b_field;
    std::shared_ptr<CloudField<CONT>> implied_a_field, implied_b_field;
    std::shared_ptr<CloudField<ASSET>> upl_implied_a_field, upl_implied_b_field;
    std::shared_ptr<CloudField<USD>> upl_implied_usd_a_field, upl_implied_usd_b_field;
    std::shared_ptr<CloudField<PTS>> end_price_a_field, end_price_b_field, end_price_c_field;
    std::shared_ptr<CloudField<USD>> base_field;
    std::shared_ptr<CloudField<NPTS>> min_threshold_preset_field;
    std::shared_ptr<CloudField<USD>> min_threshold_field;

private:
    // One side of the pair: its client, its symbol state, the positions module's fields of its
    // letter and its own snapshot and result fields.
    struct Side {
        adapters::Client* client = nullptr;
        std::shared_ptr<SymbolState> state;
        std::shared_ptr<CloudField<USD>> pos_usd;
        std::shared_ptr<CloudField<CONT>> pos;
        std::shared_ptr<CloudField<USD>> cv;
        std::shared_ptr<CloudField<ASSET>> cs;
        std::shared_ptr<CloudField<PTS>> start, end;
        std::shared_ptr<CloudField<CONT>> cont, implied;
        std::shared_ptr<CloudField<USD>> usd;
        std::shared_ptr<CloudField<ASSET>> upl;
        std::shared_ptr<CloudField<USD>> upl_usd;
    };

    void snapshot_usd(Side const& side, double reference, double start_c) const;
    void implied_position(Side const& side, double reference, double start_c) const;
    void implied_result(Side const& side) const;
    static bool position_moved(Side const& side);
    void decide_flag();

    Side a, b;
    std::shared_ptr<CloudField<double>> usd_rate_ab;
    std::shared_ptr<CloudField<double>> usd_rate_c;
    std::shared_ptr<CloudField<double>> stable_coin_rate;
    std::shared_ptr<CloudField<int>> k;
    std::shared_ptr<CloudField<USD>> max_pos_usd;
    std::shared_ptr<CloudField<int>> flag_hysteresis;
};

}  // namespace brisq::algo::universal
