#include "algo/universal/load_graph.hpp"

#include <chrono>

#include "core/clock.hpp"
#include "core/console.hpp"
#include "messaging/events.hpp"

namespace brisq::algo::universal {

namespace {

// Announces the graph's text under its symbol.
std::function<void(CloudField<std::string>*)> announce(std::string symbol) {
    return [symbol = std::move(symbol)](CloudField<std::string>* f) {
        messaging::evloop::notify(messaging::ev_broadcast_load_graph(symbol, f->get()).raw_event());
    };
}

}  // namespace

LoadGraph::LoadGraph(std::shared_ptr<Cloud> cloud_) : Module(std::move(cloud_)) {
    main_field = declare<std::string>(FIELD_STATS_MAIN, {.broadcast = announce("main")});
    priority_field = declare<std::string>(FIELD_STATS_PRIORITY, {.broadcast = announce("priority")});
}

void LoadGraph::run() { console::log("Module started: Load Graph"); }

void LoadGraph::routine_main() {
    auto const s = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(clock::now().time_since_epoch()).count());
    auto const found = counter.find(s);
    if (found != counter.end()) {
        ++found->second;
        return;
    }
    if (!counter.empty()) {
        // Only the newest window of seconds can be shown: after a long stall or a forward clock
        // jump, filling from the first second would add one entry per skipped second.
        auto const span = static_cast<std::uint64_t>(window);
        auto from = counter.begin()->first;
        if (s > span && s - span > from) from = s - span;
        for (auto second = from; second < s; ++second) counter.try_emplace(second, 0);
        while (counter.size() > static_cast<std::size_t>(window)) counter.erase(counter.begin());
    }
    std::string text = "[";
    for (auto const& [second, cycles] : counter) {
        if (text.size() > 1) text += ',';
        text += std::to_string(cycles);
    }
    text += ']';
    main_field->set(text);
    counter.emplace(s, 1);
}

}  // namespace brisq::algo::universal
