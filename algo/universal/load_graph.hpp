#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "cloud/module.hpp"

namespace brisq::algo::universal {

// How many main-loop cycles completed in each of the last 120 complete seconds, as a text list
// "[97,100,98]" (oldest first) that the dashboard draws as a graph.
class LoadGraph : public Module {
public:
    // Cloud keys. Stored registries are keyed by these texts: never change a value.
    static inline const std::string FIELD_STATS_MAIN = "load_graph:main";
    static inline const std::string FIELD_STATS_PRIORITY = "load_graph:priority";

    explicit LoadGraph(std::shared_ptr<Cloud> cloud);

    // Both graphs are re-sent on every dashboard connection; "priority" has no writer and stays
    // empty.
    void run();

    // The last step of every cycle: counts the cycle in its second and, at the first cycle of a
    // second, publishes the complete seconds before it, a second without cycles as 0.
    void routine_main();

    std::int32_t const window = 120;
    std::shared_ptr<CloudField<std::string>> main_field;
    std::shared_ptr<CloudField<std::string>> priority_field;

private:
    // Seconds since the epoch to cycles; main thread only.
    std::map<std::uint64_t, std::int32_t> counter;
};

}  // namespace brisq::algo::universal
