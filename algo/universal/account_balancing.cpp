/*
 * Watches the margin of the accounts behind clients A and B, but only while both are operative and
 * share one non-empty exchange account. The constructor declares the Cloud fields. run() looks up
 * the fields this module reads from Account and AlarmSettings, installs the set and reset
 * handlers, and mirrors both clients' frozen margin and adjusted equity. It must run before the
 * first routine(), which reads those looked-up fields. Each routine() pass runs the checks of A's
 * exchange. On BitMEX, margin health raises a flag and sends alarm reminders. On OKX, three
 * latched flags write journal notes, each clearing only past its threshold plus a hysteresis
 * offset.
 */
#include "algo/universal/account_balancing.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "adapters/client.hpp"
#include "algo/universal/account.hpp"
#include "algo/universal/alarm_settings.hpp"
#include "core/commons.hpp"
#include "core/console.hpp"
#include "core/enums.hpp"
#include "core/uid.hpp"
#include "journal/journal.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

using namespace field_options;
using namespace messaging;
using PERCENT = AccountBalancing::PERCENT;
using USD = AccountBalancing::USD;
using ASSET = AccountBalancing::ASSET;

namespace {


// Bus types of the resets, which carry nothing the handlers read.
constexpr mt clear_margin_health{660};
constexpr mt clear_mam_equity{756};
constexpr mt clear_mam_free{758};
constexpr mt clear_mam_locked{760};

// The margin a flag must clear its threshold by: |T × H / 100| in T's unit; a negative H
// counts as its absolute value.
template <class U>
currency::Currency<U> hysteresis_offset(currency::Currency<U> const& threshold, int hysteresis) {
    // Example: threshold 20 and hysteresis 10 give 20 × 0.10 = 2, so a flag raised at or below 20
    // clears only above 22; a hysteresis of -10 also gives 2.
    double const scaled = static_cast<double>(threshold * (static_cast<double>(hysteresis) / 100.0));
    return currency::Currency<U>(std::fabs(scaled));
}

// A journal fragment naming one figure with its value, used to build the flag messages.
template <class U>
std::string entity(std::string const& name, currency::Currency<U> const& v) {
    return journal::decorate_entity(name, v.as_string(true));
}

// The raised state is shown as a negative (bad) decoration, the cleared state as a positive one.
std::string now_flag(std::string const& name, bool raised) {
    return journal::decorate_title(name) + " is now " +
           (raised ? journal::decorate_negative("TRUE") : journal::decorate_positive("FALSE"));
}

// Plain journal messages, used by the OKX flags; only the BitMEX margin-health flag goes through
// alarm below.
void note(std::string const& text) {
    journal::message(text, AccountBalancing::JOURNAL_TOPIC, uid(std::uint64_t{0}), "");
}

// Raised under the margin-health alarm id, so the alarm settings of that id apply to the flag and
// its reminders.
void alarm(std::string const& text) {
    journal::alarm(AccountBalancing::ALARM_MARGIN_HEALTH, text, AccountBalancing::JOURNAL_TOPIC,
                   uid(std::uint64_t{0}), "");
}

// Sets the value, then widens the extremes to it when it is a valid number.
void track(AccountBalancing::Tracked const& figure, USD const& reported) {
    // The extremes compare the stored value read back from the field, not the reported one.
    figure.value->set(reported);
    USD const v = figure.value->get();
    // A NaN or otherwise invalid report still becomes the current value, but it leaves the
    // extremes unchanged.
    if (!v.isValidNumber()) return;
    // A NaN extreme counts as unset, so the first valid value sets both extremes; reports 5, 3, 7
    // leave min 3 and max 7.
    if (auto const max = figure.max->get(); max.isNaN() || v >= max) figure.max->set(v);
    if (auto const min = figure.min->get(); min.isNaN() || v <= min) figure.min->set(v);
}

}  // namespace

// Only declares fields here; reading other modules' fields and hooking the clients wait for run().
AccountBalancing::AccountBalancing(std::shared_ptr<Cloud> cloud_, adapters::Client* a, adapters::Client* b)
    : Module(std::move(cloud_)), client_a(a), client_b(b) {
    // The flags, thresholds and tracked extremes are declared persistent; the live figures derived
    // each pass are not.
    frozen_margin_flag = declare<bool>(
        FIELD_FROZEN_MARGIN_FLAG,
        {.initial = false, .persistent = true, .broadcast = as<ev_broadcast_balancing_frozen_margin_flag>});
    frozen_margin_ratio = declare<PERCENT>(FIELD_FROZEN_MARGIN_RATIO,
                                           {.initial = 0, .broadcast = as<ev_broadcast_balancing_frozen_margin_ratio>});
    // The dashboard gets the threshold after the two account figures.
    frozen_margin_threshold =
        declare<PERCENT>(FIELD_FROZEN_MARGIN_THRESHOLD, {.initial = 0,
                                                         .persistent = true,
                                                         .broadcast = as<ev_broadcast_balancing_frozen_margin_threshold>,
                                                         .set = from<ev_set_balancing_frozen_margin_threshold>,
                                                         .resend = false});
    // Both A and B mirror into this field and the adjusted-equity field, yet both broadcast under
    // the symbol "A".
    frozen_margin = declare<USD>(FIELD_FROZEN_MARGIN, {.initial = 0, .broadcast = with_symbol<ev_broadcast_frozen_margin>("A")});
    adjusted_equity =
        declare<USD>(FIELD_ADJUSTED_EQUITY, {.initial = 0, .broadcast = with_symbol<ev_broadcast_adjusted_equity>("A")});
    // The threshold's resend is off, so it is registered here for connection, after the two
    // account figures are declared.
    on_connect(frozen_margin_threshold);

    maintenance_margin_ratio = declare<PERCENT>(
        FIELD_MAINTENANCE_MARGIN_RATIO, {.initial = 0, .broadcast = as<ev_broadcast_balancing_maintenance_margin_ratio>});
    maintenance_margin_ratio_threshold = declare<PERCENT>(
        FIELD_MAINTENANCE_MARGIN_RATIO_THRESHOLD,
        {.initial = 0,
         .persistent = true,
         .broadcast = as<ev_broadcast_balancing_maintenance_margin_ratio_threshold>,
         .set = from<ev_set_balancing_maintenance_margin_ratio_threshold>});
    maintenance_margin_ratio_flag =
        declare<bool>(FIELD_MAINTENANCE_MARGIN_RATIO_FLAG,
                      {.initial = false, .persistent = true, .broadcast = as<ev_broadcast_balancing_maintenance_margin_ratio_flag>});

    if_vault_flag = declare<bool>(FIELD_IF_VAULT_FLAG,
                                  {.initial = false, .persistent = true, .broadcast = as<ev_broadcast_balancing_if_vault_flag>});
    if_vault_limit_a =
        declare<ASSET>(FIELD_IF_VAULT_LIMIT_A, {.initial = 0, .broadcast = with_symbol<ev_broadcast_balancing_if_vault_limit>("A")});
    if_vault_limit_b =
        declare<ASSET>(FIELD_IF_VAULT_LIMIT_B, {.initial = 0, .broadcast = with_symbol<ev_broadcast_balancing_if_vault_limit>("B")});
    if_vault_threshold_a = declare<ASSET>(
        FIELD_IF_VAULT_THRESHOLD_A,
        {.initial = 0, .persistent = true, .broadcast = with_symbol<ev_broadcast_balancing_if_vault_threshold>("A")});
    if_vault_threshold_b = declare<ASSET>(
        FIELD_IF_VAULT_THRESHOLD_B,
        {.initial = 0, .persistent = true, .broadcast = with_symbol<ev_broadcast_balancing_if_vault_threshold>("B")});

    margin_health_flag = declare<bool>(
        FIELD_MARGIN_HEALTH_FLAG, {.initial = false, .persistent = true, .broadcast = as<ev_broadcast_balancing_margin_health_flag>});
    // NaN means no reading: routine() stores NaN whenever A and B are not on one live account.
    margin_health =
        declare<PERCENT>(FIELD_MARGIN_HEALTH, {.initial = NaN, .broadcast = as<ev_broadcast_balancing_margin_health>});
    // The dashboard gets the extremes after the threshold.
    margin_health_min = declare<PERCENT>(FIELD_MARGIN_HEALTH_MIN, {.initial = NaN,
                                                                   .persistent = true,
                                                                   .broadcast = as<ev_broadcast_balancing_margin_health_min>,
                                                                   .resend = false});
    margin_health_max = declare<PERCENT>(FIELD_MARGIN_HEALTH_MAX, {.initial = NaN,
                                                                   .persistent = true,
                                                                   .broadcast = as<ev_broadcast_balancing_margin_health_max>,
                                                                   .resend = false});
    margin_health_threshold = declare<PERCENT>(FIELD_MARGIN_HEALTH_THRESHOLD,
                                               {.initial = 0,
                                                .persistent = true,
                                                .broadcast = as<ev_broadcast_balancing_margin_health_threshold>,
                                                .set = from<ev_set_balancing_margin_health_threshold>});
    // Like the threshold above, the extremes have resend off and are registered for connection
    // here, after the threshold.
    on_connect(margin_health_min);
    on_connect(margin_health_max);

    // The event type is passed as a type_identity tag so the nested lambda can broadcast each of
    // the three USD fields with it, tagged "CUR", "MIN" or "MAX". Only the min and max fields are
    // persistent.
    auto tracked = [this]<class Ev>(std::type_identity<Ev>, std::string const& value_key, std::string const& min_key,
                                    std::string const& max_key) {
        auto one = [this](std::string const& key, bool persistent, char const* symbol) {
            return declare<USD>(key, {.initial = NaN, .persistent = persistent, .broadcast = with_symbol<Ev>(symbol)});
        };
        Tracked t;
        t.value = one(value_key, false, "CUR");
        t.min = one(min_key, true, "MIN");
        t.max = one(max_key, true, "MAX");
        return t;
    };
    mam_equity = tracked(std::type_identity<ev_broadcast_balancing_mam_margin_equity>{}, FIELD_MAM_MARGIN_EQUITY,
                         FIELD_MAM_MARGIN_EQUITY_MIN, FIELD_MAM_MARGIN_EQUITY_MAX);
    mam_free = tracked(std::type_identity<ev_broadcast_balancing_mam_margin_free>{}, FIELD_MAM_MARGIN_FREE,
                       FIELD_MAM_MARGIN_FREE_MIN, FIELD_MAM_MARGIN_FREE_MAX);
    mam_locked = tracked(std::type_identity<ev_broadcast_balancing_mam_margin_locked>{}, FIELD_MAM_MARGIN_LOCKED,
                         FIELD_MAM_MARGIN_LOCKED_MIN, FIELD_MAM_MARGIN_LOCKED_MAX);

    // Declares the fields looked up in run(): A's and B's equity at mark from Account, plus the
    // alarm hysteresis and repeat interval.
    needs({Account::FIELD_EQ_MARK_A, Account::FIELD_EQ_MARK_B, AlarmSettings::FIELD_FLAG_HYSTERESIS,
           AlarmSettings::FIELD_REPEAT_INTERVAL});
}

void AccountBalancing::run() {
    console::log("Module started: Account balancing");
    eq_mark_a = cloud->get_field<ASSET>(Account::FIELD_EQ_MARK_A);
    eq_mark_b = cloud->get_field<ASSET>(Account::FIELD_EQ_MARK_B);
    hysteresis = cloud->get_field<int>(AlarmSettings::FIELD_FLAG_HYSTERESIS);
    repeat_interval = cloud->get_field<std::chrono::seconds>(AlarmSettings::FIELD_REPEAT_INTERVAL);

    // Each set event is routed by letter to its own threshold. The handler copies the shared_ptr,
    // because the initializer list of pairs ends with the loop.
    for (auto const& [letter, threshold] : {std::pair{"A", if_vault_threshold_a}, std::pair{"B", if_vault_threshold_b}})
        on(ev_set_balancing_if_vault_threshold::MT, letter, [threshold = threshold](record_ptr const& record) {
            threshold->set(ev_set_balancing_if_vault_threshold(record).amount);
        });
    // On a reset event both extremes become NaN, so the next valid reading restarts them, since
    // NaN counts as unset in track() and bitmex_checks().
    auto clears = [this](mt type, auto const& max, auto const& min) {
        on(type, [max, min](record_ptr const&) {
            max->set(NaN);
            min->set(NaN);
        });
    };
    clears(clear_margin_health, margin_health_max, margin_health_min);

    // Both adapters write the same two fields: the latest change from either stands.
    mirror(client_a->frozen_margin, frozen_margin);
    mirror(client_a->adjusted_equity, adjusted_equity);
    mirror(client_b->frozen_margin, frozen_margin);
    mirror(client_b->adjusted_equity, adjusted_equity);

    clears(clear_mam_equity, mam_equity.max, mam_equity.min);
    clears(clear_mam_free, mam_free.max, mam_free.min);
    clears(clear_mam_locked, mam_locked.max, mam_locked.min);
}

// Two empty account names would compare equal, so an empty name is rejected explicitly.
bool AccountBalancing::same_live_account() const {
    if (!client_a->is_operative() || !client_b->is_operative()) return false;
    auto const account = client_a->exchange_account.get();
    return client_b->exchange_account.get() == account && !account.empty();
}

// When the accounts differ, only margin health is blanked; the flags keep whatever state they last
// had.
void AccountBalancing::routine() {
    if (!same_live_account()) {
        margin_health->set(NaN);
        return;
    }
    // The exchange is taken from A alone, which is sound because B is on the same account; any
    // other exchange runs no checks.
    switch (client_a->exchange.get()) {
        case Exchange::BITMEX: bitmex_checks(); break;
        case Exchange::OKX: okx_checks(); break;
        default: break;
    }
}

void AccountBalancing::bitmex_checks() {
    track(mam_equity, client_a->margin_equity.get());
    track(mam_free, client_a->free_margin.get());
    track(mam_locked, client_a->locked_margin.get());

    // Example: free 250 over equity 1000 gives 25%. A zero or NaN equity yields an infinite or NaN
    // ratio, which is stored unrounded.
    double health = mam_free.value->get().value() / mam_equity.value->get().value() * 100.0;
    if (std::isfinite(health)) health = commons::force_round(health, 8);
    margin_health->set(health);

    // One timestamp serves both raising the flag and the reminder, so a flag raised in this pass
    // sets last_alarm and sends no reminder in the same pass.
    auto const now = clock::now();
    PERCENT const v = margin_health->get();
    PERCENT const t = margin_health_threshold->get();
    // A NaN reading updates neither the extremes nor the flag.
    if (!v.isNaN()) {
        if (auto const max = margin_health_max->get(); v > max || max.isNaN()) margin_health_max->set(v);
        if (auto const min = margin_health_min->get(); v < min || min.isNaN()) margin_health_min->set(v);
        // The flag latches: it rises at v ≤ t and falls only at v > t + offset. With t 20 and
        // hysteresis 10, it stays up for readings of 20 to 22. Raising restarts the reminder
        // count.
        if (!margin_health_flag->get()) {
            if (v <= t) {
                margin_health_flag->set(true);
                last_alarm = now;
                reminders = 0;
                alarm(now_flag("Margin health flag", true) + entity("Margin health", v) + " &#x2264; " +
                      entity("Margin health threshold", t));
            }
        } else if (auto const o = hysteresis_offset(t, hysteresis->get()); v > t + o) {
            margin_health_flag->set(false);
            alarm(now_flag("Margin health flag", false) + entity("Margin health", v) + " &#x2265; " +
                  entity("Margin health threshold", t) + " + " + entity("Hysteresis offset", o));
        }
    }

    // A zero interval turns reminders off. Otherwise, while the flag stays up, one reminder goes
    // out per elapsed interval, numbered from 1, using this pass's v and t.
    auto const interval = repeat_interval->get();
    if (interval > std::chrono::seconds(0) && margin_health_flag->get() && now - last_alarm >= interval) {
        last_alarm = now;
        ++reminders;
        alarm(journal::decorate_entity("Reminder #", std::to_string(reminders)) +
              journal::decorate_title("Margin health flag") + " is still " + journal::decorate_negative("TRUE") +
              entity("Margin health", v) + " &#x2264; " + entity("Margin health threshold", t));
    }
}

void AccountBalancing::okx_checks() {
    // The hysteresis is read once, so all three OKX flags use the same value within a pass.
    int const h = hysteresis->get();

    // The ratio comes from client A only. The flag rises at r ≤ t and clears above t + offset,
    // like margin health, but it writes journal notes instead of alarms.
    maintenance_margin_ratio->set(client_a->maintenance_margin_ratio.get());
    if (PERCENT const r = maintenance_margin_ratio->get(); !r.isNaN()) {
        PERCENT const t = maintenance_margin_ratio_threshold->get();
        PERCENT const o = hysteresis_offset(t, h);
        bool const raised = maintenance_margin_ratio_flag->get();
        if (!raised && r <= t) {
            maintenance_margin_ratio_flag->set(true);
            note(now_flag("Maintenance margin ratio flag", true) + entity("MMR", r) + " &#x2264; " +
                 entity("MMR threshold", t));
        } else if (raised && r > t + o) {
            maintenance_margin_ratio_flag->set(false);
            note(now_flag("Maintenance margin ratio flag", false) + entity("MMR", r) + " &#x2265; " +
                 entity("MMR threshold", t) + " + " + entity("Hysteresis offset", o));
        }
    }

    // The limits are A's and B's equity at mark from Account. Either limit at or below its
    // threshold raises the one shared flag; A is tested first, so when both qualify only A is
    // named.
    if_vault_limit_a->set(eq_mark_a->get());
    if_vault_limit_b->set(eq_mark_b->get());
    ASSET const la = if_vault_limit_a->get(), lb = if_vault_limit_b->get();
    ASSET const ta = if_vault_threshold_a->get(), tb = if_vault_threshold_b->get();
    if (!if_vault_flag->get()) {
        if (la <= ta) {
            if_vault_flag->set(true);
            note(now_flag("I-F limit flag", true) + entity("I-F limit A", la) + " &#x2264; " +
                 entity("I-F limit A threshold", ta));
        } else if (lb <= tb) {
            if_vault_flag->set(true);
            note(now_flag("I-F limit flag", true) + entity("I-F limit B", lb) + " &#x2264; " +
                 entity("I-F limit B threshold", tb));
        }
    } else {
        // Each letter gets an offset from its own threshold, and the flag clears only once both
        // limits exceed their threshold plus offset.
        ASSET const oa = hysteresis_offset(ta, h);
        ASSET const ob = hysteresis_offset(tb, h);
        if (la > ta + oa && lb > tb + ob) {
            if_vault_flag->set(false);
            note(now_flag("I-F limit flag", false) + entity("I-F limit A", la) + " > " +
                 entity("I-F limit A threshold", ta) + " + " + entity("Hysteresis offset", oa) +
                 entity("I-F limit B", lb) + " > " + entity("I-F limit B threshold", tb) + " + " +
                 entity("Hysteresis offset", ob));
        }
    }

    // Example: frozen 30 over adjusted 200 gives 15%. A zero adjusted equity gives 0 instead of
    // dividing.
    USD const adjusted = adjusted_equity->get();
    frozen_margin_ratio->set(adjusted.isZero() ? 0.0 : frozen_margin->get().value() / adjusted.value() * 100.0);
    if (PERCENT const f = frozen_margin_ratio->get(); !f.isNaN()) {
        PERCENT const t = frozen_margin_threshold->get();
        PERCENT const o = hysteresis_offset(t, h);
        bool const raised = frozen_margin_flag->get();
        // The direction is reversed here, because a high frozen share is bad: the flag rises at f
        // ≥ t and clears below t − offset. With t 50 and hysteresis 10 the offset is 5, so the
        // flag clears below 45.
        if (!raised && f >= t) {
            frozen_margin_flag->set(true);
            note(now_flag("Frozen margin flag", true) + entity("Frozen margin", f) + " &#x2265; " +
                 entity("Frozen margin threshold", t));
        } else if (raised && f < t - o) {
            frozen_margin_flag->set(false);
            note(now_flag("Frozen margin flag", false) + entity("Frozen margin", f) + " < " +
                 entity("Frozen margin threshold", t) + " - " + entity("Hysteresis offset", o));
        }
    }
}

}  // namespace brisq::algo::universal
