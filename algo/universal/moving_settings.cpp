#include "algo/universal/moving_settings.hpp"

#include "adapters/client.hpp"
#include "core/console.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

MovingSettings::MovingSettings(std::shared_ptr<Cloud> cloud_, adapters::Client* client_)
    : Module(std::move(cloud_)), client(client_), letter(LetterHelper::code_to_str(client_->letter.load())) {
    moving_enabled_field = declare<bool>(
        FIELD_MOVING_ENABLED + letter, {.initial = false, .broadcast = [l = letter](CloudField<bool>* f) {
                                            publish(messaging::ev_broadcast_moving_enabled(l, f->get()));
                                        }});
    moving_method_field = declare<MovingMethod>(
        FIELD_MOVING_METHOD + letter,
        {.initial = MovingMethod::MAKER, .broadcast = [l = letter](CloudField<MovingMethod>* f) {
             publish(messaging::ev_broadcast_moving_method(l, f->get()));
         }});
}

void MovingSettings::run() {
    console::log("Module started: Moving Settings " + letter);
    mirror(client->moving_enabled, moving_enabled_field);
    mirror(client->moving_method, moving_method_field);
    // A payload that does not parse throws in the event's constructor, before anything is sent.
    on(messaging::ev_set_moving_method::MT, letter, [this](messaging::record_ptr const& record) {
        // The method is a 32-bit number: a wider value is refused, not cut to a valid one.
        client->set_moving_method(field_options::checked<MovingMethod>(messaging::ev_set_moving_method(record).value));
    });
    on(messaging::ev_set_moving_enabled::MT, letter, [this](messaging::record_ptr const& record) {
        client->set_moving_enabled(messaging::ev_set_moving_enabled(record).value);
    });
}

}  // namespace brisq::algo::universal
