#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "cloud/database.hpp"
#include "core/clock.hpp"
#include "core/instance_configuration.hpp"
#include "ipn/server.hpp"
#include "journal/journal.hpp"
#include "tests/support/certificate.hpp"
#include "tests/support/console_capture.hpp"
#include "tests/support/fake_clock.hpp"
#include "tests/support/ipn/dashboard_client.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace brisq::test {

// Local noon of a calendar day, as the journal's log dates are local.
inline std::chrono::system_clock::time_point local_noon(int year, int month, int day) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

// One process-wide set-up for the journal tests: a database and a log folder in a temporary
// folder, the program clock replaced, and a core's web server on 127.0.0.1 whose pointer the
// journal holds. The server is released and stopped after the last test; the clock and the
// folders outlive the journal's writer.
class journal_environment : public ::testing::Environment {
public:
    static inline std::string const instance_id = "core01";
    static inline std::chrono::days const retention{2};

    static fake_clock& clock() {
        static fake_clock c(local_noon(2024, 5, 10));
        return c;
    }
    static temp_dir& folder() {
        static temp_dir d;
        return d;
    }
    static std::filesystem::path log_folder() { return folder().path() / "log"; }
    static std::string db_file() { return folder().str() + "/brisq.db"; }
    static ipn::Server& server() { return *server_ptr(); }

    void SetUp() override {
        clock();
        journal::set_log_folder(log_folder());
        database::db::run(folder().str() + "/");
        database::db::init();

        auto configuration = std::make_shared<InstanceConfiguration>();
        configuration->id = instance_id;
        auto& s = server_ptr();
        s = std::make_unique<ipn::Server>(application::CORE, 0, configuration);
        s->listen_address = "127.0.0.1";
        s->certificate_chain_file = certificate().chain_file();
        s->private_key_file = certificate().key_file();
        s->run();
        ASSERT_TRUE(wait_until([&] { return s->is_listening() && s->bound_port() != 0; }));
        journal::init(application::CORE, s.get(), instance_id, retention);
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
    static brisq::test::certificate& certificate() {
        static brisq::test::certificate c;
        return c;
    }
};

// Each test starts from an empty journal table, with everything queued before it stored.
class JournalTest : public ::testing::Test {
protected:
    static constexpr char FS = '\x1C';

    void SetUp() override {
        journal::flush_queue();
        journal::no_alarms(false);
        ASSERT_EQ(database::db::exec("DELETE FROM " + journal::DB_TABLE_NAME + ";"), SQLITE_OK);
    }

    static fake_clock& clock() { return journal_environment::clock(); }

    static std::unique_ptr<dashboard_client> connect() {
        auto client = std::make_unique<dashboard_client>(journal_environment::server().bound_port());
        // The six opening frames show the session has joined and will get broadcasts.
        EXPECT_TRUE(client->wait_for_messages(6));
        return client;
    }

    // The payloads of the frames of one topic that the client has received, in order.
    static std::vector<std::string> payloads(dashboard_client const& client, std::uint16_t topic) {
        std::string const head = "@" + std::to_string(topic) + FS;
        std::vector<std::string> out;
        for (auto const& m : client.messages())
            if (m.compare(0, head.size(), head) == 0) out.push_back(m.substr(head.size()));
        return out;
    }

    static bool wait_for_payloads(dashboard_client const& client, std::uint16_t topic, std::size_t n) {
        return wait_until([&] { return payloads(client, topic).size() >= n; });
    }

    struct row {
        std::int64_t id, timestamp;
        int type, topic;
        std::string instance_id, routine_id, context, message;
    };

    static std::vector<row> rows() {
        std::vector<row> out;
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(database::db::ptr(), ("SELECT * FROM " + journal::DB_TABLE_NAME + " ORDER BY id;").c_str(),
                           -1, &s, nullptr);
        auto text = [s](int c) {
            auto const* t = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
            return t ? std::string(t) : std::string("<null>");
        };
        while (sqlite3_step(s) == SQLITE_ROW) {
            out.push_back({sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1), sqlite3_column_int(s, 2),
                           sqlite3_column_int(s, 3), text(4), text(5), text(6), text(7)});
        }
        sqlite3_finalize(s);
        return out;
    }
};

}  // namespace brisq::test
