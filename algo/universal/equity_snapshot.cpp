/*
 * Turns the Account module's ten equity fields into journal text. keys() lists their Cloud keys
 * and lookup() binds each field to the snapshot once. best() and mark() then format the values
 * those fields hold at call time. lookup() must come first, since best() and mark() go through the
 * stored field pointers.
 */
#include "algo/universal/equity_snapshot.hpp"

#include "algo/universal/account.hpp"
#include "journal/journal.hpp"

namespace brisq::algo::universal {

namespace {

// Labels one field's current value, rendered by as_string(true), through journal::decorate_entity.
// The value is read again on every call, so the text shows the figure at the time of writing, not
// at lookup.
template <class T>
std::string entity(std::string const& name, std::shared_ptr<CloudField<T>> const& field) {
    return journal::decorate_entity(name, field->get().as_string(true));
}

}  // namespace

std::vector<std::string> EquitySnapshot::keys() {
    return {Account::FIELD_EQ_BEST_A,     Account::FIELD_EQ_BEST_A_USD, Account::FIELD_EQ_BEST_B,
            Account::FIELD_EQ_BEST_B_USD, Account::FIELD_EQ_BEST_SUM_USD, Account::FIELD_EQ_MARK_A,
            Account::FIELD_EQ_MARK_A_USD, Account::FIELD_EQ_MARK_B,     Account::FIELD_EQ_MARK_B_USD,
            Account::FIELD_EQ_MARK_SUM_USD};
}

// Each field is fetched by its key and value type. The snapshot keeps shared pointers to the live
// fields, so it can be built once and written many times.
EquitySnapshot EquitySnapshot::lookup(Cloud const& c) {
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

std::string EquitySnapshot::best() const {
    return entity("Eq Best A", best_a) + entity("Eq Best A", best_a_usd) + entity("Eq Best B", best_b) +
           entity("Eq Best B", best_b_usd) + entity("Eq Best Sum", best_sum_usd);
}

std::string EquitySnapshot::mark() const {
    return entity("Eq Mark A", mark_a) + entity("Eq Mark A", mark_a_usd) + entity("Eq Mark B", mark_b) +
           entity("Eq Mark B", mark_b_usd) + entity("Eq Mark Sum", mark_sum_usd);
}

}  // namespace brisq::algo::universal
