#include <benchmark/benchmark.h>

#include <memory>
#include <ostream>
#include <string>

#include "cloud/candlebox.hpp"
#include "cloud/database.hpp"
#include "core/console.hpp"
#include "core/instance_configuration.hpp"
#include "ipn/server.hpp"
#include "journal/journal.hpp"
#include "tests/support/certificate.hpp"
#include "tests/support/ipn/dashboard_client.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace {

using brisq::journal;

// One journal for the process: a database on the machine's disk with SQLite's default
// settings (the program runs no pragmas), a core's server on 127.0.0.1 with one dashboard
// connected, and the console echo formatted but discarded.
struct setup {
    brisq::test::temp_dir dir;
    brisq::test::certificate cert;
    std::ostream discard{nullptr};
    std::unique_ptr<brisq::ipn::Server> server;
    std::unique_ptr<brisq::test::dashboard_client> dashboard;

    setup() {
        brisq::console::set_output(&discard);
        journal::set_log_folder(dir.path() / "log");
        brisq::database::db::run(dir.str() + "/");
        brisq::database::db::init();
        auto configuration = std::make_shared<brisq::InstanceConfiguration>();
        configuration->id = "bench";
        server = std::make_unique<brisq::ipn::Server>(brisq::application::CORE, 0, configuration);
        server->listen_address = "127.0.0.1";
        server->certificate_chain_file = cert.chain_file();
        server->private_key_file = cert.key_file();
        server->run();
        brisq::test::wait_until([&] { return server->is_listening() && server->bound_port() != 0; });
        journal::init(brisq::application::CORE, server.get(), "bench", std::chrono::days(7));
        // Counted only: keeping every frame would measure the client, not the journal.
        dashboard = std::make_unique<brisq::test::dashboard_client>(server->bound_port(), [](std::string const&) {});
    }
    ~setup() {
        journal::release_server();
        dashboard.reset();
        server->stop();
        brisq::console::set_output(nullptr);
    }
};

setup& env() {
    static setup s;
    return s;
}

std::string const text = "Placing " + journal::decorate_entity("Int. ID", "a1b2c3d4") + " at " +
                         journal::decorate_value("64123.50");

// What a trading module pays per record: building it, one copy and one short lock. The
// iterations are bounded because the writer must drain the backlog afterwards.
void BM_MessageCallerCost(benchmark::State& state) {
    env();
    if (state.thread_index() == 0) brisq::database::db::exec("PRAGMA synchronous = OFF;");
    brisq::uid const run;
    for (auto _ : state) journal::message(text, 4, run, "");
    if (state.thread_index() == 0) journal::flush_queue();
}
BENCHMARK(BM_MessageCallerCost)->Iterations(50000)->Threads(1)->Threads(4)->UseRealTime();

// Records per second through the whole writer: queue, SQLite row, live frame on the
// dashboard's socket. Arg 1 runs SQLite without syncing to disk, to show what the disk costs.
void BM_EndToEnd(benchmark::State& state) {
    auto& e = env();
    brisq::database::db::exec(state.range(0) ? "PRAGMA synchronous = OFF;" : "PRAGMA synchronous = FULL;");
    brisq::uid const run;
    constexpr int batch = 200;
    for (auto _ : state) {
        auto const target = e.dashboard->message_count() + batch;
        for (int i = 0; i < batch; ++i) journal::message(text, 4, run, "");
        if (!e.dashboard->wait_for_messages(target, std::chrono::seconds(60))) state.SkipWithError("feed stalled");
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_EndToEnd)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CandlePush(benchmark::State& state) {
    env();
    double v = 1.0;
    for (auto _ : state) brisq::candlebox::push("bench", v += 0.25);
}
BENCHMARK(BM_CandlePush);

}  // namespace
