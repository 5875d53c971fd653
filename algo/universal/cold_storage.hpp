#pragma once

#include <memory>
#include <string>

#include "cloud/module.hpp"
#include "core/currency.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

// The operator's off-exchange holdings (base asset of the pair, C's asset, stable coin) and the
// two USD hedge amounts the necessary transactions keep short: entered by hand or, in automatic
// mode, taken each cycle from the coin-margined leg's equity plus cold storage.
class ColdStorage : public Module {
public:
    using USD = currency::Currency<currency::USD>;
    using ASSET = currency::Currency<currency::ASSET>;
    using PERCENT = currency::Currency<currency::PERCENT>;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_HEDGE_AB_AMOUNT = "hedge::ab::amount";
    static inline const std::string FIELD_HEDGE_AB_COEFFICIENT = "hedge::ab::cft";
    static inline const std::string FIELD_HEDGE_AB_AUTO = "hedge::ab::auto";
    static inline const std::string FIELD_CS_AB = "cs::ab";
    static inline const std::string FIELD_HEDGE_C_AMOUNT = "hedge::c::amount";
    static inline const std::string FIELD_HEDGE_C_COEFFICIENT = "hedge::c::cft";
    static inline const std::string FIELD_HEDGE_C_AUTO = "hedge::c::auto";
    static inline const std::string FIELD_CS_C = "cs::c";
    static inline const std::string FIELD_CS_NH = "cs::nh";

    ColdStorage(std::shared_ptr<Cloud> cloud, adapters::Client* client_a, adapters::Client* client_b);

    // Looks up the USD rates and the mark equities of A and B.
    void run();
    // The automatic hedge amounts; needs the instruments of A and B.
    void routine();

    adapters::Client* client_a = nullptr;
    adapters::Client* client_b = nullptr;

    std::shared_ptr<CloudField<USD>> hedge_ab_amount;
    std::shared_ptr<CloudField<bool>> hedge_ab_auto;
    std::shared_ptr<CloudField<PERCENT>> hedge_ab_coefficient;
    std::shared_ptr<CloudField<ASSET>> cs_ab;
    std::shared_ptr<CloudField<USD>> hedge_c_amount;
    std::shared_ptr<CloudField<bool>> hedge_c_auto;
    std::shared_ptr<CloudField<PERCENT>> hedge_c_coefficient;
    std::shared_ptr<CloudField<ASSET>> cs_c;
    std::shared_ptr<CloudField<ASSET>> cs_nh;

private:
    std::shared_ptr<CloudField<double>> usd_rate_ab;
    std::shared_ptr<CloudField<double>> usd_rate_c;
    std::shared_ptr<CloudField<ASSET>> eq_mark_a;
    std::shared_ptr<CloudField<ASSET>> eq_mark_b;
};

}  // namespace brisq::algo::universal
