/*
 * Registers the thirteen fields a sampling module reads, each at zero, so a test can set them
 * directly. values() reads them back as doubles in the order a record holds them. Per-letter
 * fields share a base key with "A" or "B" appended.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/universal/account_balancing.hpp"
#include "algo/universal/liquidation_distance.hpp"
#include "algo/universal/order_book.hpp"
#include "algo/universal/positions.hpp"
#include "cloud/cloud.hpp"
#include "core/currency.hpp"

namespace brisq::test {

// Shorthand for a currency-typed amount, one per unit tag.
template <class U>
using amount = currency::Currency<U>;

// The thirteen fields the module samples, registered as their owners would (the liquidation
// distance and balancing modules may not have landed), each set through `set`.
struct source_fields {
    std::shared_ptr<algo::CloudField<amount<currency::PERCENT>>> margin_health;
    std::shared_ptr<algo::CloudField<amount<currency::ASSET>>> mark_a, mark_b;
    std::shared_ptr<algo::CloudField<amount<currency::USD>>> lqp_a, lqp_b, mam_free, mam_equity;
    std::shared_ptr<algo::CloudField<amount<currency::CONT>>> pos_a, pos_b;
    std::shared_ptr<algo::CloudField<amount<currency::PTS>>> aps_a, aps_b;
    std::shared_ptr<algo::CloudField<amount<currency::NPTS>>> rps_a, rps_b;

    explicit source_fields(algo::universal::Cloud& c) {
        // Generic lambda: each field is registered with its own value type, starting at T(0.0).
        auto reg = [&c]<class T>(std::shared_ptr<algo::CloudField<T>>& to, std::string const& key) {
            to = c.register_field<T>(key, T(0.0), false, nullptr, nullptr);
        };
        reg(margin_health, algo::universal::AccountBalancing::FIELD_MARGIN_HEALTH);
        reg(mark_a, algo::universal::OrderBook::FIELD_MARK_PRICE + "A");
        reg(mark_b, algo::universal::OrderBook::FIELD_MARK_PRICE + "B");
        reg(lqp_a, algo::universal::Positions::FIELD_LIQUIDATION_PRICE + "A");
        reg(lqp_b, algo::universal::Positions::FIELD_LIQUIDATION_PRICE + "B");
        reg(pos_a, algo::universal::Positions::FIELD_POSITION + "A");
        reg(pos_b, algo::universal::Positions::FIELD_POSITION + "B");
        reg(mam_free, algo::universal::AccountBalancing::FIELD_MAM_MARGIN_FREE);
        reg(mam_equity, algo::universal::AccountBalancing::FIELD_MAM_MARGIN_EQUITY);
        reg(aps_a, algo::universal::LiquidationDistance::FIELD_LD_APS + "A");
        reg(rps_a, algo::universal::LiquidationDistance::FIELD_LD_RPS + "A");
        reg(aps_b, algo::universal::LiquidationDistance::FIELD_LD_APS + "B");
        reg(rps_b, algo::universal::LiquidationDistance::FIELD_LD_RPS + "B");
    }

    // Value slots of a record, in record order.
    std::vector<double> values() const {
        // Record order differs from the declaration order: marks, liquidation prices, positions,
        // margin health, the two MAM values, then APS and RPS per letter. A test that compares
        // records must follow it.
        return {mark_a->get(), mark_b->get(), lqp_a->get(), lqp_b->get(), pos_a->get(),   pos_b->get(),  margin_health->get(),
                mam_free->get(), mam_equity->get(), aps_a->get(), rps_a->get(), aps_b->get(), rps_b->get()};
    }
};

}  // namespace brisq::test
