#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "algo/module_table.hpp"
#include "algo/universal/emergency_mode.hpp"
#include "cloud/module.hpp"
#include "cloud/registry.hpp"
#include "core/hook_list.hpp"
#include "messaging/events.hpp"
#include "tests/support/adapter_link.hpp"
#include "tests/support/module_harness.hpp"

namespace brisq::test {
namespace {

using algo::CloudField;
using algo::universal::Cloud;
using algo::universal::EmergencyMode;
using algo::universal::FieldSpec;
using algo::universal::Module;
using namespace algo::universal::field_options;

struct ev_sample_broadcast final : messaging::double_event {
    explicit ev_sample_broadcast(double v) : double_event(v) {}
    messaging::mt topic() const override { return messaging::mt{7001}; }
};
struct ev_sample_set final : messaging::double_event {
    static constexpr messaging::mt MT{7002};
    explicit ev_sample_set(messaging::record_ptr const& r) : double_event(r) {}
    messaging::mt topic() const override { return MT; }
};

// A module in the one shape: three fields declared in order, one stored, one with a change
// action of its own, one set by a command, and a bus handler and a client hook of its own.
struct SampleModule : Module {
    std::shared_ptr<CloudField<double>> stored, journaled, quiet;
    std::vector<std::string>* calls;
    int pings = 0;
    // The client hook appends on the connection thread; a test reads `calls` once this says so.
    std::atomic<int> connections{0};

    SampleModule(std::shared_ptr<Cloud> c, std::vector<std::string>* calls_) : Module(std::move(c)), calls(calls_) {
        stored = declare<double>("sample:stored", {.initial = 1.0,
                                                   .persistent = true,
                                                   .broadcast = as<ev_sample_broadcast>,
                                                   .set = from<ev_sample_set>});
        journaled = declare<double>(
            "sample:journaled",
            {.initial = 2.0,
             .broadcast = [this](CloudField<double>* f) { calls->push_back("broadcast " + std::to_string(f->get())); },
             .on_change = [this](CloudField<double>*) { calls->push_back("journal"); }});
        quiet = declare<double>("sample:quiet", {.initial = 3.0});
    }
    void run(adapters::Client* client) {
        on(messaging::mt{7003}, [this](messaging::record_ptr const&) { ++pings; });
        keep(client->hook_on_connected([this](adapters::Client*) {
            calls->push_back("connected");
            ++connections;
        }));
    }
};

TEST(ModuleShape, DeclaredFieldsAreRegisteredStoredResentInOrderAndSetByTheirCommand) {
    module_harness h;
    std::vector<std::string> calls;
    auto* client = h.offline_client(Letter::A);
    auto m = h.make<SampleModule>(&calls);
    for (auto const* key : {"sample:stored", "sample:journaled", "sample:quiet"}) EXPECT_TRUE(h.cloud->has_field(key));
    h.start(m, client);

    h.send(7002, "5.5");
    EXPECT_EQ(m->stored->get(), 5.5);
    EXPECT_EQ(registry::getDouble("sample:stored"), 5.5);
    m->journaled->set(4.0);
    EXPECT_EQ(calls, (std::vector<std::string>{"journal", "broadcast 4.000000"}));

    // The re-send repeats the broadcasts in declaration order and not the change action.
    calls.clear();
    h.clear_bus();
    h.dashboard_connects();
    EXPECT_EQ(h.payloads(7001), std::vector<std::string>{"5.50000000"});
    EXPECT_EQ(calls, std::vector<std::string>{"broadcast 4.000000"});

    // Only the module's own types and its set command reach it; other types do nothing.
    h.send(7003, "");
    EXPECT_EQ(m->pings, 1);

    // A restart loads the stored value without announcing it.
    m.reset();
    h.restart();
    h.clear_bus();
    auto again = h.make<SampleModule>(&calls);
    EXPECT_EQ(again->stored->get(), 5.5);
    EXPECT_EQ(again->journaled->get(), 2.0);
    EXPECT_TRUE(h.payloads(7001).empty());
}

TEST(ModuleShape, HandlersAndHooksEndWithTheModule) {
    module_harness h;
    std::vector<std::string> calls;
    auto* client = h.offline_client(Letter::A);
    auto m = h.make<SampleModule>(&calls);
    h.start(m, client);
    std::weak_ptr<SampleModule> weak = m;
    m.reset();
    EXPECT_TRUE(weak.expired());

    // Neither the set command nor the connect re-send nor the hook reaches a module that is gone.
    h.send(7002, "9");
    h.send(7003, "");
    h.dashboard_connects();
    EXPECT_TRUE(h.payloads(7001).empty());
    EXPECT_TRUE(calls.empty());
}

TEST(HookList, RemovedHooksAreNotCalledAndTheOthersKeepTheirOrder) {
    HookList<std::function<void(int)>> list;
    std::vector<std::string> calls;
    auto first = list.add([&](int v) { calls.push_back("first " + std::to_string(v)); });
    auto second = list.add([&](int v) { calls.push_back("second " + std::to_string(v)); });
    list.add([&](int v) { calls.push_back("third " + std::to_string(v)); });  // a dropped handle keeps its hook
    list(1);
    second.remove();
    second.remove();  // twice is harmless
    list(2);
    EXPECT_EQ(calls, (std::vector<std::string>{"first 1", "second 1", "third 1", "first 2", "third 2"}));
    EXPECT_EQ(list.size(), 2u);

    // A hook may remove itself while it runs; the call in progress still ends.
    hook_handle self;
    int runs = 0;
    self = list.add([&](int) {
        ++runs;
        self.remove();
    });
    list(3);
    list(4);
    EXPECT_EQ(runs, 1);
}

TEST(HookList, ClientHooksAreRemovedWhenTheirModuleGoes) {
    module_harness h;
    std::vector<std::string> calls;
    auto* client = h.offline_client(Letter::A);
    int field_hooks = 0;
    auto handle = client->mark_price.hook_update_callback([&](adapters::Client*) { ++field_hooks; });
    client->mark_price.set(currency::Currency<currency::USD>(1.0));
    handle.remove();
    client->mark_price.set(currency::Currency<currency::USD>(2.0));
    EXPECT_EQ(field_hooks, 1);

    // The first module's hook on the client goes with it: only the second one hears the link.
    adapter_link link(Letter::B);
    {
        auto first = h.make<SampleModule>(&calls);
        h.start(first, link.client.get());
    }
    h.restart();
    auto m = h.make<SampleModule>(&calls);
    h.start(m, link.client.get());
    link.start();
    EXPECT_TRUE(wait_until([&] { return m->connections == 1; }));
    EXPECT_EQ(calls, std::vector<std::string>{"connected"});
}

// A module whose run() looks a sibling's field up by key.
struct NeedsSibling : Module {
    int runs = 0;
    explicit NeedsSibling(std::shared_ptr<Cloud> c) : Module(std::move(c)) { needs({"sample:sibling"}); }
    void run() {
        cloud->get_field<double>("sample:sibling");
        ++runs;
    }
    void routine() {}
};

TEST(ModuleTable, AModuleStartsOnlyOnceTheFieldsItsRunLooksUpExist) {
    module_harness h;
    std::shared_ptr<NeedsSibling> early, late;
    algo::module_table without(h.cloud);
    without.build(early, "Early");
    EXPECT_NO_THROW(without.start(early));
    without.step(early);
    EXPECT_EQ(early->runs, 0);
    EXPECT_EQ(without.cycle_length(), 0u) << "a module that did not start is not stepped";

    h.cloud->register_field<double>("sample:sibling", 1.0, false, nullptr, nullptr);
    algo::module_table with(h.cloud);
    with.build(late, "Late");
    with.start(late);
    with.step(late);
    EXPECT_EQ(late->runs, 1);
    EXPECT_EQ(with.cycle_length(), 1u);
}

// The emergency switch, driven through the harness: offline clients stand for the adapters.
TEST(EmergencyModeModule, CommandsReachEveryClientAndTheFlagSurvivesARestart) {
    module_harness h;
    auto* a = h.offline_client(Letter::A);
    auto* b = h.offline_client(Letter::B);
    auto* c = h.offline_client(Letter::C);
    auto m = h.make<EmergencyMode>(a, b, nullptr);
    h.start(m);
    h.dashboard_connects();
    EXPECT_EQ(h.payloads(457), std::vector<std::string>{"0"});

    h.send(458, "1");
    h.send(458, "1");
    EXPECT_TRUE(a->emergency_mode.get());
    EXPECT_TRUE(b->emergency_mode.get());
    EXPECT_FALSE(c->emergency_mode.get());
    EXPECT_EQ(h.payloads(457), (std::vector<std::string>{"0", "1"}));  // the second command changed nothing
    EXPECT_TRUE(registry::getBool(EmergencyMode::FIELD_ACTIVE));

    m.reset();
    h.restart();
    auto* fresh = h.offline_client(Letter::A);
    auto again = h.make<EmergencyMode>(fresh, nullptr, nullptr);
    EXPECT_FALSE(fresh->emergency_mode.get());
    h.start(again);
    EXPECT_TRUE(fresh->emergency_mode.get());
}

}  // namespace
}  // namespace brisq::test
