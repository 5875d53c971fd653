/*
 * Each cycle adds the absolute necessary transaction of AB to the absolute USD positions of A and
 * B, stores the two estimates, and sets the flag only while both lie strictly below their
 * thresholds. The constructor declares the fields and their dashboard order. run must look up the
 * three source fields before routine reads them.
 */
#include "algo/universal/mm_threshold.hpp"

#include <cstdint>
#include <limits>

#include "algo/universal/necessary_transaction.hpp"
#include "algo/universal/positions.hpp"
#include "core/console.hpp"
#include "journal/journal.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;
namespace m = messaging;

namespace {
// The journal topic of the flag's alarm.
constexpr JournalRecordTopic topic = 0;

// A threshold set by the dashboard's command for its own letter; other letters are ignored.
Setter<MM_Threshold::USD> threshold_of(std::string letter) {
    return keyed<MM_Threshold::USD, m::ev_set_mm_thr_threshold>(std::move(letter));
}
}  // namespace

MM_Threshold::MM_Threshold(std::shared_ptr<Cloud> cloud_) : Module(std::move(cloud_)) {
    // The dashboard gets the flag, the estimates and then the thresholds, and a reconnect
    // journals nothing: the flag's re-send is its broadcast alone.
    flag_field = declare<bool>(
        FIELD_FLAG, {.initial = false,
                     .broadcast = as<m::ev_broadcast_mm_thr_flag>,
                     .on_change =
                         [](CloudField<bool>* f) {
                             // Reports the flag as TRUE or FALSE under ALARM_CODE.
                             journal::alarm(ALARM_CODE,
                                            journal::decorate_title("Flag MM Threshold") + " is now " +
                                                journal::decorate_value(f->get() ? "TRUE" : "FALSE"),
                                            topic, uid(std::uint64_t{0}), "");
                         },
                     .resend = false});
    // Thresholds start at 0 and persist. While either is 0 the flag stays down, since an absolute
    // estimate is never below 0.
    threshold_a_field = declare<USD>(FIELD_THRESHOLD_A, {.initial = USD(0.0),
                                                         .persistent = true,
                                                         .broadcast = with_symbol<m::ev_broadcast_mm_thr_threshold>("A"),
                                                         .set = threshold_of("A"),
                                                         .resend = false});
    threshold_b_field = declare<USD>(FIELD_THRESHOLD_B, {.initial = USD(0.0),
                                                         .persistent = true,
                                                         .broadcast = with_symbol<m::ev_broadcast_mm_thr_threshold>("B"),
                                                         .set = threshold_of("B"),
                                                         .resend = false});
    // Estimates start as NaN until the first routine sets them.
    estimate_a_field = declare<USD>(FIELD_ESTIMATED_POSITION_A,
                                    {.initial = USD(NaN),
                                     .broadcast = with_symbol<m::ev_broadcast_mm_thr_est_pos>("A"),
                                     .resend = false});
    estimate_b_field = declare<USD>(FIELD_ESTIMATED_POSITION_B,
                                    {.initial = USD(NaN),
                                     .broadcast = with_symbol<m::ev_broadcast_mm_thr_est_pos>("B"),
                                     .resend = false});

    on_connect([this] { flag_field->notify(); });
    on_connect(estimate_a_field);
    on_connect(estimate_b_field);
    on_connect(threshold_a_field);
    on_connect(threshold_b_field);

    // Read by run: the positions come from Positions, the transaction from the AB instance.
    needs({Positions::FIELD_POSITION_USD + "A", Positions::FIELD_POSITION_USD + "B", NecessaryTransaction::FIELD_NT + "AB"});
}

void MM_Threshold::run() {
    console::log("Module started: MM Threshold");
    position_usd_a = cloud->get_field<USD>(Positions::FIELD_POSITION_USD + "A");
    position_usd_b = cloud->get_field<USD>(Positions::FIELD_POSITION_USD + "B");
    nt_ab = cloud->get_field<USD>(NecessaryTransaction::FIELD_NT + "AB");
}

void MM_Threshold::routine() {
    // Example: position A -300, position B 200 and NT -50 give estimates 350 and 250. With
    // thresholds 400 and 300 the flag goes up; with threshold B at 250 it stays down.
    USD const nt = nt_ab->get().abs();
    // Both estimates are written before the flag reads them back, so the flag uses this cycle's
    // values.
    estimate_a_field->set(position_usd_a->get().abs() + nt);
    estimate_b_field->set(position_usd_b->get().abs() + nt);
    // Strict: an estimate equal to its threshold, or one that is unknown, keeps the flag down.
    bool const below = estimate_a_field->get() < threshold_a_field->get() &&
                       estimate_b_field->get() < threshold_b_field->get();
    flag_field->set(below);
}

}  // namespace brisq::algo::universal
