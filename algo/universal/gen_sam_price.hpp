#pragma once

#include <memory>
#include <string>

#include "cloud/field_keys.hpp"
#include "cloud/module.hpp"

namespace brisq::adapters {
class Client;
}

namespace brisq::algo::universal {

// The sampled price: the mean of the mid prices of the order books of A and B, NaN while either
// book lacks a side. Recomputed every cycle; announced only when it moves.
class GenSamPrice : public Module {
public:
    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // The statistics store reads this field by its key in cloud/field_keys.hpp.
    static inline const std::string FIELD_GEN_SAM_PRICE{field_keys::gen_sam_price};

    GenSamPrice(std::shared_ptr<Cloud> cloud, adapters::Client* client_a, adapters::Client* client_b);

    // The price is re-sent on every dashboard connection.
    void run();
    void routine();

    adapters::Client* client_a = nullptr;
    adapters::Client* client_b = nullptr;
    std::shared_ptr<CloudField<double>> price_field;
};

}  // namespace brisq::algo::universal
