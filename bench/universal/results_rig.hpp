#pragma once

// The results module on a statistics rig's store, with the account, hedge and algorithm fields
// it reads registered as their owners would: mark equities of 1000 USD on A and B.

#include <memory>
#include <string>

#include "algo/universal/account.hpp"
#include "algo/universal/cold_storage.hpp"
#include "algo/universal/results.hpp"
#include "cloud/field_keys.hpp"
#include "tests/algo/universal/account_support.hpp"
#include "tests/statistics/statistics_rig.hpp"

namespace brisq::test {

inline std::shared_ptr<algo::universal::Results> start_results(stats_rig& r) {
    namespace u = algo::universal;
    auto& h = r.h;
    auto reg = [&]<class T>(std::string const& key, T v) { return sibling_field(h, key, v); };
    auto eq_a = reg(u::Account::FIELD_EQ_MARK_A_USD, USD(1000.0));
    auto eq_b = reg(u::Account::FIELD_EQ_MARK_B_USD, USD(1000.0));
    auto eq_sum = reg(u::Account::FIELD_EQ_MARK_SUM_USD, USD(2000.0));
    for (auto const* key : {&u::Account::FIELD_EQ_BEST_A_USD, &u::Account::FIELD_EQ_BEST_B_USD,
                            &u::Account::FIELD_EQ_BEST_SUM_USD, &u::ColdStorage::FIELD_HEDGE_AB_AMOUNT})
        reg(*key, USD(0.0));
    reg(std::string(u::field_keys::experimental), false);
    auto m = h.make<u::Results>(r.a, r.b, r.s);
    h.start(m, eq_a, eq_b, eq_sum);
    return m;
}

}  // namespace brisq::test
