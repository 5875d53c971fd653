#include <openssl/ssl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string_view>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include "tests/ipn/server_fixture.hpp"
#include "tests/support/ipn/dashboard_client.hpp"
#include "tests/support/ipn/tls_client.hpp"

using brisq::ipn::HttpRequest;
using brisq::ipn::HttpResponse;
using brisq::ipn::Server;
using brisq::test::server_fixture;
using brisq::test::tls_client;
using brisq::test::tls_exchange;

namespace {

std::string request(std::string const& method, std::string const& target, std::string const& body = {}) {
    std::string r = method + " " + target + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
    if (!body.empty() || method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

std::string response(std::string const& status, std::string const& headers, std::string const& body) {
    return "HTTP/1.1 " + status + "\r\nServer: Brisq IPN Server version " + brisq::version::as_string() + "\r\n" +
           headers + "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Sends the bytes (over TLS when `tls`), then ends this side's sending without a TLS
// close_notify, as a peer that is cut off does, and reads until the server closes: by then the
// server has said whatever it says about the connection.
std::string send_then_cut(std::uint16_t port, std::string const& bytes, bool tls) {
    namespace net = boost::asio;
    namespace beast = boost::beast;
    net::io_context ioc;
    net::ssl::context ctx{net::ssl::context::tls_client};
    SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_3_VERSION);
    ctx.set_verify_mode(net::ssl::verify_none);
    beast::ssl_stream<beast::tcp_stream> stream{ioc, ctx};
    auto& socket = beast::get_lowest_layer(stream).socket();
    std::string received;
    std::array<char, 4096> chunk{};
    std::function<void()> read = [&] {
        auto done = [&](beast::error_code ec, std::size_t n) {
            received.append(chunk.data(), n);
            if (!ec) read();
        };
        if (tls)
            stream.async_read_some(net::buffer(chunk), done);
        else
            socket.async_read_some(net::buffer(chunk), done);
    };
    auto cut = [&](beast::error_code ec, std::size_t) {
        if (ec) return;
        socket.shutdown(net::ip::tcp::socket::shutdown_send, ec);
        read();
    };
    socket.async_connect({net::ip::make_address("127.0.0.1"), port}, [&](beast::error_code ec) {
        if (ec) return;
        if (!tls) return net::async_write(socket, net::buffer(bytes), cut);
        stream.async_handshake(net::ssl::stream_base::client, [&](beast::error_code ec2) {
            if (!ec2) net::async_write(stream, net::buffer(bytes), cut);
        });
    });
    ioc.run_for(std::chrono::seconds(10));
    return received;
}

// What a HEAD is answered: the head of that answer, its Content-Length included, and no body.
std::string head_response(std::string const& status, std::string const& headers, std::string const& body) {
    auto const whole = response(status, headers, body);
    return whole.substr(0, whole.size() - body.size());
}

std::string const cors = "Access-Control-Allow-Origin: *\r\n";
std::string const html = "Content-Type: text/html\r\n";

std::string const upgrade_request =
    "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// What "/big" answers: 2 MB, more than the socket buffers of both sides hold.
std::string const big_body = [] {
    std::string b(2 * 1024 * 1024, ' ');
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    return b;
}();

// One HTTP answer read whole: its head and the body its Content-Length announces.
struct answer {
    std::string head;
    std::string body;
};
answer read_answer(tls_client& client) {
    answer a;
    a.head = client.read_head();
    auto const at = a.head.find("Content-Length: ");
    if (at != std::string::npos) a.body = client.read_exactly(std::stoul(a.head.substr(at + 16)));
    return a;
}

// The first message of a WebSocket server: one unmasked text frame.
std::string first_websocket_text(tls_client& client) {
    auto const start = client.read_exactly(2);
    if (start.size() < 2 || static_cast<unsigned char>(start[0]) != 0x81) return "(no text frame)";
    std::size_t length = static_cast<unsigned char>(start[1]) & 0x7F;
    if (length == 126) {
        auto const l = client.read_exactly(2);
        if (l.size() < 2) return "(cut)";
        length = (std::size_t{static_cast<unsigned char>(l[0])} << 8) | static_cast<unsigned char>(l[1]);
    } else if (length == 127) {
        return "(too long)";
    }
    return client.read_exactly(length);
}

}  // namespace

class HttpServer : public server_fixture {
protected:
    std::atomic<int> handler_calls{0};

    std::uint16_t start_with_handlers() {
        auto& s = make_server();
        s.add_http_get_request_handler([this](HttpRequest& req, HttpResponse& res) {
            ++handler_calls;
            if (req.target == "/big") {
                res.body = big_body;
                return true;
            }
            if (req.target != "/hello") return false;
            res.set("Content-Type", Server::get_mime_type(req.target + ".html"));
            res.body = "hi";
            return true;
        });
        s.add_http_get_request_handler([this](HttpRequest&, HttpResponse&) {
            ++handler_calls;
            return false;
        });
        s.set_http_post_request_handler([this](HttpRequest& req, HttpResponse& res) {
            ++handler_calls;
            res.set("Content-Type", Server::MIME_TYPE_JSON);
            res.body = "got " + std::to_string(req.body.size());
        });
        return start();
    }
};

TEST_F(HttpServer, AnswersEachRouteByteForByte) {
    auto const port = start_with_handlers();
    struct Case {
        std::string request;
        std::string expected;
    };
    std::vector<Case> const cases{
        {request("GET", "index.html"), response("400 Bad Request", html, "Illegal request target")},
        {request("GET", "/a/../b"), response("400 Bad Request", html, "Illegal request target")},
        {request("OPTIONS", "/notes..txt"), response("400 Bad Request", html, "Illegal request target")},
        {request("OPTIONS", "/x"),
         response("200 OK",
                  cors + "Access-Control-Allow-Headers: *\r\nAccess-Control-Allow-Methods: *\r\n", "")},
        {request("GET", "/hello"), response("200 OK", cors + html, "hi")},
        {request("GET", "/x"), response("404 Not Found", cors + html, "File /x is not found on this server")},
        {request("POST", "/p", "abc"), response("200 OK", cors + "Content-Type: application/json\r\n", "got 3")},
        {request("HEAD", "/x"), head_response("400 Bad Request", html, "Unsupported HTTP Method")},
        {request("DELETE", "/x"), response("400 Bad Request", html, "Unsupported HTTP Method")},
    };
    for (auto const& c : cases) {
        auto const r = tls_exchange(port, c.request, TLS1_3_VERSION);
        EXPECT_TRUE(r.connected) << r.handshake_error;
        EXPECT_EQ(r.received, c.expected) << c.request;
    }
}

TEST_F(HttpServer, OptionsAndIllegalTargetsNeverReachTheHandlers) {
    auto const port = start_with_handlers();
    tls_exchange(port, request("OPTIONS", "/hello"), TLS1_3_VERSION);
    tls_exchange(port, request("GET", "/a/.."), TLS1_3_VERSION);
    EXPECT_EQ(handler_calls, 0);
    tls_exchange(port, request("GET", "/x"), TLS1_3_VERSION);
    EXPECT_EQ(handler_calls, 2);  // both GET handlers declined
}

TEST_F(HttpServer, WithoutHandlersGetAndPostAreRefused) {
    make_server();
    auto const port = start();
    EXPECT_EQ(tls_exchange(port, request("GET", "/x"), TLS1_3_VERSION).received,
              response("400 Bad Request", cors + html, "HTTP GET request handler is not available"));
    EXPECT_EQ(tls_exchange(port, request("POST", "/x"), TLS1_3_VERSION).received,
              response("400 Bad Request", cors + html, "HTTP POST request handler is not available"));
}

TEST_F(HttpServer, PipelinedRequestsAreAnsweredInOrderOnOneConnection) {
    auto const port = start_with_handlers();
    std::string const keep = "GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n";
    std::string const keep_404 = "GET /nope HTTP/1.1\r\nHost: localhost\r\n\r\n";
    std::string const h = "Server: Brisq IPN Server version " + brisq::version::as_string() + "\r\n";
    auto const r = tls_exchange(port, keep + keep_404 + request("GET", "/hello"), TLS1_3_VERSION);
    EXPECT_EQ(r.received, "HTTP/1.1 200 OK\r\n" + h + cors + html + "Content-Length: 2\r\n\r\nhi" +
                              "HTTP/1.1 404 Not Found\r\n" + h + cors + html +
                              "Content-Length: 38\r\n\r\nFile /nope is not found on this server" +
                              response("200 OK", cors + html, "hi"));
}

// A response to a HEAD has no content: on a kept-alive connection the next answer follows its head
// at once, whether the next request came in the same write or once the head was read.
TEST_F(HttpServer, AHeadIsAnsweredWithItsHeadAloneAndTheConnectionGoesOn) {
    auto const port = start_with_handlers();
    std::string const h = "Server: " + server_header() + "\r\n";
    std::string const get = request("GET", "/hello");  // the last: the server closes after it
    std::string const got = response("200 OK", cors + html, "hi");
    struct Case {
        std::string head;      // the HEAD request, kept alive
        std::string answered;  // the head of its answer
    };
    std::vector<Case> const cases{
        {"HEAD /hello HTTP/1.1\r\nHost: localhost\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n" + h + html + "Content-Length: 23\r\n\r\n"},
        {"HEAD /a/../b HTTP/1.1\r\nHost: localhost\r\n\r\n",
         "HTTP/1.1 400 Bad Request\r\n" + h + html + "Content-Length: 22\r\n\r\n"},
    };
    for (auto const& c : cases) {
        auto const pipelined = tls_exchange(port, c.head + get, TLS1_3_VERSION);
        EXPECT_EQ(pipelined.received, c.answered + got) << c.head;
        EXPECT_TRUE(pipelined.closed_by_server) << c.head;

        tls_client client(port);
        ASSERT_TRUE(client.write(c.head));
        EXPECT_EQ(client.read_head(), c.answered);
        ASSERT_TRUE(client.write(get));
        auto const next = read_answer(client);
        EXPECT_EQ(next.head + next.body, got) << c.head;
        EXPECT_EQ(client.read_some(), "") << c.head;
        EXPECT_EQ(client.end_reason(), "close_notify") << c.head;
    }
    EXPECT_EQ(handler_calls, 4);  // the GETs' only
}

TEST_F(HttpServer, BodyOverTheLimitOf65536BytesIsAnswered413AndTheConnectionClosed) {
    auto const port = start_with_handlers();
    auto const at_limit = tls_exchange(port, request("POST", "/p", std::string(65536, 'a')), TLS1_3_VERSION);
    EXPECT_EQ(at_limit.received, response("200 OK", cors + "Content-Type: application/json\r\n", "got 65536"));
    EXPECT_EQ(handler_calls, 1);
    // Bigger than the socket buffers hold at once, as a 70 KB registration is.
    for (std::size_t const size : {std::size_t{65537}, std::size_t{70 * 1024}, std::size_t{1024 * 1024}}) {
        auto const over = tls_exchange(port, request("POST", "/register", std::string(size, 'a')), TLS1_3_VERSION);
        EXPECT_TRUE(over.connected);
        EXPECT_EQ(over.received, response("413 Payload Too Large", html, "Request body over 65536 bytes")) << size;
        EXPECT_TRUE(over.closed_by_server) << size;
    }
    EXPECT_EQ(handler_calls, 1);
    EXPECT_EQ(brisq::test::fold_console(console.text()).find("UNHANDLED"), std::string::npos);
    auto const lines = brisq::test::fold_console(console.text());
    std::size_t said = 0;
    for (auto p = lines.find("request body over 65536 bytes, answered 413"); p != std::string::npos;
         p = lines.find("request body over 65536 bytes, answered 413", p + 1))
        ++said;
    EXPECT_EQ(said, 3u) << lines;
}

// The server's deadline, shortened: a whole request must arrive within it; an answer may take any
// time, so long as the peer takes some of it within every deadline.
class HttpDeadlines : public HttpServer {
protected:
    static constexpr std::chrono::milliseconds deadline{2000};
    // What "/export" answers, made a piece at a time as the connection asks for it.
    static constexpr std::uint64_t export_size = 32 * 1024 * 1024;
    // Its bytes: a pattern whose length is prime, so that no piece or read lines up with it.
    static std::string const& pattern() {
        static std::string const p = [] {
            std::string text(65521, ' ');
            for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
            return text;
        }();
        return p;
    }
    // The export's bytes from `at` on, `n` of them.
    static std::string_view export_bytes(std::uint64_t at, std::size_t n, std::string& room) {
        room.clear();
        while (room.size() < n) {
            auto const from = static_cast<std::size_t>((at + room.size()) % pattern().size());
            room.append(pattern(), from, std::min(pattern().size() - from, n - room.size()));
        }
        return room;
    }

    std::atomic<std::uint64_t> made{0};
    // Export answers the server still holds.
    std::atomic<int> exports_held{0};

    std::uint16_t start_with_export(std::chrono::milliseconds network_deadline = deadline) {
        auto& s = make_server();
        s.network_deadline = network_deadline;
        s.add_http_get_request_handler([this](HttpRequest& req, HttpResponse& res) {
            if (req.target != "/export") return false;
            res.deferred = [this](HttpResponse&) -> std::optional<brisq::ipn::HttpBodyStream> {
                ++exports_held;
                auto const at = std::shared_ptr<std::uint64_t>(new std::uint64_t(0), [this](std::uint64_t* p) {
                    --exports_held;
                    delete p;
                });
                auto next = [this, at](std::string& piece) {
                    auto const n = static_cast<std::size_t>(std::min<std::uint64_t>(64 * 1024, export_size - *at));
                    export_bytes(*at, n, piece);
                    *at += n;
                    made += n;
                    return *at < export_size;
                };
                return brisq::ipn::HttpBodyStream{export_size, std::move(next)};
            };
            return true;
        });
        s.add_http_get_request_handler([](HttpRequest& req, HttpResponse& res) {
            if (req.target != "/big") return false;
            res.body = big_body;
            return true;
        });
        s.set_http_post_request_handler(
            [](HttpRequest& req, HttpResponse& res) { res.body = "got " + std::to_string(req.body.size()); });
        return start();
    }

    // A peer on a slow link: the bytes go out in `pieces` parts, one every `pace` (the pace is
    // the peer's own, not a wait for the server).
    static bool send_slowly(tls_client& client, std::string const& bytes, std::size_t pieces,
                            std::chrono::milliseconds pace) {
        std::size_t const step = (bytes.size() + pieces - 1) / pieces;
        for (std::size_t at = 0; at < bytes.size(); at += step) {
            if (at > 0) std::this_thread::sleep_for(pace);
            if (!client.write(bytes.substr(at, step))) return false;
        }
        return true;
    }
};

TEST_F(HttpDeadlines, AStreamedAnswerReadSlowlyForLongerThanTheDeadlineArrivesWholeAndStreamed) {
    auto const port = start_with_export();
    tls_client client(port);
    auto const started = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.write("GET /export HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    auto const head = client.read_head();
    ASSERT_NE(head.find("Content-Length: " + std::to_string(export_size) + "\r\n"), std::string::npos) << head;
    std::uint64_t got = 0, most_ahead = 0;
    std::uint64_t next_pause = 0;
    bool identical = true;
    std::string expected;
    while (got < export_size) {
        auto const piece = client.read_view(std::min<std::uint64_t>(64 * 1024, export_size - got));
        if (piece.empty()) break;
        identical = identical && piece == export_bytes(got, piece.size(), expected);
        got += piece.size();
        most_ahead = std::max(most_ahead, made.load() - got);
        // About 8 MiB a second: the whole answer takes longer than the deadline.
        if (got >= next_pause) {
            std::this_thread::sleep_for(std::chrono::milliseconds(125));
            next_pause += 1024 * 1024;
        }
    }
    auto const took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(got, export_size) << client.end_reason();
    EXPECT_TRUE(identical);
    EXPECT_GT(took, 3 * deadline / 2) << "the reading must outlast the deadline for this to show anything";
    // Made as it is taken: what runs ahead of the reader is what the socket buffers hold.
    EXPECT_LT(most_ahead, export_size / 4);
    // The connection stays open for the next request.
    ASSERT_TRUE(client.write("GET /big HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    auto const next = read_answer(client);
    EXPECT_TRUE(next.body == big_body) << next.head;
    EXPECT_EQ(brisq::test::fold_console(console.text()).find("ERROR"), std::string::npos) << console.text();
}

// A peer on a slow link takes an answer steadily, far slower than the system's send buffer
// drains at full speed: a piece may wait longer than the deadline for room, but the peer takes
// bytes all along, so the connection stays, for several deadlines.
TEST_F(HttpDeadlines, AnAnswerTakenSlowlyIsNotCutHoweverLongAPieceWaitsForRoom) {
    auto const port = start_with_export();
    tls_client client(port);
    ASSERT_TRUE(client.write("GET /export HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    ASSERT_EQ(client.read_head().substr(0, 17), "HTTP/1.1 200 OK\r\n");
    constexpr double bytes_per_second = 64 * 1024.0;
    auto const started = std::chrono::steady_clock::now();
    std::size_t got = 0;
    while (std::chrono::steady_clock::now() - started < 3 * deadline) {
        auto const piece = client.read_view(4096);
        if (piece.empty()) break;
        got += piece.size();
        // The reader's own pace, not a wait for the server.
        std::this_thread::sleep_until(started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                    std::chrono::duration<double>(got / bytes_per_second)));
    }
    EXPECT_FALSE(client.ended()) << client.end_reason() << " after " << got << " bytes";
    EXPECT_EQ(brisq::test::fold_console(console.text()).find("ERROR"), std::string::npos) << console.text();
}

// A peer that stops taking an answer, or stops sending its request's body, is cut once it has
// made no progress for the deadline, and the server lets go of what it held for it.
TEST_F(HttpDeadlines, APeerThatStallsIsCutAfterTheDeadline) {
    auto const port = start_with_export();
    struct Case {
        std::string name;
        std::string request;
        bool reads_some;  // of the answer, before it stalls
        std::string step;
    };
    std::vector<Case> const cases{
        {"stops reading an answer", "GET /export HTTP/1.1\r\nHost: localhost\r\n\r\n", true,
         "brisq::ipn::ServerHTTPSession::on_write()"},
        {"stops sending a body", "POST /p HTTP/1.1\r\nHost: localhost\r\nContent-Length: 60000\r\n\r\n" +
                                     std::string(1000, 'a'),
         false, "brisq::ipn::ServerHTTPSession::on_read()"},
    };
    for (auto const& c : cases) {
        auto const before = console.text().size();
        tls_client client(port);
        ASSERT_TRUE(client.write(c.request)) << c.name;
        std::uint64_t got = 0;
        if (c.reads_some) {
            ASSERT_EQ(client.read_head().substr(0, 17), "HTTP/1.1 200 OK\r\n") << c.name;
            got = client.read_exactly(64 * 1024).size();
        }
        auto const stalled = std::chrono::steady_clock::now();
        EXPECT_TRUE(brisq::test::wait_until(
            [&] {
                auto const said = brisq::test::fold_console(console.text().substr(before));
                return said.find("ERROR " + c.step) != std::string::npos && said.find("timeout") != std::string::npos;
            },
            10 * deadline))
            << c.name << ": " << console.text();
        EXPECT_GE(std::chrono::steady_clock::now() - stalled, deadline / 2) << c.name;
        EXPECT_TRUE(brisq::test::wait_until([&] { return exports_held == 0; })) << c.name;
        // What the peer finds then: what was already on its way, and the end of the connection.
        for (auto piece = client.read_view(); !piece.empty(); piece = client.read_view()) got += piece.size();
        EXPECT_NE(client.end_reason(), "timeout") << c.name;
        EXPECT_NE(client.end_reason(), "close_notify") << c.name;
        if (c.reads_some) {
            EXPECT_LT(got, export_size) << c.name;
        }
    }
}

// A request must arrive whole within the deadline, body included: one sent slowly within it is
// read (or read and dropped when it is over the limit, also behind answers still going out) and
// answered; one trickled for longer, each piece well within the deadline, is cut as one that
// stops, and reported once as a time-out.
TEST_F(HttpDeadlines, ABodyIsAnsweredWithinTheDeadlineAndCutPastItHoweverSteadilyItComes) {
    // The fixture's deadline, unless this machine is too busy now to send a body within it (the
    // answer ahead and the body's pieces cost time of their own): then one it can keep.
    auto limit = deadline;
    auto port = start_with_export(limit);
    std::string const h = "HTTP/1.1 200 OK\r\nServer: " + server_header() + "\r\n" + cors;
    struct Case {
        std::string name;
        std::string before;  // pipelined ahead of the body's request, and read whole before the body ends
        std::string before_answer;
        std::size_t body;
        int pace;            // between the body's 20 pieces: the deadline divided by this
        std::string answer;  // empty: cut without an answer
        bool closed;
    };
    std::vector<Case> const cases{
        {"under the limit, within the deadline", "", "", 60000, 50, h + "Content-Length: 9\r\n\r\ngot 60000", false},
        {"over the limit, behind a 2 MB answer, within the deadline", "GET /big HTTP/1.1\r\nHost: localhost\r\n\r\n",
         h + "Content-Length: " + std::to_string(big_body.size()) + "\r\n\r\n" + big_body, 16 * 65536, 50,
         response("413 Payload Too Large", html, "Request body over 65536 bytes"), true},
        {"under the limit, trickled past the deadline", "", "", 60000, 10, "", true},
        {"over the limit, behind a 2 MB answer, trickled past the deadline",
         "GET /big HTTP/1.1\r\nHost: localhost\r\n\r\n",
         h + "Content-Length: " + std::to_string(big_body.size()) + "\r\n\r\n" + big_body, 16 * 65536, 10, "", true},
    };
    for (auto const& c : cases) {
        for (int tries = 1;; ++tries) {
            auto const before = console.text().size();
            tls_client client(port);
            std::string const body(c.body, 'b');
            std::string const head =
                "POST /p HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(c.body) + "\r\n\r\n";
            constexpr std::size_t pieces = 20;
            auto const started = std::chrono::steady_clock::now();
            ASSERT_TRUE(client.write(c.before + head + body.substr(0, c.body / pieces))) << c.name;
            if (!c.before.empty()) {
                // Taken whole now: the answers ahead are all written while the body still comes.
                auto const a = read_answer(client);
                EXPECT_TRUE(a.head + a.body == c.before_answer) << c.name << ": " << a.head;
            }
            bool const sent = send_slowly(client, body.substr(c.body / pieces), pieces - 1, limit / c.pace);
            auto const took =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            if (!c.answer.empty() && took >= limit && tries < 3) {
                // Sent past the deadline, this shows nothing: again, with twice what it took.
                limit = 2 * took;
                server->stop();
                port = start_with_export(limit);
                continue;
            }
            auto const said = [&] { return brisq::test::fold_console(console.text().substr(before)); };
            if (!c.answer.empty()) {
                EXPECT_TRUE(sent) << c.name << ": " << client.end_reason() << "; sent in " << took.count()
                                  << " ms, the deadline " << limit.count() << " ms";
                auto const a = read_answer(client);
                EXPECT_EQ(a.head + a.body, c.answer) << c.name;
                EXPECT_EQ(said().find("ERROR"), std::string::npos) << c.name << ": " << said();
            } else {
                EXPECT_EQ(client.read_some(), "") << c.name;
                EXPECT_TRUE(brisq::test::wait_until(
                    [&] {
                        return said().find("ERROR brisq::ipn::ServerHTTPSession::on_read()") != std::string::npos &&
                               said().find("timeout") != std::string::npos;
                    },
                    std::max<std::chrono::milliseconds>(std::chrono::seconds(10), 2 * limit)))
                    << c.name << ": " << said();
            }
            if (c.closed) {
                EXPECT_EQ(client.read_some(), "") << c.name;
                EXPECT_NE(client.end_reason(), "timeout") << c.name;
            }
            break;
        }
    }
}

// A request's clock starts once every answer ahead of it is written: until then its peer may be
// busy taking them. Pipelined behind two long answers, each taken for longer than the deadline, a
// body comes a piece at a time all along, its last piece once the answers are in: it is answered,
// although it came for more than twice the deadline.
TEST_F(HttpDeadlines, ARequestsClockStartsOnceEveryAnswerAheadOfItIsWritten) {
    auto const port = start_with_export();
    tls_client client(port);
    std::string const body(60000, 'b');
    constexpr std::size_t pieces = 12;
    std::size_t const piece = body.size() / pieces;
    std::size_t sent = piece;
    auto const started = std::chrono::steady_clock::now();
    std::string const get_export = "GET /export HTTP/1.1\r\nHost: localhost\r\n\r\n";
    ASSERT_TRUE(client.write(get_export + get_export + "POST /p HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, piece)));
    // Each export is taken at about 8 MiB a second for its first 20 MiB (two and a half seconds),
    // then as fast as it comes; a piece of the body goes every 4 MiB taken.
    auto const take_export = [&] {
        if (client.read_head().substr(0, 17) != "HTTP/1.1 200 OK\r\n") return false;
        std::uint64_t got = 0, next_pause = 0, next_piece = 4 * 1024 * 1024;
        while (got < export_size) {
            auto const view = client.read_view(std::min<std::uint64_t>(64 * 1024, export_size - got));
            if (view.empty()) return false;
            got += view.size();
            if (got >= next_pause && got < 20 * 1024 * 1024) {
                std::this_thread::sleep_for(std::chrono::milliseconds(125));  // the reader's own pace
                next_pause += 1024 * 1024;
            }
            if (got >= next_piece && sent + piece < body.size()) {
                if (!client.write(body.substr(sent, piece))) return false;
                sent += piece;
                next_piece += 4 * 1024 * 1024;
            }
        }
        return true;
    };
    ASSERT_TRUE(take_export()) << "the first answer: " << client.end_reason();
    ASSERT_TRUE(take_export()) << "the second answer: " << client.end_reason();
    ASSERT_TRUE(client.write(body.substr(sent)));
    EXPECT_GT(std::chrono::steady_clock::now() - started, 2 * deadline)
        << "the body must come for longer than the deadline for this to show anything";
    auto const a = read_answer(client);
    EXPECT_EQ(a.head.substr(0, 17), "HTTP/1.1 200 OK\r\n") << client.end_reason();
    EXPECT_EQ(a.body, "got 60000");
    EXPECT_EQ(brisq::test::fold_console(console.text()).find("ERROR"), std::string::npos) << console.text();
}

// A connection cut short, in its TLS handshake or in a request, is an ordinary end that says
// nothing; a request that cannot be read is answered and logged on one line, naming the session.
TEST_F(HttpServer, ConnectionsCutShortSayNothingAndUnreadableRequestsAreReportedOnce) {
    auto const port = start_with_handlers();
    ASSERT_TRUE(console.wait_for("Starting IOC #2"));
    std::string const hello_start("\x16\x03\x01\x00\xC8\x01\x00\x00\xC4\x03\x03", 11);
    struct Case {
        std::string name;
        std::string bytes;
        bool tls;
        std::string answer;  // what the server sends before it closes
        bool reported;
    };
    std::vector<Case> const cases{
        {"TLS handshake cut", hello_start, false, "", false},
        {"request cut in its headers", "GET /hello HTTP/1.1\r\nHost: local", true, "", false},
        {"connection cut between requests", "GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n", true,
         "HTTP/1.1 200 OK\r\nServer: Brisq IPN Server version " + brisq::version::as_string() + "\r\n" + cors + html +
             "Content-Length: 2\r\n\r\nhi",
         false},
        {"malformed request", "NOT A REQUEST\r\n\r\n", true,
         response("400 Bad Request", html, "Malformed request"), true},
    };
    for (auto const& c : cases) {
        auto const before = brisq::test::fold_console(console.text());
        auto const received = send_then_cut(port, c.bytes, c.tls);
        auto const said = brisq::test::fold_console(console.text()).substr(before.size());
        EXPECT_EQ(received, c.answer) << c.name;
        EXPECT_EQ(said.find("UNHANDLED"), std::string::npos) << c.name << ": " << said;
        EXPECT_EQ(said.find("ERROR"), std::string::npos) << c.name << ": " << said;
        if (!c.reported) {
            EXPECT_EQ(said, "") << c.name;
            continue;
        }
        EXPECT_NE(said.find("HTTPS session 127.0.0.1:"), std::string::npos) << said;
        EXPECT_NE(said.find("Malformed request, answered 400"), std::string::npos) << said;
    }
}

// A WebSocket upgrade sent in the same write as a request before it: the stream goes to the
// WebSocket session only once the answer before it is written, however slowly the peer reads it.
// Behind an answer that closes the connection, the upgrade is never read.
TEST_F(HttpServer, AnUpgradePipelinedBehindAnAnswerIsTakenOnceTheAnswerIsWritten) {
    auto const port = start_with_handlers();
    std::string const h = "Server: " + server_header() + "\r\n";
    struct Case {
        std::string name;
        std::string before;
        std::string head;  // of the answer before the upgrade
        std::string body;
        bool upgraded;
    };
    std::vector<Case> const cases{
        {"behind a 2 MB answer", "GET /big HTTP/1.1\r\nHost: localhost\r\n\r\n",
         "HTTP/1.1 200 OK\r\n" + h + cors + "Content-Length: " + std::to_string(big_body.size()) + "\r\n\r\n",
         big_body, true},
        {"behind a 404", "GET /nope HTTP/1.1\r\nHost: localhost\r\n\r\n",
         "HTTP/1.1 404 Not Found\r\n" + h + cors + html + "Content-Length: 38\r\n\r\n",
         "File /nope is not found on this server", true},
        {"behind a closing answer", request("GET", "/big"),
         "HTTP/1.1 200 OK\r\n" + h + cors + "Connection: close\r\nContent-Length: " +
             std::to_string(big_body.size()) + "\r\n\r\n",
         big_body, false},
    };
    for (auto const& c : cases) {
        tls_client client(port);
        ASSERT_TRUE(client.write(c.before + upgrade_request)) << c.name;
        // The peer reads nothing for a while: the answer's write waits on it with the upgrade read.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        auto const a = read_answer(client);
        EXPECT_EQ(a.head, c.head) << c.name;
        EXPECT_TRUE(a.body == c.body) << c.name << ": " << a.body.size() << " bytes";
        if (c.upgraded) {
            auto const switching = client.read_head();
            EXPECT_EQ(switching.substr(0, 34), "HTTP/1.1 101 Switching Protocols\r\n") << c.name;
            EXPECT_NE(switching.find(h), std::string::npos) << switching;
            EXPECT_EQ(first_websocket_text(client).substr(0, 3), "@1" + FS) << c.name;
        } else {
            EXPECT_EQ(client.read_some(), "") << c.name;
            EXPECT_EQ(client.end_reason(), "close_notify") << c.name;
        }
    }
    EXPECT_EQ(brisq::test::fold_console(console.text()).find("ERROR"), std::string::npos) << console.text();
}

// Whatever follows a request that ends the connection is not read: one answer, then the
// TLS close.
TEST_F(HttpServer, RequestsAfterAClosingOneGoUnanswered) {
    auto const port = start_with_handlers();
    tls_client client(port);
    ASSERT_TRUE(client.write(request("GET", "/hello") + "GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n" +
                             upgrade_request));
    auto const a = read_answer(client);
    EXPECT_EQ(a.head + a.body, response("200 OK", cors + html, "hi"));
    EXPECT_EQ(client.read_some(), "");
    EXPECT_EQ(client.end_reason(), "close_notify");
    EXPECT_EQ(handler_calls, 1);
    EXPECT_EQ(server->session_count(), 0u);
}

// A request the parser refuses, or whose head passes 8192 bytes, is answered and ends the
// connection; the answers before it on the connection go out first. Nothing is reported as an error.
TEST_F(HttpServer, MalformedAndOverlongRequestsAreAnsweredAndEndTheConnection) {
    auto const port = start_with_handlers();
    ASSERT_TRUE(console.wait_for("Starting IOC #2"));
    auto const malformed = response("400 Bad Request", html, "Malformed request");
    auto const too_long = response("431 Request Header Fields Too Large", html, "Request header over 8192 bytes");
    std::string many_fields;
    for (int i = 0; i < 100; ++i) many_fields += "X-Field-" + std::to_string(i) + ": " + std::string(80, 'v') + "\r\n";
    std::string const keep = "GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n";
    struct Case {
        std::string name;
        std::string bytes;
        std::string expected;
    };
    std::vector<Case> const cases{
        {"method with a character outside a token", "G@T /hello HTTP/1.1\r\nHost: localhost\r\n\r\n", malformed},
        {"unknown version", "GET /hello HTTP/7\r\nHost: localhost\r\n\r\n", malformed},
        {"header line without a colon", "GET /hello HTTP/1.1\r\nHost localhost\r\n\r\n", malformed},
        {"content length not a number", "POST /p HTTP/1.1\r\nHost: localhost\r\nContent-Length: ten\r\n\r\n",
         malformed},
        {"target of 9000 bytes", "GET /" + std::string(9000, 't') + " HTTP/1.1\r\nHost: localhost\r\n\r\n",
         too_long},
        {"header block of 10 kB", "GET /hello HTTP/1.1\r\nHost: localhost\r\n" + many_fields + "\r\n", too_long},
        {"behind a good request, before another", keep + "G@T / HTTP/1.1\r\n\r\n" + keep,
         "HTTP/1.1 200 OK\r\nServer: " + server_header() + "\r\n" + cors + html + "Content-Length: 2\r\n\r\nhi" +
             malformed},
        {"unknown method: answered, the connection goes on", "FOO /hello HTTP/1.1\r\nHost: localhost\r\n\r\n" +
             request("GET", "/hello"),
         "HTTP/1.1 400 Bad Request\r\nServer: " + server_header() + "\r\n" + html +
             "Content-Length: 23\r\n\r\nUnsupported HTTP Method" + response("200 OK", cors + html, "hi")},
    };
    for (auto const& c : cases) {
        auto const r = tls_exchange(port, c.bytes, TLS1_3_VERSION);
        EXPECT_EQ(r.received, c.expected) << c.name;
        EXPECT_TRUE(r.closed_by_server) << c.name;
    }
    EXPECT_EQ(handler_calls, 2);  // the good ones only
    auto const said = brisq::test::fold_console(console.text());
    EXPECT_EQ(said.find("ERROR"), std::string::npos) << said;
    EXPECT_EQ(said.find("UNHANDLED"), std::string::npos) << said;
    EXPECT_NE(said.find("Request header over 8192 bytes, answered 431"), std::string::npos) << said;
}

TEST_F(HttpServer, OnlyTls13IsSpoken) {
    auto const port = start_with_handlers();
    auto const old = tls_exchange(port, request("GET", "/hello"), TLS1_2_VERSION);
    EXPECT_FALSE(old.connected);
    EXPECT_NE(old.handshake_error, "");
    EXPECT_TRUE(console.wait_for("brisq::ipn::ServerHTTPSession::on_handshake()"));
    EXPECT_TRUE(tls_exchange(port, request("GET", "/hello"), TLS1_3_VERSION).connected);
}

TEST_F(HttpServer, PlainHttpGetsNoBytesAndAWarning) {
    auto const port = start_with_handlers();
    auto const r = brisq::test::plain_exchange(port, "GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_TRUE(r.connected);
    EXPECT_EQ(r.received, "");
    EXPECT_TRUE(r.closed_by_server);
    EXPECT_TRUE(console.wait_for("Plain HTTP request"));
}

TEST_F(HttpServer, HandlerFailureAnswersThatRequestOnly) {
    auto& s = make_server();
    s.add_http_get_request_handler([](HttpRequest& req, HttpResponse& res) -> bool {
        if (req.target == "/boom") throw std::runtime_error("handler broke");
        res.body = "ok";
        return true;
    });
    auto const port = start();
    auto const r = tls_exchange(port, request("GET", "/boom"), TLS1_3_VERSION);
    EXPECT_EQ(r.received.substr(0, 34), "HTTP/1.1 500 Internal Server Error");
    EXPECT_TRUE(console.contains("handler broke"));
    EXPECT_EQ(tls_exchange(port, request("GET", "/fine"), TLS1_3_VERSION).received, response("200 OK", cors, "ok"));
}

TEST_F(HttpServer, RouterRejectsAnEmptyTarget) {
    auto& s = make_server();
    HttpRequest req;
    req.method = "GET";
    req.target = "";
    auto const res = s.handle_request(req);
    EXPECT_EQ(res.status, 400u);
    EXPECT_EQ(res.body, "Illegal request target");
    EXPECT_EQ(res.header("server"), server_header());
    EXPECT_EQ(res.header("Access-Control-Allow-Origin"), "");
}

TEST(ServerMimeType, ByExactExtension) {
    struct Case {
        std::string path;
        std::string type;
    };
    for (auto const& c : std::vector<Case>{{"/a/index.html", "text/html"},
                                           {"/a/INDEX.HTML", "text/plain"},
                                           {"/app.js", "text/javascript"},
                                           {"/s.css", "text/css"},
                                           {"/i.svg", "image/svg+xml"},
                                           {"/i.png", "image/png"},
                                           {"/d.json", "application/json"},
                                           {"/dump.csv", "text/csv"},
                                           {"/README", "text/plain"},
                                           {"/dir.js/file", "text/plain"}})
        EXPECT_EQ(Server::get_mime_type(c.path), c.type) << c.path;
}

class ServerLifecycle : public server_fixture {};

TEST_F(ServerLifecycle, UnreadableCertificateIsReportedAndNothingIsServed) {
    auto& s = make_server();
    s.private_key_file = cert.folder() + "/missing.pem";
    s.run();
    EXPECT_TRUE(console.wait_for("TLS context cannot be built"));
    EXPECT_FALSE(s.is_listening());
    EXPECT_EQ(s.bound_port(), 0);
    s.stop();
    EXPECT_TRUE(console.contains("[ipn::Server::stop()] IPN Server stopped"));
}

TEST_F(ServerLifecycle, RunTwiceAndStopBeforeRun) {
    auto& s = make_server();
    s.stop();
    EXPECT_TRUE(console.contains("[ipn::Server::stop()] Ignoring command to stop because we're not running"));
    start();
    s.run();  // no second socket thread
    s.stop();
    auto const text = console.text();
    auto count = [&](std::string const& what) {
        std::size_t n = 0;
        for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("Thread started"), 1u);
    EXPECT_EQ(count("Starting IOC #"), 7u);
    EXPECT_EQ(count("Awaiting IOC #"), 7u);
    EXPECT_FALSE(s.is_listening());
}

TEST_F(ServerLifecycle, EmptyUserListIsAnnouncedOnce) {
    make_server();
    start();
    EXPECT_TRUE(console.contains("every peer is admitted"));
}
