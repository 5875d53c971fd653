#pragma once

// The orders automaton on the module harness, with what it needs around it; shared by the
// tests of the automaton and of the modules that push tasks into it.

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "algo/order_task.hpp"
#include "algo/universal/emergency_mode.hpp"
#include "algo/universal/orders_automaton.hpp"
#include "algo/universal/positions.hpp"
#include "algo/universal/post_only_settings.hpp"
#include "tests/support/adapter_link.hpp"
#include "tests/support/module_harness.hpp"
#include "tests/support/recording_order_statistics.hpp"

namespace brisq::test {

// The automaton with the four post-only settings, the emergency switch, a contract value of 2
// per letter and four clients: offline ones, whose orders a test finishes by hand, or B linked
// to a simulated adapter. Each client quotes bid 99.5 / ask 100.5 with a tick of 0.5.
struct automaton_rig {
    module_harness h;
    recording_order_statistics stats;
    std::shared_ptr<algo::universal::EmergencyMode> emergency;
    std::vector<std::shared_ptr<algo::universal::PostOnlySettings>> post_only;
    std::array<adapters::Client*, 4> clients{};
    std::shared_ptr<algo::universal::OrdersAutomaton> automaton;
    adapter_link* link = nullptr;  // B's, when linked
    std::array<adapter_link*, 4> links{};
    std::vector<std::string> completions;  // task id and result of every completion callback
    int fills = 0;

    explicit automaton_rig(bool linked_b = false)
        : automaton_rig(linked_b ? std::vector<Letter>{Letter::B} : std::vector<Letter>{}) {}

    // The letters given are linked to simulated adapters of their own, operative.
    explicit automaton_rig(std::vector<Letter> const& linked) {
        for (int i = 0; i < 4; ++i) {
            auto const letter = static_cast<Letter>(i + 1);
            if (std::find(linked.begin(), linked.end(), letter) != linked.end()) {
                auto& l = h.linked_client(letter);
                l.set_operative(true);
                links[i] = &l;
                if (letter == Letter::B) link = &l;
                clients[i] = l.client.get();
            } else {
                clients[i] = h.offline_client(letter);
            }
            clients[i]->ticker.set("XBT-" + LetterHelper::code_to_str(letter));
            clients[i]->tick_size.set(0.5);
            quote(letter, 99.5, 100.5);
            h.cloud->register_field<currency::Currency<currency::USD>>(algo::universal::Positions::FIELD_CV + LetterHelper::code_to_str(letter), currency::Currency<currency::USD>(2.0), false,
                                         nullptr, nullptr);
        }
        emergency = h.make<algo::universal::EmergencyMode>(nullptr, nullptr, nullptr);
        for (auto const* name : {"A", "B", "C", "D"}) post_only.push_back(h.make<algo::universal::PostOnlySettings>(name));
        automaton = h.make<algo::universal::OrdersAutomaton>(stats.reports(), clients[0], clients[1], clients[2], clients[3]);
        h.start(emergency);
        for (auto const& p : post_only) h.start(p);
        h.start(automaton, post_only[0], post_only[1], post_only[2], post_only[3]);
    }

    // A sibling module's field, registered on the Cloud as its owner would.
    template <class T>
    std::shared_ptr<algo::CloudField<T>> field(std::string const& key, T initial = T{}) {
        return h.cloud->register_field<T>(key, initial, false, nullptr, nullptr);
    }

    adapters::Client* client(Letter l) const { return clients[static_cast<std::size_t>(l) - 1]; }
    adapter_link& linked(Letter l) const { return *links[static_cast<std::size_t>(l) - 1]; }

    void quote(Letter l, double bid, double ask) {
        Orderbook book;
        if (!std::isnan(bid)) book.bids[bid] = {bid, 1.0, 1};
        if (!std::isnan(ask)) book.asks[ask] = {ask, 1.0, 1};
        client(l)->orderbook.set(book);
    }

    void post_only_settings(Letter l, int tries, int delay, bool last_is_limit) {
        auto& p = *post_only[static_cast<std::size_t>(l) - 1];
        p.tries_count->set(tries);
        p.tries_delay->set(delay);
        p.last_is_limit->set(last_is_limit);
    }

    algo::OrderTask task(Letter l, OrderType type, OrderSide side, double amount, int portions = 1, double price = 0) {
        algo::OrderTask t;
        t.letter = l;
        t.order_type = type;
        t.side = side;
        t.amount = amount;
        t.portions = portions;
        t.price = price;
        t.origin = 2;
        t.routine_id = uid();
        t.on_complete = [this](std::shared_ptr<algo::OrderTask> done) {
            completions.push_back(done->task_id.as_string() + " " +
                                  std::to_string(static_cast<int>(done->result)));
        };
        return t;
    }

    std::shared_ptr<algo::OrderTask> push(algo::OrderTask const& t) { return automaton->push_order_task(t); }
    void pass(int times = 1) { h.cycle(automaton, times); }

    // Reads a task under the automaton's lock (adapter threads change it).
    template <class F>
    auto read(F f) {
        auto const view = automaton->get_order_tasks();
        return f();
    }
    algo::OrderTaskState state(std::shared_ptr<algo::OrderTask> const& t) {
        return read([&] { return t->state; });
    }
    bool reaches(std::shared_ptr<algo::OrderTask> const& t, algo::OrderTaskState s) {
        return wait_until([&] { return state(t) == s; });
    }

    // The order the client holds for the task's current placement (offline clients).
    std::shared_ptr<Order> order(std::shared_ptr<algo::OrderTask> const& t) {
        return client(t->letter)->get_order(t->internal_id);
    }
    // What an adapter report leaves in an order, handed to the automaton as the client would.
    void report(std::shared_ptr<algo::OrderTask> const& t, std::function<void(Order&)> const& change) {
        auto o = order(t);
        ASSERT_TRUE(o) << "no order placed for the task";
        change(*o);
        automaton->on_order_update(client(t->letter), o);
    }
    void accept(std::shared_ptr<algo::OrderTask> const& t, std::string const& external) {
        report(t, [&](Order& o) {
            o.status = 6;
            o.external_id = external;
        });
    }
    void fill(std::shared_ptr<algo::OrderTask> const& t, double quantity, double price) {
        report(t, [&](Order& o) {
            o.status = 9;
            o.result = OrderResult::FILLED;
            o.filled = quantity;
            o.fill_price = price;
        });
    }
    void reject(std::shared_ptr<algo::OrderTask> const& t, OrderRejectionReason reason, std::string const& note = "") {
        report(t, [&](Order& o) {
            o.status = 9;
            o.result = OrderResult::REJECTED;
            o.rejection_reason = reason;
            o.note = note;
        });
    }
    void cancel(std::shared_ptr<algo::OrderTask> const& t, OrderCancellationReason reason, double filled,
                std::string const& note = "") {
        report(t, [&](Order& o) {
            o.status = 9;
            o.result = OrderResult::CANCELLED;
            o.cancellation_reason = reason;
            o.filled = filled;
            o.fill_price = 100;
            o.note = note;
        });
    }

    // What an adapter sends about an order that filled.
    static Order fill_report(InternalOrderID const& id, double quantity, double price) {
        Order info;
        info.id = id;
        info.result = OrderResult::FILLED;
        info.filled = quantity;
        info.fill_price = price;
        return info;
    }

    // Runs the automaton until the linked adapter of the task's letter was asked to place the
    // task's order, fills it there and runs the automaton until the task is over.
    void fill_on_adapter(std::shared_ptr<algo::OrderTask> const& task) {
        auto const script = linked(task->letter).script();
        auto const before = script.sent<ipn::adapters::PlaceOrder>().size();
        pass();
        auto const placed = script.expect<ipn::adapters::PlaceOrder>(before + 1);
        script.send<ipn::adapters::Broadcast_OrderAccepted>({placed.id, ExternalOrderID("E" + std::to_string(++fills))});
        script.send<ipn::adapters::Broadcast_OrderInfo>(fill_report(placed.id, placed.size.value(), 100));
        EXPECT_TRUE(reaches(task, algo::OrderTaskState::PORTION_DONE));
        pass(2);
        EXPECT_TRUE(read([&] { return task->is_done(); }));
    }

    std::vector<std::shared_ptr<Order>> orders(Letter l) {
        auto const view = client(l)->orders();
        return {view->begin(), view->end()};
    }
    bool journaled(std::string const& text) {
        auto const all = h.journal_texts();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
};

}  // namespace brisq::test
