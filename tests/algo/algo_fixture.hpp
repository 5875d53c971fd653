#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cloud/database.hpp"
#include "cloud/registry.hpp"
#include "core/instance_configuration.hpp"
#include "ipn/handshake.hpp"
#include "ipn/server.hpp"
#include "journal/journal.hpp"
#include "messaging/events.hpp"
#include "messaging/evloop.hpp"
#include "tests/support/certificate.hpp"
#include "tests/support/console_capture.hpp"
#include "tests/support/ipn/dashboard_client.hpp"
#include "tests/support/ipn/simulated_adapter.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace brisq::test {

inline std::string const FS = "\x1C";
inline std::string const US = "\x1F";

// One set-up per test process: the database and log folder in a temporary folder, and the
// core's web server on 127.0.0.1 that announces each dashboard connection on the bus (bus
// type 41), as the program's entry point wires it.
class algo_environment : public ::testing::Environment {
public:
    static inline std::string const instance_id = "core01";

    static temp_dir& folder() {
        static temp_dir d;
        return d;
    }
    static certificate& cert() {
        static certificate c;
        return c;
    }
    static ipn::Server* server() { return server_ptr().get(); }

    void SetUp() override {
        journal::set_log_folder(folder().path() / "log");
        database::db::run(folder().str() + "/");
        database::db::init();
        database::db::exec("PRAGMA synchronous = OFF;");
        auto configuration = std::make_shared<InstanceConfiguration>();
        configuration->id = instance_id;
        auto& s = server_ptr();
        s = std::make_unique<ipn::Server>(application::CORE, 0, configuration);
        s->listen_address = "127.0.0.1";
        s->certificate_chain_file = cert().chain_file();
        s->private_key_file = cert().key_file();
        s->hook_on_client_connected([](ipn::Server&, ipn::ServerWebSocketSession&) {
            messaging::evloop::notify(messaging::ev_velyx_client_connected().raw_event());
        });
        s->run();
        ASSERT_TRUE(wait_until([&] { return s->is_listening() && s->bound_port() != 0; }));
        // The tables exist before the first test clears them; each algorithm initialises again.
        journal::init(application::CORE, s.get(), instance_id, std::chrono::days(2));
        registry::init();
    }

    void TearDown() override {
        journal::release_server();
        if (auto& s = server_ptr()) {
            s->stop();
            s.reset();
        }
    }

private:
    static std::unique_ptr<ipn::Server>& server_ptr() {
        static std::unique_ptr<ipn::Server> s;
        return s;
    }
};

struct journal_row {
    int type;
    int topic;
    std::string message;
};

// Each test starts with an empty journal and registry, and alarms on.
class AlgoTest : public ::testing::Test {
protected:
    console_capture console;

    void SetUp() override {
        journal::flush_queue();
        journal::no_alarms(false);
        ASSERT_EQ(database::db::exec("DELETE FROM " + journal::DB_TABLE_NAME + ";"), SQLITE_OK);
        ASSERT_EQ(database::db::exec("DELETE FROM registry;"), SQLITE_OK);
        std::filesystem::remove_all(root());
        std::filesystem::create_directories(root() / algo_environment::instance_id);
    }

    static std::filesystem::path root() { return algo_environment::folder().path() / "root"; }
    static std::filesystem::path lock_file() { return root() / algo_environment::instance_id / "brisq.lock"; }

    static std::shared_ptr<InstanceConfiguration> configuration() {
        auto c = std::make_shared<InstanceConfiguration>();
        c->id = algo_environment::instance_id;
        c->address = "127.0.0.1";
        c->unit_id = 7;
        c->production = true;
        c->experimental = false;
        c->log = std::chrono::days(2);
        return c;
    }

    // Every stored journal record, oldest first, once everything queued is stored.
    static std::vector<journal_row> journal_rows() {
        journal::flush_queue();
        std::vector<journal_row> rows;
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(database::db::ptr(),
                           ("SELECT type, topic, message FROM " + journal::DB_TABLE_NAME + " ORDER BY id;").c_str(), -1,
                           &s, nullptr);
        while (s && sqlite3_step(s) == SQLITE_ROW) {
            auto const* text = reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
            rows.push_back({sqlite3_column_int(s, 0), sqlite3_column_int(s, 1), text ? text : ""});
        }
        sqlite3_finalize(s);
        return rows;
    }

    static std::vector<std::string> journal_texts() {
        std::vector<std::string> out;
        for (auto const& r : journal_rows()) out.push_back(r.message);
        return out;
    }

    static bool journal_has(std::string const& text) {
        return wait_until([&] {
            for (auto const& r : journal_rows())
                if (r.message == text) return true;
            return false;
        });
    }

    static std::size_t journal_count(std::string const& text) {
        std::size_t n = 0;
        for (auto const& r : journal_rows())
            if (r.message == text) ++n;
        return n;
    }

    static std::string read_file(std::filesystem::path const& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::unique_ptr<SimulatedAdapter> adapter(std::string const& id) {
        SimulatedAdapter::Options o;
        o.chain_file = algo_environment::cert().chain_file();
        o.key_file = algo_environment::cert().key_file();
        o.id = id;
        return std::make_unique<SimulatedAdapter>(o);
    }

    // A dashboard that has logged in and announced itself ready, which makes the server
    // publish bus type 41. It returns once the server has answered the login with IPN_Ready:
    // only from then on does the session get broadcasts (the live journal feed among them), so
    // a record written after this call cannot miss it.
    static std::unique_ptr<dashboard_client> dashboard() {
        auto d = std::make_unique<dashboard_client>(algo_environment::server()->bound_port());
        d->send(ipn::ev::IPN_Handshake(4, "dash01", "1.0", "", "").raw_event()->dump());
        d->send(ipn::ev::IPN_Ready().raw_event()->dump());
        EXPECT_TRUE(wait_until([&] { return !ipn_payloads(*d, ipn::ev::IPN_Ready::TOPIC).empty(); }))
            << "the server never accepted the dashboard's login";
        return d;
    }

    // The bus types of the frames a dashboard received, in order, keeping only those asked for.
    static std::vector<int> bus_types(dashboard_client const& d, std::vector<int> const& wanted) {
        std::vector<int> out;
        for (auto const& m : d.messages()) {
            if (m.empty() || m[0] != '#') continue;
            int const mt = std::stoi(m.substr(1, m.find(FS) - 1));
            if (std::find(wanted.begin(), wanted.end(), mt) != wanted.end()) out.push_back(mt);
        }
        return out;
    }

    // The payloads of the bus frames of one type.
    static std::vector<std::string> bus_payloads(dashboard_client const& d, int mt) {
        std::vector<std::string> out;
        std::string const head = "#" + std::to_string(mt) + FS;
        for (auto const& m : d.messages()) {
            if (m.compare(0, head.size(), head) != 0) continue;
            auto const sender_end = m.find(FS, head.size());
            auto const payload_end = m.find(FS, sender_end + 1);
            out.push_back(m.substr(sender_end + 1, payload_end - sender_end - 1));
        }
        return out;
    }

    // The payloads of the IPN frames of one topic.
    static std::vector<std::string> ipn_payloads(dashboard_client const& d, std::uint16_t topic) {
        std::vector<std::string> out;
        std::string const head = "@" + std::to_string(topic) + FS;
        for (auto const& m : d.messages())
            if (m.compare(0, head.size(), head) == 0) out.push_back(m.substr(head.size()));
        return out;
    }
};

}  // namespace brisq::test
