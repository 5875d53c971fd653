#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "cloud/module.hpp"
#include "core/currency.hpp"
#include "core/funding_mode.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

// The estimated cost of the coming fundings of legs A and B, as one term per leg in normalised
// points ("funding:result:a" and "funding:result:b") that the barrier computation reads. The
// coming funding rates are weighed by windows of time before the funding (four-hour or
// eight-hour windows), with an offset per leg from the average rates set on the dashboard.
class Funding : public Module {
public:
    using PERCENT = currency::Currency<currency::PERCENT>;
    using USD = currency::Currency<currency::USD>;
    using ASSET = currency::Currency<currency::ASSET>;
    using NPTS = currency::Currency<currency::NPTS>;
    using time_point = std::chrono::system_clock::time_point;

    // Stored and carried as its integer; any other value stops the estimates.
    enum class FundingPeriodDuration : std::int32_t { FOUR_HOURS = 0, EIGHT_HOURS = 1 };

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_FP_DURATION = "funding:fp_duration";
    static inline const std::string FIELD_FFR_A = "funding:first:rate:a";
    static inline const std::string FIELD_SFR_A = "funding:second:rate:a";
    static inline const std::string FIELD_FFR_B = "funding:first:rate:b";
    static inline const std::string FIELD_SFR_B = "funding:second:rate:b";
    static inline const std::string FIELD_FFR_NPTS_A = "funding:first:npts:a";
    static inline const std::string FIELD_SFR_NPTS_A = "funding:second:npts:a";
    static inline const std::string FIELD_FFR_NPTS_B = "funding:first:npts:b";
    static inline const std::string FIELD_SFR_NPTS_B = "funding:second:npts:b";
    static inline const std::string FIELD_FFR_USD_A = "funding:first:usd:a";
    static inline const std::string FIELD_FFR_USD_B = "funding:first:usd:b";
    static inline const std::string FIELD_SFR_USD_A = "funding:second:usd:a";
    static inline const std::string FIELD_SFR_USD_B = "funding:second:usd:b";
    static inline const std::string FIELD_FFR_AST_A = "funding:first:ast:a";
    static inline const std::string FIELD_FFR_AST_B = "funding:first:ast:b";
    static inline const std::string FIELD_SFR_AST_A = "funding:second:ast:a";
    static inline const std::string FIELD_SFR_AST_B = "funding:second:ast:b";
    static inline const std::string FIELD_FFR_DATE_A = "funding:first:date:a";
    static inline const std::string FIELD_SFR_DATE_A = "funding:second:date:a";
    static inline const std::string FIELD_FFR_DATE_B = "funding:first:date:b";
    static inline const std::string FIELD_SFR_DATE_B = "funding:second:date:b";
    static inline const std::string FIELD_CALCULATE = "funding:calculate";
    static inline const std::string FIELD_AVG_A = "funding:avg_a";
    static inline const std::string FIELD_AVG_B = "funding:avg_b";
    static inline const std::string FIELD_CNT_A = "funding:cnt_a";
    static inline const std::string FIELD_CNT_B = "funding:cnt_b";
    static inline const std::string FIELD_T80_MODE = "funding:t80:mode";
    static inline const std::string FIELD_T80_CONST = "funding:t80:const";
    static inline const std::string FIELD_T80_MIN = "funding:t80:min";
    static inline const std::string FIELD_T80_MAX = "funding:t80:max";
    static inline const std::string FIELD_T40_MODE = "funding:t40:mode";
    static inline const std::string FIELD_T40_CONST = "funding:t40:const";
    static inline const std::string FIELD_T40_MIN = "funding:t40:min";
    static inline const std::string FIELD_T40_MAX = "funding:t40:max";
    static inline const std::string FIELD_T84_MODE = "funding:t84:mode";
    static inline const std::string FIELD_T84_CONST = "funding:t84:const";
    static inline const std::string FIELD_T84_MIN = "funding:t84:min";
    static inline const std::string FIELD_T84_MAX = "funding:t84:max";
    static inline const std::string FIELD_T128_MODE = "funding:t128:mode";
    static inline const std::string FIELD_T128_CONST = "funding:t128:const";
    static inline const std::string FIELD_T128_MIN = "funding:t128:min";
    static inline const std::string FIELD_T128_MAX = "funding:t128:max";
    static inline const std::string FIELD_T168_MODE = "funding:t168:mode";
    static inline const std::string FIELD_T168_CONST = "funding:t168:const";
    static inline const std::string FIELD_T168_MIN = "funding:t168:min";
    static inline const std::string FIELD_T168_MAX = "funding:t168:max";
    static inline const std::string FIELD_T1612_MODE = "funding:t1612:mode";
    static inline const std::string FIELD_T1612_CONST = "funding:t1612:const";
    static inline const std::string FIELD_T1612_MIN = "funding:t1612:min";
    static inline const std::string FIELD_T1612_MAX = "funding:t1612:max";
    static inline const std::string FIELD_FP0_A = "funding:fp0:value:a";
    static inline const std::string FIELD_FP0_B = "funding:fp0:value:b";
    static inline const std::string FIELD_FP1_A = "funding:fp1:value:a";
    static inline const std::string FIELD_FP1_B = "funding:fp1:value:b";
    static inline const std::string FIELD_FP2_A = "funding:fp2:value:a";
    static inline const std::string FIELD_FP2_B = "funding:fp2:value:b";
    static inline const std::string FIELD_T80 = "funding:t80:value";
    static inline const std::string FIELD_T40 = "funding:t40:value";
    static inline const std::string FIELD_T84 = "funding:t84:value";
    static inline const std::string FIELD_T128 = "funding:t128:value";
    static inline const std::string FIELD_T168 = "funding:t168:value";
    static inline const std::string FIELD_T1612 = "funding:t1612:value";
    static inline const std::string FIELD_A_FP1_C84_NPTS = "funding:a_fp1_c84_npts";
    static inline const std::string FIELD_B_FP2_C84_NPTS = "funding:b_fp2_c84_npts";
    static inline const std::string FIELD_A_FP1_N1612_NPTS = "funding:a_fp1_n1612_npts";
    static inline const std::string FIELD_B_FP2_N1612_NPTS = "funding:b_fp2_n1612_npts";
    static inline const std::string FIELD_A_FP2_C40_NPTS = "funding:a_fp2_c40_npts";
    static inline const std::string FIELD_B_FP1_C40_NPTS = "funding:b_fp1_c40_npts";
    static inline const std::string FIELD_A_FP2_N128_NPTS = "funding:a_fp2_n128_npts";
    static inline const std::string FIELD_B_FP1_N128_NPTS = "funding:b_fp1_n128_npts";
    static inline const std::string FIELD_A_FP0_C80_NPTS = "funding:a_fp0_c80_npts";
    static inline const std::string FIELD_B_FP0_C80_NPTS = "funding:b_fp0_c80_npts";
    static inline const std::string FIELD_A_FP0_N168_NPTS = "funding:a_fp0_n168_npts";
    static inline const std::string FIELD_B_FP0_N168_NPTS = "funding:b_fp0_n168_npts";
    static inline const std::string FIELD_A_O_NPTS = "funding:a_o_npts";
    static inline const std::string FIELD_B_O_NPTS = "funding:b_o_npts";
    static inline const std::string FIELD_FUNDING_RESULT_A = "funding:result:a";
    static inline const std::string FIELD_FUNDING_RESULT_B = "funding:result:b";

    // The settings and the weight of one window: the constant, minimum and maximum are
    // hundredths (100 is a weight of 1.0).
    struct Window {
        std::shared_ptr<CloudField<funding_mode>> mode;
        std::shared_ptr<CloudField<int>> constant;
        std::shared_ptr<CloudField<int>> min;
        std::shared_ptr<CloudField<int>> max;
        std::shared_ptr<CloudField<double>> value;
    };

    // One leg's rates, costs, dates, estimates, window costs and result.
    struct Leg {
        std::shared_ptr<CloudField<PERCENT>> first_rate, second_rate;
        std::shared_ptr<CloudField<USD>> first_usd, second_usd;
        std::shared_ptr<CloudField<NPTS>> first_npts, second_npts;
        std::shared_ptr<CloudField<ASSET>> first_ast, second_ast;
        std::shared_ptr<CloudField<time_point>> first_date, second_date;
        std::shared_ptr<CloudField<double>> fp0, fp1, fp2;
        std::shared_ptr<CloudField<NPTS>> offset;
        std::shared_ptr<CloudField<double>> result;
    };

    // The clients of adapters A and B.
    Funding(std::shared_ptr<Cloud> cloud, adapters::Client* client_a, adapters::Client* client_b);

    // Takes the sampled price and the AB USD rate, looks up the contract values of A and B and
    // "k", and copies the clients' funding rates into the rate fields as they are reported.
    void run(std::shared_ptr<CloudField<double>> price, std::shared_ptr<CloudField<double>> usd_rate);
    // Costs, funding dates and, while the calculation is on, the window weights, the estimates
    // and the results.
    void routine();
    // The first and second funding costs of both legs in USD, asset units and normalised points.
    void calc_costs();

    // The first coming funding time at `now` of schedule 1 (00:00, 08:00, 16:00 UTC) or of
    // schedule 2 (04:00, 12:00, 20:00 UTC); the second is 8 hours later.
    static time_point first_funding(time_point now, bool schedule_1);
    // A window's weight `secs` seconds before its end, over a window of `length` seconds.
    static double weight(funding_mode mode, int constant, int min, int max, std::int64_t secs, std::int64_t length);

    adapters::Client* const client_a;
    adapters::Client* const client_b;

    std::shared_ptr<CloudField<FundingPeriodDuration>> duration_field;
    std::shared_ptr<CloudField<bool>> calculate_field;
    std::shared_ptr<CloudField<PERCENT>> avg_a_field, avg_b_field;
    std::shared_ptr<CloudField<int>> cnt_a_field, cnt_b_field;
    Window t80, t40, t84, t128, t168, t1612;
    Leg a, b;
    std::shared_ptr<CloudField<NPTS>> a_fp1_c84, b_fp2_c84, a_fp1_n1612, b_fp2_n1612, a_fp2_c40, b_fp1_c40, a_fp2_n128,
        b_fp1_n128, a_fp0_c80, b_fp0_c80, a_fp0_n168, b_fp0_n168;

private:
    void four_hour_procedure(std::int64_t secs, bool far);
    void eight_hour_procedure(std::int64_t secs);
    void zero_everything();
    // A current instrument that is not a futures contract.
    static bool takes_window_costs(adapters::Client const* client);
    static double mul(std::shared_ptr<CloudField<NPTS>> const& cost, std::shared_ptr<CloudField<double>> const& weight);

    std::shared_ptr<CloudField<double>> price;
    std::shared_ptr<CloudField<double>> usd_rate;
    std::shared_ptr<CloudField<USD>> cv_a, cv_b;
    std::shared_ptr<CloudField<int>> k;
};

}  // namespace brisq::algo::universal
