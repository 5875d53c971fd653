#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/universal/account.hpp"
#include "cloud/cloud.hpp"
#include "core/currency.hpp"
#include "journal/journal.hpp"

namespace brisq::algo::universal {

// The account's equities of A and B (at best and at mark prices, in asset and USD, and their USD
// sums) that a module journals before it trades, looked up by key in run().
struct EquitySnapshot {
    using USD = currency::Currency<currency::USD>;
    using ASSET = currency::Currency<currency::ASSET>;

    std::shared_ptr<CloudField<ASSET>> best_a, best_b, mark_a, mark_b;
    std::shared_ptr<CloudField<USD>> best_a_usd, best_b_usd, best_sum_usd, mark_a_usd, mark_b_usd, mark_sum_usd;

    // In the order they are looked up.
    static std::vector<std::string> keys() {
        return {Account::FIELD_EQ_BEST_A, Account::FIELD_EQ_BEST_A_USD, Account::FIELD_EQ_BEST_B,
                Account::FIELD_EQ_BEST_B_USD, Account::FIELD_EQ_BEST_SUM_USD, Account::FIELD_EQ_MARK_A,
                Account::FIELD_EQ_MARK_A_USD, Account::FIELD_EQ_MARK_B, Account::FIELD_EQ_MARK_B_USD,
                Account::FIELD_EQ_MARK_SUM_USD};
    }

    static EquitySnapshot lookup(Cloud const& c) {
        EquitySnapshot s;
        s.best_a = c.get_field<ASSET>(Account::FIELD_EQ_BEST_A);
        s.best_a_usd = c.get_field<USD>(Account::FIELD_EQ_BEST_A_USD);
        s.best_b = c.get_field<ASSET>(Account::FIELD_EQ_BEST_B);
        s.best_b_usd = c.get_field<USD>(Account::FIELD_EQ_BEST_B_USD);
        s.best_sum_usd = c.get_field<USD>(Account::FIELD_EQ_BEST_SUM_USD);
        s.mark_a = c.get_field<ASSET>(Account::FIELD_EQ_MARK_A);
        s.mark_a_usd = c.get_field<USD>(Account::FIELD_EQ_MARK_A_USD);
        s.mark_b = c.get_field<ASSET>(Account::FIELD_EQ_MARK_B);
        s.mark_b_usd = c.get_field<USD>(Account::FIELD_EQ_MARK_B_USD);
        s.mark_sum_usd = c.get_field<USD>(Account::FIELD_EQ_MARK_SUM_USD);
        return s;
    }

    // The journal lines: one account's asset and USD amounts share a label.
    std::string best_line() const { return line("Eq Best", best_a, best_a_usd, best_b, best_b_usd, best_sum_usd); }
    std::string mark_line() const { return line("Eq Mark", mark_a, mark_a_usd, mark_b, mark_b_usd, mark_sum_usd); }

private:
    template <class T>
    static std::string shown(std::shared_ptr<CloudField<T>> const& f) {
        return f->get().as_string(true);
    }
    static std::string line(std::string const& label, std::shared_ptr<CloudField<ASSET>> const& a,
                            std::shared_ptr<CloudField<USD>> const& a_usd, std::shared_ptr<CloudField<ASSET>> const& b,
                            std::shared_ptr<CloudField<USD>> const& b_usd, std::shared_ptr<CloudField<USD>> const& sum) {
        return journal::decorate_entity(label + " A", shown(a)) + journal::decorate_entity(label + " A", shown(a_usd)) +
               journal::decorate_entity(label + " B", shown(b)) + journal::decorate_entity(label + " B", shown(b_usd)) +
               journal::decorate_entity(label + " Sum", shown(sum));
    }
};

}  // namespace brisq::algo::universal
