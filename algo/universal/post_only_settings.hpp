#pragma once

#include <string>

namespace brisq::algo::universal {

class PostOnlySettings {
public:
    // Only its Cloud keys so far; the module is not written yet.
    static constexpr bool pending_module = true;

    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    // Prefixes: each instance appends its name ("A" to "D").
    static inline const std::string FIELD_TRIES_COUNT = "post_only:tries_count:";
    static inline const std::string FIELD_TRIES_DELAY = "post_only:tries_delay:";
    static inline const std::string FIELD_LAST_IS_LIMIT = "post_only:last_is_limit:";
};

}  // namespace brisq::algo::universal
