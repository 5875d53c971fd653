/*
 * Tests Cloud as a name-keyed store of shared CloudFields, and Module as the base through which
 * modules declare fields, attach broadcasts and set commands to the cloud's pipe, and resend
 * values. thrown() catches a brisq::exception so its message and where list can be compared. The
 * tests cover exact-name lookup, the errors for duplicate, unknown and mistyped names, loading a
 * persistent field, a failed load leaving nothing registered, fields outliving the Cloud, a set
 * command handled off the main thread with a re-broadcast on client connection, and which hook a
 * resend runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/cloud.hpp"
#include "cloud/module.hpp"
#include "core/currency.hpp"
#include "core/exception.hpp"
#include "messaging/event.hpp"
#include "messaging/evloop.hpp"
#include "tests/cloud/test_database.hpp"
#include "tests/support/wait.hpp"

namespace {

using brisq::registry;
using brisq::algo::CloudField;
using brisq::algo::universal::Cloud;
using brisq::algo::universal::Module;
using brisq::currency::Currency;
using brisq::currency::USD;
using CloudTest = brisq::test::CloudDbTest;

// Returns the caught exception. If nothing is thrown it returns one whose message is "<nothing
// thrown>", so the later checks on what() fail visibly. Other exception types propagate.
template <class F>
brisq::exception thrown(F&& f) {
    try {
        f();
    } catch (brisq::exception const& e) {
        return e;
    }
    return brisq::exception("<nothing thrown>", "");
}

TEST_F(CloudTest, RegistersAndLooksUpFieldsByExactName) {
    auto cloud = std::make_shared<Cloud>();
    // With persistent false the field gets an empty key, so it never touches the registry.
    auto k = cloud->register_field<double>("k:value", 1.5, false, nullptr, nullptr);
    auto K = cloud->register_field<int>("K:value", 7, false, nullptr, nullptr);  // case matters

    EXPECT_EQ(cloud->get_field<double>("k:value"), k);
    EXPECT_EQ(cloud->get_field<int>("K:value")->get(), 7);
    EXPECT_TRUE(cloud->has_field("k:value"));
    EXPECT_FALSE(cloud->has_field("k:Value"));
    EXPECT_TRUE(k->key.empty());  // not persistent: never stored

    k->set(2.5);
    EXPECT_FALSE(registry::contains("k:value"));
    EXPECT_EQ(cloud->get_field<double>("k:value")->get(), 2.5);  // one field, shared
}

TEST_F(CloudTest, RefusesDuplicatesUnknownNamesAndWrongTypes) {
    auto cloud = std::make_shared<Cloud>();
    auto first = cloud->register_field<int>("dup", 1, true, nullptr, nullptr);
    // If the duplicate registration read the registry, it would throw invalid_argument instead of
    // the duplicate error below.
    registry::setString("dup", "not a number");  // a second registration must not read it

    auto dup = thrown([&] { cloud->register_field<int>("dup", 2, true, nullptr, nullptr); });
    EXPECT_EQ(std::string(dup.what()), "Cloud field with name <dup> is already exists");
    EXPECT_EQ(dup.where, std::vector<std::string>{"brisq::algo::universal::Cloud::register_field"});
    EXPECT_EQ(cloud->get_field<int>("dup"), first);
    EXPECT_EQ(first->get(), 1);

    auto missing = thrown([&] { cloud->get_field<int>("nothing"); });
    EXPECT_EQ(std::string(missing.what()), "Cloud field with name <nothing> is not exists");
    EXPECT_EQ(missing.where, std::vector<std::string>{"brisq::algo::universal::Cloud::get_field"});
    EXPECT_NO_THROW(EXPECT_FALSE(cloud->has_field("nothing")));

    // A type mismatch is an error even when the name exists, for double and for money alike.
    auto wrong = thrown([&] { cloud->get_field<double>("dup"); });
    EXPECT_EQ(std::string(wrong.what()), "Cloud field with name <dup> is registered with another value type");
    EXPECT_THROW(cloud->get_field<Currency<USD>>("dup"), brisq::exception);
}

TEST_F(CloudTest, PersistentFieldStartsFromItsStoredValueWithoutCallbacks) {
    registry::setDouble("usd:stored", 42.5);
    int ran = 0;
    auto cloud = std::make_shared<Cloud>();
    auto field = cloud->register_field<Currency<USD>>(
        "usd:stored", Currency<USD>(1.0), true, [&ran](CloudField<Currency<USD>>*) { ++ran; },
        [&ran](CloudField<Currency<USD>>*) { ++ran; });
    EXPECT_EQ(field->key, "usd:stored");
    EXPECT_DOUBLE_EQ(field->get(), 42.5);
    EXPECT_EQ(ran, 0);

    field->set(Currency<USD>(43.0));
    // The change runs both hooks, so two runs in total.
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(registry::getString("usd:stored"), "43.00000000");
}

TEST_F(CloudTest, FailedLoadRegistersNothing) {
    registry::setString("broken", "abc");
    auto cloud = std::make_shared<Cloud>();
    // The load fails with invalid_argument, and the name stays free: once the stored text is
    // valid, the same registration succeeds.
    EXPECT_THROW(cloud->register_field<int>("broken", 0, true, nullptr, nullptr), std::invalid_argument);
    EXPECT_FALSE(cloud->has_field("broken"));
    registry::setInt("broken", 3);
    EXPECT_EQ(cloud->register_field<int>("broken", 0, true, nullptr, nullptr)->get(), 3);
}

TEST_F(CloudTest, FieldsOutliveTheCloudWhileHeld) {
    std::shared_ptr<CloudField<std::string>> held;
    {
        auto cloud = std::make_shared<Cloud>();
        held = cloud->register_field<std::string>("text", std::string(100, 'x'), false, nullptr, nullptr);
    }
    // The caller's shared pointer keeps the field alive after the Cloud is gone.
    EXPECT_EQ(held->get(), std::string(100, 'x'));
}

// A double event published under message type 7001.
struct ev_test_broadcast : brisq::messaging::double_event {
    explicit ev_test_broadcast(double v) : double_event(v) {}
    brisq::messaging::mt topic() const override { return brisq::messaging::mt{7001}; }
};

// A minimal module in the shape every module has: a field declared in the constructor with
// its broadcast and its set command, subscribed when the module begins.
struct SampleModule : Module {
    std::shared_ptr<CloudField<double>> value;
    // The field starts at 1.0, broadcasts as ev_test_broadcast, and adds one on each 7002 command,
    // ignoring the payload.
    explicit SampleModule(std::shared_ptr<Cloud> c) : Module(std::move(c)) {
        value = declare<double>(
            "sample:value",
            {.initial = 1.0,
             .broadcast = brisq::algo::universal::field_options::as<ev_test_broadcast>,
             .set = {brisq::messaging::mt{7002}, [](CloudField<double>& f, auto const&) { f.set(f.get() + 1); }}});
    }
    void run() {}
};

TEST_F(CloudTest, ModulesShareTheCloudAndHandleCommandsOnItsPipe) {
    auto cloud = std::make_shared<Cloud>();
    // Every Cloud has a pipe; no server is attached here.
    ASSERT_NE(cloud->pipe, nullptr);
    EXPECT_EQ(cloud->server, nullptr);

    // A second pipe stands for the web server, which relays every broadcast.
    std::mutex m;
    std::vector<std::string> seen;
    auto observer = brisq::messaging::evloop::register_pipe();
    observer->subscribe(brisq::messaging::mt{7001}, [&](auto const& record) {
        std::lock_guard lock(m);
        seen.push_back(record->payload);
    });

    const auto main_thread = std::this_thread::get_id();
    std::atomic<bool> off_main{false};
    auto module = std::make_shared<SampleModule>(cloud);
    EXPECT_EQ(module->cloud, cloud);
    module->begin();
    module->run();
    // Records whether a 7002 handler on the cloud's pipe runs on a thread other than the test's
    // own.
    cloud->pipe->subscribe(brisq::messaging::mt{7002},
                           [&](auto const&) { off_main = std::this_thread::get_id() != main_thread; });

    auto command = std::make_shared<brisq::messaging::raw_event>();
    command->mt = brisq::messaging::mt{7002};
    brisq::messaging::evloop::notify(command);
    ASSERT_TRUE(brisq::test::wait_until([&] { return off_main.load(); }));
    // One command raised the value from 1.0 to 2.0.
    EXPECT_EQ(module->value->get(), 2.0);

    // A dashboard connection re-sends the current value without changing anything.
    auto connected = std::make_shared<brisq::messaging::raw_event>();
    // The change above made the first broadcast; a client connection makes the second, with the
    // same value.
    connected->mt = Module::client_connected;
    brisq::messaging::evloop::notify(connected);
    ASSERT_TRUE(brisq::test::wait_until([&] {
        std::lock_guard lock(m);
        return seen.size() == 2;
    }));
    std::lock_guard lock(m);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[0], "2.00000000");
}

struct TwoHookModule : Module {
    std::vector<std::string>* calls;
    // a and c have only a broadcast; b also has on_change. The labels record each hook each field
    // was given.
    explicit TwoHookModule(std::shared_ptr<Cloud> c, std::vector<std::string>* calls_)
        : Module(std::move(c)), calls(calls_) {
        auto log = [this](std::string what) { return [this, what](auto*) { calls->push_back(what); }; };
        declare<int>("a", {.broadcast = log("a.callback")});
        declare<int>("b", {.broadcast = log("b.notify"), .on_change = log("b.journal")});
        declare<int>("c", {.broadcast = log("c.callback")});
    }
};

TEST_F(CloudTest, ResendUsesNotifyAloneForFieldsWithBothHooks) {
    auto cloud = std::make_shared<Cloud>();
    std::vector<std::string> calls;
    auto module = std::make_shared<TwoHookModule>(cloud, &calls);
    // The resend runs each field's broadcast once, in declaration order, and does not run b's
    // on_change.
    module->resend();
    EXPECT_EQ(calls, (std::vector<std::string>{"a.callback", "b.notify", "c.callback"}));
}

}  // namespace
