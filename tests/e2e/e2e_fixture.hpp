#pragma once

// The real bq-core in its sandbox against simulated venues, each a separate party over TLS,
// watched and driven from outside: a dashboard client, the venues' own books and accounts, the
// program's console and its database file.

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sqlite3.h>

#include <cmath>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "messaging/raw_event.hpp"
#include "tests/app/sandbox.hpp"
#include "tests/support/ipn/dashboard_client.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/ipn/simulated_venue.hpp"
#include "tests/support/wait.hpp"
#include "ipn/handshake.hpp"

namespace brisq::test {

inline constexpr std::uint16_t core_port = 9443;  // the namespace is the test's own
// Generous: a loaded two-core machine runs the core, the venues and the test at once.
inline constexpr std::chrono::seconds long_wait{60};

// The core ended with `code` and reported nothing from a sanitizer on the way (a core killed
// on purpose cannot exit with the sanitizer's code). Otherwise the failure shows the
// sanitizer's reports, or else the end of the core's output.
inline ::testing::AssertionResult exits_with(child_process& core, int code) {
    auto const exit = core.wait_exit(long_wait);
    std::string const output = core.output();
    std::string const reports = sanitizer_reports(output);
    if (exit == code && reports.empty()) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    if (!exit)
        failure << "the core still runs after " << long_wait.count() << " s";
    else
        failure << "the core exited with " << *exit << " where " << code << " was expected";
    if (!reports.empty()) return failure << "; its sanitizer reports:\n" << reports;
    return failure << "; the end of its output:\n" << last_lines(output, 80);
}

// One bus frame as the dashboard reads it.
struct bus_frame {
    int mt = 0;
    std::string symbol;  // the first item of a payload with a symbol, else empty
    std::string value;   // the rest of the payload
};

inline std::vector<bus_frame> bus_frames(dashboard_client const& client, int mt) {
    std::vector<bus_frame> out;
    std::string const prefix = "#" + std::to_string(mt) + "\x1c";
    for (auto const& m : client.messages()) {
        if (m.rfind(prefix, 0) != 0) continue;
        auto const record = messaging::raw_event(m, "");
        auto const at = record.payload.find('\x1f');
        if (at == std::string::npos)
            out.push_back({mt, "", record.payload});
        else
            out.push_back({mt, record.payload.substr(0, at), record.payload.substr(at + 1)});
    }
    return out;
}

// The values of one field as the dashboard saw them change, in order.
inline std::vector<std::string> values_seen(dashboard_client const& client, int mt, std::string const& symbol = "") {
    std::vector<std::string> out;
    for (auto const& f : bus_frames(client, mt))
        if (f.symbol == symbol) out.push_back(f.value);
    return out;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        BQ_REQUIRE_NAMESPACES();
        sandbox = std::make_unique<instance_sandbox>();
        sandbox->write_main(R"({"address":"127.0.0.1","device":"e2e-box","os":"Linux"})");
        std::string const root = instance_sandbox::root;
        sandbox->write(root + "webapp/velyx/2+X.html", "two plus x");
        sandbox->write(root + "webapp/velyx/HH.html", "hh");
    }

    SimulatedAdapter::Options link(std::string id) const {
        SimulatedAdapter::Options o;
        o.chain_file = venue_certificate.chain_file();
        o.key_file = venue_certificate.key_file();
        o.id = std::move(id);
        return o;
    }

    // A pair of accounts on one exchange: A long and B short by the same size, one account.
    SimulatedVenue::Options exchange(std::string id, std::uint64_t seed, double position = 0) const {
        SimulatedVenue::Options o;
        o.adapter = link(std::move(id));
        o.seed = seed;
        o.position = position;
        o.entry_price = o.start_price;
        return o;
    }

    // The 2+X pair most tests trade on: venue A long and venue B short by the same size, written
    // into instance "i1".
    void open_pair(std::uint64_t seed, std::unique_ptr<SimulatedVenue>& a, std::unique_ptr<SimulatedVenue>& b) {
        a = std::make_unique<SimulatedVenue>(exchange("SimVenueA", seed, 1000));
        b = std::make_unique<SimulatedVenue>(exchange("SimVenueB", seed + 1, -1000));
        write_instance(8, a->port(), b->port());
    }

    void write_instance(int tpl, std::uint16_t a, std::uint16_t b) {
        sandbox->write_instance("i1", nlohmann::json{{"tpl", tpl},
                                                     {"port", core_port},
                                                     {"comment", "end to end"},
                                                     {"adapter_a_host", "127.0.0.1"},
                                                     {"adapter_a_port", a},
                                                     {"adapter_b_host", "127.0.0.1"},
                                                     {"adapter_b_port", b}}
                                          .dump());
    }

    // Starts the core (under that descriptor limit, soft and hard, when one is given) and waits
    // until both venues are operative and its listener is open.
    std::unique_ptr<child_process> start_core(std::optional<std::size_t> descriptor_limit = std::nullopt) {
        auto core = sandbox->start({"--run", "i1"}, descriptor_limit);
        bool const up = core->wait_for_output("Adapter [%A%] is {+operative+}", long_wait) &&
                        core->wait_for_output("Adapter [%B%] is {+operative+}", long_wait);
        EXPECT_TRUE(up) << core->output();
        EXPECT_TRUE(wait_until(
            [] {
                return tls_exchange(core_port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                                    TLS1_3_VERSION)
                    .connected;
            },
            long_wait))
            << core->output();
        return core;
    }

    // A dashboard that has completed its handshake, so that the modules re-send their state.
    static std::unique_ptr<dashboard_client> dashboard() {
        auto client = std::make_unique<dashboard_client>(core_port);
        client->send(ipn::ev::IPN_Handshake(4, "dash0001", "1", "", "").raw_event()->dump());
        EXPECT_TRUE(client->wait_for_message_starting(ipn::ev::IPN_Ready().raw_event()->dump(), long_wait));
        client->send(ipn::ev::IPN_Ready().raw_event()->dump());
        return client;
    }

    // A dashboard command: bus type and payload, "|" standing for the item separator.
    static void command(dashboard_client& client, int mt, std::string payload) {
        for (auto& c : payload)
            if (c == '|') c = '\x1f';
        messaging::raw_event e;
        e.mt = messaging::mt{mt};
        e.payload = payload;
        client.send(e.dump());
    }

    static bool seen(dashboard_client const& client, int mt, std::string const& symbol, std::string const& value,
                     std::chrono::milliseconds deadline = long_wait) {
        return wait_until(
            [&] {
                for (auto const& v : values_seen(client, mt, symbol))
                    if (v == value) return true;
                return false;
            },
            deadline);
    }

    // The unit's liquidation-distance rung as the core judges it from A's margin figures as they
    // stand now. The venue reports the equity and the locked margin in two messages: between
    // them the core holds one new and one old figure, and the unit may stand a moment on another
    // rung. So the rung counts once both figures have reached the core (the dashboard has seen
    // them) and the last unit state it announced is `state`. The figures must not move meanwhile.
    static ::testing::AssertionResult settles_on(dashboard_client const& client, SimulatedVenue const& a,
                                                 std::string const& state) {
        constexpr int LD_STATE = 268, MAM_MARGIN_EQUITY = 755, MAM_MARGIN_LOCKED = 759;
        auto last = [&](int mt, std::string const& symbol) {
            auto const v = values_seen(client, mt, symbol);
            return v.empty() ? std::string() : v.back();
        };
        auto near = [](std::string const& text, double expected) {
            return !text.empty() && std::abs(std::stod(text) - expected) < 0.01;
        };
        auto const figures = a.account();
        if (wait_until(
                [&] {
                    return near(last(MAM_MARGIN_EQUITY, "CUR"), figures.equity) &&
                           near(last(MAM_MARGIN_LOCKED, "CUR"), figures.locked_margin) &&
                           last(LD_STATE, "") == state;
                },
                long_wait))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "unit state " << last(LD_STATE, "") << " where " << state << " was expected, on equity "
               << last(MAM_MARGIN_EQUITY, "CUR") << " (venue " << figures.equity << ") and locked margin "
               << last(MAM_MARGIN_LOCKED, "CUR") << " (venue " << figures.locked_margin << ")";
    }

    std::string database_file() const { return sandbox->instance_folder("i1") + "brisq.db"; }

    // One number from the instance's database, read as another process reads it; empty when
    // the query fails (the table does not exist yet, or the file is busy).
    std::optional<long long> count(std::string const& sql) const { return count_in(database_file(), sql); }

    static std::optional<long long> count_in(std::string const& file, std::string const& sql) {
        sqlite3* db = nullptr;
        std::optional<long long> out;
        if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 5000);
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
                out = sqlite3_column_int64(s, 0);
            sqlite3_finalize(s);
        }
        sqlite3_close(db);
        return out;
    }

    std::optional<std::string> text(std::string const& sql) const {
        sqlite3* db = nullptr;
        std::optional<std::string> out;
        if (sqlite3_open_v2(database_file().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, 5000);
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
                auto const* t = reinterpret_cast<char const*>(sqlite3_column_text(s, 0));
                out = t ? std::string(t) : std::string();
            }
            sqlite3_finalize(s);
        }
        sqlite3_close(db);
        return out;
    }

    bool count_reaches(std::string const& sql, long long n) const {
        return wait_until([&] { return count(sql).value_or(-1) >= n; }, long_wait);
    }

    certificate venue_certificate;
    std::unique_ptr<instance_sandbox> sandbox;
};

}  // namespace brisq::test
