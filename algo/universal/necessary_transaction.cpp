/*
 * Computes one necessary transaction, named AB or C, as the negated sum of USD positions and
 * possibly the hedge, and publishes it with a readable formula. Which terms enter depends on the
 * contract types of clients A and B. routine runs four steps in fixed order: compute_nt writes the
 * NT that update_flag and update_deviation_flag read, and remind relies on the flag and alarm time
 * set just before. run must supply the hedge and both bounds before the first routine.
 */
#include "algo/universal/necessary_transaction.hpp"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "adapters/client.hpp"
#include "algo/universal/alarm_settings.hpp"
#include "algo/universal/positions.hpp"
#include "core/clock.hpp"
#include "core/console.hpp"
#include "core/uid.hpp"
#include "journal/journal.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;
using USD = NecessaryTransaction::USD;

namespace {

// Journal code of every deviation alarm and reminder.
constexpr Alarm deviation_alarm = 4;

// Which positions make up the sum: none (the NT is undefined), or the listed ones.
enum class sum_of { undefined, positions, positions_and_hedge };

// Order-insensitive: A quanto with B linear matches the same as A linear with B quanto.
bool pair_is(ContractType a, ContractType b, ContractType x, ContractType y) {
    return (a == x && b == y) || (a == y && b == x);
}

// The pair A/B decides the NT of both instances; only "AB" looks at the exchanges.
sum_of ab_sum(adapters::Client& a, adapters::Client& b) {
    using enum ContractType;
    // A Uniswap exchange on either client sums the positions, whatever the contract types.
    if (a.exchange.get() == Exchange::UNISWAP || b.exchange.get() == Exchange::UNISWAP) return sum_of::positions;
    auto const ta = a.get_contract_type(), tb = b.get_contract_type();
    if (pair_is(ta, tb, QUANTO, LINEAR)) return sum_of::positions;
    if (pair_is(ta, tb, QUANTO, INVERSE)) return sum_of::positions_and_hedge;
    if (pair_is(ta, tb, INVERSE, LINEAR)) return sum_of::positions_and_hedge;
    if (pair_is(ta, tb, LINEAR, LINEAR)) return sum_of::positions;
    if (pair_is(ta, tb, INVERSE, INVERSE)) return sum_of::positions_and_hedge;
    // Any other pair, quanto with quanto for one, leaves the NT undefined.
    return sum_of::undefined;
}

// The C instance checks the contract types of A and B, not C, and ignores exchanges; only quanto
// against linear or inverse defines it.
sum_of c_sum(adapters::Client& a, adapters::Client& b) {
    using enum ContractType;
    auto const ta = a.get_contract_type(), tb = b.get_contract_type();
    if (pair_is(ta, tb, QUANTO, LINEAR) || pair_is(ta, tb, QUANTO, INVERSE)) return sum_of::positions_and_hedge;
    return sum_of::undefined;
}

struct term {
    std::string label;
    USD amount;
};

std::string position_key(adapters::Client const* client) {
    return Positions::FIELD_POSITION_USD + LetterHelper::code_to_str(client->letter.load());
}

}  // namespace

NecessaryTransaction::NecessaryTransaction(std::shared_ptr<Cloud> cloud_, std::string name_, adapters::Client* a,
                                           adapters::Client* b, adapters::Client* c)
    : Module(std::move(cloud_)), name(std::move(name_)), client_a(a), client_b(b), client_c(c) {
    using namespace messaging;
    nt_field = declare<USD>(FIELD_NT + name, {.broadcast = with_symbol<exchange::ev_broadcast_nt>(name)});
    flag_field = declare<NecessaryTransactionFlag>(
        FIELD_NT_FLAG + name, {.broadcast = with_symbol<exchange::ev_broadcast_nt_flag>(name)});
    formula_field = declare<std::string>(FIELD_NT_FORMULA + name,
                                         {.broadcast = with_symbol<exchange::ev_broadcast_nt_formula>(name)});
    journal_formula_field = declare<std::string>(FIELD_NT_JOURNAL_FORMULA + name, {});
    threshold_field = declare<USD>(
        FIELD_NT_THRESHOLD + name,
        {.persistent = true,
         .broadcast = with_symbol<ev_broadcast_nt_threshold>(name),
         // Both instances hear every command; the one it names acts.
         .set = keyed<USD, ev_set_nt_threshold>(name)});
    deviation_flag_field = declare<bool>(FIELD_NT_DEVIATION_FLAG + name, {});
    // Each client's letter is read here, so none of the three may be null.
    needs({position_key(client_a), position_key(client_b), position_key(client_c), AlarmSettings::FIELD_FLAG_HYSTERESIS,
           AlarmSettings::FIELD_REPEAT_INTERVAL});
}

// The hedge is read only when the pair needs it; update_flag reads both bounds each cycle.
void NecessaryTransaction::run(std::shared_ptr<CloudField<USD>> hedge_, std::shared_ptr<CloudField<USD>> lower,
                               std::shared_ptr<CloudField<USD>> upper) {
    console::log("Module started: Necessary Transaction " + name);
    hedge = std::move(hedge_);
    lower_bound = std::move(lower);
    upper_bound = std::move(upper);
    position_a = cloud->get_field<USD>(position_key(client_a));
    position_b = cloud->get_field<USD>(position_key(client_b));
    position_c = cloud->get_field<USD>(position_key(client_c));
    hysteresis = cloud->get_field<int>(AlarmSettings::FIELD_FLAG_HYSTERESIS);
    repeat_interval = cloud->get_field<std::chrono::seconds>(AlarmSettings::FIELD_REPEAT_INTERVAL);
}

void NecessaryTransaction::routine() {
    compute_nt();
    update_flag();
    update_deviation_flag();
    remind();
}

void NecessaryTransaction::compute_nt() {
    bool const is_c = name == "C";
    auto const kind = is_c ? c_sum(*client_a, *client_b) : ab_sum(*client_a, *client_b);
    if (kind == sum_of::undefined) {
        // An undefined sum publishes NaN and the text UNDEFINED in both formulas.
        nt_field->set(USD(std::numeric_limits<double>::quiet_NaN()));
        formula_field->set("UNDEFINED");
        journal_formula_field->set(journal::decorate_entity("NT " + name, "UNDEFINED"));
        return;
    }
    std::vector<term> terms;
    if (is_c) {
        terms.push_back({"POSITION C", position_c->get()});
    } else {
        terms.push_back({"POSITION A", position_a->get()});
        terms.push_back({"POSITION B", position_b->get()});
    }
    if (kind == sum_of::positions_and_hedge) terms.push_back({"HEDGE", hedge->get()});

    // Example for AB with A 1000, B -950 and hedge -20: the sum is 30 and the NT -30, the amount
    // that brings the sum back to zero.
    USD sum = terms.front().amount;
    for (std::size_t i = 1; i < terms.size(); ++i) sum = sum + terms[i].amount;
    nt_field->set(USD(-static_cast<double>(sum)));
    // Read back from the field so both formulas show the stored NT.
    USD const nt = nt_field->get();

    // The dashboard text has the form -({LABEL|amount}+...)={NT}; the journal text names the NT
    // first and ends with the terms.
    std::string formula = "-(";
    std::string journal_formula = journal::decorate_entity("NT " + name, nt.as_string(true)) + " = -(";
    for (std::size_t i = 0; i < terms.size(); ++i) {
        if (i > 0) {
            formula += "+";
            journal_formula += " + ";
        }
        formula += "{" + terms[i].label + "|" + static_cast<std::string>(terms[i].amount) + "}";
        journal_formula += journal::decorate_entity(terms[i].label, terms[i].amount.as_string(true));
    }
    formula += ")={" + static_cast<std::string>(nt) + "}";
    journal_formula += ")";
    formula_field->set(formula);
    journal_formula_field->set(journal_formula);
}

void NecessaryTransaction::update_flag() {
    // Plain doubles: any comparison with a NaN is false, so a NaN NT is GREEN.
    double const n = std::fabs(static_cast<double>(nt_field->get()));
    double const lo = lower_bound->get();
    double const up = upper_bound->get();
    auto flag = NecessaryTransactionFlag::GREEN;
    // With lower bound 100 and upper 500: 50 is GREEN, 100 and 500 ORANGE, 501 RED. A lower bound
    // above the upper leaves no ORANGE range.
    if (n > up)
        flag = NecessaryTransactionFlag::RED;
    else if (n >= lo && up >= n)
        flag = NecessaryTransactionFlag::ORANGE;
    flag_field->set(flag);
}

void NecessaryTransaction::update_deviation_flag() {
    USD const nt = nt_field->get();
    // A NaN NT keeps the flag as it is (money compares NaN with NaN as equal).
    if (nt.isNaN()) return;
    USD const n = nt.abs();
    USD const t = threshold_field->get().abs();
    // Raised at or above the threshold, and each raise restarts the reminder count and the
    // interval clock. With a threshold of 0, any known NT raises it.
    if (!deviation_flag_field->get()) {
        if (!(n >= t)) return;
        deviation_flag_field->set(true);
        reminders = 0;
        last_alarm = clock::now();
        alarm("", " is now " + journal::decorate_negative("TRUE"), " &#x2265; ");
        return;
    }
    // Released only below the threshold lowered by the hysteresis percentage.
    double const h = static_cast<double>(hysteresis->get()) / 100.0;
    // Example: threshold 1000 and hysteresis 10 give a release level of 900, so 950 keeps the flag
    // up and 899 drops it. A hysteresis of 100 makes the level 0, below any absolute NT.
    USD const release = t - t * h;
    if (!(n < release)) return;
    deviation_flag_field->set(false);
    alarm("", " is now " + journal::decorate_positive("FALSE"), " < ");
}

void NecessaryTransaction::remind() {
    auto const interval = repeat_interval->get();
    // A zero or negative interval, or a lowered flag, sends no reminders.
    if (interval <= std::chrono::seconds(0) || !deviation_flag_field->get()) return;
    auto const now = clock::now();
    // With a 60 s interval and a raise at 0 s, reminder #1 comes at the first cycle from 60 s.
    // Each later one waits a full interval from the previous alarm's actual time.
    if (now - last_alarm < interval) return;
    last_alarm = now;
    ++reminders;
    alarm(journal::decorate_entity("Reminder #", std::to_string(reminders)),
          " is still " + journal::decorate_negative("TRUE"), " &#x2265; ");
}

// Reads the current NT, threshold and journal formula, so each entry describes the cycle
// compute_nt just ran. The caller supplies the lead, the state text and the relation shown between
// NT and threshold.
void NecessaryTransaction::alarm(std::string const& lead, std::string const& state,
                                 std::string const& relation) const {
    journal::alarm(deviation_alarm,
                   lead + journal::decorate_title(name + " NT USD Zero Deviation Flag") + state +
                       journal::decorate_entity(name + " NT USD", nt_field->get().as_string(true)) + relation +
                       journal::decorate_entity("NT USD Threshold", threshold_field->get().as_string(true)) +
                       journal_formula_field->get(),
                   0, uid(std::uint64_t{0}), "");
}

}  // namespace brisq::algo::universal
