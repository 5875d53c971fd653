#pragma once

#include <memory>
#include <string>

#include "cloud/module.hpp"

namespace brisq::algo::universal {

// How the orders automaton retries the post-only tasks of one adapter: the tries a task gets,
// the pause between tries (ms) and whether the last try goes out as a limit order. Stored
// settings, shown on the dashboard and set by it; values are taken as they come (a negative
// count or delay reaches the automaton unchanged).
class PostOnlySettings : public Module {
public:
    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // Prefixes: each instance appends its name ("A" to "D").
    static inline const std::string FIELD_TRIES_COUNT = "post_only:tries_count:";
    static inline const std::string FIELD_TRIES_DELAY = "post_only:tries_delay:";
    static inline const std::string FIELD_LAST_IS_LIMIT = "post_only:last_is_limit:";

    // The name is the adapter letter; each instance takes only the set commands naming it.
    PostOnlySettings(std::shared_ptr<Cloud> cloud, std::string name);

    void run();

    std::string const name;
    std::shared_ptr<CloudField<int>> tries_count;
    std::shared_ptr<CloudField<int>> tries_delay;
    std::shared_ptr<CloudField<bool>> last_is_limit;
};

}  // namespace brisq::algo::universal
