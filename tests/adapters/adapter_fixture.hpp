#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "adapters/client.hpp"
#include "cloud/database.hpp"
#include "core/console.hpp"
#include "core/instance_configuration.hpp"
#include "ipn/raw_event.hpp"
#include "journal/journal.hpp"
#include "tests/support/certificate.hpp"
#include "tests/support/console_capture.hpp"
#include "tests/support/ipn/adapter_script.hpp"
#include "tests/support/ipn/simulated_adapter.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace brisq::adapters {
// Reaches what the client keeps to itself: the checks that it is kept, and one pass of the
// orders automaton without the automaton thread.
struct ClientInspector {
    static std::string api_key(Client const& c) {
        std::lock_guard lock(c.state_mutex);
        return c.symbol_api_key + "/" + c.symbol_api_secret + "/" + c.symbol_api_passphrase;
    }
    static void orders_pass(Client& c) { c.orders_automaton(); }
};
}  // namespace brisq::adapters

namespace brisq::test {

// The whole run shares one database in a temporary folder and an initialised journal (with
// no web server), so that journal records can be read back from its table.
class AdaptersEnvironment : public ::testing::Environment {
public:
    static temp_dir& folder() {
        static temp_dir d;
        return d;
    }
    void SetUp() override {
        journal::set_log_folder(folder().path() / "log");
        database::db::run(folder().str() + "/");
        database::db::init();
        database::db::exec("PRAGMA synchronous = OFF;");
        journal::init(application::CORE, nullptr, "core01", std::chrono::days(2));
    }
};

struct JournalRow {
    int type = 0;
    int topic = 0;
    std::string routine_id;
    std::string tag;  // the record's instance id column: the adapter's letter for its own records
    std::string message;
};

// Every record stored so far, oldest first, once the queue has been written.
inline std::vector<JournalRow> journal_rows() {
    journal::flush_queue();
    std::vector<JournalRow> out;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(database::db::ptr(),
                       ("SELECT type, topic, routine_id, instance_id, message FROM " + journal::DB_TABLE_NAME +
                        " ORDER BY id;")
                           .c_str(),
                       -1, &s, nullptr);
    auto text = [s](int c) {
        auto const* t = reinterpret_cast<char const*>(sqlite3_column_text(s, c));
        return t ? std::string(t) : std::string();
    };
    while (sqlite3_step(s) == SQLITE_ROW)
        out.push_back({sqlite3_column_int(s, 0), sqlite3_column_int(s, 1), text(2), text(3), text(4)});
    sqlite3_finalize(s);
    return out;
}

inline std::vector<std::string> journal_messages() {
    std::vector<std::string> out;
    for (auto const& row : journal_rows()) out.push_back(row.message);
    return out;
}

inline void clear_journal() {
    journal::flush_queue();
    database::db::exec("DELETE FROM " + journal::DB_TABLE_NAME + ";");
}

// "|" in a readable payload stands for the item separator 0x1F.
inline std::string items(std::string text) {
    for (auto& c : text)
        if (c == '|') c = '\x1F';
    return text;
}

inline std::string frame(std::uint16_t topic, std::string const& payload) {
    return "@" + std::to_string(topic) + ipn::RawEvent::separator + payload;
}

// A client of a slot without host or port: it is built and run like any other but never connects.
inline std::unique_ptr<adapters::Client> offline_client(Letter letter = Letter::A) {
    return std::make_unique<adapters::Client>(application::CORE, "", 0, nullptr, letter, 0.0, "", "");
}

// A client of slot A on a simulated adapter over TLS on 127.0.0.1.
class LinkTest : public ::testing::Test {
public:
    static certificate& cert() {
        static certificate c;
        return c;
    }

    void SetUp() override {
        SimulatedAdapter::Options options;
        options.chain_file = cert().chain_file();
        options.key_file = cert().key_file();
        adapter = std::make_unique<SimulatedAdapter>(options);
        configuration = std::make_shared<InstanceConfiguration>();
        configuration->id = "core01";
        configuration->address = "10.1.2.3";
    }

    void TearDown() override {
        client.reset();
        adapter.reset();
    }

    // Builds the client (hooks may be added before calling start()).
    adapters::Client& make(application kind = application::CORE, Letter letter = Letter::A) {
        client = std::make_unique<adapters::Client>(kind, "127.0.0.1", adapter->port(), configuration, letter, 7.5,
                                                    "user", "secret");
        client->hook_on_connected([this](adapters::Client*) {
            std::lock_guard lock(mutex);
            ++connected;
        });
        client->hook_on_disconnected([this](adapters::Client*) {
            std::lock_guard lock(mutex);
            ++disconnected;
        });
        return *client;
    }

    // Runs the client and waits until the link is operative.
    adapters::Client& start(application kind = application::CORE, Letter letter = Letter::A) {
        if (!client) make(kind, letter);
        client->run();
        EXPECT_TRUE(wait_until([&] { return connected_count() >= 1; }));
        return *client;
    }

    int connected_count() {
        std::lock_guard lock(mutex);
        return connected;
    }
    int disconnected_count() {
        std::lock_guard lock(mutex);
        return disconnected;
    }

    void push(std::uint16_t topic, std::string const& payload) { adapter->send(frame(topic, payload)); }

    // Typed sending and reading on the adapter's side.
    AdapterScript script() const { return AdapterScript(*adapter); }

    // Returns once every frame pushed before has been handled: the handlers run in order.
    void sync() {
        std::string const marker = "sync-" + std::to_string(++syncs);
        script().send<ipn::adapters::Broadcast_CoreID>(marker);
        ASSERT_TRUE(wait_until([&] { return client->get_core_id() == marker; }));
    }

    // The payloads the core has sent on one topic, in order.
    std::vector<std::string> sent(std::uint16_t topic) {
        std::vector<std::string> out;
        for (auto const& f : adapter->frames(topic)) out.push_back(f->payload);
        return out;
    }

    // The topics of every frame the core sent, in order, among the given ones.
    std::vector<std::uint16_t> sent_topics(std::vector<std::uint16_t> const& among) {
        std::vector<std::uint16_t> out;
        for (auto const& text : adapter->received()) {
            if (text.empty() || text[0] != '@') continue;
            ipn::RawEvent const raw(text);
            for (auto t : among)
                if (raw.topic == t) out.push_back(t);
        }
        return out;
    }

    std::shared_ptr<InstanceConfiguration> configuration;
    std::unique_ptr<SimulatedAdapter> adapter;
    std::unique_ptr<adapters::Client> client;
    std::mutex mutex;
    int connected = 0;
    int disconnected = 0;
    int syncs = 0;
};

}  // namespace brisq::test
