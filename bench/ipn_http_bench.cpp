// A large streamed HTTPS answer (as the data-retention export is served) to one reader on
// loopback that takes bytes as fast as it can: the time from the request to the last byte, and
// the whole process's CPU for it (the reader's TLS decryption included).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>
#include <sstream>
#include <string>

#include "core/console.hpp"
#include "core/instance_configuration.hpp"
#include "ipn/server.hpp"
#include "tests/support/certificate.hpp"
#include "tests/support/ipn/tls_client.hpp"
#include "tests/support/wait.hpp"

namespace {

using brisq::ipn::HttpBodyStream;
using brisq::ipn::HttpRequest;
using brisq::ipn::HttpResponse;

// Sums the user and system CPU time of the whole process in seconds, so the difference of two
// calls counts the server's threads and the reader's TLS work together.
double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // For example, tv_sec 2 and tv_usec 250000 give 2.25 seconds.
    auto seconds = [](timeval const& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// Pieces of the export's own size, made on demand.
constexpr std::size_t piece_size = 64 * 1024;

void BM_StreamedExportToFullSpeedReader(benchmark::State& state) {
    // The server's console lines go to this stream for the run, keeping them out of the report,
    // and are handed back to the console at the end.
    std::ostringstream sink;
    brisq::console::set_output(&sink);
    brisq::test::certificate cert;
    auto cfg = std::make_shared<brisq::InstanceConfiguration>();
    cfg->id = "bench";
    brisq::ipn::Server server(brisq::application::CORE, 0, cfg);
    server.listen_address = "127.0.0.1";
    server.certificate_chain_file = cert.chain_file();
    server.private_key_file = cert.key_file();
    // The argument counts decimal megabytes: 40 gives 40,000,000 bytes.
    auto const size = static_cast<std::uint64_t>(state.range(0)) * 1000 * 1000;
    server.add_http_get_request_handler([size](HttpRequest&, HttpResponse& response) {
        response.set("Content-Type", brisq::ipn::Server::MIME_TYPE_CSV);
        // Each answer gets its own byte counter, so the body is made piece by piece as the server
        // asks for it rather than held whole in memory.
        response.deferred = [size](HttpResponse&) -> std::optional<HttpBodyStream> {
            auto left = std::make_shared<std::uint64_t>(size);
            auto next = [left](std::string& piece) {
                // For 40,000,000 bytes: 610 full pieces of 65,536 bytes, then a last one of
                // 23,040, after which the function returns false.
                auto const n = static_cast<std::size_t>(std::min<std::uint64_t>(*left, piece_size));
                piece.assign(n, 'x');
                *left -= n;
                return *left > 0;
            };
            // The size given here is what the reader looks for as the Content-Length in the head.
            return HttpBodyStream{size, std::move(next)};
        };
        return true;
    });
    server.run();
    // The port is only read once the server listens, since it was not fixed when the server was
    // made.
    brisq::test::wait_until([&] { return server.is_listening() && server.bound_port() != 0; });
    {
        // One connection serves every iteration, so each request follows the previous answer on
        // the same link.
        brisq::test::tls_client reader(server.bound_port(), 4 * 1024 * 1024, std::chrono::seconds(60));
        std::string const request = "GET /export.csv HTTP/1.1\r\nHost: localhost\r\n\r\n";
        double cpu = 0;
        for (auto _ : state) {
            double const cpu_start = process_cpu_seconds();
            reader.write(request);
            auto const head = reader.read_head();
            if (head.find("Content-Length: " + std::to_string(size)) == std::string::npos) {
                state.SkipWithError("no answer");
                break;
            }
            std::uint64_t got = 0;
            while (got < size) {
                // Asks for at most 1 MiB and never past the body's end; an empty view stops the
                // loop, and the size check below then ends the run.
                auto const piece = reader.read_view(std::min<std::uint64_t>(size - got, 1024 * 1024));
                if (piece.empty()) break;
                got += piece.size();
            }
            if (got != size) {
                state.SkipWithError("answer cut");
                break;
            }
            // CPU is added only for answers that arrived whole.
            cpu += process_cpu_seconds() - cpu_start;
        }
        // The floor of 1 keeps the division defined when no iteration completed.
        auto const runs = std::max<benchmark::IterationCount>(state.iterations(), 1);
        state.counters["process_cpu_s"] = cpu / static_cast<double>(runs);
        // As a rate, the byte total is divided by the run's elapsed time.
        state.counters["bytes_per_second"] = benchmark::Counter(
            static_cast<double>(state.iterations()) * static_cast<double>(size), benchmark::Counter::kIsRate);
    }
    server.stop();
    brisq::console::set_output(nullptr);
}
BENCHMARK(BM_StreamedExportToFullSpeedReader)->Arg(40)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
