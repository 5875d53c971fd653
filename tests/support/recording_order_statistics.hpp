/*
 * Collects the orders automaton's statistics reports in a log shared through a shared_ptr.
 * reports() builds the three callbacks, and each holds the log, so they keep it alive, and copies
 * of this object share it. The readers return copies taken under the lock. The created watcher
 * runs after the lock is released, so it may call the readers.
 */
#pragma once

// A stand-in for the statistics module where the orders automaton reports its orders: it
// records each report (from any thread) for a test to read.
//
//   recording_order_statistics stats;
//   auto automaton = h.make<OrdersAutomaton>(stats.reports(), a, b, c, d);
//   ...
//   EXPECT_EQ(stats.created().size(), 2u);

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "algo/universal/orders_automaton.hpp"

namespace brisq::test {

class recording_order_statistics {
public:
    struct created_order {
        std::string routine_id;
        std::string internal_id;
        Letter letter = Letter::UNDEFINED;
        OrderSide side = OrderSide::UNDEFINED;
        OrderType type = OrderType::UNDEFINED;
        double volume = 0, quantity = 0, price = 0;
    };
    struct finished_order {
        std::string internal_id;
        std::string external_id;
        MarketRole role = MarketRole::UNDEFINED;
        double volume = 0, quantity = 0, price = 0, fee = 0, realised_pnl = 0;
    };
    struct cancelled_order {
        std::string internal_id;
        std::string external_id;
    };

    algo::universal::OrderStatistics reports() const {
        algo::universal::OrderStatistics out;
        // The amount parameters are generic and need only value(), which turns them into plain
        // doubles for the record.
        out.order_created = [s = state](uid const& routine, std::string const& id, Letter const& letter,
                                        OrderSide side, OrderType type, auto volume, auto quantity, auto price) {
            // The watcher is copied under the lock and called outside it. Calling it while holding
            // the non-recursive mutex would deadlock a watcher that reads created().
            std::function<void(std::string const&)> watch;
            {
                std::lock_guard lock(s->mutex);
                s->created.push_back({routine.as_string(), id, letter, side, type, volume.value(), quantity.value(),
                                      price.value()});
                watch = s->on_created;
            }
            if (watch) watch(id);
        };
        // The client pointer is ignored.
        out.order_finished = [s = state](std::string const& id, std::string const& external, MarketRole role,
                                         auto volume, auto quantity, auto price, auto fee, auto const& rpl,
                                         adapters::Client*) {
            std::lock_guard lock(s->mutex);
            s->finished.push_back({id, external, role, volume.value(), quantity.value(), price.value(), fee.value(),
                                   rpl.value()});
        };
        out.order_cancelled = [s = state](std::string const& id, std::string const& external) {
            std::lock_guard lock(s->mutex);
            s->cancelled.push_back({id, external});
        };
        return out;
    }

    // Called with each created order's id as the report arrives, outside the lock.
    void watch_created(std::function<void(std::string const&)> f) {
        std::lock_guard lock(state->mutex);
        // This replaces any earlier watcher; an empty function stops the calls.
        state->on_created = std::move(f);
    }

    std::vector<created_order> created() const {
        std::lock_guard lock(state->mutex);
        return state->created;
    }
    std::vector<finished_order> finished() const {
        std::lock_guard lock(state->mutex);
        return state->finished;
    }
    std::vector<cancelled_order> cancelled() const {
        std::lock_guard lock(state->mutex);
        return state->cancelled;
    }

private:
    struct log {
        std::mutex mutex;
        std::vector<created_order> created;
        std::vector<finished_order> finished;
        std::vector<cancelled_order> cancelled;
        std::function<void(std::string const&)> on_created;
    };
    std::shared_ptr<log> state = std::make_shared<log>();
};

}  // namespace brisq::test
