/*
 * Sets up the 2+X driver on top of algorithm_driver by handing it four adapter endpoints in letter
 * order A to D and caching the four resulting clients. It then registers three boolean Cloud
 * fields and builds the table. check_inop() recomputes the "inop" flag from the clients, and that
 * field's callback drives the alarms and the journal status line. on_user_connected() pushes the
 * version, the quoted letters and the current field values to a newly connected user.
 * stop_modules() flushes the statistics and the retention list at shutdown.
 */
#include "algo/abx/algorithm.hpp"

#include "adapters/client.hpp"
#include "algo/universal/data_retention.hpp"
#include "algo/universal/symbol_state.hpp"
#include "cloud/cloud.hpp"
#include "cloud/module.hpp"
#include "core/version.hpp"
#include "journal/journal.hpp"
#include "messaging/events.hpp"
#include "messaging/evloop.hpp"
#include "statistics/statistics.hpp"

namespace brisq::algo::ABX {

namespace {
std::string const INOP_TEXT =
    "System initialization started: waiting for required adapters and data. Auto actions disabled.";
std::string const OPERATIONAL_TEXT =
    "System operational: initialization completed. Required adapters and data synchronized.";
}  // namespace

algorithm::algorithm(std::shared_ptr<InstanceConfiguration> conf_, ipn::Server* server_, std::string const& host_a_,
                     std::int32_t port_a_, std::string const& host_b_, std::int32_t port_b_,
                     std::string const& host_c_, std::int32_t port_c_, std::string const& host_d_,
                     std::int32_t port_d_, driver_settings settings_)
    : algorithm_driver(std::move(conf_), server_,
                       {.page_name = PAGE_NAME,
                        .class_name = "brisq::algo::ABX::algorithm",
                        .clients_before_modules = false,
                        .stop_clients_together = true},
                       {{Letter::A, host_a_, port_a_},
                        {Letter::B, host_b_, port_b_},
                        {Letter::C, host_c_, port_c_},
                        {Letter::D, host_d_, port_d_}},
                       std::move(settings_)) {
    // client(i) numbers the slots in the order of the endpoint list above, so 0 is A through 3 is
    // D, the same numbering slot_state() uses.
    client_a = client(0);
    client_b = client(1);
    client_c = client(2);
    client_d = client(3);

    // "inop" starts true, so the system counts as not operational until a check_inop() finds no
    // reachable adapter that is still inoperative.
    inop_field = cloud->register_field<bool>(
        FIELD_INOP, true, false,
        [](CloudField<bool>* field) {
            // Each time the callback fires, alarms are switched by the same flag, and the journal
            // gets the matching one of the two status texts.
            bool const inop = field->get();
            journal::no_alarms(inop);
            driver::journal_message(inop ? INOP_TEXT : OPERATIONAL_TEXT, 0);
        },
        universal::broadcast_hook<messaging::ev_broadcast_inop, bool>());
    // The production and experimental flags start from the instance configuration; the broadcast
    // hook takes the position where "inop" passes its local callback.
    prod_field = cloud->register_field<bool>(FIELD_PRODUCTION_MODE, conf->production, false,
                                             universal::broadcast_hook<messaging::ev_broadcast_is_production, bool>(),
                                             {});
    experimental_field = cloud->register_field<bool>(
        FIELD_EXPERIMENTAL, conf->experimental, false,
        universal::broadcast_hook<messaging::ev_broadcast_is_experimental, bool>(), {});

    build_table();
}

algorithm::~algorithm() { stop_threads(); }

// Nothing feeds the statistics and the retention list any more: what came after the last cycle
// (a fill the adapters delivered while their clients stopped, the samples since the last save)
// is stored now, and the store's threads and the retention saver end once it is.
void algorithm::stop_modules() {
    // Either module may be absent, so each pointer is checked before it is flushed.
    if (statistics) statistics->save_and_stop();
    if (data_retention) data_retention->save_and_stop();
}

void algorithm::check_inop() {
    // Two adapters may report at once; one lock makes the last setter see the latest flags.
    std::lock_guard lock(inop_mtx);
    bool inop = false;
    // A client counts against operation only when it is available but not operative. Example: C
    // has no endpoint and A, B and D are operative, giving false; if D then drops out of
    // operation, the result is true.
    for (auto* client : {client_a, client_b, client_c, client_d})
        if (client->is_available() && !client->is_operative()) inop = true;
    inop_field->set(inop);
}

symbol_state_ops algorithm::slot_state(std::size_t slot) {
    // The array order gives slot 0 to A through slot 3 to D, matching client().
    std::shared_ptr<universal::SymbolState> const states[] = {symbol_state_a, symbol_state_b, symbol_state_c,
                                                               symbol_state_d};
    return symbol_state_of(states[slot]);
}

void algorithm::on_user_connected() {
    // A and B are always quoted; C and D are added only when their clients are available, so a
    // missing C gives "ABD".
    std::string quoted = "AB";
    if (client_c->is_available()) quoted += "C";
    if (client_d->is_available()) quoted += "D";

    messaging::evloop::notify(
        messaging::ev_broadcast_version(version::as_string() + "-" + version::commit()).raw_event());
    broadcast_template(quoted);

    // The current values of the three fields are replayed so the new user sees them without
    // waiting for a change.
    prod_field->callback();
    experimental_field->callback();
    inop_field->notify();

    publish_adapter_states();
}

}  // namespace brisq::algo::ABX
