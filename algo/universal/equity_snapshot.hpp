#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cloud/cloud.hpp"
#include "core/currency.hpp"

namespace brisq::algo::universal {

// The best and mark equities of A and B with their sums, as the safety actions journal them
// before they touch a position: looked up together, written as two lines of entities.
struct EquitySnapshot {
    using USD = currency::Currency<currency::USD>;
    using ASSET = currency::Currency<currency::ASSET>;

    std::shared_ptr<CloudField<ASSET>> best_a, best_b, mark_a, mark_b;
    std::shared_ptr<CloudField<USD>> best_a_usd, best_b_usd, best_sum_usd, mark_a_usd, mark_b_usd, mark_sum_usd;

    // The Account module's keys of the ten figures.
    static std::vector<std::string> keys();
    // Throws as Cloud::get_field does when one is missing.
    static EquitySnapshot lookup(Cloud const& cloud);

    // "Eq Best A" (asset), "Eq Best A" (USD), the same of B, "Eq Best Sum"; likewise "Eq Mark".
    std::string best() const;
    std::string mark() const;
};

}  // namespace brisq::algo::universal
