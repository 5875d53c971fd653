#pragma once

#include <memory>
#include <string>

#include "cloud/field_keys.hpp"
#include "cloud/module.hpp"
#include "core/currency.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

// The operator's taker and maker fee rates of A and B in percent, turned each cycle into
// normalised points (the unit of deltas and barriers), with the taker and maker sums of both legs.
class Fees : public Module {
public:
    using PERCENT = currency::Currency<currency::PERCENT>;
    using NPTS = currency::Currency<currency::NPTS>;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_TAKER_FEE_A{field_keys::taker_fee_a};
    static inline const std::string FIELD_TAKER_FEE_A_NPTS = "fee::taker::a::npts";
    static inline const std::string FIELD_TAKER_FEE_B{field_keys::taker_fee_b};
    static inline const std::string FIELD_TAKER_FEE_B_NPTS = "fee::taker::b::npts";
    static inline const std::string FIELD_MAKER_FEE_A{field_keys::maker_fee_a};
    static inline const std::string FIELD_MAKER_FEE_A_NPTS = "fee::maker::a::npts";
    static inline const std::string FIELD_MAKER_FEE_B{field_keys::maker_fee_b};
    static inline const std::string FIELD_MAKER_FEE_B_NPTS = "fee::maker::b::npts";
    static inline const std::string FIELD_TAKER_FEE_SUM = "fee::taker::sum";
    static inline const std::string FIELD_MAKER_FEE_SUM = "fee::maker::sum";

    Fees(std::shared_ptr<Cloud> cloud, adapters::Client* client_a, adapters::Client* client_b);

    // Takes the generalised mid-price and looks up the multiplier "k".
    void run(std::shared_ptr<CloudField<double>> gen_sam_price);
    // The point values; nothing changes while a book is one-sided or the price is 0.
    void routine();

    adapters::Client* client_a = nullptr;
    adapters::Client* client_b = nullptr;

    std::shared_ptr<CloudField<PERCENT>> taker_a;
    std::shared_ptr<CloudField<NPTS>> taker_a_npts;
    std::shared_ptr<CloudField<PERCENT>> maker_a;
    std::shared_ptr<CloudField<NPTS>> maker_a_npts;
    std::shared_ptr<CloudField<PERCENT>> taker_b;
    std::shared_ptr<CloudField<NPTS>> taker_b_npts;
    std::shared_ptr<CloudField<PERCENT>> maker_b;
    std::shared_ptr<CloudField<NPTS>> maker_b_npts;
    std::shared_ptr<CloudField<NPTS>> taker_sum;
    std::shared_ptr<CloudField<NPTS>> maker_sum;

private:
    std::shared_ptr<CloudField<double>> price;
    std::shared_ptr<CloudField<int>> k;
};

}  // namespace brisq::algo::universal
