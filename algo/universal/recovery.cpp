/*
 * Builds the recovery module in two steps. The constructor declares the two block sizes and lists,
 * through needs(), the keys of other modules. run() then fetches those fields and registers the
 * block and recovery command handlers. recover_ab() writes a journal report for the A/B pair under
 * a fresh run uid, using the fields fetched in run(), so it must only be reached after run().
 * operation() is a pure sign test that decides the report's last line.
 */
#include "algo/universal/recovery.hpp"

#include "algo/universal/adjust_position.hpp"
#include "algo/universal/necessary_transaction.hpp"
#include "algo/universal/orders_automaton.hpp"
#include "algo/universal/positions.hpp"
#include "algo/universal/symbol_state.hpp"
#include "core/console.hpp"
#include "journal/journal.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;
namespace m = messaging;

Recovery::Recovery(std::shared_ptr<Cloud> cloud_, adapters::Client* a, adapters::Client* b, adapters::Client* c,
                   std::shared_ptr<SymbolState> state_a, std::shared_ptr<SymbolState> state_b,
                   std::shared_ptr<OrdersAutomaton> automaton_)
    : Module(std::move(cloud_)),
      client_a(a),
      client_b(b),
      client_c(c),
      automaton(std::move(automaton_)),
      symbol_state_a(std::move(state_a)),
      symbol_state_b(std::move(state_b)) {
    // Both block sizes share one broadcast event, told apart by the symbol "AB" or "C"; neither
    // declares a set option here, because run() wires the set command by symbol.
    block_ab_field = declare<USD>(
        FIELD_BLOCK_AB, {.initial = 0.0, .persistent = true, .broadcast = with_symbol<m::ev_broadcast_recovery_block>("AB")});
    block_c_field = declare<USD>(
        FIELD_BLOCK_C, {.initial = 0.0, .persistent = true, .broadcast = with_symbol<m::ev_broadcast_recovery_block>("C")});

    std::vector<std::string> keys{AdjustPosition::FIELD_MAX_NT,
                                  NecessaryTransaction::FIELD_NT + "AB",
                                  NecessaryTransaction::FIELD_NT + "C",
                                  NecessaryTransaction::FIELD_NT_JOURNAL_FORMULA + "AB",
                                  NecessaryTransaction::FIELD_NT_JOURNAL_FORMULA + "C"};
    for (auto const& k : EquitySnapshot::keys()) keys.push_back(k);
    // Six position keys in all, though the report's decision reads only the USD values of A and B.
    for (auto const* l : {"A", "B", "C"}) keys.push_back(Positions::FIELD_POSITION + l);
    for (auto const* l : {"A", "B", "C"}) keys.push_back(Positions::FIELD_POSITION_USD + l);
    needs(std::move(keys));
}

void Recovery::run(std::shared_ptr<CloudField<USD>> hedge, std::shared_ptr<CloudField<LDState>> state_a,
                   std::shared_ptr<CloudField<LDState>> state_b, std::shared_ptr<CloudField<PTS>> aps_a,
                   std::shared_ptr<CloudField<PTS>> aps_b, std::shared_ptr<CloudField<USD>> best_a,
                   std::shared_ptr<CloudField<USD>> best_b) {
    console::log("Module started: Recovery");
    hedge_amount = std::move(hedge);
    ld_state_a = std::move(state_a);
    ld_state_b = std::move(state_b);
    ld_aps_a = std::move(aps_a);
    // A null B argument falls back to A's field, so both members then point at one field and reads
    // through B see A's value; the same holds for the best equity below.
    ld_aps_b = aps_b ? std::move(aps_b) : ld_aps_a;
    eq_best_a_usd = std::move(best_a);
    eq_best_b_usd = best_b ? std::move(best_b) : eq_best_a_usd;
    max_nt_ab = cloud->get_field<USD>(AdjustPosition::FIELD_MAX_NT);
    nt_ab = cloud->get_field<USD>(NecessaryTransaction::FIELD_NT + "AB");
    nt_c = cloud->get_field<USD>(NecessaryTransaction::FIELD_NT + "C");
    nt_formula_ab = cloud->get_field<std::string>(NecessaryTransaction::FIELD_NT_JOURNAL_FORMULA + "AB");
    nt_formula_c = cloud->get_field<std::string>(NecessaryTransaction::FIELD_NT_JOURNAL_FORMULA + "C");
    equities = EquitySnapshot::lookup(*cloud);
    position_a = cloud->get_field<CONT>(Positions::FIELD_POSITION + "A");
    position_b = cloud->get_field<CONT>(Positions::FIELD_POSITION + "B");
    position_c = cloud->get_field<CONT>(Positions::FIELD_POSITION + "C");
    position_a_usd = cloud->get_field<USD>(Positions::FIELD_POSITION_USD + "A");
    position_b_usd = cloud->get_field<USD>(Positions::FIELD_POSITION_USD + "B");
    position_c_usd = cloud->get_field<USD>(Positions::FIELD_POSITION_USD + "C");
    // One command for both sizes, told apart by its symbol.
    for (auto const& [pair, block] : {std::pair{"AB", block_ab_field}, std::pair{"C", block_c_field}})
        on(m::ev_set_recovery_block::MT, pair, [block = block](m::record_ptr const& r) {
            // The handler captures its own copy of the field pointer, so each symbol writes only
            // its own block size.
            block->set(m::ev_set_recovery_block(r).amount);
        });
    on(m::ev_do_recovery::MT, [this](m::record_ptr const& r) {
        auto const which = m::ev_do_recovery(r).value;
        // Any value other than "AB" or "C" is ignored without a log.
        if (which == "AB")
            recover_ab();
        else if (which == "C")
            recover_c();
    });
}

// Worked cases: nt -200, A -50, B -30 gives "increase". nt 200, A 50, B -30 gives "reduce". A zero
// anywhere also gives "reduce", because every comparison is strict.
std::string Recovery::operation(USD const& nt, USD const& position_a_usd, USD const& position_b_usd) {
    // A missing figure (NaN) compares false everywhere: "reduce".
    if (nt < 0.0 && position_a_usd < 0.0 && position_b_usd < 0.0) return "increase";
    if (nt > 0.0 && position_a_usd > 0.0 && position_b_usd > 0.0) return "increase";
    return "reduce";
}

void Recovery::recover_ab() {
    // Each call gets a new uid, which ties together every journal line of this report.
    run_id.generate();
    auto const note = [this](std::string const& text) { journal::message(text, JOURNAL_TOPIC, run_id, ""); };
    auto const position = [](std::string const& name, std::shared_ptr<CloudField<CONT>> const& f) {
        return journal::decorate_entity(name, f->get().as_string(true));
    };
    note("Recovery procedure initiated on instrument AB" + journal::decorate_start());
    note(nt_formula_ab->get());
    // All three positions are shown, but only A and B enter the operation below.
    note(position("Position A", position_a) + position("Position B", position_b) + position("Position C", position_c));
    note(equities.best());
    note(equities.mark());
    note("We need to make a " +
         journal::decorate_symbol(operation(nt_ab->get(), position_a_usd->get(), position_b_usd->get())) +
         " operation");
}

}  // namespace brisq::algo::universal
