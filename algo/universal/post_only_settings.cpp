/*
 * Declares the three stored post-only settings of one adapter, each under a key that ends in the
 * adapter's name, announced with that name and set only by commands keyed to it; run() only logs
 * that the module has started.
 */
#include "algo/universal/post_only_settings.hpp"

#include <utility>

#include "core/console.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

namespace adapter_events = messaging::adapter;
using namespace field_options;

namespace {

// A field of one adapter: announced with the adapter's name, set only by commands naming it.
template <class T, class Broadcast, class Set>
FieldSpec<T> per_adapter(std::string const& name, T initial) {
    // Every field made here is persistent, is broadcast with the name as its symbol, and accepts
    // only set commands that carry the same name.
    return {.initial = initial,
            .persistent = true,
            .broadcast = with_symbol<Broadcast>(name),
            .set = keyed<T, Set>(name)};
}

}  // namespace

PostOnlySettings::PostOnlySettings(std::shared_ptr<Cloud> cloud_, std::string name_)
    : Module(std::move(cloud_)), name(std::move(name_)) {
    // The key suffix and the symbol are the same name: instance "B" stores under
    // "post_only:tries_count:B" and answers only the tries-count commands for "B".
    tries_count = declare(FIELD_TRIES_COUNT + name,
                          per_adapter<int, adapter_events::ev_broadcast_post_only_tries_count,
                                      adapter_events::ev_set_post_only_tries_count>(name, 0));
    tries_delay = declare(FIELD_TRIES_DELAY + name,
                          per_adapter<int, adapter_events::ev_broadcast_post_only_tries_delay,
                                      adapter_events::ev_set_post_only_tries_delay>(name, 0));
    last_is_limit = declare(FIELD_LAST_IS_LIMIT + name,
                            per_adapter<bool, adapter_events::ev_broadcast_post_only_last_is_limit,
                                        adapter_events::ev_set_post_only_last_is_limit>(name, false));
}

void PostOnlySettings::run() { console::log("Module started: Post Only Settings " + name); }

}  // namespace brisq::algo::universal
