#include "app/routes.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/files.hpp"
#include "core/console.hpp"
#include "ipn/handshake.hpp"
#include "ipn/server.hpp"
#include "messaging/evloop.hpp"
#include "tests/support/certificate.hpp"
#include "tests/support/console_capture.hpp"
#include "tests/support/descriptor_baseline.hpp"
#include "tests/support/ipn/dashboard_client.hpp"
#include "tests/support/ipn/local_server.hpp"
#include "tests/support/ipn/sent_body.hpp"
#include "tests/support/ipn/stranger_crowd.hpp"
#include "tests/support/ipn/tls_client.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/wait.hpp"

namespace brisq::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

void put(fs::path const& file, std::string const& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// An installation root with the dashboard's files, an instance "i1" and a secret beside
// the web application that no request may reach.
class Routes : public ::testing::Test {
protected:
    void SetUp() override {
        brisq::console::set_output(&console);
        auto const& r = dir.path();
        put(r / "webapp/velyx/2+X.html", "two plus x");
        put(r / "webapp/velyx/HH.html", "hh page");
        put(r / "webapp/velyx/app.js", "js");
        put(r / "webapp/velyx/my file.css", "spaced");
        put(r / "webapp/velyx/data.json", "{}");
        put(r / "webapp/velyx/favicon.svg", "<svg>dashboard</svg>");
        fs::create_directories(r / "webapp/velyx/folder");
        put(r / "webapp/controls/a.js", "controls");
        put(r / "webapp/core/b.css", "core css");
        put(r / "secret.txt", "SECRET");
        put(outside.path() / "outside.txt", "OUTSIDE");
        fs::create_directory_symlink(outside.path(), r / "webapp/velyx/escape");
        put(r / "i1/configuration.json", R"({"port": 9443, "users": {"ann": "hunter2"}, "adapter_a_host": "old"})");
        configuration = r / "i1/configuration.json";
    }
    void TearDown() override { brisq::console::set_output(nullptr); }

    std::string root() const { return dir.str() + "/"; }

    ipn::HttpResponse request(routes& r, std::string method, std::string target, std::string body = "") {
        ipn::Server server(brisq::application::CORE, 0, std::make_shared<InstanceConfiguration>());
        r.install(server);
        ipn::HttpRequest req;
        req.method = std::move(method);
        req.target = std::move(target);
        req.body = std::move(body);
        auto response = server.handle_request(req);
        EXPECT_TRUE(brisq::test::make_sent_body(response)) << req.target;
        return response;
    }

    std::string file_text() const { return read_file(configuration.string()).value_or("<unreadable>"); }

    brisq::test::temp_dir dir;
    brisq::test::temp_dir outside;
    fs::path configuration;
    std::ostringstream console;
    std::atomic<int> restarts{0};
    routes abx{root(), "i1", algo::tpl::ABX, [this] { ++restarts; }};
    routes hh{root(), "i1", algo::tpl::HH, [this] { ++restarts; }};
};

TEST_F(Routes, PageByTemplate) {
    for (auto const* target : {"/", "/index.html", "/?x=1"}) {
        auto const a = request(abx, "GET", target);
        EXPECT_EQ(a.status, 200u) << target;
        EXPECT_EQ(a.body, "two plus x") << target;
        EXPECT_EQ(a.header("Content-Type"), "text/html");
        EXPECT_EQ(a.header("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(a.header("Server").rfind("Brisq IPN Server version ", 0), 0u);
        EXPECT_EQ(request(hh, "GET", target).body, "hh page") << target;
    }
}

TEST_F(Routes, FilesAreServedFromTheirFoldersWithTheirTypes) {
    struct row {
        char const* target;
        char const* body;
        char const* type;
    } const rows[] = {
        {"/controls/a.js", "controls", "text/javascript"},
        {"/core/b.css", "core css", "text/css"},
        {"/app.js", "js", "text/javascript"},
        {"/app.js?v=3", "js", "text/javascript"},
        {"/my%20file.css", "spaced", "text/css"},
        {"/data.json#top", "{}", "application/json"},
        {"/./app.js", "js", "text/javascript"},
    };
    for (auto const& r : rows) {
        for (auto const* method : {"GET", "POST"}) {
            auto const response = request(abx, method, r.target);
            EXPECT_EQ(response.status, 200u) << method << " " << r.target;
            EXPECT_EQ(response.body, r.body) << method << " " << r.target;
            EXPECT_EQ(response.header("Content-Type"), r.type) << r.target;
            EXPECT_EQ(response.header("Access-Control-Allow-Origin"), "*");
        }
    }
}

TEST_F(Routes, MissingFileIsNotFoundForGetAndEmptyForPost) {
    for (auto const* target : {"/absent.js", "/folder", "/controls/absent.js"}) {
        EXPECT_EQ(request(abx, "GET", target).status, 404u) << target;
        auto const post = request(abx, "POST", target);
        EXPECT_EQ(post.status, 200u) << target;
        EXPECT_EQ(post.body, "") << target;
    }
}

TEST_F(Routes, FaviconPrefersTheInstanceIcon) {
    auto response = request(abx, "GET", "/favicon.svg");
    EXPECT_EQ(response.body, "<svg>dashboard</svg>");
    EXPECT_EQ(response.header("Content-Type"), "image/svg+xml");
    put(dir.path() / "i1/favicon.svg", "<svg>instance</svg>");
    response = request(abx, "GET", "/favicon.svg");
    EXPECT_EQ(response.body, "<svg>instance</svg>");
    EXPECT_EQ(response.header("Content-Type"), "image/svg+xml");
}

TEST_F(Routes, PathsLeavingTheWebApplicationAreIllegal) {
    for (auto const* target : {
             "/%2e%2e/%2e%2e/secret.txt",
             "/%2E%2E/secret.txt",
             "/controls/%2e%2e/%2e%2e/secret.txt",
             "/core%2f..%2f..%2fsecret.txt",
             "/..%2f..%2fsecret.txt",
             "/app.js%00.html",
             "/escape/outside.txt",
             "/%zz",
             "/../secret.txt",
         }) {
        for (auto const* method : {"GET", "POST"}) {
            auto const response = request(abx, method, target);
            EXPECT_EQ(response.status, 400u) << method << " " << target;
            EXPECT_EQ(response.body, "Illegal request target") << method << " " << target;
        }
    }
}

json answer(ipn::HttpResponse const& response) { return json::parse(response.body); }

TEST_F(Routes, EmptyRegistrationIsRefusedWithoutAnyLog) {
    auto const response = request(abx, "POST", "/register");
    EXPECT_EQ(response.body, R"({"done":false,"message":"Empty request"})");
    EXPECT_EQ(response.header("Content-Type"), "application/json");
    EXPECT_EQ(console.str(), "");
}

TEST_F(Routes, RefusedRegistrationsChangeNothing) {
    auto const before = file_text();
    std::string const valid_tail = R"("id":"x","host":"h","port":7000,"letter":"C")";
    struct row {
        std::string body;
        std::string message;
    } const rows[] = {
        {"{}", "Request should contain an ID of application instance"},
        {"[1,2]", "Request should contain an ID of application instance"},
        {R"("text")", "Request should contain an ID of application instance"},
        {R"({"id":1})", "Request should contain a host of application instance"},
        {R"({"id":1,"host":"h"})", "Request should contain a port of application instance"},
        {R"({"id":1,"host":"h","port":7000})", "Request should contain a letter of symbol"},
        {R"({"id":1,"host":"h","port":7000,"letter":"E"})", "Letter of symbol should be one of A, B, C or D"},
        {R"({"id":1,"host":"h","port":7000,"letter":"a"})", "Letter of symbol should be one of A, B, C or D"},
        {R"({"id":1,"host":"h","port":7000,"letter":"AB"})", "Letter of symbol should be one of A, B, C or D"},
        {R"({"id":1,"host":"h","port":7000,"letter":3})", "Letter of symbol should be one of A, B, C or D"},
        {R"({"id":1,"host":"","port":7000,"letter":"A"})", "Host of application instance should be a host name or an IP address"},
        {R"({"id":1,"host":"h; reboot","port":7000,"letter":"A"})", "Host of application instance should be a host name or an IP address"},
        {R"({"id":1,"host":"h\"x","port":7000,"letter":"A"})", "Host of application instance should be a host name or an IP address"},
        {R"({"id":1,"host":7,"port":7000,"letter":"A"})", "Host of application instance should be a host name or an IP address"},
        {R"({"id":1,"host":")" + std::string(254, 'h') + R"(","port":7000,"letter":"A"})", "Host of application instance should be a host name or an IP address"},
        {R"({"id":1,"host":"h","port":0,"letter":"A"})", "Port of application instance should be an integer from 1 to 65535"},
        {R"({"id":1,"host":"h","port":65536,"letter":"A"})", "Port of application instance should be an integer from 1 to 65535"},
        {R"({"id":1,"host":"h","port":-7000,"letter":"A"})", "Port of application instance should be an integer from 1 to 65535"},
        {R"({"id":1,"host":"h","port":"7000","letter":"A"})", "Port of application instance should be an integer from 1 to 65535"},
        {R"({"id":1,"host":"h","port":7000.5,"letter":"A"})", "Port of application instance should be an integer from 1 to 65535"},
    };
    for (auto const& r : rows) {
        console.str("");
        auto const response = request(abx, "POST", "/register", r.body);
        EXPECT_EQ(response.body, json({{"done", false}, {"message", r.message}}).dump()) << r.body;
        EXPECT_NE(console.str().find("Registration request REJECTED"), std::string::npos) << r.body;
    }
    EXPECT_EQ(file_text(), before);
    EXPECT_EQ(restarts, 0);
}

TEST_F(Routes, RegistrationBodyThatIsNotJsonGetsTheParserMessage) {
    auto const response = request(abx, "POST", "/register", "{\"id\": \xff");
    auto const a = answer(response);
    EXPECT_FALSE(a["done"].get<bool>());
    EXPECT_NE(a["message"].get<std::string>().find("parse error"), std::string::npos) << response.body;
    EXPECT_NE(console.str().find(" ERROR "), std::string::npos);
    EXPECT_NE(console.str().find("Registration request REJECTED"), std::string::npos);
    EXPECT_EQ(restarts, 0);
}

TEST_F(Routes, AcceptedRegistrationReplacesTheFileAndRestarts) {
    ::chmod(configuration.c_str(), 0640);
    auto const response =
        request(abx, "POST", "/register", R"({"id":"whatever","host":"adapter-c.local","port":7000,"letter":"C"})");
    EXPECT_EQ(response.body, R"({"done":true})");
    EXPECT_EQ(file_text(),
              R"({"adapter_a_host":"old","adapter_c_host":"adapter-c.local","adapter_c_port":7000,"port":9443,"users":{"ann":"hunter2"}})");
    struct stat st {};
    ASSERT_EQ(::stat(configuration.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "i1"), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
    EXPECT_NE(console.str().find("Registration request ACCEPTED"), std::string::npos);
    EXPECT_EQ(restarts, 1);

    // Either method, and an IPv6 address.
    EXPECT_EQ(request(hh, "GET", "/register", R"({"id":0,"host":"fe80::1","port":65535,"letter":"A"})").body,
              R"({"done":true})");
    EXPECT_EQ(json::parse(file_text())["adapter_a_host"], "fe80::1");
    EXPECT_EQ(restarts, 2);
}

TEST_F(Routes, BrokenConfigurationFileIsNeitherShownNorReplaced) {
    put(configuration, R"({"users": {"ann": "hunter2"} oops)");
    auto const response = request(abx, "POST", "/register", R"({"id":1,"host":"h","port":7000,"letter":"B"})");
    EXPECT_EQ(response.body, R"({"done":false,"message":"The instance's configuration file cannot be updated"})");
    EXPECT_EQ(file_text(), R"({"users": {"ann": "hunter2"} oops)");
    EXPECT_NE(console.str().find("Error while parsing the instance's configuration file"), std::string::npos);
    EXPECT_NE(console.str().find("Registration request REJECTED"), std::string::npos);

    fs::remove(configuration);
    EXPECT_FALSE(answer(request(abx, "POST", "/register", R"({"id":1,"host":"h","port":7000,"letter":"B"})"))["done"]);
    EXPECT_FALSE(fs::exists(configuration));
    EXPECT_EQ(restarts, 0);
}

TEST_F(Routes, RestartThatCannotStartDoesNotUndoTheRegistration) {
    routes failing{root(), "i1", algo::tpl::ABX, [] { throw std::runtime_error("popen() failed!"); }};
    auto const response = request(failing, "POST", "/register", R"({"id":1,"host":"h","port":7000,"letter":"D"})");
    EXPECT_EQ(response.body, R"({"done":true})");
    EXPECT_NE(console.str().find("popen() failed!"), std::string::npos);
}

TEST_F(Routes, ConcurrentRegistrationsKeepEveryLetter) {
    std::vector<std::thread> threads;
    for (char letter : {'A', 'B', 'C', 'D'})
        threads.emplace_back([&, letter] {
            for (int i = 0; i < 20; ++i) {
                json body = {{"id", 1}, {"host", std::string("host-") + letter}, {"port", 7000 + letter}, {"letter", std::string(1, letter)}};
                request(abx, "POST", "/register", body.dump());
            }
        });
    for (auto& t : threads) t.join();
    auto const final_file = json::parse(file_text());
    for (char letter : {'a', 'b', 'c', 'd'}) {
        auto const upper = static_cast<char>(letter - 'a' + 'A');
        EXPECT_EQ(final_file.value(std::string("adapter_") + letter + "_host", ""), std::string("host-") + upper);
        EXPECT_EQ(final_file.value(std::string("adapter_") + letter + "_port", 0), 7000 + upper);
    }
    EXPECT_EQ(restarts, 80);
}

// A peer's ready asks every module for its state; one admitted before the modules run (the
// server listens while they are made) is asked for once they do, and only once.
// Resident memory of this process, in MiB.
double resident_mib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// Peers that ask for a large file of the web application many times in a row and read nothing hold
// a piece of it each in the server, not a copy for each request; a peer that reads gets each answer
// whole.
TEST_F(Routes, PipelinedRequestsForALargeFileHoldAPieceOfItNotCopies) {
    std::string big(4 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
    put(dir.path() / "webapp/velyx/big.js", big);
    brisq::test::certificate certificate;
    auto const made = brisq::test::loopback_server(certificate, "i1");
    auto& server = *made;
    routes r(root(), "i1", algo::tpl::ABX, [] {});
    r.install(server);
    server.run();
    ASSERT_TRUE(brisq::test::wait_until([&] { return server.bound_port() != 0; }));
    auto const port = server.bound_port();
    std::string const request = "GET /big.js HTTP/1.1\r\nHost: localhost\r\n\r\n";
    {
        // What a first connection makes stays.
        brisq::test::tls_client first(port);
        ASSERT_TRUE(first.write(request));
        EXPECT_NE(first.read_head().find("200 OK"), std::string::npos);
        EXPECT_EQ(first.read_exactly(big.size()), big);
    }

    double const before = resident_mib();
    std::string pipelined;
    for (int i = 0; i < 32; ++i) pipelined += request;
    std::vector<std::unique_ptr<brisq::test::tls_client>> peers;
    for (int i = 0; i < 20; ++i) {
        peers.push_back(std::make_unique<brisq::test::tls_client>(port, 4096));
        ASSERT_TRUE(peers.back()->write(pipelined));
    }
    // The sessions write until their peers' windows are full; what they hold then stays.
    double peak = before;
    auto grew_at = std::chrono::steady_clock::now();
    brisq::test::wait_until(
        [&] {
            auto const now = resident_mib();
            if (now > peak + 1) {
                peak = now;
                grew_at = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - grew_at > std::chrono::seconds(1);
        },
        std::chrono::seconds(20));
#if defined(__SANITIZE_ADDRESS__)
    // Freed memory waits in the sanitizer's quarantine: the resident size does not tell what is held.
    (void)peak;
#else
    EXPECT_LT(peak - before, 64.0) << "MiB grown by 20 peers that each asked for a 4 MiB file 32 times";
#endif

    // One that reads gets its answers whole, one after the other.
    brisq::test::tls_client reader(port);
    ASSERT_TRUE(reader.write(request + request));
    for (int i = 0; i < 2; ++i) {
        auto const head = reader.read_head();
        EXPECT_NE(head.find("Content-Length: " + std::to_string(big.size())), std::string::npos) << head;
        EXPECT_EQ(reader.read_exactly(big.size()), big) << i;
    }
    peers.clear();
    server.stop();
}

// A file's bytes, different for each `seed`.
std::string file_version(char seed, std::size_t size = 4 * 1024 * 1024) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(seed + i % 23);
    return text;
}

// The web application's files served by a real server on 127.0.0.1, through the routes.
struct file_server {
    brisq::test::certificate certificate;
    std::unique_ptr<ipn::Server> server;
    routes r;

    explicit file_server(std::string const& root, std::function<void(ipn::Server&)> const& set = {})
        : server(brisq::test::loopback_server(certificate, "i1")), r(root, "i1", algo::tpl::ABX, [] {}) {
        if (set) set(*server);
        r.install(*server);
        server->run();
        if (!brisq::test::wait_until([&] { return server->bound_port() != 0; }))
            throw std::runtime_error("the server did not listen");
    }
    ~file_server() { server->stop(); }
    std::uint16_t port() const { return server->bound_port(); }
};

// One GET of `target` on a new connection, answered whole with `expected`.
::testing::AssertionResult fetched(std::uint16_t port, std::string const& target, std::string const& expected) {
    brisq::test::tls_client c(port);
    if (!c.write("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n"))
        return ::testing::AssertionFailure() << "request not sent: " << c.end_reason();
    auto const head = c.read_head();
    if (head.find("Content-Length: " + std::to_string(expected.size()) + "\r\n") == std::string::npos)
        return ::testing::AssertionFailure() << "head: " << head;
    auto const body = c.read_exactly(expected.size());
    if (body != expected) return ::testing::AssertionFailure() << body.size() << " bytes, not the file's";
    return ::testing::AssertionSuccess();
}

// Requests pipelined by a peer that reads slowly wait in the system's buffers, not in the server: it
// holds one answer at a time (of a file, the piece in hand), whatever their targets keep (8,000
// bytes each here), and each answer comes whole in its turn. What it holds is counted: once the
// system's buffers are full, the piece that waits for the peer.
TEST_F(Routes, PipelinedRequestsForAFileWaitUnreadAndEachAnswerComesWhole) {
    auto const big = file_version('a', 256 * 1024);
    put(dir.path() / "webapp/velyx/big.js", big);
    file_server files(root());
    auto& server = *files.server;
    // A query the route does not look at makes the target 8000 bytes long.
    std::string const target = "/big.js?" + std::string(7992, 'q');
    std::string const request = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    std::string pipelined;
    for (int i = 0; i < 32; ++i) pipelined += request;
    // One piece of the file and the answer's head, at most.
    std::size_t const piece = 16 * 1024;
    std::size_t const one_answer = piece + 2048;
    {
        brisq::test::tls_client peer(files.port(), 4096);
        ASSERT_TRUE(peer.write(pipelined));
        // 8 MiB of answers: the system's buffers fill with the first of them, then a piece waits,
        // which counts (more than the target that the answer kept until it was made).
        EXPECT_TRUE(brisq::test::wait_until([&] { return server.unadmitted_held() >= piece; },
                                            std::chrono::seconds(30)))
            << server.unadmitted_held();
        EXPECT_LE(server.unadmitted_held(), one_answer);
        for (int i = 0; i < 32; ++i) {
            EXPECT_LE(server.unadmitted_held(), one_answer) << "answer " << i;
            auto const head = peer.read_head();
            EXPECT_NE(head.find("Content-Length: " + std::to_string(big.size())), std::string::npos) << head;
            ASSERT_TRUE(peer.read_exactly(big.size()) == big) << "answer " << i;
        }
        EXPECT_EQ(server.outbound_total(), 0u) << "connections not yet admitted count apart from dashboards";
    }
    EXPECT_TRUE(brisq::test::wait_until([&] { return server.unadmitted_held() == 0; })) << server.unadmitted_held();
}

// A file that changes while its answer goes out (rewritten in place, cut short, replaced): the
// answer ends short, with its connection, since its length has gone out; what the peer got is the
// first version's, never bytes of another passed off as its. The server holds nothing of it
// afterwards, and the next request gets the file as it now is.
TEST_F(Routes, AFileChangedWhileItIsSentEndsItsAnswerShort) {
    auto const file = dir.path() / "webapp/velyx/big.js";
    auto const first = file_version('a');
    auto const second = file_version('A');
    auto const put_first = [&] {
        put(file, first);
        // Written long ago, as a deployed file is: a change now leaves another time on it.
        timespec const old[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
    };
    struct Case {
        char const* name;
        std::function<void()> change;
        std::string now;  // the file once changed
    };
    std::vector<Case> const cases{
        {"rewritten in place",
         [&] {
             int const fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             EXPECT_EQ(::pwrite(fd, second.data(), second.size(), 0), static_cast<ssize_t>(second.size()));
             ::close(fd);
         },
         second},
        {"cut short", [&] { fs::resize_file(file, first.size() / 2); }, first.substr(0, first.size() / 2)},
        {"replaced",
         [&] {
             put(dir.path() / "webapp/velyx/next.js", second);
             fs::rename(dir.path() / "webapp/velyx/next.js", file);
         },
         second},
    };
    file_server files(root());
    auto& server = *files.server;
    for (auto const& c : cases) {
        put_first();
        {
            brisq::test::tls_client peer(files.port(), 4096);
            ASSERT_TRUE(peer.write("GET /big.js HTTP/1.1\r\nHost: localhost\r\n\r\n")) << c.name;
            auto const head = peer.read_head();
            EXPECT_NE(head.find("Content-Length: " + std::to_string(first.size())), std::string::npos) << head;
            std::string got = peer.read_exactly(256 * 1024);
            c.change();
            for (auto piece = peer.read_view(); !piece.empty(); piece = peer.read_view()) got += piece;
            EXPECT_LT(got.size(), first.size()) << c.name;
            EXPECT_TRUE(got == first.substr(0, got.size())) << c.name << ": bytes of another version";
            EXPECT_NE(peer.end_reason(), "timeout") << c.name;
        }
        EXPECT_TRUE(brisq::test::wait_until([&] { return server.unadmitted_count() == 0 && server.outbound_total() == 0; }))
            << c.name << ": " << server.unadmitted_count() << " connections, " << server.outbound_total() << " bytes held";
        EXPECT_TRUE(fetched(files.port(), "/big.js", c.now)) << c.name;
    }
    server.stop();
    auto const said = brisq::test::fold_console(console.str());
    std::size_t changed = 0;
    for (auto at = said.find("changed while it was sent"); at != std::string::npos;
         at = said.find("changed while it was sent", at + 1))
        ++changed;
    EXPECT_EQ(changed, cases.size()) << said;
}

// What the routes' hook does as a piece of a served file is about to be read: once `change_at`
// lies in the piece, `change` runs, on the server's thread, and `changed_at` keeps where the
// piece begins.
std::function<void()> change;
std::atomic<std::uint64_t> change_at{0};
std::atomic<std::int64_t> changed_at{-1};
void change_in_piece(std::string const&, std::uint64_t at, std::size_t n) {
    auto const mark = change_at.load();
    if (changed_at.load() < 0 && at <= mark && mark < at + n) {
        changed_at = static_cast<std::int64_t>(at);
        change();
    }
}

// A write that lands while a piece of a file's answer is read, after the file was found unchanged
// for it: the piece may hold bytes of the new version, so the answer ends before it, both where
// more pieces would follow and where it is the last (no later piece would find the change).
TEST_F(Routes, AFileRewrittenWhileAPieceOfItIsReadEndsTheAnswerBeforeThatPiece) {
    auto const file = dir.path() / "webapp/velyx/big.js";
    auto const first = file_version('a');
    auto const second = file_version('A');
    change = [&] {
        int const fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, second.data(), second.size(), 0), static_cast<ssize_t>(second.size()));
        ::close(fd);
    };
    struct hooked {
        hooked() { set_piece_read_hook(&change_in_piece); }
        ~hooked() {
            set_piece_read_hook(nullptr);
            change = nullptr;
        }
    } const hook;
    file_server files(root());
    for (std::uint64_t const mark : {first.size() / 2, first.size() - 1}) {
        put(file, first);
        // Written long ago, as a deployed file is: the change leaves another time on it.
        timespec const old[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
        changed_at = -1;
        change_at = mark;
        brisq::test::tls_client peer(files.port(), 4096);
        ASSERT_TRUE(peer.write("GET /big.js HTTP/1.1\r\nHost: localhost\r\n\r\n"));
        auto const head = peer.read_head();
        EXPECT_NE(head.find("Content-Length: " + std::to_string(first.size())), std::string::npos) << head;
        auto const got = peer.read_exactly(first.size());
        ASSERT_GE(changed_at, 0) << "the change at byte " << mark << " never came";
        EXPECT_EQ(got.size(), static_cast<std::uint64_t>(changed_at)) << "the change at byte " << mark;
        EXPECT_TRUE(got == first.substr(0, got.size())) << "the change at byte " << mark << ": bytes of another version";
    }
}

// Strangers that download a large file slowly, past every deadline, in every place there is for
// connections not yet admitted: each holds one piece of it in the server and no descriptor of the
// file, a browser gets the file at its first try (one of them, past its deadline, gives up its
// place), and once they have gone nothing of theirs is left open.
TEST_F(Routes, SlowDownloadsOfAFilePastEveryDeadlineHoldAPieceEachAndLeaveNothingOpen) {
    auto const big = file_version('a');
    put(dir.path() / "webapp/velyx/big.js", big);
    constexpr std::size_t cap = 16;
    file_server files(root(), [](ipn::Server& s) {
        s.unadmitted_limit = cap;
        s.admission_deadline = std::chrono::milliseconds(2000);
        s.network_deadline = std::chrono::milliseconds(2000);
    });
    auto& server = *files.server;
    // What a first connection makes stays.
    ASSERT_TRUE(fetched(files.port(), "/big.js", big));
    ASSERT_TRUE(brisq::test::wait_until([&] { return server.unadmitted_count() == 0; }));
    brisq::test::descriptor_baseline const before;
    ASSERT_TRUE(before.settled()) << before.left();
    {
        brisq::test::stranger_crowd::options o;
        o.what = brisq::test::stranger_crowd::kind::slow_download;
        o.port = files.port();
        o.count = cap;
        o.from = brisq::test::loopback_addresses(2, 8);
        o.rate = 4096;
        o.target = "/big.js";
        o.reopen_after = std::chrono::milliseconds(50);
        auto const started = std::chrono::steady_clock::now();
        brisq::test::stranger_crowd crowd(o);
        ASSERT_TRUE(brisq::test::wait_until([&] { return server.unadmitted_count() >= cap; }, std::chrono::seconds(30)))
            << server.unadmitted_count();
        ASSERT_TRUE(brisq::test::wait_until(
            [&] { return std::chrono::steady_clock::now() - started > 2 * server.admission_deadline; },
            std::chrono::seconds(30)));
        EXPECT_TRUE(brisq::test::wait_until([&] { return crowd.holding() >= cap / 2; })) << crowd.holding();
        // A piece each (and what holding an answer takes), not the file each.
        EXPECT_LE(server.outbound_total(), 2 * cap * (32 + 2) * 1024);
        EXPECT_TRUE(fetched(files.port(), "/big.js", big));
        EXPECT_EQ(crowd.failures(), 0u) << crowd.first_failure();
    }
    EXPECT_TRUE(brisq::test::wait_until(
        [&] {
            return server.unadmitted_count() == 0 && server.outbound_total() == 0 && before.back();
        },
        std::chrono::seconds(20)))
        << server.unadmitted_count() << " connections, " << server.outbound_total() << " bytes held, " << before.left();
}

TEST(ClientConnected, APeerIsAskedForOnceTheModulesRunAndOnlyOnce) {
    brisq::test::certificate certificate;
    auto const made = brisq::test::loopback_server(certificate, "i1");
    auto& server = *made;
    routes r("/nonexistent/", "i1", algo::tpl::ABX, [] {});
    r.install(server);

    // A bus frame a peer sends after its ready is handled after it: once the marker is seen,
    // every ask that ready made is on the bus before it.
    constexpr int marker_mt = 700;
    std::string const marker = "#700\x1C" "dash\x1C\x1C";
    std::atomic<int> connected{0}, markers{0};
    auto pipe = brisq::messaging::evloop::register_pipe();
    pipe->subscribe(brisq::messaging::mt{41}, [&](auto const&) { ++connected; });
    pipe->subscribe(brisq::messaging::mt{marker_mt}, [&](auto const&) { ++markers; });
    auto admitted = [&](brisq::test::dashboard_client& d, int marker_count) {
        d.send(ipn::ev::IPN_Handshake(4, "dash", "1", "", "").raw_event()->dump());
        d.send(ipn::ev::IPN_Ready().raw_event()->dump());
        d.send(marker);
        return brisq::test::wait_until([&] { return markers == marker_count; });
    };

    server.run();
    ASSERT_TRUE(brisq::test::wait_until([&] { return server.bound_port() != 0; }));
    brisq::test::dashboard_client early(server.bound_port());
    ASSERT_TRUE(admitted(early, 1));
    EXPECT_EQ(connected, 0);

    r.modules_running();
    r.modules_running();
    brisq::messaging::evloop::notify(std::make_shared<brisq::messaging::raw_event>(marker, "test"));
    ASSERT_TRUE(brisq::test::wait_until([&] { return markers == 2; }));
    EXPECT_EQ(connected, 1);

    brisq::test::dashboard_client late(server.bound_port());
    ASSERT_TRUE(admitted(late, 3));
    EXPECT_EQ(connected, 2);
    early.close();
    late.close();
    server.stop();
    pipe->stop();
}

}  // namespace
}  // namespace brisq::app
