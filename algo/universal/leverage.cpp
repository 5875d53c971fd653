/*
 * Mirrors one adapter's leverage and maximum leverage into two non-persistent fields that
 * broadcast as whole numbers. It also keeps that letter's persistent automatic-leverage switch.
 * The constructor declares the fields. run() follows the client's two values, with each update
 * writing its field, and registers the handler for leverage requests. The switch's set handler
 * writes the field and then asks the client for leverage 0.0 when the switch is on and 1.0 when it
 * is off.
 */
#include "algo/universal/leverage.hpp"

#include <cmath>
#include <limits>

#include "adapters/client.hpp"
#include "core/console.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

namespace {
// The dashboard shows leverage as a whole number, cut toward zero. NaN (no report) shows as 0,
// and values past the int range saturate: a plain cast of either is undefined.
int announced(double v) {
    if (std::isnan(v)) return 0;
    // Examples: 3.7 gives 3, -2.5 gives -2, and 1e12 saturates to the int maximum.
    double const t = std::trunc(v);
    if (t >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (t <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(t);
}
}  // namespace

Leverage::Leverage(std::shared_ptr<Cloud> cloud_, adapters::Client* client_)
    : Module(std::move(cloud_)), client(client_), letter(LetterHelper::code_to_str(client_->letter.load())) {
    leverage_field = declare<double>(FIELD_LEVERAGE + letter,
                                     {.initial = 0.0, .broadcast = [l = letter](CloudField<double>* f) {
                                          // Conversion happens only when broadcasting; the field
                                          // itself keeps the exact double the client reported.
                                          publish(messaging::ev_broadcast_leverage(l, announced(f->get())));
                                      }});
    max_leverage_field = declare<double>(
        FIELD_MAX_LEVERAGE + letter, {.initial = 0.0, .broadcast = [l = letter](CloudField<double>* f) {
                                          publish(messaging::adapter::ev_broadcast_max_leverage(l, announced(f->get())));
                                      }});
    auto_leverage_field = declare<bool>(
        FIELD_AUTO_LEVERAGE + letter,
        {.initial = false,
         .persistent = true,
         .broadcast = [l = letter](CloudField<bool>* f) {
             publish(messaging::adapter::ev_broadcast_auto_leverage(l, f->get()));
         },
         .set = {messaging::adapter::ev_set_auto_leverage::MT, letter,
                 [c = client](CloudField<bool>& field, messaging::record_ptr const& record) {
                     messaging::adapter::ev_set_auto_leverage const event(record);
                     field.set(event.value);
                     // Sent on every command, changed or not: the adapter may have drifted.
                     c->set_leverage(event.value ? 0.0 : 1.0);
                 }}});
}

void Leverage::run() {
    console::log("Module started: Leverage " + letter);
    follow(client->leverage, [this](adapters::Client* c) { on_leverage_update(c); });
    follow(client->max_leverage, [this](adapters::Client* c) { on_max_leverage_update(c); });
    on(messaging::ev_set_leverage::MT, letter, [this](messaging::record_ptr const& record) {
        // Only forwarded to the client. The field changes later, when the client's followed
        // leverage value reports back.
        client->set_leverage(static_cast<double>(messaging::ev_set_leverage(record).value));
    });
}

void Leverage::on_leverage_update(adapters::Client* c) { leverage_field->set(c->leverage.get()); }

void Leverage::on_max_leverage_update(adapters::Client* c) { max_leverage_field->set(c->max_leverage.get()); }

}  // namespace brisq::algo::universal
