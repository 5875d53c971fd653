/*
 * Mirrors one client's margin ratio into a field keyed by the prefix plus the client's letter,
 * broadcast under that letter. The letter is read from the client in the initializer, so the
 * client must not be null.
 */
#include "algo/universal/margin_ratio.hpp"

#include "adapters/client.hpp"
#include "core/console.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

MarginRatio::MarginRatio(std::shared_ptr<Cloud> cloud_, adapters::Client* client_)
    : Module(std::move(cloud_)), client(client_), letter(LetterHelper::code_to_str(client_->letter.load())) {
    margin_ratio_field = declare<double>(
        FIELD_MARGIN_RATIO + letter,
        {.initial = 0.0, .broadcast = [l = letter](CloudField<double>* f) {
             publish(messaging::exchange::ev_broadcast_margin_ratio(l, f->get()));
         }});
}

void MarginRatio::run() {
    console::log("Module started: Margin Ratio " + letter);
    mirror(client->margin_ratio, margin_ratio_field);
}

}  // namespace brisq::algo::universal
